/*
 * Checks the agents settings page over real settings and files in a temporary home. Settings and
 * widgets are tested in both directions: a test changes a setting and reads the page, or clicks on
 * the page and reads the setting. The hook checks write .claude/settings.json, let the section
 * look at it in the background, wait until it is no longer busy, and then compare its buttons, its
 * message and the file. The fixture's tests run with and without Reduce Motion, while the rule for
 * command names is tested without a page.
 */
#include "Services/Hooks/AgentEventCenter.h"
#include "Services/Settings/AppSettings.h"
#include "Services/Settings/UserDefaults.h"
#include "Support/TempHome.h"
#include "Support/UiKitRender.h"
#include "Support/ViewTestEnvironment.h"
#include "Model/AgentKind.h"
#include "UI/kit/QuietButton.h"
#include "UI/kit/ThemeLabel.h"
#include "UI/kit/ViewTransition.h"
#include "UI/kit/PanelButton.h"
#include "UI/settings/AgentsSettingsPage.h"
#include "UI/settings/CustomAgentsSection.h"
#include "UI/settings/HooksSection.h"
#include "UI/settings/HotKeyRecorder.h"
#include "UI/settings/InfoButton.h"
#include "UI/settings/InfoPopover.h"
#include "UI/settings/SettingsNote.h"
#include "UI/settings/SettingsRow.h"
#include "UI/settings/SettingsRowNote.h"
#include "UI/settings/SettingsStepper.h"
#include "UI/settings/SettingsToggle.h"
#include "UI/settings/SignalSwitch.h"
#include "UI/settings/SnippetBox.h"

#include <QClipboard>
#include <QDeadlineTimer>
#include <QFile>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace pomarel;
using namespace pomarel::test;

namespace {

// Holds what a page works on. The members depend on the ones declared before them, the event
// centre on the settings and the settings on the opened defaults, and are destroyed in reverse
// order. A test keeps its page in a local variable, so the page is gone before any of them.
class AgentsPage : public ::testing::TestWithParam<bool> {
protected:
    // The environment comes first so that it stands before widgets are made; the rest follows the
    // order in which each object needs the one before.
    void SetUp() override
    {
        fixViewEnvironment(GetParam());
        defaults = UserDefaults::open(home.file("Pomarel.conf"));
        settings = std::make_unique<AppSettings>(defaults.get());
        events = std::make_unique<AgentEventCenter>(*settings);
    }
    // The page gets the temporary home as its home directory, so the hooks it applies are written
    // there. Its callback only counts in asked, and the fixture has to outlive the page because
    // the callback holds this.
    std::unique_ptr<AgentsSettingsPage> makePage()
    {
        auto page = std::make_unique<AgentsSettingsPage>(*settings, events.get(), [this] { ++asked; }, home.path());
        page->show();
        return page;
    }
    // Gives empty bytes when the file cannot be opened, so a missing file and an empty one look
    // the same to the caller.
    QByteArray read(const QString& relative) const
    {
        QFile file(home.file(relative));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    TempHome home;
    std::unique_ptr<QSettings> defaults;
    std::unique_ptr<AppSettings> settings;
    std::unique_ptr<AgentEventCenter> events;
    // How often the page has run the callback it was given, which happens when notifications are
    // switched on and not when they are switched off.
    int asked = 0;
};

} // namespace

TEST(CustomAgentCommands, AcceptsProgramNamesAndRefusesTheRest)
{
    const QStringList added {"myagent"};
    // The draft is trimmed and cut down to the last part of its path, so "
    // /usr/local/bin/myagent2  " becomes "myagent2". Names are compared whole and by case:
    // "myagent2" and "MyAgent" pass although "myagent" is already added. Shells and interpreters
    // are refused, also with a path or a version, as "/bin/sh" and "python3.12" show.
    const struct {
        QString draft;
        std::optional<QString> command;
    } cases[] = {
        {"  /usr/local/bin/myagent2  ", "myagent2"},
        {"MyAgent", "MyAgent"},
        {"myagent", std::nullopt}, // already added
        {"my agent", std::nullopt},
        {"claude", std::nullopt}, // a built-in agent's command
        {"codex/", std::nullopt},
        {"///", std::nullopt},
        {"   ", std::nullopt},
        {"", std::nullopt},
        {"bash", std::nullopt},
        {"/bin/sh", std::nullopt},
        {"zsh", std::nullopt},
        {"node", std::nullopt},
        {"python3", std::nullopt},
        {"python3.12", std::nullopt},
        {"sshd", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CustomAgentsSection::command(c.draft, added), c.command) << c.draft.toStdString();
}

TEST_P(AgentsPage, CustomAgentsAddAndRemove)
{
    auto page = makePage();
    CustomAgentsSection* section = page->customAgents();
    EXPECT_TRUE(section->commandRows().isEmpty());
    EXPECT_FALSE(section->addButton()->isEnabled());
    section->field()->setText("  /usr/local/bin/myagent  ");
    EXPECT_TRUE(section->addButton()->isEnabled());
    // Return does the same as the add button. The stored entry is the bare name and not the typed
    // path, and the field is emptied for the next one.
    QTest::keyClick(section->field(), Qt::Key_Return);
    EXPECT_EQ(settings->customAgentCommands(), QStringList {"myagent"});
    EXPECT_TRUE(section->field()->text().isEmpty());
    ASSERT_EQ(section->commandRows().size(), 1);

    section->field()->setText("bash");
    EXPECT_FALSE(section->addButton()->isEnabled());
    EXPECT_FALSE(section->refusalNote()->isHidden());
    EXPECT_TRUE(section->refusalNote()->note()->text().contains("bash"));
    // Return must respect the refusal too, although the field still holds text, so the list stays
    // as it was.
    QTest::keyClick(section->field(), Qt::Key_Return);
    EXPECT_EQ(settings->customAgentCommands(), QStringList {"myagent"});
    section->field()->setText("claude"); // refused without a note
    EXPECT_TRUE(section->refusalNote()->isHidden());

    // A duplicated entry stored by other means goes with one removal.
    settings->setCustomAgentCommands({"dup", "other", "dup"});
    ASSERT_EQ(section->commandRows().size(), 3);
    // The list holds plain widgets, so the row is cast back to reach its remove button. The click
    // changes the list the rows are made from, so this pointer is not used after it.
    auto* remove = static_cast<SettingsRow*>(section->commandRows()[0])->control();
    QTest::mouseClick(remove, Qt::LeftButton);
    EXPECT_EQ(settings->customAgentCommands(), QStringList {"other"});
    EXPECT_EQ(section->commandRows().size(), 1);
}

// The built-in agents open from the info symbol (not a text link), in a grid
// of two columns filled row by row in table order.
TEST_P(AgentsPage, BuiltInAgentsOpenFromTheInfoSymbol)
{
    auto page = makePage();
    InfoButton* info = page->customAgents()->builtInButton();
    EXPECT_EQ(info->toolTip(), "Show the agents");
    EXPECT_EQ(info->accessibleName(), "Show the agents");
    EXPECT_LT(info->sizeHint().width(), 30); // the symbol, not the words
    QTest::mouseClick(info, Qt::LeftButton);
    ASSERT_TRUE(info->isShown());
    auto* grid = qobject_cast<QGridLayout*>(info->popover()->content()->layout());
    ASSERT_TRUE(grid);
    const QList<AgentKind>& kinds = AgentKind::builtIn();
    ASSERT_EQ(grid->count(), kinds.size());
    for (qsizetype i = 0; i < kinds.size(); ++i) {
        // Row by row in two columns means row i / 2 and column i % 2: the fourth agent, at index
        // 3, is in row 1 and column 1.
        auto* name = qobject_cast<ThemeLabel*>(grid->itemAtPosition(int(i / 2), int(i % 2))->widget());
        ASSERT_TRUE(name);
        EXPECT_EQ(name->text(), kinds[i].displayName());
        EXPECT_EQ(name->width(), 120);
    }
    // The key goes to the popover and not to the button, and the closing is waited for because it
    // need not be done when the key event returns.
    QTest::keyClick(info->popover(), Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !info->isShown(); }, 5000));

    // Seen on a picture: the symbol alone beside the count.
    for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        QWidget* sheet = makeSheet(scheme);
        auto* layout = new QVBoxLayout(sheet);
        auto* section = new CustomAgentsSection(*settings);
        section->setFixedWidth(488);
        layout->addWidget(section);
        // Rendered once before the click, so the section is laid out and the button has its final
        // place when the popover opens from it.
        renderWidget(sheet, 2);
        InfoButton* button = section->builtInButton();
        QTest::mouseClick(button, Qt::LeftButton);
        ASSERT_TRUE(button->isShown());
        saveToGallery(renderWidget(button->popover(), 2), QStringLiteral("settings-built-in-agents-") + schemeName(scheme));
        // Closed before the sheet is deleted, because the button it belongs to goes with the
        // sheet.
        button->popover()->close();
        delete sheet;
    }
}

// The snippet box draws ink on the panel colour with a scroll bar that reads
// on both appearances, and switches with the appearance.
TEST_P(AgentsPage, SnippetBoxFollowsTheAppearance)
{
    // Finds the darkest and the lightest grey in a box. An average would hardly notice thin text
    // on a large fill, but the extremes do. The start values are the wrong way round on purpose,
    // so the first pixel replaces both.
    const auto look = [](const QImage& image, const QRect& box) {
        struct {
            int darkest = 255;
            int lightest = 0;
        } seen;
        // QRect counts its bottom and right as part of the box, hence the <= in both loops.
        for (int y = box.top(); y <= box.bottom(); ++y) {
            for (int x = box.left(); x <= box.right(); ++x) {
                const int v = qGray(image.pixel(x, y));
                seen.darkest = std::min(seen.darkest, v);
                seen.lightest = std::max(seen.lightest, v);
            }
        }
        return seen;
    };
    QWidget* sheet = makeSheet(ColorScheme::light);
    auto* layout = new QVBoxLayout(sheet);
    auto* hooks = new HooksSection(events.get(), true, home.path());
    hooks->setFixedWidth(488);
    layout->addWidget(hooks);
    // Light comes a second time at the end, to show that the box also finds its way back from dark
    // on the same widgets.
    for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark, ColorScheme::light}) {
        Theme::setWindowScheme(sheet, scheme);
        // At scale 1 a pixel of the picture is a point of the sheet, so the widget positions
        // mapped below can be used directly.
        const QImage image = renderWidget(sheet, 1);
        SnippetBox* box = hooks->snippetBox();
        ASSERT_TRUE(box->isVisible());
        const QRect frame(box->mapTo(sheet, QPoint()), box->size());
        const QColor panel = Palette::panel.resolve(scheme);
        // The fill, inside the rounded corners and the padding.
        EXPECT_TRUE(near(pixelAt(image, frame.left() + 3, frame.center().y()), panel))
            << describe(pixelAt(image, frame.left() + 3, frame.center().y())).toStdString();
        // The text: ink (darker than the fill on light, lighter on dark).
        QPlainTextEdit* editor = box->editor();
        // The viewport's width leaves the scroll bar out, so its pixels cannot pass for text.
        const QRect text(editor->mapTo(sheet, QPoint()), QSize(editor->viewport()->width(), editor->height()));
        const auto inText = look(image, text);
        // The scroll bar: the snippet is longer than the box.
        QScrollBar* bar = editor->verticalScrollBar();
        // A hidden bar would have no pixels worth measuring, so the test stops if the snippet fits
        // without one.
        ASSERT_TRUE(bar->isVisible());
        const auto onBar = look(image, QRect(bar->mapTo(sheet, QPoint()), bar->size()));
        // The limits differ because the two parts must differ: on dark the text has to reach a
        // grey above 150 while nothing on the bar may reach 120. On light it is the other way
        // round, with text below 110 and the whole bar above 130.
        if (scheme == ColorScheme::dark) {
            EXPECT_GT(inText.lightest, 150) << "text too dark on the dark fill";
            EXPECT_LT(onBar.lightest, 120) << "a light scroll bar on the dark fill";
        } else {
            EXPECT_LT(inText.darkest, 110) << "text too light on the light fill";
            EXPECT_GT(onBar.darkest, 130) << "a dark scroll bar on the light fill";
        }
        saveToGallery(image, QStringLiteral("settings-hook-snippet-") + schemeName(scheme));
    }
    delete sheet;
}

// View shows the snippet with a fade, Hide fades it out before it goes (at
// once with Reduce Motion).
TEST_P(AgentsPage, SnippetFadesInAndOut)
{
    auto page = makePage();
    HooksSection* hooks = page->hooks();
    SnippetBox* box = hooks->snippetBox();
    EXPECT_TRUE(box->isHidden());
    QTest::mouseClick(hooks->viewButton(), Qt::LeftButton);
    EXPECT_FALSE(box->isHidden());
    // Running exactly when Reduce Motion is off; with it on, the box is simply there.
    EXPECT_EQ(ViewTransition::of(box)->isRunning(), !GetParam());
    QTest::mouseClick(hooks->viewButton(), Qt::LeftButton);
    // The button changes its words at the click and does not wait for the fade to end.
    EXPECT_EQ(hooks->viewButton()->text(), "View");
    if (GetParam()) {
        EXPECT_TRUE(box->isHidden());
    } else {
        EXPECT_FALSE(box->isHidden()); // still fading out
        EXPECT_TRUE(QTest::qWaitFor([&] { return box->isHidden(); }, 5000));
        // After the fade the box must be back to its plain look, or it would still be faded when
        // shown the next time.
        EXPECT_TRUE(ViewTransition::of(box)->look().isPlain());
    }
    // Pressed again while fading out, it comes back and stays.
    QTest::mouseClick(hooks->viewButton(), Qt::LeftButton);
    // The click before this one showed the box, this one starts hiding it and the next brings it
    // back. The end of the interrupted fade must not hide the box any more, which is why the test
    // waits for the transition to stop before it looks.
    QTest::mouseClick(hooks->viewButton(), Qt::LeftButton);
    QTest::mouseClick(hooks->viewButton(), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !ViewTransition::of(box)->isRunning(); }, 5000));
    EXPECT_FALSE(box->isHidden());
    EXPECT_EQ(hooks->viewButton()->text(), "Hide");
}

TEST_P(AgentsPage, StatusStepsNotificationsAndJumpShortcut)
{
    auto page = makePage();
    EXPECT_EQ(page->minWorkStepper()->text(), "20s");
    EXPECT_EQ(page->cpuIdleStepper()->text(), "30s of idle CPU");
    // Fractions are cut off rather than rounded up for display, so 25.5 reads "25s".
    settings->setNotifyMinWorkSec(25.5);
    EXPECT_EQ(page->minWorkStepper()->text(), "25s");
    // The lowest value turns the minus button off, so a further step down is not offered.
    settings->setNotifyMinWorkSec(0);
    EXPECT_FALSE(page->minWorkStepper()->minusButton()->isEnabled());
    EXPECT_EQ(page->minWorkStepper()->text(), "0s");
    settings->setNotifyMinWorkSec(1e300); // clamped before it becomes a whole number
    EXPECT_EQ(page->minWorkStepper()->text(), "600s");
    // A stored value below the range shows as its lower end, 10. The step then starts from the
    // shown 10 and stores 20, not from the -5 that was set.
    settings->setCpuIdleDebounceSec(-5);
    EXPECT_EQ(page->cpuIdleStepper()->text(), "10s of idle CPU");
    page->cpuIdleStepper()->increment();
    EXPECT_EQ(settings->cpuIdleDebounceSec(), 20);

    SignalSwitch* notify = page->notifyToggle()->toggle();
    // Notifications are on at the start, so the first click switches them off, without asking. The
    // second switches them on and asks once.
    QTest::mouseClick(notify, Qt::LeftButton);
    EXPECT_FALSE(settings->notifyEnabled());
    EXPECT_EQ(asked, 0);
    QTest::mouseClick(notify, Qt::LeftButton);
    EXPECT_TRUE(settings->notifyEnabled());
    EXPECT_EQ(asked, 1);

    // The note appears only when the shortcut is wanted but could not be registered. Switching the
    // shortcut off hides the row and the note, although the registration is still missing.
    settings->setJumpHotKeyRegistered(true);
    EXPECT_FALSE(page->jumpRow()->isHidden());
    EXPECT_TRUE(page->jumpNote()->isHidden());
    settings->setJumpHotKeyRegistered(false);
    EXPECT_FALSE(page->jumpNote()->isHidden());
    QTest::mouseClick(page->jumpToggle()->toggle(), Qt::LeftButton);
    EXPECT_TRUE(page->jumpRow()->isHidden());
    EXPECT_TRUE(page->jumpNote()->isHidden());
}

TEST_P(AgentsPage, HooksApplyCopyAndLastEvent)
{
    auto page = makePage();
    HooksSection* hooks = page->hooks();
    EXPECT_EQ(hooks->hook().name, "Claude Code");
    EXPECT_TRUE(hooks->snippetBox()->isHidden());
    EXPECT_EQ(hooks->lastEventLabel()->text(), "none yet");
    // The file is looked at and written in the background.
    const auto settled = [&] { return QTest::qWaitFor([&] { return !hooks->isBusy(); }, 30000); };

    // Apply keeps the earlier file byte for byte as the backup.
    const QByteArray before = "{\n  \"model\": \"opus\",\n  \"n\": 1.50\n}\n";
    home.write(".claude/settings.json", before);
    hooks->refresh();
    ASSERT_TRUE(settled());
    EXPECT_EQ(hooks->applyButton()->text(), "Apply");
    QTest::mouseClick(hooks->applyButton(), Qt::LeftButton);
    // Checked before the event loop turns again. While the file is being written the button is
    // off, so a second click cannot start another write.
    EXPECT_TRUE(hooks->isBusy());
    EXPECT_FALSE(hooks->applyButton()->isEnabled());
    ASSERT_TRUE(settled());
    EXPECT_EQ(hooks->applyButton()->text(), "Applied");
    EXPECT_FALSE(hooks->applyButton()->isEnabled());
    EXPECT_EQ(hooks->applyButton()->style().kind, PanelButtonStyle::Kind::secondary);
    EXPECT_EQ(read(".claude/settings.json.pomarel-backup"), before);
    EXPECT_TRUE(read(".claude/settings.json").contains("hooks"));

    // Changed by another program while shown: looked at again at once.
    home.write(".claude/settings.json", before);
    EXPECT_TRUE(QTest::qWaitFor([&] { return hooks->applyButton()->text() == "Apply"; }, 30000));
    // The label can change while work is still going on, and the button is enabled only once the
    // section has settled.
    ASSERT_TRUE(settled());
    EXPECT_TRUE(hooks->applyButton()->isEnabled());

    // A file holding an array is shown as no object of settings and left alone.
    home.write(".claude/settings.json", "[]");
    // Selecting another agent and coming back makes the section look at the file again, without a
    // call to refresh.
    hooks->select("Codex");
    hooks->select("Claude Code");
    ASSERT_TRUE(settled());
    EXPECT_FALSE(hooks->messageLine()->isHidden());
    EXPECT_EQ(hooks->messageLine()->text(),
        "~/.claude/settings.json is valid JSON but not an object of settings, so Pomarel won't change it. Fix it, or "
        "copy the snippet in by hand.");
    QTest::mouseClick(hooks->applyButton(), Qt::LeftButton);
    ASSERT_TRUE(settled());
    // The click on Apply must leave the file as it is, because replacing the array would destroy
    // what the user has there.
    EXPECT_EQ(read(".claude/settings.json"), "[]");
    EXPECT_FALSE(hooks->messageLine()->isHidden());

    // Rows pasted by hand have no Apply.
    for (const QString name : {"Hermes", "Kiro CLI", "Aider"}) {
        hooks->select(name);
        ASSERT_TRUE(settled());
        EXPECT_TRUE(hooks->applyButton()->isHidden()) << name.toStdString();
        EXPECT_TRUE(hooks->messageLine()->isHidden());
    }

    // Copy puts the snippet on the clipboard and reads "Copied" for a while.
    hooks->select("Codex");
    QTest::mouseClick(hooks->copyButton(), Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), hooks->hook().snippet);
    EXPECT_EQ(hooks->copyButton()->text(), "Copied");
    EXPECT_TRUE(QTest::qWaitFor([&] { return hooks->copyButton()->text() == "Copy"; }, 5000));
    // Switching agent shows "Copy" at once.
    QTest::mouseClick(hooks->copyButton(), Qt::LeftButton);
    hooks->select("Gemini CLI");
    EXPECT_EQ(hooks->copyButton()->text(), "Copy");

    QTest::mouseClick(hooks->viewButton(), Qt::LeftButton);
    EXPECT_FALSE(hooks->snippetBox()->isHidden());
    EXPECT_EQ(hooks->viewButton()->text(), "Hide");

    // The event goes straight to the event centre the page was built with, which is enough for the
    // label to follow.
    events->handleHook(AgentEventKind::start, std::nullopt, QDateTime::currentDateTime());
    EXPECT_NE(hooks->lastEventLabel()->text(), "none yet");
    EXPECT_EQ(hooks->lastEventLabel()->text(), *events->lastHookEvent());
}

TEST_P(AgentsPage, PicturesLightAndDark)
{
    // Set before the pages are built, so the pictures include a row for an added agent and the
    // note about the shortcut that could not be registered.
    settings->setCustomAgentCommands({"myagent"});
    settings->setJumpHotKeyRegistered(false);
    for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        QWidget* sheet = makeSheet(scheme);
        auto* layout = new QVBoxLayout(sheet);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* shown = new AgentsSettingsPage(*settings, events.get(), {}, home.path(), true);
        shown->setMinimumSize(488, 1400);
        layout->addWidget(shown);
        const QImage image = renderWidget(sheet, 2);
        EXPECT_FALSE(image.isNull());
        saveToGallery(image, QStringLiteral("settings-agents-page-") + schemeName(scheme));
        delete sheet;
    }
}

// The suite's tests are collected when the program starts, so the one defined below this line gets
// both parameters as well.
INSTANTIATE_TEST_SUITE_P(Motion, AgentsPage, ::testing::Values(false, true),
    [](const auto& info) { return info.param ? "ReducedMotion" : "Motion"; });

TEST_P(AgentsPage, HooksSayWhyAFileIsLeftAlone)
{
    // Each reason a settings file is not changed has a sentence of its own.
    auto page = makePage();
    HooksSection* hooks = page->hooks();
    const auto settled = [&] { return QTest::qWaitFor([&] { return !hooks->isBusy(); }, 30000); };
    const QString path = home.file(".claude/settings.json");
    // Each row has a name for failure messages, a step that puts the file in place, and the start
    // of the expected sentence. The make steps are functions because two of them need system
    // calls.
    const struct {
        const char* what;
        std::function<void()> make;
        const char* says;
    } cases[] = {
        {"valid JSON that is no object", [&] { home.write(".claude/settings.json", "[1, 2, 3]"); },
            "~/.claude/settings.json is valid JSON but not an object of settings"},
        {"broken JSON", [&] { home.write(".claude/settings.json", "{\"a\": "); },
            "~/.claude/settings.json isn't valid JSON"},
        {"text that is not UTF-8", [&] { home.write(".claude/settings.json", "{\"a\": \"\xff\"}"); },
            "~/.claude/settings.json isn't UTF-8 text"},
        {"a FIFO",
            [&] {
                QFile::remove(path);
                // mkfifo creates no directories, so .claude has to exist already, and the rows
                // above have written there. Opening a FIFO for reading normally blocks until
                // someone writes, so the section has to recognise it without reading, or the wait
                // below runs out.
                ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
            },
            "~/.claude/settings.json isn't a regular file"},
        {"a file over 64 MiB",
            [&] {
                QFile::remove(path);
                home.write(".claude/settings.json", "{}");
                // Makes the file 65 MiB long, one above the limit, without writing that much: the
                // added part is a hole that takes up next to no space on common file systems. An
                // ASSERT in here leaves only this function, and the loop goes on.
                ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), 65 * 1024 * 1024), 0);
            },
            "~/.claude/settings.json is larger than 64 MiB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.make();
        hooks->refresh();
        ASSERT_TRUE(settled());
        EXPECT_FALSE(hooks->messageLine()->isHidden());
        // Only the beginning is compared, so the advice at the end of the sentence may change
        // without breaking this test.
        EXPECT_TRUE(hooks->messageLine()->text().startsWith(QLatin1String(c.says)))
            << hooks->messageLine()->text().toStdString();
        // Clears the path for the next row, so that none of them writes into a FIFO or a file left
        // by the one before.
        QFile::remove(path);
    }
}
