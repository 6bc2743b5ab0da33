/*
 * Checks the wording of the question asked before a process is stopped. The title depends on the
 * signal, the target and whether the whole group is meant; the message either warns about a single
 * process or lists the group's members through ProcessList. Process names are outside text, so the
 * cases include names that look like format placeholders.
 */
#include "UI/ports/PendingKill.h"

#include "Support/PortRowFixtures.h"
#include "UI/tabkit/ProcessList.h"

#include <gtest/gtest.h>

using namespace pomarel;

TEST(PendingKillTest, TitleNamesTheSignalAndTheTarget)
{
    PortRow row = test::devRow(4242);
    row.name = QStringLiteral("vite");
    // After the row come the force flag, the group flag and the group's members: force picks
    // SIGKILL over SIGTERM, and group drops the PID from the title.
    EXPECT_EQ((PendingKill {row, false, false, {}}).title(), QStringLiteral("Send SIGTERM to vite (PID 4242)?"));
    row.name = QStringLiteral("node");
    EXPECT_EQ((PendingKill {row, true, true, {QStringLiteral("node (1)")}}).title(),
        QStringLiteral("Send SIGKILL to the process group of node?"));
    // A name with markers or controls stays as it is, on one line.
    row.name = QStringLiteral("%1\u202Eevil\n");
    // The direction override is dropped and the newline becomes a space, which with the title's
    // own space gives the two before "(PID". The "%1" must survive the filling in of the PID.
    EXPECT_EQ((PendingKill {row, false, false, {}}).title(), QStringLiteral("Send SIGTERM to %1evil  (PID 4242)?"));
    EXPECT_EQ((PendingKill {row, false, false, {}}).message(),
        QStringLiteral("This is a system or user app, not a dev server."));
}

TEST(PendingKillTest, GroupMessageListsEightMembersAndCountsTheRest)
{
    QStringList members;
    // Both %1 markers take the same number, so i = 3 gives "p3 (3)".
    for (int i = 1; i <= 9; ++i)
        members.append(QStringLiteral("p%1 (%1)").arg(i));
    const PortRow row = test::devRow(1);
    // Exactly eight is the edge: all are listed and no "more" follows. The ninth below is counted,
    // not named.
    EXPECT_EQ((PendingKill {row, false, true, members.mid(0, 8)}).message(),
        QStringLiteral("Will stop 8 processes: p1 (1), p2 (2), p3 (3), p4 (4), p5 (5), p6 (6), p7 (7), p8 (8)."));
    EXPECT_EQ((PendingKill {row, false, true, members}).message(),
        QStringLiteral(
            "Will stop 9 processes: p1 (1), p2 (2), p3 (3), p4 (4), p5 (5), p6 (6), p7 (7), p8 (8) and 1 more."));
    // One process is one; names holding placeholders are listed as they are.
    EXPECT_EQ((PendingKill {row, false, true, {QStringLiteral("node (7)")}}).message(),
        QStringLiteral("Will stop 1 process: node (7)."));
    // Filling in the names one after the other would let the second replace the "%2" inside the
    // first.
    EXPECT_EQ(ProcessList::willStop({QStringLiteral("x%2 (1)"), QStringLiteral("%1y (2)")}),
        QStringLiteral("Will stop 2 processes: x%2 (1), %1y (2)."));
    EXPECT_EQ(ProcessList::preview({}).shown, QString());
    EXPECT_EQ(ProcessList::preview({}).more, QString());
}
