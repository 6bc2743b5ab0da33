/*
 * Checks the two texts that describe the phone link: a one-line markdown headline and a status
 * card with title, state and detail. Both are worked out from the link state, the access and
 * whether the phone is online. The headline escapes the phone's name because it is parsed as
 * markdown later, while the card keeps the name as typed. The last two tests cover that escaping
 * and the rendering of the markdown to HTML.
 */
#include "Model/SettingsStatus.h"

#include "Model/SettingsHeadline.h"

#include <QList>
#include <gtest/gtest.h>

using namespace pomarel;
using Stage = PhoneLinkState::Stage;

namespace {

// The stages that share one result for having no phone. The stages paired and unavailable are left
// out because they lead to texts of their own.
const QList<Stage> kUnpairedStages {Stage::showingCode, Stage::confirming, Stage::unpaired, Stage::creating};

TEST(SettingsStatusTest, PhoneHeadline)
{
    struct Case {
        const char* name;
        PhoneLinkState state;
        PhoneAccess access;
        bool online;
        std::optional<SettingsHeadline> expected;
    };
    // Symbols in the name get a backslash so that they can't act as markup, and only the state
    // word is bold. A paired phone shows its name even when signed out, and an unavailable link
    // gives no headline whatever the access is.
    QList<Case> cases {
        {"connected", PhoneLinkState::paired("Ann's *best* phone"), PhoneAccess::available, true,
            SettingsHeadline {SettingsTone::good, "Ann\\'s \\*best\\* phone **connected**"}},
        {"offline, signed out", PhoneLinkState::paired("Pixel"), PhoneAccess::signInNeeded, false,
            SettingsHeadline {SettingsTone::off, "Pixel **offline**"}},
        {"non-ASCII name unchanged", PhoneLinkState::paired("Điện thoại 📱"), PhoneAccess::available, true,
            SettingsHeadline {SettingsTone::good, "Điện thoại 📱 **connected**"}},
        {"unavailable", {Stage::unavailable, {}}, PhoneAccess::available, true, std::nullopt},
        {"unavailable while signed out", {Stage::unavailable, {}}, PhoneAccess::signInNeeded, false, std::nullopt},
    };
    // For these stages the access decides the text: a missing sign-in is reported before the
    // missing phone.
    for (const Stage stage : kUnpairedStages) {
        cases.append({"sign in needed", {stage, {}}, PhoneAccess::signInNeeded, true,
            SettingsHeadline {SettingsTone::off, "**Sign in** first"}});
        cases.append({"not paired", {stage, {}}, PhoneAccess::available, true,
            SettingsHeadline {SettingsTone::off, "**Not paired** yet"}});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto headline = SettingsHeadline::phone(c.state, c.access, c.online);
        ASSERT_EQ(headline.has_value(), c.expected.has_value());
        // Both sides are known to agree here, so a headline that exists also has an expected value
        // to compare with.
        if (headline) {
            EXPECT_EQ(headline->tone, c.expected->tone);
            EXPECT_EQ(headline->markdown.toStdString(), c.expected->markdown.toStdString());
        }
    }
}

TEST(SettingsStatusTest, PhoneStatusCard)
{
    struct Case {
        const char* name;
        PhoneLinkState state;
        PhoneAccess access;
        bool online;
        SettingsStatus expected;
    };
    const QString noPhoneDetail = "Get notified on your phone and answer your agents from it.";
    QList<Case> cases {
        {"online", PhoneLinkState::paired("Ann's *phone*"), PhoneAccess::available, true,
            {SettingsTone::good, "Ann's *phone*", "Online", std::nullopt}},
        {"offline", PhoneLinkState::paired("Pixel"), PhoneAccess::available, false,
            {SettingsTone::off, "Pixel", "Offline", std::nullopt}},
    };
    // An unavailable app comes before the sign-in check, so the card is the same for both kinds of
    // access.
    for (const PhoneAccess access : {PhoneAccess::available, PhoneAccess::signInNeeded}) {
        cases.append({"unavailable", {Stage::unavailable, {}}, access, false,
            {SettingsTone::off, "The Pomarel phone app isn't available yet.", std::nullopt, std::nullopt}});
    }
    // Being signed out hides the pairing hint; the detail text appears only once access is
    // available.
    for (const Stage stage : kUnpairedStages) {
        cases.append({"signed out", {stage, {}}, PhoneAccess::signInNeeded, false,
            {SettingsTone::off, "Sign in first", "Signed out", std::nullopt}});
        cases.append({"no phone", {stage, {}}, PhoneAccess::available, false,
            {SettingsTone::off, "No phone paired", std::nullopt, noPhoneDetail}});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SettingsStatus::phone(c.state, c.access, c.online), c.expected);
    }
}

TEST(SettingsStatusTest, EscapingCoversExactlyAsciiPunctuation)
{
    const struct {
        QString input;
        QString expected;
    } cases[] = {
        {"a b1", "a b1"},
        {"«Ann’s» ¿", "«Ann’s» ¿"}, // non-ASCII punctuation stays
        {"x\r\ny", "x\r\ny"},
        {QStringLiteral("*\u0301"), QStringLiteral("*\u0301")}, // a combined character is not ASCII
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SettingsHeadline::escaped(c.input).toStdString(), c.expected.toStdString());

    QString all;
    QString expected;
    // Runs from the space to the tilde, 95 characters. Taking away 1 space, 10 digits and 52
    // letters leaves the 32 symbols that gain a backslash, which is the difference in length
    // checked at the end.
    for (char16_t u = 0x20; u < 0x7f; ++u) {
        const QChar c(u);
        all += c;
        if (u != u' ' && !c.isLetterOrNumber())
            expected += u'\\';
        expected += c;
    }
    EXPECT_EQ(SettingsHeadline::escaped(all), expected);
    EXPECT_EQ(expected.size() - all.size(), 32); // every printable ASCII symbol
}

TEST(SettingsStatusTest, HeadlineRendering)
{
    const auto html = [](const QString& markdown) { return SettingsHeadline {SettingsTone::good, markdown}.text(); };
    // The expected wrapper; pre-wrap is what keeps runs of blanks visible, since HTML would
    // otherwise fold them into one.
    const auto span = [](const QString& inner) {
        return QStringLiteral("<span style=\"white-space: pre-wrap\">%1</span>").arg(inner);
    };
    // Undoes the escaping of the headline: escaped symbols come back as plain text, while the bare
    // double asterisks become bold.
    EXPECT_EQ(html("Ann\\'s \\*best\\* phone **connected**"), span("Ann's *best* phone <b>connected</b>"));
    // Text inside code is escaped for HTML, so the tag shows as characters and isn't taken as
    // markup.
    EXPECT_EQ(html("*it* and `a<b>`"), span("<i>it</i> and <code>a&lt;b&gt;</code>"));
    EXPECT_EQ(html("two  spaces\nand a line"), span("two  spaces<br>and a line"));
    // Underscores inside a word and an asterisk between blanks are ordinary text, not emphasis.
    EXPECT_EQ(html("snake_case_name"), span("snake_case_name"));
    EXPECT_EQ(html("2 * 3 = 6"), span("2 * 3 = 6"));
    // Malformed: shown as its plain text.
    EXPECT_EQ(html("**open <b>"), span("**open &lt;b&gt;"));
    EXPECT_EQ(html("`unclosed"), span("`unclosed"));
}

} // namespace
