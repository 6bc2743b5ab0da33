/*
 * Checks the header's line, bar height, legend chips and filter for given counts, without a
 * monitor or a tab. The counts are passed in as waiting, working and idle, and the chips come in
 * that same order. The filter is changed both through toggle() and by a click on a chip, and must
 * behave the same way.
 */
#include "UI/agents/AgentsHeader.h"

#include "Support/AgentsTabFixture.h"
#include "UI/agents/RosterBar.h"
#include "UI/kit/Theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace pomarel;
using pomarel::test::makeCounts;

namespace {

QStringList chipNames(const AgentsHeader& header)
{
    // The accessible name holds both the count and whether the chip filters, so one list of
    // strings checks number, order and role together.
    QStringList names;
    for (QWidget* chip : header.legendChips())
        names.append(chip->accessibleName());
    return names;
}
} // namespace

TEST(AgentsHeader, UrgentAndCalmLinesBarsAndLegend)
{
    Theme::instance().setReduceMotion(true);
    AgentsHeader header;
    EXPECT_EQ(header.lineText(), QStringLiteral("Nobody is waiting for you · 0 working"));
    EXPECT_EQ(header.rosterBar()->barHeight(), 5);
    EXPECT_TRUE(header.legendChips().isEmpty());

    header.setCounts(makeCounts(1, 0, 0));
    EXPECT_EQ(header.lineText(), QStringLiteral("1 agent waiting for you"));
    EXPECT_EQ(header.rosterBar()->barHeight(), 8);
    // Buckets with no agents get no chip, so only the waiting one is left.
    EXPECT_EQ(chipNames(header), QStringList {"1 waiting"});
}

TEST(AgentsHeader, ChipsAndSegmentsToggleTheFilterButWaitingNever)
{
    Theme::instance().setReduceMotion(true);
    AgentsHeader header;
    QSignalSpy changes(&header, &AgentsHeader::filterChanged);
    header.setCounts(makeCounts(2, 1, 3));
    header.toggle(AgentBucket::waiting);
    EXPECT_EQ(changes.count(), 0);
    header.toggle(AgentBucket::idle);
    EXPECT_EQ(header.filter(), AgentFilter::idle);
    // Working while idle is on: one step to working.
    header.toggle(AgentBucket::working);
    EXPECT_EQ(header.filter(), AgentFilter::working);

    // The working filter outlives its last agent; its chip stays to clear it.
    header.setCounts(makeCounts(2, 0, 3));
    EXPECT_EQ(chipNames(header), (QStringList {"2 waiting", "0 working, filter", "3 idle, filter"}));
    // Index 1 is the working chip. Clicking it while its filter is on clears the filter, and with
    // no working agents left the chip then goes too.
    static_cast<QAbstractButton*>(header.legendChips()[1])->click();
    EXPECT_EQ(header.filter(), std::nullopt);
    EXPECT_EQ(chipNames(header), (QStringList {"2 waiting", "3 idle, filter"}));
}
