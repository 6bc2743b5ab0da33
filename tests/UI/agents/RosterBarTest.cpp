/*
 * Checks a bar that splits its width between waiting, working and idle agents. The layout
 * arithmetic is tested alone through a static call; the other tests show a real widget, feed it
 * counts and a filter, and read back clicks, opacities and accessible elements. Both widget tests
 * first set reduced motion on the shared Theme, and nothing here sets it back.
 */
#include "UI/agents/RosterBar.h"

#include "Support/AgentsTabFixture.h"
#include "UI/kit/Theme.h"

#include <QAccessible>
#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

using namespace pomarel;
using pomarel::test::makeCounts;

namespace { } // namespace

TEST(RosterBar, LayoutSharesTheWidthByCountWithGapsOnlyBetweenFilledSegments)
{
    struct Case {
        AgentCounts counts;
        qreal width;
        // Must follow the order of allAgentBuckets, because the loop below walks both with one
        // index.
        std::array<QRectF, 3> expected; // waiting, working, idle
    };
    // Two gaps of 3 come off a width of 100, and the remaining 94 is shared by three equal counts.
    const qreal third = 94.0 / 3;
    // With counts 0, 4, 0 no gap is taken off, so working gets all 100; the empty idle segment
    // still starts one gap further, at 103.
    const QList<Case> cases {
        {makeCounts(1, 1, 1), 100,
            {QRectF(0, 0, third, 0), QRectF(third + 3, 0, third, 0), QRectF(2 * third + 6, 0, third, 0)}},
        {makeCounts(0, 4, 0), 100, {QRectF(0, 0, 0, 0), QRectF(0, 0, 100, 0), QRectF(100 + 3, 0, 0, 0)}},
        {makeCounts(0, 0, 0), 100, {QRectF(), QRectF(), QRectF()}},
        // Narrower than the gaps: nothing is drawn though the counts are not 0.
        {makeCounts(1, 0, 1), 2, {QRectF(0, 0, 0, 0), QRectF(3, 0, 0, 0), QRectF(3, 0, 0, 0)}},
    };
    for (const Case& c : cases) {
        const auto rects = RosterBar::layout(c.counts, c.width, 3);
        ASSERT_EQ(rects.size(), 3);
        int i = 0;
        for (AgentBucket bucket : allAgentBuckets) {
            const QRectF r = rects.value(bucket);
            // The widths are thirds, so positions are compared with a small tolerance.
            EXPECT_NEAR(r.x(), c.expected[i].x(), 1e-9) << int(bucket);
            EXPECT_NEAR(r.width(), c.expected[i].width(), 1e-9) << int(bucket);
            EXPECT_EQ(r.height(), 0);
            ++i;
        }
    }
}

TEST(RosterBar, TapsReportTheirBucketAndTheFilterRingsAndDims)
{
    Theme::instance().setReduceMotion(true);
    QList<AgentBucket> taps;
    RosterBar bar(8, [&](AgentBucket bucket) { taps.append(bucket); });
    bar.resize(200, bar.sizeHint().height());
    bar.setAttribute(Qt::WA_DontShowOnScreen);
    bar.show();
    bar.setCounts(makeCounts(1, 2, 1));
    EXPECT_EQ(bar.height(), 18); // the tap areas of an 8 pt bar
    // Each click lands 5 below the segment's centre, more than the 4 that half of an 8 pt bar
    // covers, so it tests the taller tap area.
    for (AgentBucket bucket : allAgentBuckets)
        QTest::mouseClick(&bar, Qt::LeftButton, {}, bar.segmentRect(bucket).center().toPoint() + QPoint(0, 5));
    EXPECT_EQ(taps, (QList<AgentBucket> {AgentBucket::waiting, AgentBucket::working, AgentBucket::idle}));

    bar.setFilter(AgentFilter::idle);
    EXPECT_TRUE(bar.isSelected(AgentBucket::idle));
    // Under the idle filter working is dimmed, but waiting keeps full strength.
    EXPECT_EQ(bar.segmentOpacity(AgentBucket::working), 0.35);
    EXPECT_EQ(bar.segmentOpacity(AgentBucket::waiting), 1.0);
    // Idle drops to 0 while it is still the filter: an empty segment is invisible even when
    // selected.
    bar.setCounts(makeCounts(1, 2, 0));
    EXPECT_EQ(bar.segmentOpacity(AgentBucket::idle), 0.0);
    EXPECT_EQ(countLabel(AgentBucket::working, 3), QStringLiteral("3 working"));
}

TEST(RosterBar, SegmentsAreElementsForAssistiveTechnologies)
{
    Theme::instance().setReduceMotion(true);
    QList<AgentBucket> chosen;
    RosterBar bar(8, [&](AgentBucket bucket) { chosen.append(bucket); });
    bar.resize(200, bar.sizeHint().height());
    bar.setAttribute(Qt::WA_DontShowOnScreen);
    bar.show();
    bar.setCounts(makeCounts(2, 3, 0));
    bar.setFilter(AgentFilter::working);
    QApplication::processEvents();

    // The filter in force decides how a segment is read: waiting is plain text, while working
    // gains the suffix and the checked state.
    QAccessibleInterface* waiting = QAccessible::queryAccessibleInterface(bar.segmentElement(AgentBucket::waiting));
    EXPECT_EQ(waiting->text(QAccessible::Name), QStringLiteral("2 waiting"));
    EXPECT_EQ(waiting->role(), QAccessible::StaticText);
    QAccessibleInterface* working = QAccessible::queryAccessibleInterface(bar.segmentElement(AgentBucket::working));
    EXPECT_EQ(working->text(QAccessible::Name), QStringLiteral("3 working, filter"));
    EXPECT_TRUE(working->state().checked);
    working->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !chosen.isEmpty(); })); // a pressed button clicks shortly after
    EXPECT_EQ(chosen, QList<AgentBucket> {AgentBucket::working});
    // An empty bucket is no element at all.
    EXPECT_FALSE(bar.segmentElement(AgentBucket::idle)->isVisible());
}
