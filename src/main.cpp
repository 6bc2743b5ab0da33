/*
 * Starts the program in order: command-line handling may end it with its own status, a refusal
 * goes to stderr and returns 1, then heap tuning precedes the application.
 */
#include "Platform/HeapTuning.h"
#include "PomarelApp/CommandLine.h"
#include "PomarelApp/PomarelApp.h"
#include "PomarelApp/RootStart.h"

#include <cstdio>

int main(int argc, char* argv[])
{
    if (const std::optional<int> status = pomarel::CommandLine::settle(argc, argv))
        return *status;
    if (const std::optional<QString> refused = pomarel::RootStart::refusal()) {
        std::fprintf(stderr, "%s\n", qPrintable(*refused));
        return 1;
    }
    pomarel::HeapTuning::apply();
    return pomarel::PomarelApp::main(argc, argv);
}
