#pragma once

#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>
#include <string>

namespace pomarel::bench {

// Prints as usual and remembers each benchmark's real time per iteration: the
// least of its repetitions (--benchmark_repetitions), which on a loaded
// machine is the one the fewest others interrupted.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || !run.error_message.empty())
                continue;
            keepLeast(nanoseconds, run.benchmark_name(), run.GetAdjustedRealTime() * multiplier(run.time_unit));
            // A benchmark that times its own steps tells their CPU time in
            // the counter "cpu_ns" (per iteration).
            const auto cpu = run.counters.find("cpu_ns");
            keepLeast(cpuNanoseconds, run.benchmark_name(),
                cpu != run.counters.end() ? cpu->second.value
                                          : run.GetAdjustedCPUTime() * multiplier(run.time_unit));
        }
    }
    std::map<std::string, double> nanoseconds;
    // The same for the CPU time of the process: on a machine with more work
    // than cores, the time the benchmark waited for a core is left out.
    std::map<std::string, double> cpuNanoseconds;

private:
    static void keepLeast(std::map<std::string, double>& least, const std::string& name, double ns)
    {
        const auto [it, added] = least.try_emplace(name, ns);
        if (!added && ns < it->second)
            it->second = ns;
    }
    static double multiplier(benchmark::TimeUnit unit)
    {
        switch (unit) {
        case benchmark::kNanosecond:
            return 1;
        case benchmark::kMicrosecond:
            return 1e3;
        case benchmark::kMillisecond:
            return 1e6;
        case benchmark::kSecond:
            return 1e9;
        }
        return 1;
    }
};

// Runs the benchmarks, then prints how many times `anchor` took `measured`
// against the goal, when both ran: "<what>: x<ratio> (goal at most x<goal>)".
inline int runAgainstAnchor(int argc, char** argv, const std::string& measured, const std::string& anchor,
    const char* what, double goal)
{
    benchmark::Initialize(&argc, argv);
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const double one = reporter.nanoseconds[anchor];
    const double whole = reporter.nanoseconds[measured];
    if (one > 0 && whole > 0)
        std::printf("%s: x%.2f (goal at most x%g)\n", what, whole / one, goal);
    return 0;
}

} // namespace pomarel::bench
