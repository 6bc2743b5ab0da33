/*
 * Builds the recent-actions overlay from lists of actions and checks what its rows show, how it
 * fits them and how it is dismissed. A helper makes the actions with one fixed time, and the
 * overlay takes them together with a callback that the tests count. Results are read back through
 * accessible names, labels, pills and geometry. Theme and default locale are process-wide, so the
 * fixture sets them before each test and afterwards clears the chosen scheme and restores the
 * system locale.
 */
#include "UI/panel/RecentActionsOverlay.h"

#include "Support/UiKitRender.h"
#include "UI/kit/ClearScrollArea.h"
#include "UI/kit/Pill.h"
#include "UI/kit/Theme.h"
#include "UI/kit/ThemeLabel.h"
#include "UI/kit/PanelButton.h"

#include <QAccessible>
#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

using namespace pomarel;
using namespace pomarel::test;

namespace {

RecentAction action(qint32 pid, const QString& name, std::optional<QString> project, RecentAction::Outcome outcome)
{
    // The time is built as local time, so the rows can be expected to read 14:05:09 whatever zone
    // the machine is in.
    return RecentAction::make(
        QDateTime(QDate(2026, 3, 4), QTime(14, 5, 9), Qt::LocalTime), name, pid, std::move(project), outcome);
}

class RecentActionsOverlayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Theme::instance().setReduceMotion(true);
        // The expected row texts hold a 24-hour time, so the default locale is pinned to one that
        // writes it that way.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
    }
    void TearDown() override
    {
        Theme::instance().setUserScheme(std::nullopt);
        QLocale::setDefault(QLocale::system());
    }
};

} // namespace

TEST_F(RecentActionsOverlayTest, EachActionShowsItsOutcomePillAndAFailureItsReason)
{
    using Outcome = RecentAction::Outcome;
    EXPECT_EQ(RecentActionsOverlay::outcomePill(Outcome::stopped()).text, QStringLiteral("Stopped"));
    // An ordinary stop has no tint; colour is kept for the two outcomes where the process was not
    // stopped.
    EXPECT_EQ(RecentActionsOverlay::outcomePill(Outcome::stopped()).tint, std::nullopt);
    EXPECT_EQ(RecentActionsOverlay::outcomePill(Outcome::stillRunning()).text, QStringLiteral("Still running"));
    EXPECT_EQ(RecentActionsOverlay::outcomePill(Outcome::stillRunning()).tint, Palette::orange);
    EXPECT_EQ(RecentActionsOverlay::outcomePill(Outcome::failed("x")).text, QStringLiteral("Failed"));
    EXPECT_EQ(RecentActionsOverlay::outcomePill(Outcome::failed("x")).tint, Palette::red);

    int dismissed = 0;
    // The three actions cover a row with a project, a name too long for the width with no project,
    // and a failure whose name holds a tag and an entity that must not be read as markup.
    const QList<RecentAction> actions {
        action(4101, QStringLiteral("node"), QStringLiteral("billing"), Outcome::stopped()),
        action(4102, QStringLiteral("a-very-long-process-name-that-goes-on-and-on-and-on"), std::nullopt,
            Outcome::stillRunning()),
        action(4103, QStringLiteral("python3 <b>&amp;"), QStringLiteral("web"), Outcome::failed("Not permitted")),
    };
    for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        Theme::instance().setUserScheme(scheme);
        RecentActionsOverlay overlay(actions, [&] { ++dismissed; });
        overlay.setFixedSize(420, 480);
        const QImage shot = renderWidget(&overlay, 2);
        saveToGallery(shot,
            QStringLiteral("panel-recent-actions-%1").arg(scheme == ColorScheme::light ? "light" : "dark"));
        const QList<QWidget*> rows = overlay.rows();
        ASSERT_EQ(rows.size(), 3);
        // Newest first, as given; each row one element saying its texts.
        QAccessibleInterface* first = QAccessible::queryAccessibleInterface(rows[0]);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->text(QAccessible::Name), QStringLiteral("14:05:09, node, 4101, billing, Stopped"));
        // No project: no project text and no gap for it.
        EXPECT_EQ(QAccessible::queryAccessibleInterface(rows[1])->text(QAccessible::Name),
            QStringLiteral("14:05:09, a-very-long-process-name-that-goes-on-and-on-and-on, 4102, Still running"));
        // The long name gives way; time, pid and pill stay whole.
        const QList<ThemeLabel*> labels = rows[1]->findChildren<ThemeLabel*>();
        // The labels come in child order, so 0, 1 and 2 are the time, the name and the pid; the
        // size is asserted first because the indexing below relies on it.
        ASSERT_GE(labels.size(), 3);
        EXPECT_EQ(labels[0]->shownText(), QStringLiteral("14:05:09"));
        EXPECT_TRUE(labels[1]->shownText().endsWith(QStringLiteral("…")));
        EXPECT_EQ(labels[2]->shownText(), QStringLiteral("4102"));
        EXPECT_EQ(rows[1]->findChild<Pill*>()->text(), QStringLiteral("Still running"));
        // A pill narrower than its size hint would be squeezed, so this shows that the name alone
        // gave up the space.
        EXPECT_GE(rows[1]->findChild<Pill*>()->width(), rows[1]->findChild<Pill*>()->sizeHint().width());
        // Only the failure has a second line: its reason, in red, shown as written.
        ThemeLabel* reason = nullptr;
        // The reason is found by its text, not by position; if no label carries it the pointer
        // stays null and the assertion stops the test before it is used.
        for (ThemeLabel* label : rows[2]->findChildren<ThemeLabel*>()) {
            if (label->text() == QStringLiteral("Not permitted"))
                reason = label;
        }
        ASSERT_NE(reason, nullptr);
        EXPECT_EQ(reason->color(), Palette::red);
        EXPECT_EQ(rows[2]->findChildren<ThemeLabel*>()[1]->text(), QStringLiteral("python3 <b>&amp;"));
        // The four are time, name, pid and project, so a successful stop has no label left over
        // for a reason.
        EXPECT_EQ(rows[0]->findChildren<ThemeLabel*>().size(), 4);
    }
}

TEST_F(RecentActionsOverlayTest, EmptyLogSaysSoAndEveryWayOutDismisses)
{
    // One counter runs through all three blocks, each with its own overlay, so the expected values
    // go 1, 2, 3 and a second call from any single dismissal would show.
    int dismissed = 0;
    {
        RecentActionsOverlay overlay({}, [&] { ++dismissed; });
        overlay.setFixedSize(420, 480);
        overlay.setAttribute(Qt::WA_DontShowOnScreen);
        overlay.show();
        // With no actions there is no scroll area at all, just the message.
        EXPECT_EQ(overlay.listArea(), nullptr);
        bool saysSo = false;
        for (ThemeLabel* label : overlay.findChildren<ThemeLabel*>())
            saysSo = saysSo || label->text() == QStringLiteral("No actions yet");
        EXPECT_TRUE(saysSo);
        EXPECT_EQ(overlay.doneButton()->text(), QStringLiteral("Done"));
        overlay.setFocus();
        // The key goes to the overlay itself and not to the button, so the overlay has to answer
        // Return on its own.
        QTest::keyClick(&overlay, Qt::Key_Return);
        EXPECT_EQ(dismissed, 1);
    }
    {
        RecentActionsOverlay overlay({}, [&] { ++dismissed; });
        overlay.setAttribute(Qt::WA_DontShowOnScreen);
        overlay.show();
        QTest::keyClick(&overlay, Qt::Key_Escape);
        EXPECT_EQ(dismissed, 2);
    }
    {
        // Many actions: the list stops growing at 260 pt and scrolls, "Done"
        // stays below it.
        QList<RecentAction> many;
        // Twenty rows would fit in 260 only if each were 13 high or less, so the list is sure to
        // reach its limit.
        for (int i = 0; i < 20; ++i)
            many.append(action(5000 + i, QStringLiteral("node"), std::nullopt, RecentAction::Outcome::stopped()));
        RecentActionsOverlay overlay(many, [&] { ++dismissed; });
        // The height leaves ample room beyond the list's limit, so it is the limit and not a lack
        // of space that stops the list.
        overlay.setFixedSize(420, 600);
        overlay.setAttribute(Qt::WA_DontShowOnScreen);
        overlay.show();
        // Pending layout work is let through before any geometry is read.
        QApplication::processEvents();
        ASSERT_NE(overlay.listArea(), nullptr);
        EXPECT_EQ(overlay.listArea()->height(), RecentActionsOverlay::listMaxHeight);
        // The button's position is mapped into the overlay's coordinates, since its own is
        // relative to its parent and could not be compared with the overlay's rect.
        const QRect done(overlay.doneButton()->mapTo(&overlay, QPoint(0, 0)), overlay.doneButton()->size());
        EXPECT_TRUE(overlay.rect().contains(done));
        QTest::mouseClick(overlay.doneButton(), Qt::LeftButton);
        EXPECT_EQ(dismissed, 3);
    }
}
