#pragma once

#include <QObject>
#include <memory>

namespace pomarel {

class AppDelegate;
class MenuBarExtra;
class PanelPresentation;
class QuitSignals;

// The application: its delegate and its one scene, the tray icon with the
// panel. Main thread only.
class PomarelApp : public QObject {
    Q_OBJECT

public:
    // The process entry: hands the command line's URLs to a running copy, or
    // runs the program until it quits. Returns the exit status.
    static int main(int argc, char** argv);

    // Imports the earlier product's settings and applies the stored language
    // (neither in inert mode), then builds the delegate and the scene, and
    // makes quitting (from the tray menu, SIGTERM or SIGINT) run the quit
    // steps. Needs the application object.
    PomarelApp();
    ~PomarelApp() override;

    AppDelegate& delegate() const { return *m_delegate; }
    MenuBarExtra& menuBarExtra() const { return *m_menuBarExtra; }
    PanelPresentation& panels() const { return *m_panels; }

private:
    // Lets the panel toggler and the delegate's launch reach the panel.
    void wirePanel();

    std::unique_ptr<AppDelegate> m_delegate;
    std::unique_ptr<PanelPresentation> m_panels;
    std::unique_ptr<MenuBarExtra> m_menuBarExtra;
    std::unique_ptr<QuitSignals> m_quitSignals;
};

} // namespace pomarel
