/*
 * Decodes Orca's agent status file into one state per pane and decides whether a pane awaits the
 * user and since when. decode() is the pure step from bytes to states, and states() wraps it with
 * the file's stamp and the last good result. A damaged or refused file leaves earlier states
 * standing, whereas a missing file clears them. Tests that touch the disk create the TempHome
 * before the reader, since the reader's default path lies inside it.
 */
#include "Services/Agents/OrcaStatusReader.h"

#include "Support/AgentFiles.h"
#include "Support/HostileFiles.h"
#include "Support/TempHome.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace pomarel;
using pomarel::test::TempHome;
using Phase = OrcaAgentState::Phase;

namespace {

QDateTime at(qint64 milliseconds)
{
    return QDateTime::fromMSecsSinceEpoch(milliseconds, Qt::UTC);
}

// A status file holding `entry` under the pane key "p".
QByteArray file(const char* entry)
{
    // The entry is pasted in unchecked, which lets a test pass a value that is not an object; the
    // final braces close "entries" and the document.
    return QByteArray(R"({"entries": {"p": )") + entry + "}}";
}

// Gives nothing both when the whole document is refused and when just this entry is dropped.
std::optional<OrcaAgentState> decodeOne(const char* entry)
{
    const auto states = OrcaStatusReader::decode(file(entry));
    if (!states || !states->contains(QStringLiteral("p")))
        return std::nullopt;
    return states->value(QStringLiteral("p"));
}

} // namespace

TEST(OrcaStatusReader, EntriesAndWhetherThePaneAwaitsTheUser)
{
    // The defaults fit entries that are absent or do not wait, so those cases leave the last
    // fields out.
    struct Case {
        const char* name;
        const char* entry;
        bool present;
        bool awaits = false;
        std::optional<qint64> waitStart = std::nullopt;
    };
    // Two rules give the start of a wait. A tool that asks the user, seen at PreToolUse, counts
    // from the last event: 5000 in the first case, though the state is "working" since 1000. A
    // blocked or waiting state counts from its own start, so the same pair of times gives 1000.
    // The ExitPlanMode case has no receivedAt, so its last event falls back to 1000. A missing
    // start time or an unknown state drops the entry.
    const Case cases[] = {
        {"asking through a tool waits since the last event",
            R"({"stateStartedAt": 1000, "receivedAt": 5000, "hookEventName": "PreToolUse",
             "payload": {"state": "working", "toolName": "AskUserQuestion"}})",
            true, true, 5000},
        {"leaving plan mode asks too",
            R"({"stateStartedAt": 1000, "hookEventName": "PreToolUse",
             "payload": {"state": "working", "toolName": "ExitPlanMode"}})",
            true, true, 1000},
        {"any other tool is work",
            R"({"stateStartedAt": 1000, "receivedAt": 5000, "hookEventName": "PreToolUse",
             "payload": {"state": "working", "toolName": "Bash"}})",
            true, false},
        {"a user-input tool after it ran is work",
            R"({"stateStartedAt": 1000, "hookEventName": "PostToolUse",
             "payload": {"state": "working", "toolName": "AskUserQuestion"}})",
            true, false},
        {"blocked waits since the start",
            R"({"stateStartedAt": 1000, "receivedAt": 5000, "payload": {"state": "blocked"}})", true, true, 1000},
        {"waiting waits since the start", R"({"stateStartedAt": 1000, "payload": {"state": "waiting"}})", true, true,
            1000},
        {"done", R"({"stateStartedAt": 1000, "payload": {"state": "done"}})", true, false},
        {"idle", R"({"stateStartedAt": 1000, "payload": {"state": "idle"}})", true, false},
        {"unknown state", R"({"stateStartedAt": 1000, "payload": {"state": "sleeping"}})", false},
        {"state of the wrong type", R"({"stateStartedAt": 1000, "payload": {"state": 1}})", false},
        {"no start time", R"({"receivedAt": 1000, "payload": {"state": "idle"}})", false},
        {"start time as text", R"({"stateStartedAt": "1000", "payload": {"state": "idle"}})", false},
        {"payload not an object", R"({"stateStartedAt": 1000, "payload": "working"})", false},
        {"entry not an object", R"("working")", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<OrcaAgentState> state = decodeOne(c.entry);
        // Fatal on purpose: a mismatch in presence ends the test before the state is dereferenced.
        ASSERT_EQ(state.has_value(), c.present);
        if (!state)
            continue;
        EXPECT_EQ(state->awaitsUser(), c.awaits);
        EXPECT_EQ(state->waitStart(), c.waitStart ? std::optional<QDateTime>(at(*c.waitStart)) : std::nullopt);
    }
}

TEST(OrcaStatusReader, DecodesFieldsLeniently)
{
    const auto full = decodeOne(R"({"stateStartedAt": 1500, "receivedAt": 2500.5, "hookEventName": "Notification",
        "payload": {"state": "waiting", "toolName": "Bash", "sessionBoundary": true,
                    "interactivePrompt": "Proceed?"}})");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->phase, Phase::waiting);
    EXPECT_EQ(full->startedAt, at(1500));
    // The fraction is rounded and not cut off: 2500.5 becomes 2501.
    EXPECT_EQ(full->lastEventAt.toMSecsSinceEpoch(), 2501);
    EXPECT_EQ(full->hookEvent, QStringLiteral("Notification"));
    EXPECT_EQ(full->toolName, QStringLiteral("Bash"));
    EXPECT_TRUE(full->sessionBoundary);
    EXPECT_EQ(full->interactivePrompt, QStringLiteral("Proceed?"));

    // No receivedAt, or an earlier one: the last event is the start.
    EXPECT_EQ(decodeOne(R"({"stateStartedAt": 1500, "payload": {"state": "idle"}})")->lastEventAt, at(1500));
    // An event cannot precede the start of its state, so a receivedAt of 10 is raised to 1500.
    EXPECT_EQ(decodeOne(R"({"stateStartedAt": 1500, "receivedAt": 10, "payload": {"state": "idle"}})")->lastEventAt,
        at(1500));
    // A flag given as text is absent, so false; wrong-typed strings are absent.
    const auto odd = decodeOne(
        R"({"stateStartedAt": 1, "hookEventName": 3, "payload": {"state": "done", "sessionBoundary": "true", "toolName": {}}})");
    ASSERT_TRUE(odd);
    EXPECT_FALSE(odd->sessionBoundary);
    EXPECT_FALSE(odd->hookEvent);
    EXPECT_FALSE(odd->toolName);

    // No "entries" object means no result at all, while an empty one is a valid file with no
    // panes. The difference lets a damaged file be told from one that reports nothing.
    EXPECT_FALSE(OrcaStatusReader::decode(R"({"other": {}})"));
    EXPECT_FALSE(OrcaStatusReader::decode(R"({"entries": []})"));
    EXPECT_FALSE(OrcaStatusReader::decode("[]"));
    EXPECT_TRUE(OrcaStatusReader::decode(R"({"entries": {}})")->isEmpty());
}

TEST(OrcaStatusReader, FollowsTheFile)
{
    TempHome home;
    OrcaStatusReader reader;
    const QString path = home.file(QStringLiteral(".config/Orca/agent-hooks/last-status.json"));
    EXPECT_EQ(reader.url, path);
    EXPECT_TRUE(reader.states().isEmpty());

    const QString relative = QStringLiteral(".config/Orca/agent-hooks/last-status.json");
    home.write(relative, file(R"({"stateStartedAt": 1000, "payload": {"state": "working"}})"));
    // A fixed stamp, so that the next write can be given the same one.
    test::setModificationTime(path, 100);
    ASSERT_EQ(reader.states().value(QStringLiteral("p")).phase, Phase::working);

    // Unchanged stamp: the file is not read again.
    home.write(relative, file(R"({"stateStartedAt": 1000, "payload": {"state": "blocked"}})"));
    // "working" and "blocked" are equally long, so with the time put back neither size nor time
    // betrays the change.
    test::setModificationTime(path, 100);
    EXPECT_EQ(reader.states().value(QStringLiteral("p")).phase, Phase::working);
    // The content stays as it is; the new time alone causes the read that finds "blocked".
    test::setModificationTime(path, 200);
    EXPECT_EQ(reader.states().value(QStringLiteral("p")).phase, Phase::blocked);

    // A damaged file keeps the last good states until a good one comes.
    home.write(relative, "{\"entries\": ");
    EXPECT_EQ(reader.states().value(QStringLiteral("p")).phase, Phase::blocked);
    home.write(relative, file(R"({"stateStartedAt": 1000, "payload": {"state": "done"}})"));
    EXPECT_EQ(reader.states().value(QStringLiteral("p")).phase, Phase::done);

    // So do a file too large to be a status file and a FIFO in its place,
    // which must not stall the reader.
    home.write(
        relative, QByteArray(R"({"entries": {}, "pad": ")") + QByteArray(OrcaStatusReader::maxFileBytes, ' ') + "\"}");
    // The oversized file is valid JSON with no entries. Had it been accepted, the states would be
    // empty, so a phase still "done" shows it was refused.
    EXPECT_EQ(reader.states().value(QStringLiteral("p")).phase, Phase::done);
    // The regular file has to go first, because a FIFO cannot be made at a path that exists.
    QFile::remove(path);
    test::makeFifo(path);
    EXPECT_EQ(reader.states().value(QStringLiteral("p")).phase, Phase::done);

    // A file that is gone empties the reader.
    QFile::remove(path);
    EXPECT_TRUE(reader.states().isEmpty());
    // The stamp is forgotten along with the states, so nothing of the old file is left to compare
    // a new one with.
    EXPECT_FALSE(reader.modifiedAt);
    EXPECT_TRUE(reader.cached.isEmpty());
}

TEST(OrcaStatusReader, AHostileStatusFileGivesNothingInBoundedTime)
{
    for (const test::Hostile kind : test::allHostile()) {
        SCOPED_TRACE(test::hostileName(kind));
        TempHome home;
        // A new reader for each kind starts without earlier states; a reused one could keep them
        // and hide what this file gives.
        OrcaStatusReader reader;
        test::makeHostile(reader.url, kind);
        QHash<QString, OrcaAgentState> states;
        const qint64 before = test::bytesRead();
        ASSERT_TRUE(test::returnsInTime([&] { states = reader.states(); }, reader.url));
        EXPECT_TRUE(states.isEmpty());
        // Here the 16 MiB apply to each kind, as the counter is taken inside the loop.
        EXPECT_LT(test::bytesRead() - before, 16 * 1024 * 1024);
    }
}

TEST(OrcaStatusReader, ARefusedStatusFileCostsNoReadUntilItChanges)
{
    // A file the system already says is too large is not read at all; one
    // that was read and refused is not read again while it stays the same.
    for (const test::Hostile kind : {test::Hostile::sparseHuge, test::Hostile::noLineEnd}) {
        SCOPED_TRACE(test::hostileName(kind));
        TempHome home;
        OrcaStatusReader reader;
        test::makeHostile(reader.url, kind);
        qint64 before = test::bytesRead();
        EXPECT_TRUE(reader.states().isEmpty());
        const qint64 first = test::bytesRead() - before;
        // The size of the sparse file is known before opening it, so even the first pass must stay
        // under 64 KiB. The other kind may have to be read to be refused, so its first pass has no
        // such limit.
        if (kind == test::Hostile::sparseHuge) {
            EXPECT_LT(first, 64 * 1024);
        }
        // The counter starts again so that the 64 KiB cover the three repeated passes together,
        // without the first one.
        before = test::bytesRead();
        for (int refresh = 0; refresh < 3; ++refresh)
            EXPECT_TRUE(reader.states().isEmpty());
        EXPECT_LT(test::bytesRead() - before, 64 * 1024);
        // Once it holds states again, they are read.
        home.write(QStringLiteral(".config/Orca/agent-hooks/last-status.json"),
            file(R"({"payload": {"state": "working"}, "stateStartedAt": 1000})"));
        // Being refused earlier does not stick to the path: the changed file is read and its one
        // pane appears.
        EXPECT_EQ(reader.states().size(), 1);
    }
}
