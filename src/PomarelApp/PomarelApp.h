#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

namespace pomarel {

class AppDelegate;
class MenuBarExtra;
class PanelPresentation;
class QuitSignals;
class SingleInstance;

// The application: its delegate and its one scene, the tray icon with the
// panel. Main thread only.
class PomarelApp : public QObject {
    Q_OBJECT

public:
    // The process entry. With URLs on the command line (an agent's hook, the
    // desktop opening a pomarel:// link) it returns at once: it hands them to
    // the running copy, or starts the program in the background with them.
    // Otherwise it brings the running copy forward, or runs the program until
    // it quits. Returns the exit status.
    static int main(int argc, char** argv);

    // Marks the copy that a URL command starts in the background when no copy
    // runs. It takes no URL from its command line, where any program could
    // put one: the command hands its URLs over the socket once the copy
    // serves it, and they are checked there against the command's own line
    // of processes, as every hand-over is.
    static inline const QString startedForUrlsArgument = QStringLiteral("--started-for-urls");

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
    static int openUrlsInBackground(SingleInstance& instance, const QStringList& urls);
    // Whether a window can be shown: a display, or a platform without one.
    static bool hasDisplay();

    // Lets the panel toggler and the delegate's launch reach the panel.
    void wirePanel();

    std::unique_ptr<AppDelegate> m_delegate;
    std::unique_ptr<PanelPresentation> m_panels;
    std::unique_ptr<MenuBarExtra> m_menuBarExtra;
    std::unique_ptr<QuitSignals> m_quitSignals;
};

} // namespace pomarel
