/*
 * Checks how approval dialogs are read off the text of an agent's terminal screen. The main test
 * runs the reader over a folder of fixture screens for each kind in the table and compares every
 * field, the rows and the id with the expected JSON beside the screen. The others cover kinds that
 * have no reader, the helpers that recognise numbered option rows, box borders, rules and the
 * bottom of the screen, and the way an id follows a dialog's contents. The key texts matter as
 * much as the words, since they are what answers the dialog.
 */
#include "Services/Asks/AgentScreenDialogs.h"

#include "Services/Asks/TerminalDialog.h"
#include "Support/ScreenFixtures.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace pomarel;

namespace {

struct KindFolder {
    const char* folder;
    AgentKind kind;
};

// The kinds whose screens are expected to be readable. Adding one here needs a fixture folder of
// that name with at least eight screens.
const KindFolder kinds[] = {{"gemini", AgentKind::gemini}, {"hermes", AgentKind::hermes}, {"codex", AgentKind::codex},
    {"antigravity", AgentKind::antigravity}, {"qwen", AgentKind::qwen}, {"junie", AgentKind::junie},
    {"copilot", AgentKind::copilot}};

// The placeholder makes an absent member show up as a mismatch, where an empty string could pass
// unnoticed against an empty field.
QString text(const JSONValue& value, QStringView key)
{
    return value.stringMember(key).value_or(QStringLiteral("<missing>"));
}

} // namespace

// Every fixture screen reads as the dialog beside it, or as none; the rows are
// a contiguous run of the screen's lines and the id is stable.
TEST(AgentScreenDialogsTest, FixtureScreensReadAsExpected)
{
    int checked = 0;
    for (const KindFolder& entry : kinds) {
        const auto fixtures = test::screenFixtures(QString::fromLatin1(entry.folder));
        // Without this floor an empty or misnamed folder would pass, because the loop below would
        // simply not run.
        ASSERT_GE(fixtures.size(), 8) << entry.folder;
        for (const test::ScreenFixture& fixture : fixtures) {
            SCOPED_TRACE(fixture.name.toStdString());
            ++checked;
            const auto dialog = AgentScreenDialogs::read(entry.kind, fixture.screen);
            // A null expectation means the screen must not read as a dialog, so there is nothing
            // further to compare. The summary is evaluated only when the check fails, which is
            // when a dialog exists.
            if (fixture.expected.isNull()) {
                EXPECT_FALSE(dialog) << dialog->summary.toStdString();
                continue;
            }
            ASSERT_TRUE(dialog);
            const JSONValue& want = fixture.expected;
            EXPECT_EQ(dialog->tool, text(want, u"tool"));
            EXPECT_EQ(dialog->summary, text(want, u"summary"));
            EXPECT_EQ(dialog->cut, want[u"cut"]->boolValue().value_or(false));
            EXPECT_EQ(dialog->allow, text(want, u"allow"));
            EXPECT_EQ(dialog->deny, text(want, u"deny"));
            // Checked in both directions: an always choice that the fixture does not list is a
            // failure too.
            if (const auto always = want[u"always"]) {
                ASSERT_TRUE(dialog->always);
                EXPECT_EQ(dialog->always->text, text(*always, u"text"));
                EXPECT_EQ(dialog->always->keys, text(*always, u"keys"));
            } else {
                EXPECT_FALSE(dialog->always) << dialog->always->text.toStdString();
            }
            // Every key text is one the key-only terminals can send.
            for (const QString& keys : {dialog->allow, dialog->deny})
                EXPECT_TRUE(keys == u"\r" || keys == u"\x1b" || keys == QStringLiteral("\x1b[B\r")
                    || (keys.size() == 1 && keys.at(0) >= u'1' && keys.at(0) <= u'9'));

            const QStringList lines = TerminalDialog::lines(fixture.screen);
            ASSERT_FALSE(dialog->rows.isEmpty());
            EXPECT_EQ(dialog->rows.first(), text(want, u"first"));
            EXPECT_EQ(dialog->rows.last(), text(want, u"last"));
            // Slides a window as long as the rows over the screen's lines and stops at the first
            // match. With 20 lines and 6 rows it tries starts 0 to 14. Rows that were trimmed,
            // joined or skipped would match nowhere.
            bool contiguous = false;
            for (qsizetype start = 0; start + dialog->rows.size() <= lines.size() && !contiguous; ++start)
                contiguous = lines.mid(start, dialog->rows.size()) == dialog->rows;
            EXPECT_TRUE(contiguous);

            // A second read of the same screen has to give an equal dialog with the same id, so
            // the id cannot depend on the time or on a counter. Its form is "screen:" and 24
            // lowercase hex digits.
            const auto again = AgentScreenDialogs::read(entry.kind, fixture.screen);
            ASSERT_TRUE(again);
            EXPECT_EQ(*again, *dialog);
            EXPECT_EQ(again->id(), dialog->id());
            EXPECT_TRUE(QRegularExpression(QStringLiteral("^screen:[0-9a-f]{24}$")).match(dialog->id()).hasMatch());
        }
    }
    // Seven folders of eight would give only 56, so this is a separate floor on the whole
    // collection.
    EXPECT_GE(checked, 80);
}

TEST(AgentScreenDialogsTest, KindsWithoutReaderReadNothing)
{
    const auto gemini = test::screenFixtures(QStringLiteral("gemini"));
    ASSERT_FALSE(gemini.isEmpty());
    // The custom kind shows that a matching name is not enough to get the built-in reader.
    for (const AgentKind& kind : {AgentKind(AgentKind::claude), AgentKind(AgentKind::aider),
             AgentKind(AgentKind::opencode), AgentKind::custom(QStringLiteral("gemini"))})
        EXPECT_FALSE(AgentScreenDialogs::read(kind, gemini.first().screen));
    // The same screen read as another agent's is no dialog either.
    EXPECT_FALSE(AgentScreenDialogs::read(AgentKind::codex, gemini.first().screen));
    // The control for the checks above: the screen does hold a dialog, so their empty results come
    // from the kind.
    EXPECT_TRUE(AgentScreenDialogs::read(AgentKind::gemini, gemini.first().screen));
}

TEST(AgentScreenDialogsTest, MarkedRowsAndOptionLists)
{
    using Row = AgentScreenDialogs::MarkedRow;
    const QChar marker(0x276F);
    // A marked row gives its number, its trimmed label and whether the cursor marker stands before
    // it. The marker may touch the number.
    EXPECT_EQ(AgentScreenDialogs::markedRow(QStringLiteral("\u276F1. Allow once"), marker),
        (Row {1, QStringLiteral("Allow once"), true}));
    EXPECT_EQ(AgentScreenDialogs::markedRow(QStringLiteral("  12.   Run   "), marker),
        (Row {12, QStringLiteral("Run"), false}));
    // A space is needed after the dot, and the number may have two digits, as in "12." above, but
    // not three.
    EXPECT_FALSE(AgentScreenDialogs::markedRow(QStringLiteral("1.Allow"), marker));
    EXPECT_FALSE(AgentScreenDialogs::markedRow(QStringLiteral("123. Allow"), marker));
    EXPECT_FALSE(AgentScreenDialogs::markedRow(QStringLiteral("\u0661. Allow"), marker)); // an Arabic-Indic digit

    const auto list = [&](QStringList lines) { return AgentScreenDialogs::rows(lines, marker); };
    // An indented line without a number continues the label above it, joined by one space, and a
    // blank line between options is skipped. Five lines therefore give three rows.
    const auto wrapped = list({QStringLiteral("\u276F 1. Allow once"), QStringLiteral("  2. Allow for this"),
        QStringLiteral("     session"), QString(), QStringLiteral("  3. Deny")});
    ASSERT_TRUE(wrapped);
    ASSERT_EQ(wrapped->size(), 3);
    EXPECT_EQ(wrapped->at(1).label, "Allow for this session");
    // Numbers have to run without a gap; 1, 2, 4 is no list.
    EXPECT_FALSE(list({QStringLiteral("\u276F 1. A"), QStringLiteral("2. B"), QStringLiteral("4. C")}));
    // The marker has to stand on the first row, and on that row alone. This case has it on the
    // second, the next has it twice and the one after has none.
    EXPECT_FALSE(list({QStringLiteral("1. A"), QStringLiteral("\u276F 2. B")}));
    EXPECT_FALSE(list({QStringLiteral("\u276F 1. A"), QStringLiteral("2. B"), QStringLiteral("\u276F 3. C")}));
    EXPECT_FALSE(list({QStringLiteral("1. A"), QStringLiteral("2. B")}));
    // The lines have to begin with the list itself, so leading prose is refused.
    EXPECT_FALSE(list({QStringLiteral("intro"), QStringLiteral("\u276F 1. A")}));
    // Ten options are refused and nine accepted. That agrees with the fixture test, where a number
    // key is one digit from 1 to 9.
    QStringList ten {QStringLiteral("\u276F 1. A")};
    for (int i = 2; i <= 10; ++i)
        ten.append(QStringLiteral("%1. option").arg(i));
    EXPECT_FALSE(list(ten));
    ten.removeLast();
    EXPECT_TRUE(list(ten));
}

TEST(AgentScreenDialogsTest, LineHelpers)
{
    EXPECT_EQ(AgentScreenDialogs::unboxed(QStringLiteral("  \u2502 text \u2502 ")), "text");
    EXPECT_EQ(AgentScreenDialogs::unboxed(QStringLiteral("\u2502")), "");
    // A rule is an unbroken run of at least ten line characters: nine are too few, and two runs of
    // five with a space between do not add up.
    EXPECT_FALSE(AgentScreenDialogs::isRule(QString(9, QChar(0x2500))));
    EXPECT_TRUE(AgentScreenDialogs::isRule(QString(10, QChar(0x2500))));
    EXPECT_FALSE(AgentScreenDialogs::isRule(QString(5, QChar(0x2500)) + u' ' + QString(5, QChar(0x2500))));
    // Only spaces count, so the tab after the third one ends the indent.
    EXPECT_EQ(AgentScreenDialogs::indent(QStringLiteral("   \tx")), 3);

    // After the box at index 0 come three lines with text, a, b and c, and the blank ones are not
    // counted. Adding "d" makes four, which is too many for the box to be at the bottom.
    const QStringList below {QStringLiteral("box"), QString(), QStringLiteral("a"), QString(), QStringLiteral("b"),
        QStringLiteral("c"), QStringLiteral("  ")};
    EXPECT_TRUE(AgentScreenDialogs::atBottom(below, 0));
    EXPECT_TRUE(AgentScreenDialogs::atBottom(below, 6));
    EXPECT_FALSE(AgentScreenDialogs::atBottom(below + QStringList {QStringLiteral("d")}, 0));
    // A single line below is already too much when it begins with a box border.
    EXPECT_FALSE(AgentScreenDialogs::atBottom({QStringLiteral("box"), QStringLiteral(" \u2502 more")}, 0));
}

// The cursor's place is part of a dialog: the same dialog with the cursor
// moved is another one.
TEST(AgentScreenDialogsTest, CursorPositionChangesTheId)
{
    AgentDialog first {QStringLiteral("Shell"), QStringLiteral("ls"), false, QStringLiteral("1"), std::nullopt,
        QStringLiteral("2"), {QStringLiteral("\u276F 1. Allow once"), QStringLiteral("  2. Deny")}};
    AgentDialog moved = first;
    // Only the rows change here, so the different id has to come from them.
    moved.rows = {QStringLiteral("  1. Allow once"), QStringLiteral("\u276F 2. Deny")};
    EXPECT_NE(first.id(), moved.id());
    EXPECT_NE(first, moved);
    // A copy keeps the id, which therefore follows the contents and not the object.
    EXPECT_EQ(first.id(), AgentDialog(first).id());
}
