/*
 * Builds relay records with constant contents, so that tests and benchmarks get the same data on
 * each run. The small builders feed the larger ones: a question goes into the question ask and the
 * full entry, and that ask goes into the full agent. snapshotOf() then wraps whatever agents and
 * ports the caller picks. The functions return fresh values, so a test can change one freely.
 */
#pragma once

// Small phone records for tests and benchmarks: one with every optional
// field filled, one with none.
#include "Shared/RelayMessage.h"

namespace pomarel::test {

using Relay = RelayMessage;

inline Relay::Entry::Question fullQuestion()
{
    // One option has a description and the other has none, so both forms are covered.
    return {QStringLiteral("Scope"), QStringLiteral("Which files?"), true,
        {{QStringLiteral("src/"), QStringLiteral("Only the sources")}, {QStringLiteral("All"), std::nullopt}}};
}

inline Relay::PendingAsk permissionAsk()
{
    Relay::PendingAsk ask;
    ask.askId = QStringLiteral("AAAAAAAAAAAAAAAAAAAAAA");
    ask.kind = Relay::PendingAsk::Kind::permission;
    // The three asks use consecutive seconds, ending in 0, 1 and 2, so their times are distinct.
    ask.since = 1700000000;
    ask.tool = QStringLiteral("Bash");
    ask.summary = QStringLiteral("rm -rf build/");
    // Of the three asks only this one sets tool, summary and always; the others carry questions or
    // a plan.
    ask.always = QStringLiteral("every edit in this session");
    return ask;
}

inline Relay::PendingAsk questionAsk()
{
    Relay::PendingAsk ask;
    ask.askId = QStringLiteral("BBBBBBBBBBBBBBBBBBBBBB");
    ask.kind = Relay::PendingAsk::Kind::question;
    ask.since = 1700000001;
    ask.questions = QList<Relay::Entry::Question> {fullQuestion()};
    // Also covers the truncated flag, which the other two asks leave alone.
    ask.truncated = true;
    return ask;
}

// A plan ask whose plan takes `bytes` bytes.
inline Relay::PendingAsk planAsk(qsizetype bytes = 40, const QString& askId = QStringLiteral("CCCCCCCCCCCCCCCCCCCCCC"))
{
    Relay::PendingAsk ask;
    ask.askId = askId;
    ask.kind = Relay::PendingAsk::Kind::plan;
    ask.since = 1700000002;
    QString plan = QStringLiteral("1. Read the code.\n2. Change it.\n");
    // The text is ASCII, so its length in characters equals its UTF-8 size. With the default of
    // 40, the opening has 32 characters, one added line of 21 makes 53, and the cut leaves 40,
    // ending in "- a step". Text with other characters would break this match.
    while (plan.size() < bytes)
        plan += QStringLiteral("- a step of the plan\n");
    ask.plan = plan.left(bytes);
    return ask;
}

inline Relay::Agent fullAgent()
{
    Relay::Agent agent;
    agent.id = QStringLiteral("abcdefghijklmnop");
    agent.label = QStringLiteral("claude · api");
    agent.kind = QStringLiteral("claude");
    agent.project = QStringLiteral("api");
    agent.status = QStringLiteral("waiting");
    // A fraction of a second, so that rounding to whole seconds would show up.
    agent.waitingSince = 1700000000.5;
    agent.costToday = 1.25;
    agent.canReply = false;
    agent.canApprove = true;
    // Matches the kind of the ask set below; change the two together.
    agent.asks = QStringLiteral("question");
    agent.branch = QStringLiteral("feature/login");
    agent.title = QStringLiteral("Fix the login page");
    agent.canView = true;
    agent.canPrompt = false;
    // Goes with canPrompt being false just above.
    agent.promptBlock = QStringLiteral("in_dialog");
    agent.promptMultiline = true;
    agent.ask = questionAsk();
    return agent;
}

// An agent with only its required fields and the two conversation flags.
inline Relay::Agent flagsOnlyAgent(const QString& id = QStringLiteral("qrstuvwxyz012345"))
{
    Relay::Agent agent;
    agent.id = id;
    agent.label = QStringLiteral("codex");
    agent.kind = QStringLiteral("codex");
    agent.status = QStringLiteral("working");
    // Both flags are set explicitly, although they are false.
    agent.canView = false;
    agent.canPrompt = false;
    return agent;
}

inline Relay::Port fullPort()
{
    Relay::Port port;
    // Two ports, where minimalPort() has one, so the list is covered with several values too.
    port.ports = {3000, 3001};
    port.name = QStringLiteral("node");
    port.group = QStringLiteral("dev");
    port.project = QStringLiteral("web");
    port.framework = QStringLiteral("Next.js");
    port.memoryBytes = 123456789;
    port.cpuPercent = 12.5;
    port.id = QStringLiteral("port-handle-0001");
    port.canStop = true;
    return port;
}

inline Relay::Port minimalPort(qint64 number = 5432, const QString& group = QStringLiteral("data"))
{
    Relay::Port port;
    // Only the number and group vary; the name stays "postgres" whatever the caller passes.
    // Project, framework, memory, CPU and id are left unset.
    port.ports = {number};
    port.name = QStringLiteral("postgres");
    port.group = group;
    port.canStop = false;
    return port;
}

inline Relay::Entry fullEntry()
{
    // Fills fields that belong to different kinds of entry at once, such as a diff, questions and
    // a marker on a "tool" entry. It is meant to exercise the fields, not to look like a real
    // entry.
    Relay::Entry entry;
    entry.id = QStringLiteral("toolu_01");
    entry.seq = 12300;
    entry.rev = 45600;
    // Has milliseconds, unlike the zero in minimalEntry().
    entry.ts = 1700000000.123;
    entry.kind = QStringLiteral("tool");
    entry.text = QStringLiteral("text");
    entry.meta = true;
    entry.images = 2;
    entry.error = true;
    entry.part = 0;
    entry.parts = 2;
    entry.truncated = true;
    entry.name = QStringLiteral("Edit");
    entry.summary = QStringLiteral("src/app.ts");
    entry.status = QStringLiteral("ok");
    entry.output = QStringLiteral("done\n");
    entry.diff = Relay::Entry::Diff {QStringLiteral("src/app.ts"), QStringLiteral("a"), QStringLiteral("b")};
    entry.subagent = true;
    entry.activity = QStringLiteral("Read · src/");
    entry.questions = QList<Relay::Entry::Question> {fullQuestion()};
    entry.args = QStringLiteral("--fast");
    entry.marker = QStringLiteral("compacted");
    return entry;
}

inline Relay::Entry minimalEntry(const QString& id = QStringLiteral("line-0:0"), qint64 seq = 0)
{
    Relay::Entry entry;
    // Entries placed in one list need their own id and seq from the caller, since the defaults are
    // the same on each call.
    entry.id = id;
    entry.seq = seq;
    entry.ts = 0;
    entry.kind = QStringLiteral("marker");
    return entry;
}

inline Relay::Snapshot snapshotOf(QList<Relay::Agent> agents, QList<Relay::Port> ports)
{
    Relay::Snapshot snapshot;
    // The size must be read before the move in the next statement empties the list. Only this
    // first total follows the input: two agents give 2, while 1, 2.5 and 61.5 stay fixed whatever
    // the agents contain.
    snapshot.totals = Relay::Totals(agents.size(), 1, 2.5, 61.5);
    snapshot.agents = std::move(agents);
    snapshot.ts = 1700000100.25;
    snapshot.ports = std::move(ports);
    snapshot.features = Relay::Snapshot::featureList(true, true, false);
    return snapshot;
}

} // namespace pomarel::test
