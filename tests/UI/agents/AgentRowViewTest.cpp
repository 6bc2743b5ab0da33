/*
 * Checks an agent row's texts, its layout when space is short, and its context menu. The static
 * helpers for elapsed time, question, project and place are called directly with hand-made rows.
 * The other tests build a view on the fixture's monitor and settings and fill it through
 * setEntry(). Where ages matter, the view's `now` function is replaced, so the expected texts do
 * not depend on how long a test takes. Layout and menu tests show the view without putting it on
 * the screen.
 */
#include "UI/agents/AgentRowView.h"

#include "Support/AgentsTabFixture.h"
#include "Support/MenuLook.h"
#include "Model/Formatters.h"
#include "UI/kit/Theme.h"
#include "Shared/ShortTime.h"
#include "UI/kit/ThemeLabel.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QLocale>
#include <QMenu>
#include <gtest/gtest.h>

using namespace pomarel;
using namespace pomarel::test;

TEST(AgentRowView, ElapsedTextsOnScreenAndSpoken)
{
    // A fixed start in UTC, so the results depend neither on the current time nor on the local
    // time zone.
    const QDateTime start = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    struct Case {
        qint64 ms;
        QString shown;
        QString spoken;
    };
    // Times are cut, not rounded: 59900 ms is still less than a minute. The spoken form keeps the
    // two largest units, so 27 hours and 5 minutes are read as "1 day, 3 hours" and the minutes
    // are dropped.
    const QList<Case> cases {
        {30000, "<1m", "less than a minute"}, {59900, "<1m", "less than a minute"},
        {60000, Formatters::uptime(60), "1 minute"}, {61 * 60000, Formatters::uptime(61 * 60), "1 hour, 1 minute"},
        {(27 * 60 + 5) * 60000LL, Formatters::uptime((27 * 60 + 5) * 60), "1 day, 3 hours"},
        {-5000, "<1m", "less than a minute"}, // a start in the future
    };
    for (const Case& c : cases) {
        const QDateTime now = start.addMSecs(c.ms);
        EXPECT_EQ(AgentRowView::elapsedText(start, now), c.shown) << c.ms;
        EXPECT_EQ(AgentRowView::spokenElapsed(start, now), c.spoken) << c.ms;
    }
}

TEST(AgentRowView, QuestionPlaceAndProjectName)
{
    AgentRow row = AgentsTabFixture::agent(1, AgentKind::claude, AgentStatus::waiting);
    // Without a request there is no question at all, rather than an empty one.
    EXPECT_EQ(AgentRowView::question(row), std::nullopt);
    row.edit().waitingFor = QStringLiteral("approve the edit");
    EXPECT_EQ(AgentRowView::question(row), QStringLiteral("Approve the edit"));
    row.taskTitle = QStringLiteral("Refactor");
    // The first letter of the request is capitalised for display, and the task title follows after
    // a dot when there is one.
    EXPECT_EQ(AgentRowView::question(row), QStringLiteral("Approve the edit · Refactor"));

    // The root folder has no last part to serve as a name, so neither a project nor a place is
    // given.
    row.edit().cwd = QStringLiteral("/");
    EXPECT_EQ(AgentRowView::projectName(row), std::nullopt);
    EXPECT_EQ(AgentRowView::place(row, QStringLiteral("/home/dev")), std::nullopt);
    row.edit().cwd = QStringLiteral("/home/dev/work/site");
    EXPECT_EQ(AgentRowView::projectName(row), QStringLiteral("site"));
    // With no project set, the folder stands in for it: its last part is the name, and the home
    // folder at its start is shortened to "~".
    EXPECT_EQ(AgentRowView::place(row, QStringLiteral("/home/dev")), QStringLiteral("~/work/site"));
    row.edit().project = QStringLiteral("proj");
    row.edit().projectSubpath = QStringLiteral("api");
    row.edit().gitBranch = QStringLiteral("main");
    // Once a project is set it takes precedence over the folder, with the subpath and the branch
    // added after it.
    EXPECT_EQ(AgentRowView::place(row, QStringLiteral("/home/dev")), QStringLiteral("proj › api · main"));
    row.edit().project = QStringLiteral("—");
    // A lone dash counts as having no name, and the folder is not used in its place although it
    // would still give "site".
    EXPECT_EQ(AgentRowView::projectName(row), std::nullopt);
}

TEST(AgentRowView, HintsHelpTextsAndTooltip)
{
    Theme::instance().setReduceMotion(true);
    AgentsTabFixture f;
    AgentRow ready = AgentsTabFixture::agent(4300, AgentKind::codex, AgentStatus::ready, "api");
    // The source differs from the agent's kind on purpose: the help text must name where the
    // status came from, not which agent the row is for.
    ready.statusSource = AgentStatusSource::claude;
    ready.edit().host = QStringLiteral("kitty");
    ready.edit().tty = QStringLiteral("pts/3");
    ready.childCount = 0;
    AgentRowView view(*f.monitor, f.settings.get());
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // The clock stands still at `now`, so an age of 300 seconds is exactly "5m" however slowly the
    // test runs.
    view.now = [now] { return now; };
    view.setEntry(ready, AgentRole::line, false, false, std::nullopt);
    // No start of the status is known yet, so the hint names the state without a time.
    EXPECT_EQ(view.hint(), QStringLiteral("turn done"));
    ready.statusSince = now.addSecs(-300);
    view.setEntry(ready, AgentRole::line, false, false, std::nullopt);
    EXPECT_EQ(view.hint(), QStringLiteral("turn done · 5m"));
    // The spoken label writes the unit out, where the hint on screen uses the short form.
    EXPECT_TRUE(view.accessibilityLabel().contains(QStringLiteral("turn done · 5 minutes")));
    EXPECT_EQ(view.statusHelp(), QStringLiteral("Ready for you · from Claude Code"));
    // The row has a host and a tty but no terminal locator, and it is the locator that opening a
    // terminal needs.
    EXPECT_EQ(view.jumpHelp(), QStringLiteral("Terminal not found"));
    EXPECT_EQ(view.pauseHelp(), QStringLiteral("No child processes to pause"));
    EXPECT_FALSE(view.pauseButton()->isEnabled());
    // Named by what it does; why it cannot is its description, in plain text.
    EXPECT_EQ(view.pauseButton()->accessibleName(), QStringLiteral("Pause"));
    EXPECT_EQ(view.pauseButton()->accessibleDescription(), QStringLiteral("No child processes to pause"));

    // Three lines: the folder, the process and the status. The process line is checked only at its
    // start and end, which leaves out the age between the tty and the child count.
    const QStringList lines = view.tooltipText().split(u'\n');
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], QStringLiteral("/home/dev/api"));
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("kitty · pts/3 · ")));
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral(" · 0 child processes · PID 4300")));
    EXPECT_EQ(lines[2],
        QStringLiteral("Ready for you · from Claude Code · Finished at %1")
            .arg(ShortTime::of(*ready.statusSince)));

    AgentRow paused = AgentsTabFixture::agent(4301, AgentKind::claude, AgentStatus::paused);
    paused.edit().terminal = TerminalLocator(TerminalLocator::ITerm {QStringLiteral("/dev/pts/4")});
    view.setEntry(paused, AgentRole::line, true, false, std::nullopt);
    EXPECT_EQ(view.hint(), QStringLiteral("paused"));
    EXPECT_EQ(view.statusHelp(), QStringLiteral("Paused"));
    // The application's name is taken from the locator itself, so the test does not fix how it is
    // spelled.
    EXPECT_EQ(view.jumpHelp(), QStringLiteral("Open the agent's terminal tab in %1").arg(paused.terminal()->appName()));
    // A paused agent's Resume is never disabled, whatever its children.
    EXPECT_TRUE(view.pauseButton()->isEnabled());
}

// The age the tooltip gives is that of the agent's program: a shell that
// ran `exec` into the agent had started long before it, and where the
// program's start cannot be told no age is given.
TEST(AgentRowView, TheTooltipsAgeIsThatOfTheAgentsProgram)
{
    struct Case {
        const char* name;
        bool replaced;
        qint64 programAgo; // seconds; 0 when not known
        QString shown; // the process line between the tty and the children
    };
    // Three days, far from the 300 seconds of the replaced program, so showing the wrong one of
    // the two ages cannot pass unnoticed.
    constexpr qint64 processAgo = 3 * 24 * 3600;
    const Case cases[] = {
        {"an agent started as itself", false, 0, Formatters::uptime(processAgo) + QStringLiteral(" · ")},
        {"a shell that ran exec into the agent", true, 300, Formatters::uptime(300) + QStringLiteral(" · ")},
        {"a program whose start cannot be told", true, 0, QString()},
    };
    Theme::instance().setReduceMotion(true);
    AgentsTabFixture f;
    AgentRowView view(*f.monitor, f.settings.get());
    const QDateTime now = QDateTime::currentDateTimeUtc();
    view.now = [now] { return now; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AgentRow row = AgentsTabFixture::agent(4303, AgentKind::claude, AgentStatus::working, "api");
        row.edit().host = QStringLiteral("kitty");
        row.edit().tty = QStringLiteral("pts/3");
        row.childCount = 0;
        row.startSec = quint64(now.toSecsSinceEpoch() - processAgo);
        row.edit().programReplaced = c.replaced;
        // Zero stands for a start that is not known. In the first case it has no effect, because
        // the program was not replaced and the age of the process holds.
        row.edit().programStartSec = c.programAgo ? quint64(now.toSecsSinceEpoch() - c.programAgo) : 0;
        view.setEntry(row, AgentRole::line, false, false, std::nullopt);
        const QStringList lines = view.tooltipText().split(u'\n');
        ASSERT_GE(lines.size(), 2);
        // The expected age carries its own separator, so in the last case both must be gone and
        // the tty is followed directly by the child count.
        EXPECT_EQ(lines[1], QStringLiteral("kitty · pts/3 · %1").arg(c.shown) + QStringLiteral("0 child processes · PID 4303"));
    }
}

// A row left on screen: the tab's clock refreshes it, and the time since its
// turn ended moves on with the clock (it once stayed at "<1m" until the panel
// was opened again).
TEST(AgentRowView, TurnDoneTimeMovesOnWhileShown)
{
    Theme::instance().setReduceMotion(true);
    AgentsTabFixture f;
    QDateTime now = QDateTime::currentDateTimeUtc();
    AgentRow ready = AgentsTabFixture::agent(4302, AgentKind::claude, AgentStatus::ready, "api");
    ready.statusSince = now.addSecs(-30);
    AgentRowView view(*f.monitor, f.settings.get());
    // Captured by reference, so that each later assignment to `now` moves the view's clock too.
    view.now = [&now] { return now; };
    // Reads the hint from the label itself, since the point is what stands on screen. The view is
    // never shown here, so the labels are asked whether they would be visible within it.
    const auto shownHint = [&view]() -> QString {
        for (const ThemeLabel* label : view.findChildren<ThemeLabel*>()) {
            if (label->isVisibleTo(&view) && label->text().startsWith(QStringLiteral("turn done")))
                return label->text();
        }
        return {};
    };
    view.setEntry(ready, AgentRole::line, false, false, std::nullopt);
    EXPECT_EQ(shownHint(), QStringLiteral("turn done · <1m"));
    // Six seconds past the full minute, so the clock is clear of the boundary: 61 minutes become
    // 3666 seconds, and the text must equal that for 3660.
    for (const int minutes : {1, 2, 61}) {
        now = ready.statusSince->addSecs(minutes * 60 + 6);
        // Only refresh() is called, as the entry itself has not changed; a time worked out just
        // once in setEntry() would stay at "<1m" here.
        view.refresh();
        EXPECT_EQ(shownHint(), QStringLiteral("turn done · %1").arg(Formatters::uptime(minutes * 60))) << minutes;
    }
}

// Short of room, a row cuts the hint, the project and the team member before
// it cuts the agent's name, in every role.
TEST(AgentRowView, NameGivesWayLast)
{
    Theme::instance().setReduceMotion(true);
    AgentsTabFixture f;
    const QString project = QStringLiteral("a-project-whose-name-is-far-too-long-for-any-row");
    const QString member = QStringLiteral("Maximiliana Longname-Example");
    struct Case {
        const char* name;
        AgentRole role;
        bool member;
        bool hint;
        int width;
    };
    const QList<Case> cases {
        {"line beside a long project", AgentRole::line, false, false, 300},
        {"line with a long task", AgentRole::line, false, true, 300},
        {"line with a team member", AgentRole::line, true, true, 360},
        {"waiting row", AgentRole::waiting, false, false, 300},
        {"waiting row with a team member", AgentRole::waiting, true, false, 320},
        {"lead card with a team member", AgentRole::lead, true, false, 220},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both the waiting row and the lead card stand for an agent that waits, so they get that
        // status and a wait of 90 seconds, while a line gets neither.
        const bool waits = c.role != AgentRole::line;
        AgentRow row = AgentsTabFixture::agent(
            4500, AgentKind::claude, waits ? AgentStatus::waiting : AgentStatus::working, project);
        if (c.member)
            row.edit().teamMember = member;
        if (c.hint)
            row.taskTitle = QStringLiteral("Refactoring the invoice export of the billing module");
        AgentRowView view(*f.monitor, f.settings.get());
        view.setEntry(row, c.role, false, false,
            waits ? std::optional<QDateTime>(QDateTime::currentDateTimeUtc().addSecs(-90)) : std::nullopt);
        // Lets show() lay the row out at the given width without a window appearing on the
        // display.
        view.setAttribute(Qt::WA_DontShowOnScreen);
        view.resize(c.width, view.sizeHint().height());
        view.show();
        QApplication::processEvents();
        // Keyed by the full text, which a label keeps even when it draws a shortened one;
        // shownText() gives what is drawn. Hidden labels are left out, so a lookup that finds
        // nothing means the row does not show that text.
        QHash<QString, const ThemeLabel*> labels;
        for (const ThemeLabel* label : view.findChildren<ThemeLabel*>()) {
            if (label->isVisibleTo(&view))
                labels.insert(label->text(), label);
        }
        const ThemeLabel* name = labels.value(row.kind.displayName());
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(name->shownText(), row.kind.displayName());
        // The text alone is not enough: the label must also have all the width it asks for.
        EXPECT_GE(name->width(), name->sizeHint().width());
        // Room was short: something gave way.
        const ThemeLabel* cut = labels.value(c.role == AgentRole::lead ? member : project);
        ASSERT_NE(cut, nullptr);
        EXPECT_NE(cut->shownText(), cut->text());
        if (c.member && c.role != AgentRole::lead) {
            // The project goes before the member.
            const ThemeLabel* memberLabel = labels.value(member);
            ASSERT_NE(memberLabel, nullptr);
            // The member may be shortened only when the project is already down to its minimum
            // width; if the member is shown in full, there is nothing to compare.
            if (memberLabel->shownText() != member) {
                EXPECT_LE(labels.value(project)->width(), labels.value(project)->minimumSizeHint().width());
            }
        }
    }
}

// A row's menu is drawn in the appearance in effect, dark or light.
TEST(AgentRowView, ContextMenuFollowsTheAppearance)
{
    Theme::instance().setReduceMotion(true);
    AgentsTabFixture f;
    for (const ColorScheme scheme : {ColorScheme::dark, ColorScheme::light}) {
        SCOPED_TRACE(scheme == ColorScheme::dark ? "dark" : "light");
        Theme::instance().setUserScheme(scheme);
        // A new view for each scheme, made after the scheme is set.
        AgentRowView view(*f.monitor, f.settings.get());
        view.setEntry(AgentsTabFixture::agent(4600, AgentKind::claude, AgentStatus::working, "api"), AgentRole::line,
            false, false, std::nullopt);
        view.setAttribute(Qt::WA_DontShowOnScreen);
        view.resize(400, view.sizeHint().height());
        view.show();
        const QPoint at(20, view.height() / 2);
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, view.mapToGlobal(at));
        // The event is delivered directly, and the menu is looked up as soon as the handler
        // returns, so it must be open by then without holding up the caller.
        QApplication::sendEvent(&view, &event);
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(menuLook(menu), scheme);
        menu->close();
        // Lets the closing finish before the view goes out of scope at the end of the round.
        QApplication::processEvents();
    }
    Theme::instance().setUserScheme(std::nullopt);
}
