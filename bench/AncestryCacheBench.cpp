// The sender lookup of a hook event: the chain from the sender up to its
// agent and on to the first process, read afresh from /proc for every event
// (ProcessTable::chainOf) against the cache that keeps the links of running
// processes (AncestryCache). The sender is a live process six links below
// this one, as a hook command under an agent in a terminal's shell is; each
// event comes from a new sender, so the first link is read afresh each time
// in both (the cache reads that one link; the fresh walk reads all of them).
//
// The two run in alternating rounds, so that whatever else the machine does
// hits both alike; each figure is the median over the rounds, and the ratio
// (fresh / cached) is the figure to compare between machines.
#include "Services/Processes/AncestryCache.h"
#include "Services/Processes/ProcessTable.h"

#include <QString>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

using namespace pomarel;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int rounds = 21;
constexpr int lookupsPerRound = 2000;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main()
{
    // sh -> sh -> sh -> sh -> sh -> sleep: six links below this process.
    char shell[] = "/bin/sh";
    char flag[] = "-c";
    char script[] = "/bin/sh -c '/bin/sh -c \"/bin/sh -c \\\"/bin/sh -c /bin/sleep\\\\ 600; :\\\"; :\"; :'; :";
    char* argv[] = {shell, flag, script, nullptr};
    pid_t top = -1;
    if (posix_spawn(&top, shell, nullptr, nullptr, argv, environ) != 0)
        return 1;
    qint32 sender = 0;
    for (int attempt = 0; attempt < 500 && !sender; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const ProcessTable table = ProcessTable::snapshot();
        for (const qint32 pid : table.descendants(top)) {
            if (table.entry(pid)->name == QLatin1String("sleep"))
                sender = pid;
        }
    }
    const ProcessTable::Chain full = ProcessTable::chainOf(sender);
    if (!sender || full.links.size() < 6) {
        std::fprintf(stderr, "the process chain did not start\n");
        ::kill(-top, SIGKILL);
        return 1;
    }
    // The agent is the sender's grandparent; the walk is cut there, as an
    // event's is at its agent, after a look at the whole chain.
    const ProcessKey agent = full.links.at(2);
    const auto isAgent = [&agent](const ProcessKey& link) { return link == agent; };

    AncestryCache cache;
    std::vector<double> fresh;
    std::vector<double> kept;
    std::vector<double> freshFull;
    std::vector<double> keptFull;
    const auto time = [](auto&& lookup) {
        const auto began = Clock::now();
        for (int i = 0; i < lookupsPerRound; ++i)
            benchmark::DoNotOptimize(lookup());
        return std::chrono::duration<double, std::micro>(Clock::now() - began).count() / lookupsPerRound;
    };
    const qint32 parent = full.links.at(1).pid;
    const auto firstOnly = [](const ProcessKey&) { return true; };
    // A new sender per event: its own link is read afresh (as the cache
    // reads a process it has not met), the rest of the walk is kept.
    const auto freshLookup = [&] { return ProcessTable::chainOf(sender, isAgent).links.size(); };
    const auto keptLookup = [&] {
        return ProcessTable::chainOf(sender, firstOnly).links.size() + cache.chainOf(parent, isAgent).links.size();
    };
    // A sender that is the agent's own long-lived process: nothing is read.
    const auto freshWhole = [&] { return ProcessTable::chainOf(sender).links.size(); };
    const auto keptWhole = [&] { return cache.chainOf(sender).links.size(); };
    for (int round = 0; round < rounds; ++round) {
        if (round % 2) {
            fresh.push_back(time(freshLookup));
            kept.push_back(time(keptLookup));
            freshFull.push_back(time(freshWhole));
            keptFull.push_back(time(keptWhole));
        } else {
            keptFull.push_back(time(keptWhole));
            freshFull.push_back(time(freshWhole));
            kept.push_back(time(keptLookup));
            fresh.push_back(time(freshLookup));
        }
    }
    ::kill(top, SIGKILL);
    ::waitpid(top, nullptr, 0);
    std::printf("sender lookup, chain of %lld links (cut at the agent: 3)\n", static_cast<long long>(full.links.size()));
    std::printf("  new sender, cut at its agent: fresh %.2f us, kept %.2f us, ratio %.1fx\n", median(fresh), median(kept),
        median(fresh) / median(kept));
    std::printf("  kept sender, whole chain:     fresh %.2f us, kept %.2f us, ratio %.1fx\n", median(freshFull), median(keptFull),
        median(freshFull) / median(keptFull));
    return 0;
}
