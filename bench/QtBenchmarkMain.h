#pragma once

#include <QCoreApplication>
#include <benchmark/benchmark.h>

namespace pomarel::bench {

// Runs the registered benchmarks inside a Qt application of type `App`
// (QCoreApplication, or QApplication for widgets), so queued calls back to
// the main thread work as they do in the program.
template <typename App = QCoreApplication> int runWithQt(int argc, char** argv)
{
    App app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace pomarel::bench
