#include "PomarelApp/PomarelApp.h"

int main(int argc, char* argv[])
{
    return pomarel::PomarelApp::main(argc, argv);
}
