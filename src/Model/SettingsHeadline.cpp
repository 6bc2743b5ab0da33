/*
 * Builds the one-line headlines of the settings pages as inline markdown and turns that markdown
 * into HTML. The phone, account and team functions pick a tone and a translated text from the
 * state, and put user-given names through escaped() first. text() later parses the result with
 * inlineMarkdown and falls back to plain() when that fails. The parser and escaped() must agree on
 * which characters a backslash covers, so both ask isAsciiPunctuation.
 */
#include "Model/SettingsHeadline.h"

#include <QCoreApplication>
#include <QList>
#include <QTextBoundaryFinder>

namespace pomarel {

namespace {

// This file's texts, translated under the context "SettingsHeadline".
struct Tr {
    Q_DECLARE_TR_FUNCTIONS(SettingsHeadline)
};

bool isAsciiPunctuation(QChar c)
{
    const char16_t u = c.unicode();
    // The bounds leave out the space (0x20) and the delete character (0x7f).
    return u > 0x20 && u < 0x7f && !c.isLetterOrNumber();
}

void appendEscaped(QString& html, QChar c)
{
    switch (c.unicode()) {
    case u'&':
        html += QStringLiteral("&amp;");
        break;
    case u'<':
        html += QStringLiteral("&lt;");
        break;
    case u'>':
        html += QStringLiteral("&gt;");
        break;
    case u'"':
        html += QStringLiteral("&quot;");
        break;
    case u'\n':
        html += QStringLiteral("<br>");
        break;
    default:
        html += c;
    }
}

QString plain(QStringView text)
{
    QString html;
    for (const QChar c : text)
        appendEscaped(html, c);
    return html;
}

QString wrapped(const QString& html)
{
    // Keeps runs of spaces as they are written.
    return QStringLiteral("<span style=\"white-space: pre-wrap\">%1</span>").arg(html);
}

// Inline markdown to HTML: backslash escapes, `code`, *emphasis*, _emphasis_
// and **strong**; nothing when a span is left open.
std::optional<QString> inlineMarkdown(QStringView md)
{
    QString html;
    // A stack of the delimiters still open, innermost last. Only the innermost can be closed, so
    // the HTML tags always nest properly.
    QList<QString> open;
    const qsizetype n = md.size();
    for (qsizetype i = 0; i < n;) {
        const QChar c = md[i];
        if (c == u'\\' && i + 1 < n && isAsciiPunctuation(md[i + 1])) {
            appendEscaped(html, md[i + 1]);
            i += 2;
            continue;
        }
        if (c == u'`') {
            // A code span runs to the next backtick, and nothing inside it is parsed: backslashes
            // and asterisks there are literal.
            const qsizetype end = md.indexOf(u'`', i + 1);
            if (end < 0)
                return std::nullopt;
            html += QStringLiteral("<code>") + plain(md.sliced(i + 1, end - i - 1)) + QStringLiteral("</code>");
            i = end + 1;
            continue;
        }
        if (c == u'*' || c == u'_') {
            // Two equal characters in a row are taken together as strong, so "***" reads as "**"
            // followed by "*".
            const QString delimiter = i + 1 < n && md[i + 1] == c ? QString(2, c) : QString(1, c);
            const qsizetype after = i + delimiter.size();
            const bool strong = delimiter.size() == 2;
            // Closing is tried before opening, otherwise the second asterisk of "*a*b" would start
            // a new span. A delimiter after a space does not close.
            if (!open.isEmpty() && open.last() == delimiter && i > 0 && !md[i - 1].isSpace()) {
                open.removeLast();
                html += strong ? QStringLiteral("</b>") : QStringLiteral("</i>");
                i = after;
                continue;
            }
            // An underscore inside a word never opens a span: in "my_app" it follows the letter y
            // and is written out as it stands.
            const bool intraword = c == u'_' && i > 0 && md[i - 1].isLetterOrNumber();
            if (!intraword && after < n && !md[after].isSpace()) {
                open.append(delimiter);
                html += strong ? QStringLiteral("<b>") : QStringLiteral("<i>");
                i = after;
                continue;
            }
            html += delimiter;
            i = after;
            continue;
        }
        appendEscaped(html, c);
        ++i;
    }
    // One unclosed span rejects the whole text: "**a" gives nothing here, so text() shows it with
    // its asterisks.
    if (!open.isEmpty())
        return std::nullopt;
    return html;
}

} // namespace

QString SettingsHeadline::text() const
{
    return wrapped(inlineMarkdown(markdown).value_or(plain(markdown)));
}

QString SettingsHeadline::escaped(const QString& text)
{
    QString result;
    // In the worst case every character gets a backslash, which doubles the length.
    result.reserve(text.size() * 2);
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (start < text.size()) {
        const qsizetype end = graphemes.toNextBoundary();
        // The finder returns -1 when it has no further boundary; taking the rest of the text then
        // lets the loop end.
        const qsizetype stop = end < 0 ? text.size() : end;
        // Only a lone ASCII character is escaped: one with a combining mark
        // attached is not ASCII any more.
        if (stop - start == 1 && isAsciiPunctuation(text[start]))
            result += u'\\';
        result += QStringView(text).sliced(start, stop - start);
        start = stop;
    }
    return result;
}

std::optional<SettingsHeadline> SettingsHeadline::phone(const PhoneLinkState& state, PhoneAccess access, bool online)
{
    using Stage = PhoneLinkState::Stage;
    // Pairing is checked before access, so a paired phone keeps its name in the headline even when
    // sign-in is needed.
    if (state.stage == Stage::paired) {
        if (online)
            return SettingsHeadline {SettingsTone::good, escaped(state.phoneName) + Tr::tr(" **connected**")};
        return SettingsHeadline {SettingsTone::off, escaped(state.phoneName) + Tr::tr(" **offline**")};
    }
    if (state.stage == Stage::unavailable)
        return std::nullopt;
    if (access == PhoneAccess::signInNeeded)
        return SettingsHeadline {SettingsTone::off, Tr::tr("**Sign in** first")};
    return SettingsHeadline {SettingsTone::off, Tr::tr("**Not paired** yet")};
}

SettingsHeadline SettingsHeadline::account(bool signedIn)
{
    if (signedIn)
        return {SettingsTone::good, Tr::tr("This computer is **signed in**")};
    return {SettingsTone::off, Tr::tr("**Not signed in**")};
}

std::optional<SettingsHeadline> SettingsHeadline::team(const TeamSharing& sharing)
{
    using Stage = TeamSharing::Stage;
    switch (sharing.stage()) {
    case Stage::noHost:
        return std::nullopt;
    case Stage::signedOut:
        return SettingsHeadline {SettingsTone::off, Tr::tr("**Not signed in**")};
    case Stage::noTeams:
        return SettingsHeadline {SettingsTone::off, Tr::tr("**No team** yet")};
    case Stage::noSelection:
        return SettingsHeadline {SettingsTone::off, Tr::tr("**Choose a team** to share with")};
    case Stage::sharing:
        // The name goes between the asterisks, so an unescaped "**" in it would end the bold
        // early. The dereference relies on stage() reporting this stage only with a team selected.
        return SettingsHeadline {SettingsTone::good, Tr::tr("Sharing with **%1**").arg(escaped(sharing.selected->name))};
    case Stage::notSharing:
        return SettingsHeadline {SettingsTone::off, Tr::tr("Not sharing with **%1**").arg(escaped(sharing.selected->name))};
    }
    return std::nullopt;
}

} // namespace pomarel
