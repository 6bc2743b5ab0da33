// The main of every test program: a Qt application object on the main thread
// (so queued calls back to it work), then GoogleTest.
#include <QApplication>
#include <QCoreApplication>
#include <QtGlobal>
#include <gtest/gtest.h>
#include <memory>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
#ifdef POMAREL_TEST_GUI
    const bool gui = true;
#else
    // A copy of a test program that runs one test on a private X server
    // (Support/PrivateXServer.h) needs a GUI application on that display.
    const bool gui = qEnvironmentVariableIsSet("POMAREL_TEST_DISPLAY_CHILD");
#endif
    std::unique_ptr<QCoreApplication> app;
    if (gui)
        app = std::make_unique<QApplication>(argc, argv);
    else
        app = std::make_unique<QCoreApplication>(argc, argv);
    return RUN_ALL_TESTS();
}
