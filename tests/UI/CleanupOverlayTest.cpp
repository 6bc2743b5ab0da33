/*
 * Drives the cleanup overlay with mouse clicks and checks which rows it would stop. The candidates
 * come from the shared port rows by way of the list plan, so the tests also rely on the plan's
 * choice and order: 4300 first, then 5100. Confirm and dismiss are plain callbacks that count or
 * record their calls, and nothing is really stopped. One test follows ticks through to
 * confirmation, the other replaces the candidates while the overlay is open.
 */
#include "UI/CleanupOverlay.h"

#include "Model/PortListPlan.h"
#include "Support/PortsTabRows.h"
#include "Support/UiKitRender.h"
#include "UI/OverlayButtons.h"
#include "UI/PanelButton.h"
#include "UI/SignalCheckbox.h"
#include "UI/Theme.h"

#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

using namespace pomarel;
using namespace pomarel::test;

namespace {

// The leftovers of the working day: python3 orphaned, node idle.
QList<PortRow> candidates()
{
    return PortListPlan::cleanupCandidates(portsTabRows());
}

} // namespace

TEST(CleanupOverlayTest, OrphansStartTickedAndTheTickedRowsAreStoppedInListOrder)
{
    Theme::instance().setReduceMotion(true);
    // One inner list of pids for each confirmation, so a second call would show up as well as a
    // wrong order.
    QList<QList<qint32>> confirmed;
    int dismissed = 0;
    CleanupOverlay overlay(
        candidates(),
        [&](const QList<PortRow>& rows) {
            QList<qint32> pids;
            for (const PortRow& row : rows)
                pids.append(row.pid);
            // The overlay is gone before the stop starts.
            EXPECT_EQ(dismissed, 1);
            confirmed.append(pids);
        },
        [&] { ++dismissed; });
    overlay.setFixedSize(420, 480);
    saveToGallery(renderWidget(&overlay, 2), QStringLiteral("ports-cleanup-overlay"));

    ASSERT_EQ(overlay.candidates().size(), 2);
    // Only the orphan, 5100, starts ticked; the idle 4300 is offered but left to the user.
    EXPECT_EQ(overlay.selected(), (QSet<qint32> {5100}));
    EXPECT_TRUE(overlay.checkbox(5100)->isChecked());
    EXPECT_FALSE(overlay.checkbox(4300)->isChecked());
    EXPECT_EQ(overlay.buttons()->confirmButton()->text(), QStringLiteral("Stop 1"));

    // Ticking updates the count at once; rows go in list order.
    QTest::mouseClick(overlay.checkbox(4300), Qt::LeftButton);
    EXPECT_EQ(overlay.buttons()->confirmButton()->text(), QStringLiteral("Stop 2"));
    QTest::mouseClick(overlay.buttons()->confirmButton(), Qt::LeftButton);
    // 4300 was ticked last yet comes first, because the order is that of the list and not that of
    // the clicks.
    EXPECT_EQ(confirmed, (QList<QList<qint32>> {{4300, 5100}}));
}

TEST(CleanupOverlayTest, NothingTickedStopsNothingAndTicksSurviveARefresh)
{
    Theme::instance().setReduceMotion(true);
    QList<PortRow> rows = candidates();
    // Without the orphan no row starts ticked, so the confirm button has nothing to act on.
    rows.removeIf([](const PortRow& row) { return row.pid == 5100; });
    int confirmed = 0;
    int dismissed = 0;
    CleanupOverlay overlay(
        rows, [&](const QList<PortRow>&) { ++confirmed; }, [&] { ++dismissed; });
    EXPECT_EQ(overlay.buttons()->confirmButton()->text(), QStringLiteral("Stop 0"));
    EXPECT_FALSE(overlay.buttons()->confirmButton()->isEnabled());

    overlay.setSelected(4300, true);
    // A refresh brings a newcomer, unticked; the tick stays.
    overlay.setCandidates(candidates());
    EXPECT_EQ(overlay.selected(), (QSet<qint32> {4300}));
    EXPECT_FALSE(overlay.checkbox(5100)->isChecked());
    // The ticked row ends: its tick goes with it.
    overlay.setCandidates({candidates().last()});
    // The last candidate is 5100, so the list no longer holds 4300 and the selection must not keep
    // its pid.
    EXPECT_TRUE(overlay.selected().isEmpty());

    QTest::mouseClick(overlay.buttons()->cancelButton(), Qt::LeftButton);
    EXPECT_EQ(dismissed, 1);
    EXPECT_EQ(confirmed, 0);
}
