// Snapshot and event records: what they carry and how they are brought
// within their size budgets.
#include "Model/AgentStatus.h"
#include "Model/ProcessGroup.h"
#include "Platform/Text.h"
#include "Services/Asks/HookAsk.h"
#include "Shared/RelayMessage.h"
#include "Support/RelayFixtures.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace pomarel;
using namespace pomarel::test;

namespace {

qsizetype sizeOf(const RelayMessage& message)
{
    const auto bytes = message.encoded();
    return bytes ? bytes->size() : -1;
}

// `snapshot` with its first agent's label padded so that the message takes
// exactly `bytes` bytes.
Relay::Snapshot paddedTo(Relay::Snapshot snapshot, qsizetype bytes)
{
    const qsizetype missing = bytes - sizeOf(snapshot);
    EXPECT_GE(missing, 0);
    snapshot.agents[0].label += QString(missing, u'x');
    EXPECT_EQ(sizeOf(snapshot), bytes);
    return snapshot;
}

const Relay::AskShortener shorten = HookAsk::shortened;

QList<Relay::Port> devPorts(int count)
{
    QList<Relay::Port> ports;
    for (int i = 0; i < count; ++i)
        ports.append(minimalPort(3000 + i, QStringLiteral("dev")));
    return ports;
}

} // namespace

TEST(RelayMessageSnapshot, FeaturesFollowTheSwitches)
{
    const struct {
        bool chat, prompts, usage;
        QStringList features;
    } cases[] = {
        {false, false, false, {"chat", "usage"}},
        {false, true, false, {"chat", "usage"}},
        {true, false, false, {"chat", "chat-on", "usage"}},
        {false, false, true, {"chat", "usage", "usage-on"}},
        {true, true, true, {"chat", "chat-on", "prompts-on", "usage", "usage-on"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Relay::Snapshot::featureList(c.chat, c.prompts, c.usage), c.features);
}

TEST(RelayMessageSnapshot, CarriesTheFirstFortyEligiblePortRowsInOrder)
{
    QList<Relay::ListedPort> rows;
    // 41 eligible rows, listed out of order: data rows first, dev ports
    // descending, two processes sharing a first port.
    for (int i = 0; i < 20; ++i)
        rows.append({minimalPort(5000 + i, QStringLiteral("data")), 100 + i});
    for (int i = 19; i >= 0; --i)
        rows.append({minimalPort(3000 + i, QStringLiteral("dev")), 200 + i});
    rows.append({minimalPort(3005, QStringLiteral("dev")), 50});
    // Never sent: the system group, and a row without a listening port.
    rows.append({minimalPort(22, QStringLiteral("system")), 1});
    Relay::Port quiet = minimalPort(1, QStringLiteral("dev"));
    quiet.ports.clear();
    rows.append({quiet, 2});

    const QList<Relay::Port> chosen = Relay::chosenPorts(rows);
    ASSERT_EQ(chosen.size(), 40);
    EXPECT_EQ(chosen[0].ports, QList<qint64> {3000});
    EXPECT_EQ(chosen[5].ports, QList<qint64> {3005});
    EXPECT_EQ(chosen[6].ports, QList<qint64> {3005}); // the higher process id second
    EXPECT_EQ(chosen[21].group, QStringLiteral("data"));
    // The one left out is the last data row.
    EXPECT_EQ(chosen.last().ports, QList<qint64> {5018});
}

TEST(RelayMessageSnapshot, StatusAndNames)
{
    EXPECT_EQ(Relay::Agent::shownStatus("working", true), "waiting");
    EXPECT_EQ(Relay::Agent::shownStatus("idle", true), "waiting");
    EXPECT_EQ(Relay::Agent::shownStatus("paused", true), "paused");
    EXPECT_EQ(Relay::Agent::shownStatus("working", false), "working");
    EXPECT_EQ(phoneName(AgentStatus::waiting), "waiting");
    EXPECT_EQ(phoneName(AgentStatus::paused), "paused");
    EXPECT_EQ(phoneName(ProcessGroup::dev), "dev");
    EXPECT_EQ(phoneName(ProcessGroup::dataContainer), "data");
    EXPECT_EQ(phoneName(ProcessGroup::system), std::nullopt);

    EXPECT_EQ(Relay::Agent::shortName(QString(80, u'b')), QString(80, u'b'));
    EXPECT_EQ(Relay::Agent::shortName(QString(81, u'b')), QString(79, u'b') + u'\u2026');
    const QString flag = QStringLiteral("\U0001F1E9\U0001F1EA"); // one character of two scalars
    EXPECT_EQ(Relay::Agent::shortName(flag.repeated(80)), flag.repeated(80));
    EXPECT_EQ(Relay::Agent::shortName(flag.repeated(81)), flag.repeated(79) + u'\u2026');
    // A branch or title reads on the phone's list as in its push: one line,
    // nothing that reorders or hides.
    for (const QString& name : {QStringLiteral("feat/\u202Eevil\u2066x"), QStringLiteral(" fix\u2028the\ttests\u034F "),
             QStringLiteral("\u200Bmain\uFE0F")}) {
        EXPECT_EQ(Relay::Agent::shortName(name), Relay::Event::line(name, 80)) << name.toStdString();
        EXPECT_FALSE(Text::hidesItself(*Relay::Agent::shortName(name))) << name.toStdString();
    }
    EXPECT_EQ(Relay::Agent::shortName(QStringLiteral("\u202E\u2066 \u200B")), std::nullopt);
}

TEST(RelayMessageSnapshot, FitsAsItIsUpToTheBudget)
{
    const Relay::Snapshot exact = paddedTo(snapshotOf({fullAgent()}, devPorts(10)), RelayMessage::socketBudget);
    EXPECT_EQ(exact.fitted(shorten), exact);

    // One byte more: ports go first, a quarter of ten at once.
    const Relay::Snapshot over = paddedTo(exact, RelayMessage::socketBudget + 1);
    const auto fitted = over.fitted(shorten);
    ASSERT_TRUE(fitted);
    EXPECT_EQ(fitted->ports->size(), 8);
    EXPECT_EQ(fitted->ports->last().ports, QList<qint64> {3007});
    EXPECT_EQ(fitted->agents, over.agents);
}

TEST(RelayMessageSnapshot, DropsPortsThenShortensTheLargestAskThenDropsAsks)
{
    // Two equal plans: the first agent's is shortened first.
    Relay::Agent first = flagsOnlyAgent(QStringLiteral("first00000000000"));
    first.ask = planAsk(6000, QStringLiteral("first-ask"));
    Relay::Agent second = flagsOnlyAgent(QStringLiteral("second0000000000"));
    second.ask = planAsk(6000, QStringLiteral("secon-ask"));
    Relay::Snapshot snapshot = snapshotOf({first, second}, devPorts(7));
    // Past the budget by more than all ports and less than half a plan.
    snapshot = paddedTo(snapshot, RelayMessage::socketBudget + sizeOf(snapshotOf({}, devPorts(7))) + 100);

    auto fitted = snapshot.fitted(shorten);
    ASSERT_TRUE(fitted);
    EXPECT_TRUE(fitted->ports && fitted->ports->isEmpty());
    EXPECT_TRUE(fitted->agents[0].ask->isTruncated());
    EXPECT_LT(fitted->agents[0].ask->plan->size(), 3100);
    EXPECT_EQ(fitted->agents[1].ask, second.ask);
    EXPECT_LE(sizeOf(*fitted), RelayMessage::socketBudget);

    // Asks that cannot be shortened go from the end.
    Relay::Agent a = fullAgent();
    a.ask = permissionAsk();
    a.ask->summary = QStringLiteral("short");
    Relay::Agent b = a;
    b.id = QStringLiteral("bbbbbbbbbbbbbbbb");
    Relay::Snapshot unshortenable = paddedTo(snapshotOf({a, b}, {}), RelayMessage::socketBudget + 20);
    fitted = unshortenable.fitted(shorten);
    ASSERT_TRUE(fitted);
    EXPECT_TRUE(fitted->agents[0].ask);
    EXPECT_FALSE(fitted->agents[1].ask);
    EXPECT_LE(sizeOf(*fitted), RelayMessage::socketBudget);

    // Nothing left to take away: no fit.
    Relay::Snapshot hopeless = snapshotOf({flagsOnlyAgent()}, devPorts(3));
    hopeless.agents[0].label = QString(RelayMessage::socketBudget, u'x');
    EXPECT_FALSE(hopeless.fitted(shorten));
}

namespace {

// The fitting procedure step by step, encoding the whole message after
// every step.
std::optional<Relay::Snapshot> fittedSlowly(Relay::Snapshot snapshot)
{
    const auto fits = [&] { return sizeOf(snapshot) <= RelayMessage::socketBudget; };
    while (!fits() && snapshot.ports && !snapshot.ports->isEmpty()) {
        const qsizetype n = snapshot.ports->size();
        snapshot.ports->resize(n - (n < 5 ? 1 : n / 4));
    }
    QList<bool> done(snapshot.agents.size(), false);
    while (!fits()) {
        qsizetype largest = -1;
        for (qsizetype i = 0; i < snapshot.agents.size(); ++i) {
            if (!done[i] && snapshot.agents[i].ask
                && (largest < 0 || snapshot.agents[i].ask->encodedSize() > snapshot.agents[largest].ask->encodedSize()))
                largest = i;
        }
        if (largest < 0)
            break;
        if (const auto smaller = HookAsk::shortened(*snapshot.agents[largest].ask))
            snapshot.agents[largest].ask = smaller;
        else
            done[largest] = true;
    }
    for (qsizetype i = snapshot.agents.size() - 1; i >= 0 && !fits(); --i)
        snapshot.agents[i].ask.reset();
    if (!fits())
        return std::nullopt;
    return snapshot;
}

} // namespace

TEST(RelayMessageSnapshot, FittingGivesWhatStepByStepEncodingGives)
{
    // Agents with large asks of each kind and many ports: every stage runs.
    for (int agentsCount : {3, 12, 30, 60}) {
        QList<Relay::Agent> agents;
        for (int i = 0; i < agentsCount; ++i) {
            Relay::Agent agent = flagsOnlyAgent(QStringLiteral("agent%1").arg(i, 11, 10, QChar(u'0')));
            agent.label = QStringLiteral("label \"%1\" \u00e9\U0001F600").arg(i);
            agent.ask = i % 3 == 0 ? planAsk(4000 + i * 97) : i % 3 == 1 ? questionAsk() : permissionAsk();
            if (agent.ask->summary)
                agent.ask->summary = QString(300 + i, u's');
            agents.append(agent);
        }
        const Relay::Snapshot snapshot = snapshotOf(agents, devPorts(40));
        SCOPED_TRACE(agentsCount);
        const auto fitted = snapshot.fitted(shorten);
        EXPECT_EQ(fitted, fittedSlowly(snapshot));
        if (fitted) {
            EXPECT_LE(sizeOf(*fitted), RelayMessage::socketBudget);
        }
    }
}

TEST(RelayMessageSnapshot, BadFiguresDoNotStopTheSnapshot)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    Relay::Agent agent = fullAgent();
    agent.costToday = nan;
    agent.waitingSince = inf;
    Relay::Port port = fullPort();
    port.cpuPercent = -inf;
    Relay::Snapshot snapshot = snapshotOf({agent}, {port});
    snapshot.totals.costToday = nan;
    snapshot.totals.waitedTodaySec = inf;
    // The encoder still refuses them.
    EXPECT_FALSE(RelayMessage(snapshot).encoded());

    const auto fitted = snapshot.fitted(shorten);
    ASSERT_TRUE(fitted);
    EXPECT_FALSE(fitted->agents[0].costToday);
    EXPECT_FALSE(fitted->agents[0].waitingSince);
    EXPECT_FALSE(fitted->ports->first().cpuPercent);
    EXPECT_EQ(fitted->totals.costToday, 0);
    EXPECT_EQ(fitted->totals.waitedTodaySec, 0);
    EXPECT_TRUE(RelayMessage(*fitted).encoded());
}

namespace {

Relay::Event eventOfSize(qsizetype bytes)
{
    Relay::Event event {QStringLiteral("waiting"), QStringLiteral("abcdefghijklmnop"), QStringLiteral("claude"), 1,
        false, std::nullopt, QStringLiteral("api · main"), QStringLiteral("d"), std::nullopt};
    event.detail = *event.detail + QString(bytes - sizeOf(event), u'd');
    EXPECT_EQ(sizeOf(event), bytes);
    return event;
}

} // namespace

TEST(RelayMessageSnapshot, EventsStayUnderThePushLimit)
{
    const Relay::Event whole = eventOfSize(RelayMessage::pushLimit - 1);
    EXPECT_EQ(whole.fitted(), whole);

    // Over the limit: "detail" goes first, then "title".
    Relay::Event big = eventOfSize(RelayMessage::pushLimit);
    auto fitted = big.fitted();
    ASSERT_TRUE(fitted);
    EXPECT_FALSE(fitted->detail);
    EXPECT_EQ(fitted->title, big.title);

    big.title = QString(2100, u't');
    fitted = big.fitted();
    ASSERT_TRUE(fitted);
    EXPECT_FALSE(fitted->detail);
    EXPECT_FALSE(fitted->title);
    EXPECT_EQ(fitted->label, big.label);

    // Then the label is cut, whole characters and an ellipsis, to the
    // largest that fits.
    big.label = QStringLiteral("\U0001F469\u200D\U0001F4BB").repeated(300);
    fitted = big.fitted();
    ASSERT_TRUE(fitted);
    const qsizetype size = sizeOf(*fitted);
    EXPECT_LT(size, RelayMessage::pushLimit);
    EXPECT_GT(size, RelayMessage::pushLimit - 1 - 11 - 3);
    EXPECT_TRUE(fitted->label.endsWith(u'\u2026'));
    EXPECT_TRUE(big.label.startsWith(fitted->label.chopped(1)));
    EXPECT_EQ(fitted->label.chopped(1).size() % 5, 0); // whole emoji only

    // Nothing fits when even an empty label is too much.
    big.id = QString(2100, u'i');
    EXPECT_FALSE(big.fitted());
}

TEST(RelayMessageSnapshot, EventLines)
{
    using Event = Relay::Event;
    const std::optional<QString> none;
    EXPECT_EQ(Event::titleLine(
                  QStringLiteral("Fix login"), QStringLiteral("api"), QStringLiteral("/w/api"), QStringLiteral("main")),
        QStringLiteral("Fix login \u00B7 main"));
    EXPECT_EQ(Event::titleLine(none, QStringLiteral("api"), QStringLiteral("/w/x"), none), QStringLiteral("api"));
    EXPECT_EQ(Event::titleLine(none, none, QStringLiteral("/w/shop/"), QStringLiteral("dev")),
        QStringLiteral("shop \u00B7 dev"));
    // A blank title keeps its place and is left out; the folder does not stand in.
    EXPECT_EQ(Event::titleLine(QStringLiteral(" "), none, QStringLiteral("/w/shop/"), QStringLiteral("dev")),
        QStringLiteral("dev"));
    EXPECT_EQ(Event::titleLine(none, QString(), QStringLiteral("/w/shop"), none), none);
    EXPECT_EQ(Event::titleLine(none, none, none, none), none);
    const auto longTitle = Event::titleLine(QString(200, u'a'), none, none, QStringLiteral("main"));
    EXPECT_EQ(longTitle, QString(119, u'a') + u'\u2026');
    EXPECT_EQ(Event::detailLine(QStringLiteral("  Run\n\n  the\u00A0\u2028 tests?\x1b[0m ")), QStringLiteral("Run the tests?"));
    EXPECT_EQ(Event::detailLine(QString(300, u'q'))->size(), 200);
    // A notice reads as written: no bidirectional control reorders it.
    EXPECT_EQ(Event::titleLine(QStringLiteral("evil\u202Etxt.exe\u061C"), none, none, QStringLiteral("\u200Fmain")),
        QStringLiteral("eviltxt.exe \u00B7 main"));
    EXPECT_EQ(Event::detailLine(QStringLiteral(" \n ")), none);
}
