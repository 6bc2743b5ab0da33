#include "Platform/HeapTuning.h"
#include "PomarelApp/CommandLine.h"
#include "PomarelApp/PomarelApp.h"

int main(int argc, char* argv[])
{
    if (const std::optional<int> status = pomarel::CommandLine::settle(argc, argv))
        return *status;
    pomarel::HeapTuning::apply();
    return pomarel::PomarelApp::main(argc, argv);
}
