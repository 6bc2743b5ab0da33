// Bringing an oversized snapshot within the relay socket's budget: 200
// agents each holding a 6,000-byte plan ask and 40 port rows, so that every
// stage runs to its end (all ports go, every plan is shortened as far as it
// goes, every ask goes, and 200 agents still do not fit), beside one
// encoding of the same snapshot as it was built. The goal is the whole
// fitting in at most five times that one encoding.
#include "RecordingReporter.h"
#include "Services/Asks/HookAsk.h"
#include "Shared/RelayMessage.h"
#include "Support/RelayFixtures.h"

#include <benchmark/benchmark.h>

using namespace pomarel;
using namespace pomarel::test;

namespace {

Relay::Snapshot crowdedSnapshot()
{
    QList<Relay::Agent> agents;
    for (int i = 0; i < 200; ++i) {
        Relay::Agent agent = fullAgent();
        agent.id = QStringLiteral("agent%1").arg(i, 11, 10, QChar(u'0'));
        // Plans of 6,000 bytes, mostly ASCII with some wider characters.
        QString plan = planAsk(5900, agent.id).plan.value();
        plan += QStringLiteral("Étape: déployer \U0001F680 ").repeated(4);
        agent.ask = planAsk(0, agent.id);
        agent.ask->plan = plan;
        agents.append(agent);
    }
    QList<Relay::Port> ports;
    for (int i = 0; i < 40; ++i) {
        Relay::Port port = fullPort();
        port.ports = {3000 + i};
        ports.append(port);
    }
    return snapshotOf(agents, ports);
}

void EncodeUnfitted(benchmark::State& state)
{
    const Relay::Snapshot snapshot = crowdedSnapshot();
    const RelayMessage message(snapshot);
    for (auto _ : state)
        benchmark::DoNotOptimize(message.encoded());
    state.SetBytesProcessed(state.iterations() * message.encoded()->size());
}
BENCHMARK(EncodeUnfitted)->Unit(benchmark::kMillisecond);

void FitToSocketBudget(benchmark::State& state)
{
    const Relay::Snapshot snapshot = crowdedSnapshot();
    const Relay::AskShortener shorten = HookAsk::shortened;
    for (auto _ : state) {
        const auto fitted = snapshot.fitted(shorten);
        if (fitted) {
            state.SkipWithError("the snapshot fitted before every stage ran");
            break;
        }
    }
}
BENCHMARK(FitToSocketBudget)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return pomarel::bench::runAgainstAnchor(argc, argv, "FitToSocketBudget", "EncodeUnfitted",
        "fit / one encode of the unfitted snapshot", 5);
}
