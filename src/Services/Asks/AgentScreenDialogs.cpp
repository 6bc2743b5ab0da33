/*
 * Recognises the permission dialog of a terminal agent in the text of its screen and turns it into
 * an AgentDialog with the keys that answer it. read() picks the reader for the agent kind and
 * hands it the screen's lines. Each reader finds a fixed landmark such as a footer, title or
 * question, works from there to the dialog's edges, and has the numbered options parsed by rows(),
 * except junie(), which checks fixed lines. A missing landmark, allow option or refusal gives
 * nothing, since a guessed key could answer the wrong way.
 */
#include "Services/Asks/AgentScreenDialogs.h"

#include "Platform/Text.h"
#include "Services/Asks/TerminalDialog.h"

#include <QCoreApplication>
#include <QRegularExpression>

namespace pomarel {

namespace {

constexpr char16_t barChar = u'\u2502'; // │
// Rounded corners only: a frame drawn with square corners passes neither boxTop() nor boxBottom().
constexpr char16_t topLeft = u'\u256D'; // ╭
constexpr char16_t topRight = u'\u256E'; // ╮
constexpr char16_t bottomLeft = u'\u2570'; // ╰
constexpr char16_t bottomRight = u'\u256F'; // ╯
const QString ellipsis = QStringLiteral("\u2026");
const QString downArrow = QStringLiteral("\x1b[B");

QString trimmed(const QString& text)
{
    return Text::trimmedBlanks(text);
}

// Covers the whole text only because the patterns passed in come from anchored(); the call itself
// would accept a match anywhere.
bool matchesWhole(const QRegularExpression& pattern, const QString& text)
{
    return pattern.match(text).hasMatch();
}

QRegularExpression anchored(const QString& pattern)
{
    // With Unicode properties on, \d and \s also cover digits and blanks outside ASCII.
    QRegularExpression made(
        QRegularExpression::anchoredPattern(pattern), QRegularExpression::UseUnicodePropertiesOption);
    made.optimize();
    return made;
}

QString forThisSession(const QString& name)
{
    // A single arg() call does not scan the inserted name again, so a command that itself holds
    // "%1" is shown as it stands.
    return QCoreApplication::translate("AgentScreenDialogs", "%1, for this session").arg(name);
}

// Both corners must be on the line, but what lies between is not checked, so a title inside the
// border passes and a line cut off at the right does not.
bool boxTop(const QString& line)
{
    const QString text = trimmed(line);
    return text.startsWith(QChar(topLeft)) && text.endsWith(QChar(topRight));
}

bool boxBottom(const QString& line)
{
    const QString text = trimmed(line);
    return text.startsWith(QChar(bottomLeft)) && text.endsWith(QChar(bottomRight));
}

// The text up to the first space, and the rest after it trimmed.
std::pair<QString, QString> firstWord(const QString& text)
{
    // For "Edit a.txt" the pair is "Edit" and "a.txt". Without a space the rest is empty, which
    // gemini() and qwen() refuse where the rest must serve as the summary.
    const qsizetype space = text.indexOf(u' ');
    if (space < 0)
        return {text, QString()};
    return {text.left(space), trimmed(text.mid(space + 1))};
}

QStringList nonEmpty(const QStringList& lines)
{
    QStringList out;
    for (const QString& line : lines) {
        if (!line.isEmpty())
            out.append(line);
    }
    return out;
}

// Both ends are included and clamped to the list, so a range that ends before it starts, as for an
// empty dialog body, gives an empty list.
QStringList trimmedRange(const QStringList& lines, qsizetype from, qsizetype to)
{
    QStringList out;
    for (qsizetype i = std::max<qsizetype>(from, 0); i <= to && i < lines.size(); ++i)
        out.append(trimmed(lines.at(i)));
    return out;
}

QStringList unboxedRange(const QStringList& lines, qsizetype from, qsizetype to)
{
    QStringList out;
    for (qsizetype i = std::max<qsizetype>(from, 0); i <= to && i < lines.size(); ++i)
        out.append(AgentScreenDialogs::unboxed(lines.at(i)));
    return out;
}

// The pointer leads into the list passed in, so it is valid only while the caller keeps that list
// unchanged.
const AgentScreenDialogs::Option* firstLabelled(
    const QList<AgentScreenDialogs::Option>& options, const std::function<bool(const QString&)>& test)
{
    for (const auto& option : options) {
        if (test(option.label))
            return &option;
    }
    return nullptr;
}

// Gemini CLI's question lines: a command to run, or another change.
enum class GeminiQuestion { command, other };

std::optional<GeminiQuestion> geminiQuestion(const QString& line)
{
    thread_local const QRegularExpression quoted = anchored(QStringLiteral("Allow execution of: '.+'\\?"));
    thread_local const QRegularExpression bracketed = anchored(QStringLiteral("Allow execution of \\[.+\\]\\?"));
    thread_local const QRegularExpression mcp
        = anchored(QStringLiteral("Allow execution of MCP tool \".+\" from server \".+\"\\?"));
    // Every accepted form ends in a question mark, so this spares the pattern matches for other
    // lines while gemini() scans the screen.
    if (!line.endsWith(u'?'))
        return std::nullopt;
    if (matchesWhole(quoted, line) || matchesWhole(bracketed, line))
        return GeminiQuestion::command;
    if (line == u"Apply this change?" || line == u"Do you want to proceed?")
        return GeminiQuestion::other;
    // An MCP call counts as other, which makes gemini() take the summary from the tool line and
    // not from a command below it.
    if (matchesWhole(mcp, line))
        return GeminiQuestion::other;
    return std::nullopt;
}

std::optional<QString> geminiCommand(const QString& line)
{
    // The greedy group runs to the last quote before the question mark: "Allow execution of: 'echo
    // 'a''?" gives "echo 'a'".
    thread_local const QRegularExpression quoted = anchored(QStringLiteral("Allow execution of: '(.+)'\\?"));
    const QRegularExpressionMatch found = quoted.match(line);
    if (!found.hasMatch())
        return std::nullopt;
    return found.captured(1);
}

std::optional<QString> codexSession(QString label)
{
    thread_local const QRegularExpression hint(QStringLiteral("\\s\\([a-z]\\)$"));
    thread_local const QRegularExpression dontAsk = anchored(QStringLiteral("Yes, and don't ask again for (.+)"));
    // Drops the shortcut hint first, so "Yes, and don't ask again for these files (a)" leaves
    // "these files". A scope that is neither that nor ends in " in this session" gives nothing and
    // is not offered.
    label.remove(hint);
    const QRegularExpressionMatch found = dontAsk.match(label);
    if (!found.hasMatch())
        return std::nullopt;
    const QString scope = found.captured(1);
    if (scope == u"these files" || scope.endsWith(QLatin1String(" in this session")))
        return scope;
    return std::nullopt;
}

enum class AntigravityChoice { persist, yes, yesInConversation, no, noInConversation };

std::optional<AntigravityChoice> antigravityChoice(const QString& label)
{
    // Has to be tested first: a label that allows something in this conversation and ends with the
    // persist note would otherwise pass as yesInConversation.
    if (label.endsWith(QLatin1String("(Persist to settings.json)")))
        return AntigravityChoice::persist;
    if (label == u"Yes" || label == u"Yes, run command" || label == u"Yes, allow access")
        return AntigravityChoice::yes;
    if (label.startsWith(QLatin1String("Yes, and always allow "))
        && label.contains(QLatin1String("in this conversation")))
        return AntigravityChoice::yesInConversation;
    if (label == u"No" || label == u"No, cancel" || label == u"No, deny access")
        return AntigravityChoice::no;
    if (label.startsWith(QLatin1String("No, and always deny "))
        && label.endsWith(QLatin1String(" in this conversation")))
        return AntigravityChoice::noInConversation;
    return std::nullopt;
}

std::optional<QString> antigravitySession(const QString& label)
{
    // The label must already be classed as yesInConversation, since the first 22 characters go
    // unchecked. Both word orders are handled: "in this conversation for git status" gives "git
    // status" (25 characters cut from the front), and "git status in this conversation" gives the
    // same (21 cut from the end).
    const QString rest = label.mid(22); // after "Yes, and always allow "
    QString scope;
    if (rest.startsWith(QLatin1String("in this conversation for ")))
        scope = rest.mid(25);
    else if (rest.endsWith(QLatin1String(" in this conversation")))
        scope = rest.chopped(21);
    else
        return std::nullopt;
    if (scope.isEmpty())
        return std::nullopt;
    return scope;
}

bool isQwenFooter(const QString& line)
{
    // The leading space belongs to the test: what is left in front must be exactly one visible
    // character, so a line with no spinner or with words before the text is refused.
    static const QString waiting = QStringLiteral(" Waiting for user confirmation...");
    const QString text = trimmed(line);
    if (!text.endsWith(waiting))
        return false;
    const QString spinner = text.chopped(waiting.size());
    return Text::graphemeCount(spinner) == 1;
}

std::optional<GeminiQuestion> qwenQuestion(const QString& text)
{
    thread_local const QRegularExpression quoted = anchored(QStringLiteral("Allow execution of: '.+'\\?"));
    if (matchesWhole(quoted, text))
        return GeminiQuestion::command;
    if (text == u"Apply this change?")
        return GeminiQuestion::other;
    return std::nullopt;
}

} // namespace

std::optional<AgentDialog> AgentScreenDialogs::read(const AgentKind& kind, const QString& screen)
{
    const Reader find = reader(kind);
    if (!find)
        return std::nullopt;
    return find(TerminalDialog::lines(screen));
}

AgentScreenDialogs::Reader AgentScreenDialogs::reader(const AgentKind& kind)
{
    switch (kind.which()) {
    case AgentKind::Case::codex:
        return &codex;
    case AgentKind::Case::gemini:
        return &gemini;
    case AgentKind::Case::hermes:
        return &hermes;
    case AgentKind::Case::qwen:
        return &qwen;
    case AgentKind::Case::copilot:
        return &copilot;
    case AgentKind::Case::antigravity:
        return &antigravity;
    case AgentKind::Case::junie:
        return &junie;
    default:
        return nullptr;
    }
}

QString AgentScreenDialogs::unboxed(const QString& line)
{
    QString text = trimmed(line);
    // Takes off one bar at each side: "│ │ ls │ │" becomes "│ ls │". Nested boxes therefore need a
    // second call, as gemini() and copilot() make for the command lines.
    if (text.startsWith(QChar(barChar)))
        text = trimmed(text.mid(1));
    if (text.endsWith(QChar(barChar)))
        text = trimmed(text.chopped(1));
    return text;
}

bool AgentScreenDialogs::isRule(const QString& line)
{
    return TerminalDialog::isRuleOf(line, QChar(0x2500));
}

int AgentScreenDialogs::indent(const QString& line)
{
    int count = 0;
    while (count < line.size() && line.at(count) == u' ')
        ++count;
    return count;
}

bool AgentScreenDialogs::atBottom(const QStringList& lines, qsizetype index)
{
    // A dialog still open sits near the end of the screen. Up to three lines with text may follow
    // it, blank ones not counted, and none may begin with a box edge, which would mean something
    // else was drawn below.
    int below = 0;
    for (qsizetype i = index + 1; i < lines.size(); ++i) {
        const QString text = trimmed(lines.at(i));
        if (text.isEmpty())
            continue;
        if (++below > 3)
            return false;
        const QChar first = text.at(0);
        if (first == QChar(topLeft) || first == QChar(barChar) || first == QChar(bottomLeft))
            return false;
    }
    return true;
}

std::optional<AgentScreenDialogs::MarkedRow> AgentScreenDialogs::markedRow(const QString& line, QChar marker)
{
    QString text = trimmed(line);
    bool highlighted = false;
    // The marker may stand before the number with or without spaces: "● 1. Allow once" gives
    // number 1, label "Allow once" and highlighted; "2. Deny" gives number 2 and not highlighted.
    if (!text.isEmpty() && text.at(0) == marker) {
        qsizetype start = 1;
        while (start < text.size() && text.at(start) == u' ')
            ++start;
        text = text.mid(start);
        highlighted = true;
    }
    if (text.isEmpty() || !text.at(0).isDigit())
        return std::nullopt;
    thread_local const QRegularExpression numbered = anchored(QStringLiteral("(\\d{1,2})\\.\\s+(.+)"));
    const QRegularExpressionMatch found = numbered.match(text);
    if (!found.hasMatch())
        return std::nullopt;
    bool ok = false;
    const int number = found.captured(1).toInt(&ok);
    if (!ok)
        return std::nullopt;
    return MarkedRow {number, trimmed(found.captured(2)), highlighted};
}

std::optional<QList<AgentScreenDialogs::Option>> AgentScreenDialogs::rows(const QStringList& lines, QChar marker)
{
    QList<Option> options;
    QList<bool> highlighted;
    for (const QString& line : lines) {
        const QString text = trimmed(line);
        if (text.isEmpty())
            continue;
        if (const auto row = markedRow(text, marker)) {
            // Numbers must run 1, 2, 3 without gap or repeat, since readers send the number as the
            // key; a list starting at 2 has lost its top and is refused.
            if (row->number != options.size() + 1)
                return std::nullopt;
            if (options.size() == 9) // ten options or more are never a dialog's list
                return std::nullopt;
            options.append({row->number, row->label});
            highlighted.append(row->highlighted);
            continue;
        }
        // Text before the first option cannot be placed, but after one it is the wrapped rest of
        // its label: "1. Allow for" and "this session" join to "Allow for this session".
        if (options.isEmpty())
            return std::nullopt;
        options.last().label += u' ' + text;
    }
    // Only the first row may carry the marker. copilot() answers with a bare Enter, which takes
    // the highlighted row, so a list whose highlight has moved must not be read.
    if (options.isEmpty() || options.size() > 9 || !highlighted.first())
        return std::nullopt;
    for (qsizetype i = 1; i < highlighted.size(); ++i) {
        if (highlighted.at(i))
            return std::nullopt;
    }
    return options;
}

std::optional<AgentDialog> AgentScreenDialogs::gemini(const QStringList& lines)
{
    qsizetype question = -1;
    std::optional<GeminiQuestion> kind;
    // Searches from the bottom so that the newest question wins over older ones still on the
    // screen.
    for (qsizetype i = lines.size() - 1; i >= 0; --i) {
        kind = geminiQuestion(unboxed(lines.at(i)));
        if (kind) {
            question = i;
            break;
        }
    }
    if (question < 0)
        return std::nullopt;
    const qsizetype top
        = TerminalDialog::upward(lines, question - 1, [&](const QString& line) { return boxTop(line); });
    if (top < 0)
        return std::nullopt;
    const qsizetype bottom = TerminalDialog::downward(
        lines, question + 1, lines.size(), [&](const QString& line) { return boxBottom(line); });
    if (bottom < 0 || !atBottom(lines, bottom))
        return std::nullopt;

    const auto options = rows(unboxedRange(lines, question + 1, bottom - 1), QChar(0x25CF));
    // The allow key is fixed to "1" below, so option 1 has to be "Allow once".
    if (!options || options->first().label != u"Allow once")
        return std::nullopt;
    const Option* refusing = firstLabelled(
        *options, [](const QString& label) { return label.startsWith(QLatin1String("No, suggest changes")); });
    if (!refusing)
        return std::nullopt;

    QStringList header = nonEmpty(unboxedRange(lines, top + 1, question - 1));
    bool newer = false;
    // Two layouts exist: below an "Action Required" heading the tool is the first word, as in "?
    // Shell ls"; without the heading at least two spaces must separate it from the rest, as in "?
    // Shell  ls".
    if (!header.isEmpty() && header.first() == u"Action Required") {
        header.removeFirst();
        newer = true;
    }
    if (header.isEmpty() || !header.first().startsWith(u'?'))
        return std::nullopt;
    const QString toolLine = trimmed(header.first().mid(1));
    QString tool;
    QString remainder;
    if (newer) {
        std::tie(tool, remainder) = firstWord(toolLine);
    } else {
        const qsizetype gap = toolLine.indexOf(QLatin1String("  "));
        if (gap < 0)
            return std::nullopt;
        tool = toolLine.left(gap);
        remainder = trimmed(toolLine.mid(gap + 2));
    }
    if (tool.isEmpty() || !Text::fitsGraphemes(tool, 40))
        return std::nullopt;

    AgentDialog dialog;
    dialog.tool = tool;
    if (*kind == GeminiQuestion::other) {
        if (remainder.isEmpty())
            return std::nullopt;
        dialog.summary = remainder;
        dialog.cut = remainder.endsWith(ellipsis);
    } else {
        QStringList command;
        // The header has lost the outer bars already; this second unboxed() takes off those of the
        // inner command box, whose upper and lower edges are left out.
        for (qsizetype i = 1; i < header.size(); ++i) {
            const QString text = unboxed(header.at(i));
            if (!text.isEmpty() && !text.startsWith(QChar(topLeft)) && !text.startsWith(QChar(bottomLeft)))
                command.append(text);
        }
        if (command.isEmpty())
            return std::nullopt;
        dialog.summary = command.join(u' ');
        // Joined lines may be wrapped text or separate lines, and the screen does not tell which,
        // so two or more count as cut.
        dialog.cut = command.size() >= 2 || command.first().endsWith(ellipsis);
    }

    int sessionOptions = 0;
    const Option* session = nullptr;
    for (const Option& option : *options) {
        if (option.label == u"Allow for this session" || option.label == u"Allow tool for this session") {
            session = &option;
            ++sessionOptions;
        }
    }
    // Offered only when exactly one session option is listed. A command is named by its quoted
    // text, as in "git, for this session", and by the tool's name when the question has the
    // bracketed form.
    if (sessionOptions == 1) {
        QString name = tool;
        if (*kind == GeminiQuestion::command)
            name = geminiCommand(unboxed(lines.at(question))).value_or(tool);
        dialog.always = AgentDialog::Choice {forThisSession(name), QString::number(session->number)};
    }
    dialog.allow = QStringLiteral("1");
    dialog.deny = QString::number(refusing->number);
    dialog.rows = lines.mid(top, bottom - top + 1);
    return dialog;
}

std::optional<AgentDialog> AgentScreenDialogs::hermes(const QStringList& lines)
{
    qsizetype title = -1;
    for (qsizetype i = lines.size() - 1; i >= 0; --i) {
        const QString text = unboxed(lines.at(i));
        if (!text.isEmpty() && text.at(0) == QChar(0x26A0) && text.endsWith(QLatin1String("Dangerous Command"))) {
            title = i;
            break;
        }
    }
    // The title must be directly under the box's upper edge, hence at index 1 or later; the test
    // also covers a search that found nothing.
    if (title < 1 || !trimmed(lines.at(title - 1)).startsWith(QChar(topLeft)))
        return std::nullopt;
    const qsizetype bottom = TerminalDialog::downward(lines, title + 1, lines.size(),
        [&](const QString& line) { return trimmed(line).startsWith(QChar(bottomLeft)); });
    if (bottom < 0 || !atBottom(lines, bottom))
        return std::nullopt;
    const QStringList body = unboxedRange(lines, title + 1, bottom - 1);
    if (body.isEmpty())
        return std::nullopt;

    const QChar marker(0x276F);
    // The first numbered row splits the body: what stands above it is the command, and the list
    // runs from it to the next blank line.
    qsizetype start = -1;
    for (qsizetype i = 0; i < body.size(); ++i) {
        if (TerminalDialog::row(body.at(i)) || markedRow(body.at(i), marker)) {
            start = i;
            break;
        }
    }
    if (start < 0)
        return std::nullopt;
    const QStringList command = nonEmpty(body.mid(0, start));
    qsizetype end = start;
    while (end < body.size() && !body.at(end).isEmpty())
        ++end;
    const auto options = rows(body.mid(start, end - start), marker);
    if (!options || options->first().label != u"Allow once" || command.isEmpty())
        return std::nullopt;
    static const QStringList known {QStringLiteral("Allow once"), QStringLiteral("Allow for this session"),
        QStringLiteral("Add to permanent allowlist"), QStringLiteral("Deny"), QStringLiteral("Show full command")};
    // Every label must be one known in full. rows() glues unnumbered text to the option above, so
    // a stray line under the list changes a label and the dialog is refused.
    for (const Option& option : *options) {
        if (!known.contains(option.label))
            return std::nullopt;
    }
    const Option* refusing = firstLabelled(*options, [](const QString& label) { return label == u"Deny"; });
    if (!refusing)
        return std::nullopt;

    AgentDialog dialog;
    dialog.tool = QStringLiteral("Shell");
    dialog.summary = command.join(u' ');
    // An offered "Show full command" means the command on the screen may be shortened even if it
    // fits one line.
    dialog.cut = command.size() >= 2
        || firstLabelled(*options, [](const QString& label) { return label == u"Show full command"; });
    if (const Option* session
        = firstLabelled(*options, [](const QString& label) { return label == u"Allow for this session"; }))
        dialog.always = AgentDialog::Choice {forThisSession(dialog.summary), QString::number(session->number)};
    dialog.allow = QStringLiteral("1");
    dialog.deny = QString::number(refusing->number);
    // Starts at the upper edge, one line above the title: with title 5 and bottom 12 it takes 9
    // lines, 4 to 12.
    dialog.rows = lines.mid(title - 1, bottom - title + 2);
    return dialog;
}

std::optional<AgentDialog> AgentScreenDialogs::codex(const QStringList& lines)
{
    // There is no box to go by here, so the footer and the nearest title above it bound the
    // dialog.
    const qsizetype footer = TerminalDialog::upward(lines, lines.size() - 1,
        [&](const QString& line) { return trimmed(line) == u"Press enter to confirm or esc to cancel"; });
    if (footer < 0)
        return std::nullopt;
    qsizetype title = -1;
    QString tool;
    for (qsizetype i = footer - 1; i >= 0; --i) {
        const QString text = trimmed(lines.at(i));
        if (text == u"Would you like to run the following command?")
            tool = QStringLiteral("Shell");
        else if (text == u"Would you like to make the following edits?")
            tool = QStringLiteral("Edit");
        else
            continue;
        title = i;
        break;
    }
    if (title < 0)
        return std::nullopt;
    const QChar marker(0x203A);
    qsizetype first = -1;
    for (qsizetype i = title + 1; i < footer; ++i) {
        const auto row = markedRow(lines.at(i), marker);
        if (row && row->number == 1) {
            first = i;
            break;
        }
    }
    if (first < 0)
        return std::nullopt;
    const auto options = rows(lines.mid(first, footer - first), marker);
    if (!options || !options->first().label.startsWith(QLatin1String("Yes, proceed")))
        return std::nullopt;
    const Option* refusing = firstLabelled(*options, [](const QString& label) {
        return label.startsWith(QLatin1String("No, and tell Codex what to do differently"));
    });
    if (!refusing)
        return std::nullopt;

    const QStringList body = trimmedRange(lines, title + 1, first - 1);
    AgentDialog dialog;
    dialog.tool = tool;
    if (tool == u"Shell") {
        qsizetype at = -1;
        for (qsizetype i = 0; i < body.size(); ++i) {
            // The command line begins with "$ ", which is cut off: "$ npm test" gives "npm test".
            // A text line right below it means the command may go on, so it is marked cut and only
            // its first line is shown.
            if (body.at(i).startsWith(QLatin1String("$ "))) {
                at = i;
                break;
            }
        }
        if (at < 0)
            return std::nullopt;
        dialog.summary = body.at(at).mid(2);
        dialog.cut = at + 1 < body.size() && !body.at(at + 1).isEmpty();
    } else {
        qsizetype at = -1;
        for (qsizetype i = 0; i < body.size(); ++i) {
            if (body.at(i).startsWith(QLatin1String("Destination:"))) {
                at = i;
                break;
            }
        }
        if (at < 0)
            return std::nullopt;
        // One entry for each "Destination:" line up to the first blank. The loop starts on such a
        // line, so entries.last() exists by the time a continuation comes; that is appended
        // without a space, "/src/a" and "bc.txt" giving "/src/abc.txt".
        QStringList entries;
        for (qsizetype i = at; i < body.size(); ++i) {
            const QString& line = body.at(i);
            if (line.isEmpty())
                break;
            if (line.startsWith(QLatin1String("Destination:"))) {
                entries.append(trimmed(line.mid(12)));
            } else {
                entries.last().append(line);
                dialog.cut = true;
            }
        }
        for (const QString& entry : entries) {
            if (entry.isEmpty())
                return std::nullopt;
        }
        dialog.summary = entries.join(QLatin1String(", "));
    }
    if (dialog.summary.isEmpty())
        return std::nullopt;

    // Later matches overwrite earlier ones, so the count decides: unless exactly one option has a
    // session scope, none is offered.
    int scoped = 0;
    for (const Option& option : *options) {
        if (const auto scope = codexSession(option.label)) {
            dialog.always = AgentDialog::Choice {*scope, QString::number(option.number)};
            ++scoped;
        }
    }
    if (scoped != 1)
        dialog.always.reset();
    dialog.allow = QStringLiteral("1");
    dialog.deny = QString::number(refusing->number);
    dialog.rows = lines.mid(title, footer - title + 1);
    return dialog;
}

std::optional<AgentDialog> AgentScreenDialogs::antigravity(const QStringList& lines)
{
    const qsizetype footer = TerminalDialog::upward(lines, lines.size() - 1, [&](const QString& line) {
        return trimmed(line).startsWith(QStringLiteral("\u2191/\u2193 Navigate \u00B7 tab Amend"));
    });
    if (footer < 0 || !atBottom(lines, footer))
        return std::nullopt;
    qsizetype title = -1;
    QString name;
    for (qsizetype i = footer - 1; i >= 0; --i) {
        const QString text = trimmed(lines.at(i));
        if (text == u"Run this command?" || text == u"Do you want to proceed?")
            name = QStringLiteral("Command");
        else if (text == u"Allow access to this URL?")
            name = QStringLiteral("Read URL");
        else
            continue;
        title = i;
        break;
    }
    if (title < 0)
        return std::nullopt;
    // The heading right above the rule must agree with the question: "Read URL" for the URL
    // question, "Command" for the other two.
    const qsizetype rule = TerminalDialog::upward(lines, title - 1, [&](const QString& line) { return isRule(line); });
    if (rule < 1 || trimmed(lines.at(rule - 1)) != name)
        return std::nullopt;
    QStringList body = nonEmpty(trimmedRange(lines, rule + 1, title - 1));
    if (name == u"Command") {
        if (body.isEmpty() || body.first() != u"Requesting permission for:")
            return std::nullopt;
        body.removeFirst();
    }
    const QStringList optionLines = nonEmpty(trimmedRange(lines, title + 1, footer - 1));
    if (body.isEmpty())
        return std::nullopt;
    const auto options = rows(optionLines, QChar(u'>'));
    if (!options)
        return std::nullopt;
    QList<AntigravityChoice> classes;
    // One option that cannot be classed refuses the whole dialog, because its meaning beside the
    // others is unknown. The classes keep the options' order, so an index in one list is valid in
    // the other.
    for (const Option& option : *options) {
        const auto choice = antigravityChoice(option.label);
        if (!choice)
            return std::nullopt;
        classes.append(*choice);
    }
    if (classes.first() != AntigravityChoice::yes)
        return std::nullopt;
    const qsizetype refusing = classes.indexOf(AntigravityChoice::no);
    if (refusing < 0)
        return std::nullopt;

    AgentDialog dialog;
    dialog.tool = name == u"Command" ? QStringLiteral("Shell") : name;
    dialog.summary = body.join(u' ');
    dialog.cut = body.size() >= 2;
    // Equal counts mean no label was wrapped. A wrapped one has been rejoined with a space that
    // may not belong to it, so its scope would be uncertain and is not offered.
    if (options->size() == optionLines.size() && classes.count(AntigravityChoice::yesInConversation) == 1) {
        const Option& session = options->at(classes.indexOf(AntigravityChoice::yesInConversation));
        if (const auto scope = antigravitySession(session.label))
            dialog.always = AgentDialog::Choice {forThisSession(*scope), QString::number(session.number)};
    }
    dialog.allow = QStringLiteral("1");
    dialog.deny = QString::number(options->at(refusing).number);
    dialog.rows = lines.mid(rule - 1, footer - rule + 2);
    return dialog;
}

std::optional<AgentDialog> AgentScreenDialogs::qwen(const QStringList& lines)
{
    // The footer has to be the very last line, so no atBottom() test is needed.
    if (lines.isEmpty() || !isQwenFooter(lines.last()))
        return std::nullopt;
    const qsizetype footer = lines.size() - 1;
    thread_local const QRegularExpression quoted = anchored(QStringLiteral("Allow execution of: '.+'\\?"));
    qsizetype question = -1;
    for (qsizetype i = footer - 1; i >= 0; --i) {
        const QString text = trimmed(lines.at(i));
        if (text == u"Apply this change?"
            || (text.startsWith(QLatin1String("Allow execution of: ")) && matchesWhole(quoted, text))) {
            question = i;
            break;
        }
    }
    if (question < 0)
        return std::nullopt;
    const auto kind = qwenQuestion(trimmed(lines.at(question)));
    if (!kind)
        return std::nullopt;
    qsizetype toolAt = -1;
    for (qsizetype i = 0; i < question; ++i) {
        const QString text = trimmed(lines.at(i));
        if (text.startsWith(QLatin1String("? ")) && text.endsWith(QStringLiteral(" \u2190"))) {
            // Two tool lines leave it open which one the question belongs to, so neither is taken.
            if (toolAt >= 0)
                return std::nullopt;
            toolAt = i;
        }
    }
    // Indentation does the work of a box: the question and all text between must stand further
    // right than the tool line; a line as far left as that belongs to something else.
    if (toolAt < 0 || indent(lines.at(toolAt)) >= indent(lines.at(question)))
        return std::nullopt;
    for (qsizetype i = toolAt + 1; i < question; ++i) {
        if (!trimmed(lines.at(i)).isEmpty() && indent(lines.at(i)) <= indent(lines.at(toolAt)))
            return std::nullopt;
    }
    const QString toolLine = trimmed(lines.at(toolAt));
    // Cuts "? " from the front and the arrow with its space from the end, 4 characters in all: "?
    // Edit a.txt ←" gives "Edit" and "a.txt".
    const auto [tool, rest] = firstWord(trimmed(toolLine.mid(2, toolLine.size() - 4)));
    if (*kind == GeminiQuestion::command ? tool != u"Shell" : (tool != u"WriteFile" && tool != u"Edit"))
        return std::nullopt;

    const auto options = rows(lines.mid(question + 1, footer - question - 1), QChar(0x203A));
    if (!options || options->first().label != u"Yes, allow once")
        return std::nullopt;
    static const QStringList known {QStringLiteral("Yes, allow once"), QStringLiteral("Yes, allow always"),
        QStringLiteral("Modify with external editor"), QStringLiteral("No, suggest changes (esc)")};
    for (const Option& option : *options) {
        if (!known.contains(option.label) && !option.label.startsWith(QLatin1String("Always allow ")))
            return std::nullopt;
    }
    const Option* refusing
        = firstLabelled(*options, [](const QString& label) { return label == u"No, suggest changes (esc)"; });
    if (!refusing)
        return std::nullopt;

    AgentDialog dialog;
    dialog.tool = tool;
    if (*kind == GeminiQuestion::other) {
        if (rest.isEmpty())
            return std::nullopt;
        dialog.summary = rest;
        dialog.cut = rest.endsWith(ellipsis);
    } else {
        const QStringList command = nonEmpty(trimmedRange(lines, toolAt + 1, question - 1));
        if (command.isEmpty())
            return std::nullopt;
        dialog.summary = command.join(u' ');
        dialog.cut = command.size() >= 2 || command.first().endsWith(ellipsis);
    }
    dialog.allow = QStringLiteral("1");
    dialog.deny = QString::number(refusing->number);
    // Leaves out the footer, whose spinner can change while the dialog stays the same; with it the
    // id would change too.
    dialog.rows = lines.mid(toolAt, footer - toolAt);
    return dialog;
}

std::optional<AgentDialog> AgentScreenDialogs::junie(const QStringList& lines)
{
    const qsizetype count = lines.size();
    if (count < 5)
        return std::nullopt;
    const QString last = trimmed(lines.at(count - 1));
    if (!last.startsWith(u'>') || trimmed(last.mid(1)) != u"Or reject with a reason")
        return std::nullopt;
    // The arrow must be on "Allow once", because the keys below count on it: Enter takes that row,
    // one step down and Enter takes Deny.
    if (trimmed(lines.at(count - 2)) != u"Deny" || trimmed(lines.at(count - 3)) != QStringLiteral("\u2192 Allow once"))
        return std::nullopt;

    static const std::pair<const char*, const char*> titles[] = {{"Allow running this command?", "Shell"},
        {"Allow execution?", "Shell"}, {"Allow editing?", "Edit"}, {"Allow changes in this file?", "Edit"},
        {"Allow reading?", "Read"}, {"Allow viewing files?", "Read"}, {"Allow running the MCP tool?", "MCP"}};
    qsizetype title = -1;
    QString tool;
    // The first line with text above the options must be one of the titles; the search does not
    // pass over other text.
    for (qsizetype i = count - 4; i >= 0; --i) {
        const QString text = trimmed(lines.at(i));
        if (text.isEmpty())
            continue;
        for (const auto& [shown, name] : titles) {
            if (text == QLatin1String(shown))
                tool = QString::fromLatin1(name);
        }
        if (tool.isEmpty())
            return std::nullopt;
        title = i;
        break;
    }
    if (title < 0)
        return std::nullopt;
    qsizetype lower = -1;
    for (qsizetype i = title - 1; i >= 0; --i) {
        if (trimmed(lines.at(i)).isEmpty())
            continue;
        if (!isRule(lines.at(i)))
            return std::nullopt;
        lower = i;
        break;
    }
    if (lower < 0)
        return std::nullopt;
    const qsizetype upper = TerminalDialog::upward(lines, lower - 1, [&](const QString& line) { return isRule(line); });
    qsizetype request = -1;
    for (qsizetype i = upper + 1; i < lower; ++i) {
        if (trimmed(lines.at(i)).startsWith(QLatin1String("! "))) {
            if (request >= 0)
                return std::nullopt;
            request = i;
        }
    }
    if (request < 0)
        return std::nullopt;
    // The layout is checked by indents: the request level with the lower rule, the title further
    // right, and nothing after the request further left.
    const int requestIndent = indent(lines.at(request));
    if (requestIndent != indent(lines.at(lower)) || requestIndent >= indent(lines.at(title)))
        return std::nullopt;
    for (qsizetype i = request + 1; i < lower; ++i) {
        if (!trimmed(lines.at(i)).isEmpty() && indent(lines.at(i)) < requestIndent)
            return std::nullopt;
    }
    const QStringList text = nonEmpty(trimmedRange(lines, request, lower - 1));
    // Drops "! " and, for a shell, the lead-in, so "! Trying to run npm test" gives "npm test".
    // Only the first line is used; further lines set cut.
    QString summary = text.first().mid(2);
    if (tool == u"Shell" && summary.startsWith(QLatin1String("Trying to run ")))
        summary = summary.mid(14);
    if (summary.isEmpty())
        return std::nullopt;

    AgentDialog dialog;
    dialog.tool = tool;
    dialog.summary = summary;
    dialog.cut = text.size() >= 2;
    dialog.allow = QStringLiteral("\r");
    dialog.deny = downArrow + u'\r';
    dialog.rows = lines.mid(request);
    return dialog;
}

std::optional<AgentDialog> AgentScreenDialogs::copilot(const QStringList& lines)
{
    const qsizetype footer = TerminalDialog::upward(lines, lines.size() - 1, [&](const QString& line) {
        return unboxed(line) == QStringLiteral("\u2191/\u2193 to navigate \u00B7 enter to select \u00B7 esc to cancel");
    });
    // The box's lower edge must directly follow the footer, so the bottom test starts from that
    // edge.
    if (footer < 0 || footer + 1 >= lines.size() || !trimmed(lines.at(footer + 1)).startsWith(QChar(bottomLeft))
        || !atBottom(lines, footer + 1))
        return std::nullopt;
    const qsizetype question = TerminalDialog::upward(
        lines, footer - 1, [&](const QString& line) { return unboxed(line) == u"Do you want to run this command?"; });
    if (question < 0)
        return std::nullopt;
    const qsizetype top
        = TerminalDialog::upward(lines, question - 1, [&](const QString& line) { return boxTop(line); });
    if (top < 0 || top + 2 >= question || !isRule(unboxed(lines.at(top + 2))))
        return std::nullopt;
    const auto options = rows(unboxedRange(lines, question + 1, footer - 1), QChar(0x276F));
    if (!options || options->size() < 2 || options->first().label != u"Yes"
        || !options->last().label.startsWith(QLatin1String("No, and tell Copilot what to do differently")))
        return std::nullopt;
    // Middle options are only checked, not offered; they run from the second to the last but one,
    // and there are none when the list has two.
    for (qsizetype i = 1; i + 1 < options->size(); ++i) {
        if (!options->at(i).label.startsWith(QLatin1String("Yes, and ")))
            return std::nullopt;
    }
    const QStringList body = nonEmpty(unboxedRange(lines, top + 3, question - 1));
    // The command stands in a box of its own, whose edges are the first and last lines; at least
    // one line must lie between them.
    if (body.size() <= 2 || !body.first().startsWith(QChar(topLeft)) || !body.last().startsWith(QChar(bottomLeft)))
        return std::nullopt;
    QStringList command;
    for (qsizetype i = 1; i + 1 < body.size(); ++i) {
        const QString text = unboxed(body.at(i));
        if (text.isEmpty())
            continue;
        if (text.startsWith(QChar(topLeft)) || text.startsWith(QChar(bottomLeft)))
            return std::nullopt;
        command.append(text);
    }
    if (command.isEmpty())
        return std::nullopt;

    AgentDialog dialog;
    dialog.tool = QStringLiteral("Shell");
    dialog.summary = command.join(u' ');
    dialog.cut = command.size() >= 2 || command.first().endsWith(ellipsis);
    // rows() has made sure that "Yes" is highlighted, so Enter allows; Escape refuses, as the
    // footer says.
    dialog.allow = QStringLiteral("\r");
    dialog.deny = QStringLiteral("\x1b");
    dialog.rows = lines.mid(top, footer + 1 - top + 1);
    return dialog;
}

} // namespace pomarel
