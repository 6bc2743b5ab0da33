#include "Platform/HeapTuning.h"
#include "PomarelApp/PomarelApp.h"

int main(int argc, char* argv[])
{
    pomarel::HeapTuning::apply();
    return pomarel::PomarelApp::main(argc, argv);
}
