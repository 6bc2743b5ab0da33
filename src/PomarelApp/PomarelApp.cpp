#include "PomarelApp/PomarelApp.h"

#include "Platform/QuitSignals.h"
#include "Platform/SingleInstance.h"
#include "PomarelApp/AppDelegate.h"
#include "PomarelApp/MenuBarExtra.h"
#include "PomarelApp/PanelPresentation.h"
#include "PomarelApp/PanelToggler.h"
#include "Services/AppSettings.h"
#include "Services/LegacyImport.h"
#include "Services/SecretStores.h"
#include "Services/UserDefaults.h"
#include "UI/TooltipTheme.h"

#include <QApplication>
#include <QLoggingCategory>
#include <QTimer>
#include <QWidget>
#include <csignal>

Q_LOGGING_CATEGORY(lcEntry, "pomarel.app")

namespace pomarel {

PomarelApp::PomarelApp()
{
    if (!SecretStores::isTestHost()) {
        LegacyImport().run();
        applyStoredLanguage(UserDefaults::standard());
    }
    m_delegate = std::make_unique<AppDelegate>();
    m_panels = std::make_unique<PanelPresentation>(*m_delegate);
    m_menuBarExtra = std::make_unique<MenuBarExtra>([this] { return m_panels->makeAttachedPanel(); });

    wirePanel();

    m_quitSignals = std::make_unique<QuitSignals>();
    connect(m_quitSignals.get(), &QuitSignals::received, this, [](int signalNumber) {
        qCInfo(lcEntry).noquote() << "received" << (signalNumber == SIGTERM ? "SIGTERM" : "SIGINT") << "- quitting";
        QCoreApplication::quit();
    });
    connect(m_menuBarExtra.get(), &MenuBarExtra::quitRequested, this, [] { QCoreApplication::quit(); });
    connect(qApp, &QCoreApplication::aboutToQuit, m_delegate.get(), &AppDelegate::applicationWillTerminate);
}

PomarelApp::~PomarelApp()
{
    PanelToggler::setButton(std::nullopt);
}

void PomarelApp::wirePanel()
{
    MenuBarExtra* extra = m_menuBarExtra.get();
    PanelToggler::setButton(PanelToggler::Button {
        [extra] { extra->togglePanel(); },
        [extra] { return extra->hasTrayIcon() ? extra->attachedPanel() : extra->detachedPanel(); },
    });
    AppDelegate::Launch& launch = m_delegate->launch();
    launch.showDetachedPanel = [extra] {
        extra->openDetached();
        return extra->detachedPanel() != nullptr;
    };
    launch.toggleDetachedPanel = [extra] {
        QWidget* panel = extra->detachedPanel();
        if (panel && panel->isVisible())
            panel->hide();
        else
            extra->openDetached();
    };
}

int PomarelApp::main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_MESSAGE_PATTERN"))
        qSetMessagePattern(QStringLiteral("%{category}: %{message}"));

    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const QStringList urls = SingleInstance::urlArguments(arguments);

    // Before the application object exists: a copy that only hands its URLs
    // to the running one connects to no display and exits at once.
    std::unique_ptr<SingleInstance> instance;
    if (!SecretStores::isTestHost()) {
        instance = std::make_unique<SingleInstance>(SingleInstance::defaultFolder());
        const SingleInstance::Role role = instance->start(urls);
        if (role == SingleInstance::Role::Forwarded)
            return 0;
        if (role == SingleInstance::Role::Alone)
            instance.reset();
    }

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Pomarel"));
    QApplication::setQuitOnLastWindowClosed(false);
    TooltipTheme::install();

    PomarelApp app;
    AppDelegate& delegate = app.delegate();
    MenuBarExtra& extra = app.menuBarExtra();
    if (instance && instance->serve()) {
        QObject::connect(instance.get(), &SingleInstance::received, &delegate, [&](const QStringList& received) {
            if (received.isEmpty()) {
                qCInfo(lcEntry) << "started again: bringing the panel forward";
                extra.bringForward();
            } else {
                delegate.openUrls(received);
            }
        });
    }

    app.panels().install(extra);
    extra.show();
    QTimer::singleShot(0, &delegate, [&delegate, urls] {
        delegate.applicationDidFinishLaunching();
        if (!urls.isEmpty())
            delegate.openUrls(urls);
    });
    return QApplication::exec();
}

} // namespace pomarel
