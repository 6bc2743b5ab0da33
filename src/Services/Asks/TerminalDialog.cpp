/*
 * Recognises an agent's dialogs in the text of a terminal screen and decides whether they show a
 * given ask. A screen is first cut into lines; finders then work from the bottom up to locate a
 * permission, plan, question or review page and read its numbered options. Matchers compare that
 * page with the ask's own texts, ignoring blanks because the terminal wraps lines, and give no
 * match when anything is unclear. The check steps of a typed answer use the same readers to
 * confirm what is highlighted, typed or ready to submit.
 */
#include "Services/Asks/TerminalDialog.h"

#include "Platform/Crypto.h"
#include "Platform/Text.h"

#include <QRegularExpression>
#include <QTextBoundaryFinder>

namespace pomarel {

namespace {

constexpr char16_t pointer = u'\u276F'; // ❯
constexpr char16_t solid = u'\u2500'; // ─
constexpr char16_t dashed = u'\u254C'; // ╌
constexpr char16_t bar = u'\u2502'; // │
const QString ellipsis = QStringLiteral("\u2026");

// The pattern must cover the whole text, so callers need no ^ or $ of their own. Unicode
// properties widen \s, \d and the like beyond ASCII.
QRegularExpression anchored(const QString& pattern)
{
    QRegularExpression made(
        QRegularExpression::anchoredPattern(pattern), QRegularExpression::UseUnicodePropertiesOption);
    made.optimize();
    return made;
}

// Each thread keeps its own compiled patterns.
const QRegularExpression& rowPattern()
{
    // Captures the pointer, the number and the text. "❯ 1. Yes" gives the pointer, 1 and "Yes";
    // "1.5 times" fails for want of a blank after the stop, and "123. x" for its third digit.
    thread_local const QRegularExpression pattern
        = anchored(QStringLiteral("\\s*(\u276F)?\\s*(\\d{1,2})\\.\\s+(.*?)\\s*"));
    return pattern;
}

// The grapheme clusters of `text`, in order.
QStringList graphemes(const QString& text)
{
    QStringList out;
    if (text.isEmpty())
        return out;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    // toNextBoundary gives -1 once the end has been passed, so the last cluster is still appended.
    for (qsizetype next = finder.toNextBoundary(); next != -1; next = finder.toNextBoundary()) {
        out.append(text.mid(start, next - start));
        start = next;
    }
    return out;
}

// The first `count` user-perceived characters of `text`.
QString firstCharacters(const QString& text, int count)
{
    if (text.isEmpty() || count <= 0)
        return {};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    // Cuts between clusters, never inside one; a text shorter than `count` comes back whole.
    for (int i = 0; i < count; ++i) {
        const qsizetype next = finder.toNextBoundary();
        if (next == -1)
            break;
        end = next;
    }
    return text.left(end);
}

// Presentation-as-emoji characters that the double-width test below would
// otherwise let through (they sit among symbols drawn one column wide).
bool emojiAmongSymbols(char32_t c)
{
    static constexpr std::pair<char32_t, char32_t> ranges[] = {{0x231A, 0x231B}, {0x23E9, 0x23EC}, {0x23F0, 0x23F0},
        {0x23F3, 0x23F3}, {0x25FD, 0x25FE}, {0x2614, 0x2615}, {0x2648, 0x2653}, {0x267F, 0x267F}, {0x2693, 0x2693},
        {0x26A1, 0x26A1}, {0x26AA, 0x26AB}, {0x26BD, 0x26BE}, {0x26C4, 0x26C5}, {0x26CE, 0x26CE}, {0x26D4, 0x26D4},
        {0x26EA, 0x26EA}, {0x26F2, 0x26F3}, {0x26F5, 0x26F5}, {0x26FA, 0x26FA}, {0x26FD, 0x26FD}, {0x2705, 0x2705},
        {0x270A, 0x270B}, {0x2728, 0x2728}, {0x274C, 0x274C}, {0x274E, 0x274E}, {0x2753, 0x2755}, {0x2757, 0x2757},
        {0x2795, 0x2797}, {0x27B0, 0x27B0}, {0x27BF, 0x27BF}, {0x2B1B, 0x2B1C}, {0x2B50, 0x2B50}, {0x2B55, 0x2B55}};
    for (const auto& [low, high] : ranges) {
        if (c >= low && c <= high)
            return true;
    }
    return false;
}

// Whether a character may be drawn two columns wide, so that line widths
// say nothing about where a line was wrapped.
bool mayBeWide(const QString& character)
{
    // U+FE0F asks for the emoji form of the character before it, which may be drawn wide.
    if (character.contains(QChar(0xFE0F)))
        return true;
    // Joins a surrogate pair into its code point. A lone surrogate keeps its own value, which lies
    // above 0x1100 and so counts as wide.
    const char32_t first = character.at(0).isHighSurrogate() && character.size() > 1
        ? QChar::surrogateToUcs4(character.at(0), character.at(1))
        : character.at(0).unicode();
    if (emojiAmongSymbols(first))
        return true;
    // Errs towards wide: from U+1100 on, everything counts except U+1E00 to U+2E7F. So "é" and "…"
    // are narrow and "中" is wide.
    return first >= 0x1100 && !(first >= 0x1E00 && first <= 0x2E7F);
}

// Rows must count 1, 2, 3 without gaps or repeats, which exposes a stray "4. ..." line taken for
// an option. An empty list passes, so callers check for that themselves.
bool isNumbered(const QList<TerminalDialog::Row>& rows)
{
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (rows.at(i).number != i + 1)
            return false;
    }
    return true;
}

// Only the first row is highlighted.
bool pointerOnFirst(const QList<TerminalDialog::Row>& rows)
{
    if (rows.isEmpty() || !rows.first().highlighted)
        return false;
    for (qsizetype i = 1; i < rows.size(); ++i) {
        if (rows.at(i).highlighted)
            return false;
    }
    return true;
}

// Reads what an allow-always row would cover. "Yes, and don't ask again for: npm test" gives "npm
// test" with the row's number; rows worded otherwise give nothing.
std::optional<TerminalDialog::Always> alwaysOption(const TerminalDialog::Row& row, int width)
{
    // A wrapped row whose joints cannot be told yields nothing, so a wrongly joined command is not
    // shown as what would be allowed.
    const auto text = TerminalDialog::unwrapped(row, width);
    if (!text)
        return std::nullopt;
    thread_local const QRegularExpression dontAsk
        = anchored(QStringLiteral("Yes, and don['\u2019]t ask again for:?\\s+(.+)"));
    thread_local const QRegularExpression access
        = anchored(QStringLiteral("Yes, and always allow access to\\s+(.+)\\s+from this project"));
    QRegularExpressionMatch found = dontAsk.match(*text);
    if (!found.hasMatch())
        found = access.match(*text);
    if (!found.hasMatch())
        return std::nullopt;
    const auto shown = HookAsk::visible(found.captured(1), false);
    if (!shown)
        return std::nullopt;
    return TerminalDialog::Always {row.number, *shown};
}

} // namespace

const QStringList& TerminalDialog::subagentLaunchers()
{
    static const QStringList tools {QStringLiteral("Task"), QStringLiteral("Agent")};
    return tools;
}

// A start past the end is moved to the last line, and a negative one finds nothing, so callers may
// pass `found - 1` even when `found` is 0.
qsizetype TerminalDialog::upward(
    const QStringList& lines, qsizetype from, const std::function<bool(const QString&)>& test)
{
    for (qsizetype i = std::min(from, lines.size() - 1); i >= 0; --i) {
        if (test(lines.at(i)))
            return i;
    }
    return -1;
}

// The line at `to` is not tested, and bounds outside the list are cut to fit.
qsizetype TerminalDialog::downward(
    const QStringList& lines, qsizetype from, qsizetype to, const std::function<bool(const QString&)>& test)
{
    for (qsizetype i = std::max<qsizetype>(from, 0); i < std::min(to, lines.size()); ++i) {
        if (test(lines.at(i)))
            return i;
    }
    return -1;
}

QString TerminalDialog::trimmed(const QString& text)
{
    return Text::trimmedBlanks(text);
}

// Drops blanks of all kinds, so a text wrapped or indented by the terminal compares equal to the
// original.
QString TerminalDialog::squashed(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (!c.isSpace())
            out.append(c);
    }
    return out;
}

// Keeps letters and numbers alone, which lets a plan's source be compared with its drawn form,
// where marks such as # or * may be missing.
QString TerminalDialog::letters(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // Characters outside the basic plane take two code units and have to be judged and kept as
        // a pair.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            if (QChar::isLetterOrNumber(QChar::surrogateToUcs4(c, text.at(i + 1)))) {
                out.append(c);
                out.append(text.at(i + 1));
            }
            ++i;
        } else if (c.isLetterOrNumber()) {
            out.append(c);
        }
    }
    return out;
}

bool TerminalDialog::isRuleOf(const QString& line, QChar c)
{
    const QString text = trimmed(line);
    // Ten marks at least, so a short dash run in ordinary text is not taken for a border.
    if (text.size() < 10)
        return false;
    for (const QChar each : text) {
        if (each != c)
            return false;
    }
    return true;
}

// Drops trailing blanks from each line, then blank lines and rules from the bottom, so that a
// dialog's footer becomes the last line. permissionDialog and questionPage look for it there.
QStringList TerminalDialog::lines(const QString& screen)
{
    QStringList out = screen.split(u'\n');
    for (QString& line : out) {
        qsizetype end = line.size();
        while (end > 0 && line.at(end - 1).isSpace())
            --end;
        line.truncate(end);
    }
    const QString ruleStart(3, QChar(solid));
    while (!out.isEmpty()) {
        const QString last = trimmed(out.last());
        // A rule with a name set into it, such as "─── name ──", is dropped as well: the start and
        // the end decide, not what lies between.
        if (!last.isEmpty() && !(last.startsWith(ruleStart) && last.endsWith(QChar(solid))))
            break;
        out.removeLast();
    }
    return out;
}

std::optional<TerminalDialog::Row> TerminalDialog::row(const QString& line)
{
    // Cheap refusal before the pattern: a row holds a digit and a full stop.
    if (!line.contains(u'.'))
        return std::nullopt;
    const QRegularExpressionMatch found = rowPattern().match(line);
    if (!found.hasMatch())
        return std::nullopt;
    bool ok = false;
    // With Unicode properties \d also admits digits of other scripts, so the conversion is
    // checked.
    const int number = found.captured(2).toInt(&ok);
    if (!ok)
        return std::nullopt;
    // The width is that of the whole line, with indent and pointer, because `unwrapped` compares
    // it with the width of the dialog.
    return Row {number, found.captured(3), found.capturedLength(1) > 0, {}, {Text::graphemeCount(line)}};
}

// Joins option lines with the lines that continue them. "2. Yes, and" followed by "   always"
// becomes one row with "always" in `more`. Text before the first option and blank lines are
// dropped; a continuation that itself looks like an option starts a new row.
QList<TerminalDialog::Row> TerminalDialog::rows(const QStringList& run)
{
    QList<Row> out;
    for (const QString& line : run) {
        if (auto option = row(line)) {
            out.append(*option);
            continue;
        }
        const QString text = trimmed(line);
        if (out.isEmpty() || text.isEmpty())
            continue;
        out.last().more.append(text);
        out.last().widths.append(Text::graphemeCount(line));
    }
    return out;
}

// Puts a wrapped option back together, or gives nothing when the joints cannot be known. A row on
// a single line needs no such care and is returned as it is.
std::optional<QString> TerminalDialog::unwrapped(const Row& row, int width)
{
    QStringList parts {row.text};
    parts.append(row.more);
    if (parts.size() < 2)
        return row.text;
    // questionPage adds to `more` without recording widths, so its wrapped rows are refused here.
    if (parts.size() != row.widths.size())
        return std::nullopt;
    for (const QString& part : parts) {
        for (const QString& character : graphemes(part)) {
            if (mayBeWide(character))
                return std::nullopt;
        }
    }
    QString joined = parts.first();
    for (qsizetype i = 1; i < parts.size(); ++i) {
        // A line that stopped short was broken at a blank, which is put back; a full line was
        // broken within a word. With a width of 80, a line of 74 gets a blank after it and one of
        // 80 does not.
        if (row.widths.at(i - 1) < width)
            joined.append(u' ');
        joined.append(parts.at(i));
    }
    return joined;
}

// Tells whether successive lines spell out `text`, which must already be squashed. It has to start
// at the beginning of a line and, unless `prefix` is set, end at the end of one: "gitpush" is
// found in "git" and "push", but not in "git push --force" unless `prefix` is set.
bool TerminalDialog::drawnWhole(const QString& text, const QStringList& lines, bool prefix)
{
    if (text.isEmpty())
        return false;
    QStringList drawn;
    drawn.reserve(lines.size());
    for (QString line : lines)
        drawn.append(squashed(line.remove(QChar(bar))));
    // The next line with something drawn on it, for skipping blank runs at once.
    QList<qsizetype> nextDrawn(drawn.size() + 1, drawn.size());
    // Filled from the back, so each blank line takes over the answer of the line below. For "",
    // "a", "", "b" the list is 1, 1, 3, 3, 4; the extra last entry is the size, which ends both
    // loops.
    for (qsizetype i = drawn.size() - 1; i >= 0; --i)
        nextDrawn[i] = drawn.at(i).isEmpty() ? nextDrawn.at(i + 1) : i;

    // Tries each drawn line as the start, since a title or description may stand above the text.
    for (qsizetype start = nextDrawn.at(0); start < drawn.size(); start = nextDrawn.at(start + 1)) {
        qsizetype position = 0; // how much of `text` the lines so far spell
        for (qsizetype j = start; j < drawn.size(); j = nextDrawn.at(j + 1)) {
            const QString& piece = drawn.at(j);
            const QStringView rest = QStringView(text).mid(position);
            if (piece.size() == rest.size() && rest == piece)
                return true;
            // A cut text can stop in the middle of a line, so the drawn line may run on past it.
            if (prefix && piece.size() >= rest.size() && QStringView(piece).startsWith(rest))
                return true;
            // This line spells the next part; go on with what is left of the text on the following
            // drawn line.
            if (piece.size() < rest.size() && rest.startsWith(piece)) {
                position += piece.size();
                continue;
            }
            break;
        }
    }
    return false;
}

// Works upward from the footer to the question and then to the solid rule above it, so older
// output higher up does not get in. The rule's length is kept as the dialog's width.
std::optional<TerminalDialog::PermissionDialog> TerminalDialog::permissionDialog(const QStringList& lines)
{
    // Claude Code writes the key's name capitalised or not, by version.
    if (lines.isEmpty() || !lines.last().contains(QLatin1String("Esc to cancel"), Qt::CaseInsensitive))
        return std::nullopt;
    const qsizetype question = upward(lines, lines.size() - 1,
        [&](const QString& line) { return trimmed(line).startsWith(QLatin1String("Do you want to")); });
    if (question < 0)
        return std::nullopt;
    const qsizetype top
        = upward(lines, question - 1, [&](const QString& line) { return isRuleOf(line, QChar(solid)); });
    if (top < 0)
        return std::nullopt;
    // The rows lie between the question and the footer, both left out.
    const QList<Row> options = rows(lines.mid(question + 1, lines.size() - 1 - (question + 1)));
    if (options.size() < 2 || !isNumbered(options))
        return std::nullopt;
    return PermissionDialog {lines.mid(top + 1, question - top), options, Text::graphemeCount(lines.at(top))};
}

// Gives the headings a tool's permission dialog may carry. Nothing is returned for tools that are
// not matched through this dialog, and a tool not named here falls to "Tool use".
std::optional<QStringList> TerminalDialog::permissionTitles(const QString& tool)
{
    static const QStringList none {QStringLiteral("Task"), QStringLiteral("Agent"), QStringLiteral("AskUserQuestion"),
        QStringLiteral("ExitPlanMode")};
    if (none.contains(tool))
        return std::nullopt;
    if (tool == u"Bash")
        return QStringList {QStringLiteral("Bash command")};
    if (tool == u"Edit" || tool == u"MultiEdit")
        return QStringList {QStringLiteral("Edit file")};
    if (tool == u"Write")
        return QStringList {
            QStringLiteral("Create file"), QStringLiteral("Overwrite file"), QStringLiteral("Write file")};
    if (tool == u"NotebookEdit")
        return QStringList {QStringLiteral("Edit notebook")};
    if (tool == u"WebFetch")
        return QStringList {QStringLiteral("Fetch")};
    return QStringList {QStringLiteral("Tool use")};
}

bool TerminalDialog::titled(const QStringList& body, const QString& tool)
{
    const auto titles = permissionTitles(tool);
    if (!titles)
        return false;
    // The first line with text decides; a title further down could be part of what the tool would
    // write.
    for (const QString& line : body) {
        const QString text = trimmed(line);
        if (text.isEmpty())
            continue;
        for (const QString& title : *titles) {
            if (text == title || (tool == u"Bash" && text.startsWith(title + QLatin1String(" ("))))
                return true;
        }
        return false;
    }
    return false;
}

// Matches when the title fits the tool, the options have the expected shape and the ask's summary
// is drawn in the body. Any doubt gives no match, so that a key does not answer a different call.
std::optional<TerminalDialog::Match> TerminalDialog::permission(
    const HookAsk& hook, const QStringList& lines, const std::optional<QString>& cwd)
{
    const auto dialog = permissionDialog(lines);
    if (!dialog)
        return std::nullopt;
    const QList<Row>& options = dialog->rows;
    // The match records no numbers for Yes and No, so their places are fixed here: Yes first and
    // highlighted, No last.
    if (options.first().text != u"Yes" || !pointerOnFirst(options))
        return std::nullopt;
    if (!options.last().text.startsWith(QLatin1String("No")))
        return std::nullopt;
    if (!titled(dialog->body, hook.request.toolName))
        return std::nullopt;
    if (!hook.ask.summary)
        return std::nullopt;
    QString summary = *hook.ask.summary;
    // A cut summary ends in an ellipsis that the screen does not show, so it is taken off and the
    // rest compared as a beginning.
    const bool prefix = hook.ask.isTruncated();
    if (prefix && summary.endsWith(ellipsis))
        summary.chop(ellipsis.size());

    QStringList candidates {summary};
    // A path may be drawn relative to the working directory: with "/work/app",
    // "/work/app/src/a.cpp" is also sought as "src/a.cpp". The added slash keeps "/work/app2" from
    // counting as inside.
    if (cwd && !cwd->isEmpty() && summary.startsWith(*cwd + u'/'))
        candidates.append(summary.mid(cwd->size() + 1));
    else
        candidates.append(summary);

    QStringList region = dialog->body.mid(1);
    // A command is sought between the first two dashed rules alone, so the same words in a
    // description do not count. Without both rules there is no match.
    if (hook.request.toolName == u"Bash") {
        qsizetype first = -1;
        qsizetype second = -1;
        for (qsizetype i = 0; i < region.size(); ++i) {
            if (!isRuleOf(region.at(i), QChar(dashed)))
                continue;
            if (first < 0) {
                first = i;
            } else {
                second = i;
                break;
            }
        }
        if (first < 0 || first == region.size() - 1 || second < 0)
            return std::nullopt;
        region = region.mid(first + 1, second - first - 1);
    }

    bool drawn = false;
    for (const QString& candidate : candidates) {
        const QString text = squashed(candidate);
        if (!text.isEmpty() && drawnWhole(text, region, prefix)) {
            drawn = true;
            break;
        }
    }
    if (!drawn)
        return std::nullopt;

    // Two rows that both read as allow-always leave it open which is meant, so none is passed on;
    // the dialog still matches.
    std::optional<Always> always;
    int found = 0;
    for (const Row& option : options) {
        if (auto each = alwaysOption(option, dialog->width)) {
            always = each;
            ++found;
        }
    }
    return Match::permission(found == 1 ? always : std::nullopt);
}

// Takes the lowest "proceed" question, the dashed rule above it as the plan's lower edge and the
// options below it.
std::optional<TerminalDialog::PlanDialog> TerminalDialog::planDialog(const QStringList& lines)
{
    const qsizetype question = upward(lines, lines.size() - 1,
        [&](const QString& line) { return line.contains(QLatin1String("Would you like to proceed?")); });
    if (question < 0)
        return std::nullopt;
    const qsizetype lower
        = upward(lines, question - 1, [&](const QString& line) { return isRuleOf(line, QChar(dashed)); });
    if (lower < 0)
        return std::nullopt;
    const QList<Row> options = rows(lines.mid(question + 1));
    if (options.isEmpty() || !isNumbered(options))
        return std::nullopt;
    for (qsizetype i = lower - 1; i >= 0; --i) {
        if (isRuleOf(lines.at(i), QChar(dashed)))
            return PlanDialog {lines.mid(i + 1, lower - i - 1), true, options};
    }
    return PlanDialog {lines.mid(0, lower), false, options};
}

// Compares letters and numbers, ignoring layout. The end of the plan must be drawn right above the
// lower rule; its first line is tested too, but not when the top of the box is out of sight.
bool TerminalDialog::planShown(const QString& plan, const QStringList& box, bool whole)
{
    const QString screen = letters(box.join(u'\n'));
    QStringList pieces;
    for (const QString& piece : plan.split(u'\n', Qt::SkipEmptyParts)) {
        const QString kept = letters(piece);
        if (!kept.isEmpty())
            pieces.append(kept);
    }
    if (pieces.isEmpty())
        return false;
    QString tail;
    // Gathers lines from the end until the tail is long enough to tell plans apart: last lines of
    // 25, 20 and 30 letters give 25, 45, then 75, and the loop stops. A shorter plan is compared
    // in full.
    for (qsizetype i = pieces.size() - 1; i >= 0; --i) {
        tail.prepend(pieces.at(i));
        if (!Text::fitsGraphemes(tail, 59)) // at least 60 characters
            break;
    }
    if (!screen.endsWith(tail))
        return false;
    return !whole || screen.startsWith(pieces.first());
}

// Finds which row stands for each approval mode and which one takes feedback. Rows are known by
// their wording, because their number and order can differ.
std::optional<TerminalDialog::Match> TerminalDialog::plan(const HookAsk& hook, const QStringList& lines)
{
    const auto dialog = planDialog(lines);
    if (!dialog)
        return std::nullopt;
    const auto text = hook.request.toolInput.stringMember(u"plan");
    if (!text)
        return std::nullopt;
    if (!pointerOnFirst(dialog->rows))
        return std::nullopt;
    if (!planShown(*text, dialog->plan, dialog->whole))
        return std::nullopt;

    std::map<QString, int> modes;
    std::map<QString, int> seen;
    std::optional<int> feedback;
    bool feedbackSeen = false;
    for (const Row& option : dialog->rows) {
        const QString lower = option.text.toLower();
        // A second feedback row clears the first, and `feedbackSeen` keeps a third from bringing
        // it back.
        if (lower.startsWith(QLatin1String("tell claude what to change"))) {
            feedback = feedbackSeen ? std::nullopt : std::optional(option.number);
            feedbackSeen = true;
            continue;
        }
        // A row that also clears the context does more than approve, so it is not offered as a
        // plain approval.
        if (!lower.startsWith(QLatin1String("yes")) || lower.contains(QLatin1String("clear context")))
            continue;
        QString mode;
        if (lower.contains(QLatin1String("auto mode")))
            mode = QStringLiteral("auto");
        else if (lower.contains(QLatin1String("auto-accept edits")) || lower.contains(QLatin1String("accept edits")))
            mode = QStringLiteral("acceptEdits");
        else if (lower.contains(QLatin1String("manually approve")))
            mode = QStringLiteral("default");
        else
            continue;
        // A mode stays known while one row stands for it. The count goes on after a repeat, so a
        // third row cannot put the mode back.
        if (++seen[mode] == 1)
            modes[mode] = option.number;
        else
            modes.erase(mode);
    }
    if (modes.empty() && !feedback)
        return std::nullopt;
    return Match::plan(std::move(modes), feedback);
}

// Looks for the plan's path in the lines that follow the options, which `rows` keeps in `more`,
// and takes the lowest one. A path mentioned in the plan itself is not considered.
std::optional<QString> TerminalDialog::planFile(const QString& screen)
{
    const auto dialog = planDialog(lines(screen));
    if (!dialog)
        return std::nullopt;
    QStringList more;
    for (const Row& option : dialog->rows)
        more.append(option.more);
    // Not anchored, unlike the other patterns, because the path may stand within a line. The file
    // name can hold neither a blank nor a further slash.
    thread_local const QRegularExpression path(
        QStringLiteral("~/\\.claude/plans/[^\\s/]+\\.md"), QRegularExpression::UseUnicodePropertiesOption);
    for (qsizetype i = more.size() - 1; i >= 0; --i) {
        const QRegularExpressionMatch found = path.match(more.at(i));
        if (found.hasMatch())
            return found.captured(0);
    }
    return std::nullopt;
}

// Reads a question page into its tabs, question text, options and button, for both layouts. It
// does not judge whether the page belongs to an ask; showsQuestion does that.
std::optional<TerminalDialog::QuestionPage> TerminalDialog::questionPage(const QStringList& lines)
{
    if (lines.isEmpty() || !lines.last().contains(QLatin1String("Enter to select"), Qt::CaseInsensitive))
        return std::nullopt;
    const qsizetype lower
        = upward(lines, lines.size() - 2, [&](const QString& line) { return isRuleOf(line, QChar(solid)); });
    if (lower < 0)
        return std::nullopt;
    // Later versions draw the page under one rule, with a heading line (the
    // question's header, or its tabs) first and the footer right below it.
    bool underOneRule = false;
    // An option numbered 1 below the lowest rule shows that the page lies there. Otherwise that
    // rule closes the page, and the one above it opens it.
    for (qsizetype i = lower + 1; i + 1 < lines.size() && !underOneRule; ++i) {
        const auto option = row(lines.at(i));
        underOneRule = option && option->number == 1;
    }
    QStringList page;
    if (underOneRule) {
        page = lines.mid(lower + 1, lines.size() - 1 - (lower + 1));
    } else {
        qsizetype upper = -1;
        for (qsizetype i = lower - 1; i >= 0; --i) {
            if (isRuleOf(lines.at(i), QChar(solid))) {
                upper = i;
                break;
            }
        }
        if (upper < 0)
            return std::nullopt;
        page = lines.mid(upper + 1, lower - upper - 1);
    }

    QuestionPage out;
    static const QString tabMarks = QStringLiteral("\u2610\u2612\u2714\u2190");
    while (underOneRule && !page.isEmpty() && trimmed(page.first()).isEmpty())
        page.removeFirst();
    if (!page.isEmpty()) {
        const QString& first = page.first();
        // Under one rule, the first line is the heading unless it is an option. In the other
        // layout it counts as tabs only if it holds one of the marks, as it may already be the
        // question.
        bool tabs = underOneRule && !row(first);
        for (const QChar mark : tabMarks)
            tabs = tabs || first.contains(mark);
        if (tabs) {
            out.tabs = trimmed(first);
            page.removeFirst();
        }
    }
    qsizetype firstOption = -1;
    for (qsizetype i = 0; i < page.size(); ++i) {
        const auto option = row(page.at(i));
        if (option && option->number == 1) {
            firstOption = i;
            break;
        }
    }
    if (firstOption < 0)
        return std::nullopt;
    QStringList question;
    for (qsizetype i = 0; i < firstOption; ++i) {
        const QString text = trimmed(page.at(i));
        if (!text.isEmpty())
            question.append(text);
    }
    // Wrapped lines are joined with blanks; showsQuestion compares the text without any, so a
    // break within a word does no harm.
    out.question = question.join(u' ');
    for (qsizetype i = firstOption; i < page.size(); ++i) {
        if (auto option = row(page.at(i))) {
            out.rows.append(*option);
            continue;
        }
        QString text = trimmed(page.at(i));
        bool pointed = false;
        if (text.startsWith(QChar(pointer))) {
            text = trimmed(text.mid(1));
            pointed = true;
        }
        // The button has three states: no value when the page has none, false when it is drawn,
        // true when the pointer is on it.
        if (text == u"Next" || text == u"Submit")
            out.button = pointed;
        else if (!text.isEmpty() && !out.rows.isEmpty())
            out.rows.last().more.append(text);
    }
    return out;
}

// Accepts the page for question `index` only in its untouched state: pointer on the first option,
// nothing ticked, own-text row still empty. The key steps count from that state. Texts are
// compared with those received, not with the ask's own.
bool TerminalDialog::showsQuestion(int index, const HookAsk& hook, const QStringList& lines)
{
    const auto page = questionPage(lines);
    if (!page)
        return false;
    if (index < 0 || index >= hook.originals.size() || !hook.ask.questions || index >= hook.ask.questions->size())
        return false;
    const HookAsk::Original& received = hook.originals.at(index);
    const bool multi = hook.ask.questions->at(index).multiSelect;
    if (squashed(page->question) != squashed(received.question))
        return false;
    // One row more than there are labels: the last is for an own answer.
    if (page->rows.size() != received.labels.size() + 1 || !isNumbered(page->rows))
        return false;
    if (!pointerOnFirst(page->rows))
        return false;
    // A multiple choice has a button, which must not be highlighted yet; a single choice must have
    // none.
    if (multi ? (!page->button || *page->button) : page->button.has_value())
        return false;
    // A crossed box in the tabs is taken as a question already answered, so the typing could not
    // start from the beginning.
    if (index == 0 && page->tabs && page->tabs->contains(QChar(0x2612)))
        return false;

    static const QString ticked = QStringLiteral("[\u2714] ");
    static const QString unticked = QStringLiteral("[ ] ");
    for (qsizetype k = 0; k + 1 < page->rows.size(); ++k) {
        const Row& option = page->rows.at(k);
        QString text = option.text;
        if (text.startsWith(ticked))
            return false;
        // Boxes belong to multiple choice alone, so a box on a single choice, or none on a
        // multiple one, refuses the page.
        if (text.startsWith(unticked)) {
            if (!multi)
                return false;
            text = text.mid(unticked.size());
        } else if (multi) {
            return false;
        }
        const QString drawn = squashed(text);
        if (drawn.isEmpty())
            return false;
        const QString label = squashed(received.labels.at(k));
        if (drawn == label)
            continue;
        // A long label runs on into the lines below, where a description may follow it, so the
        // joined text has to begin with the label rather than equal it.
        if (label.startsWith(drawn) && (drawn + squashed(option.more.join(QString()))).startsWith(label))
            continue;
        return false;
    }
    QString last = page->rows.last().text;
    if (multi) {
        if (!last.startsWith(unticked))
            return false;
        last = last.mid(unticked.size());
    } else if (last.startsWith(unticked) || last.startsWith(ticked)) {
        return false;
    }
    // The hint is shown while the row is empty, so own text left there refuses the page.
    return last.startsWith(QLatin1String("Type something"));
}

// Confirms typed text by reading the lowest highlighted option with the lines that continue it.
bool TerminalDialog::showsTyped(const QString& text, const QStringList& lines)
{
    qsizetype at = -1;
    QString shown;
    for (qsizetype i = lines.size() - 1; i >= 0; --i) {
        const auto option = row(lines.at(i));
        if (option && option->highlighted) {
            at = i;
            shown = option->text;
            break;
        }
    }
    if (at < 0)
        return false;
    // Both boxes, with the blank after them, are four characters long.
    if (shown.startsWith(QStringLiteral("[ ] ")) || shown.startsWith(QStringLiteral("[\u2714] ")))
        shown = shown.mid(4);
    for (qsizetype i = at + 1; i < lines.size(); ++i) {
        if (row(lines.at(i)) || isRuleOf(lines.at(i), QChar(solid)))
            break;
        shown.append(lines.at(i));
    }
    // The first 40 characters are enough, and a long text need not be visible in full. Text of
    // blanks alone is refused, since an empty string is contained in anything.
    const QString wanted = squashed(firstCharacters(text, 40));
    if (wanted.isEmpty())
        return false;
    return squashed(shown).contains(wanted);
}

// Needs both headings in order and takes the lowest of each, so an earlier review further up is
// passed over.
std::optional<TerminalDialog::Review> TerminalDialog::review(const QStringList& lines)
{
    qsizetype heading = -1;
    qsizetype ready = -1;
    for (qsizetype i = lines.size() - 1; i >= 0 && (heading < 0 || ready < 0); --i) {
        const QString text = trimmed(lines.at(i));
        if (heading < 0 && text == u"Review your answers")
            heading = i;
        if (ready < 0 && text == u"Ready to submit your answers?")
            ready = i;
    }
    if (heading < 0 || ready < 0 || heading >= ready)
        return std::nullopt;
    return Review {lines.mid(heading + 1, ready - heading - 1).join(QString()), rows(lines.mid(ready + 1))};
}

// Rebuilds the page as it should read, with "● question → answer" for each question in order, and
// compares it without blanks. The pointer must be on "Submit answers" as row 1, so that confirming
// submits.
bool TerminalDialog::showsReview(const QStringList& answers, const HookAsk& hook, const QStringList& lines)
{
    const auto page = review(lines);
    if (!page || answers.size() != hook.originals.size() || page->rows.isEmpty())
        return false;
    const Row& first = page->rows.first();
    if (first.number != 1 || !first.highlighted || first.text != u"Submit answers")
        return false;
    QString expected;
    for (qsizetype i = 0; i < hook.originals.size(); ++i) {
        expected += QStringLiteral("\u25CF ") + hook.originals.at(i).question;
        expected += QStringLiteral("\u2192 ") + answers.at(i);
    }
    return squashed(page->body) == squashed(expected);
}

// Judges one check step against a fresh screen.
bool TerminalDialog::satisfies(const Check& check, const HookAsk& hook, const QStringList& lines)
{
    switch (check.kind) {
    case Check::Kind::question:
        return showsQuestion(check.number, hook, lines);
    case Check::Kind::highlighted:
        // The lowest highlighted row decides; a pointer left in older output above it is not
        // looked at.
        for (qsizetype i = lines.size() - 1; i >= 0; --i) {
            const auto option = row(lines.at(i));
            if (option && option->highlighted)
                return option->number == check.number;
        }
        return false;
    case Check::Kind::typed:
        return showsTyped(check.text, lines);
    case Check::Kind::review:
        return showsReview(check.answers, hook, lines);
    }
    return false;
}

std::optional<TerminalDialog::Match> TerminalDialog::match(
    const HookAsk& hook, const QStringList& lines, const std::optional<QString>& cwd)
{
    switch (hook.ask.kind) {
    case RelayMessage::PendingAsk::Kind::permission:
        return permission(hook, lines, cwd);
    case RelayMessage::PendingAsk::Kind::plan:
        return plan(hook, lines);
    case RelayMessage::PendingAsk::Kind::question:
        // An ask is offered from its first question on, so a page that shows a later one does not
        // match.
        if (showsQuestion(0, hook, lines))
            return Match::question();
        return std::nullopt;
    }
    return std::nullopt;
}

QString TerminalDialog::shortDigest(const QByteArray& bytes)
{
    // Twelve bytes of the hash make 24 hex digits.
    return QString::fromLatin1(Crypto::sha256(bytes).left(12).toHex());
}

} // namespace pomarel
