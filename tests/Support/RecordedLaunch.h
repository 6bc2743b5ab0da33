/*
 * Replaces the launch hooks of an AppDelegate with functions that append a line to one shared
 * list, so a test can check what a launch did and in which order. Names of launch steps are
 * recorded as they come, and entries for outside calls start with "+". The constructor only
 * prepares the hooks and settings; starting the launch is left to the test. Callbacks passed to
 * the hooks are kept, so the test can fire them itself.
 */
#pragma once

#include "Platform/NotificationServer.h"
#include "PomarelApp/AppDelegate.h"
#include "Services/Settings/AppSettings.h"
#include "Services/Settings/HotKey.h"
#include "Support/TempHome.h"

#include <QStringList>
#include <QTest>
#include <functional>

namespace pomarel::test {

// A delegate in a private home whose launch reaches nothing outside the test:
// every outside call is recorded in order, between the names of the steps.
struct RecordedLaunch {
    // Declared before the delegate, so it is created first and destroyed last.
    test::TempHome home;
    AppDelegate delegate;
    QStringList calls;
    // Empty until the watchWake hook has run; calling it earlier throws std::bad_function_call.
    std::function<void()> wake;
    HotKey::Action panelAction;
    HotKey::Action jumpAction;
    // What the showDetachedPanel hook answers; a test sets it to false to play a panel that does
    // not show.
    bool detachedPanelShows = true;

    RecordedLaunch()
    {
        // A reference, so the assignments below change the delegate's own hooks.
        AppDelegate::Launch& launch = delegate.launch();
        launch.step = [this](const char* step) { calls << QString::fromLatin1(step); };
        launch.notificationServer = [this] {
            calls << QStringLiteral("+server");
            return std::make_unique<NoNotificationServer>();
        };
        launch.askNotificationPermission = [this] { calls << QStringLiteral("+ask"); };
        launch.watchWake = [this](QObject*, std::function<void()> onWake) {
            calls << QStringLiteral("+watch");
            wake = std::move(onWake);
        };
        launch.hookSocketPath = home.file(QStringLiteral("hooks.sock"));
        launch.registerHotKey = [this](const HotKeyCombo& combo, HotKey::Action action) {
            // Sorted by key alone: "J" goes to jumpAction and any other key to panelAction. The
            // assignment copies the action, so the move in the next statement leaves the stored
            // one intact.
            calls << QStringLiteral("+register ") + combo.key;
            (combo.key == QLatin1String("J") ? jumpAction : panelAction) = action;
            return HotKey::create(combo, std::move(action));
        };
        launch.showDetachedPanel = [this] {
            calls << QStringLiteral("+panel");
            return detachedPanelShows;
        };
        launch.toggleDetachedPanel = [this] { calls << QStringLiteral("+toggle detached"); };
        launch.togglePanel = [this](bool fromShortcut) {
            calls << (fromShortcut ? QStringLiteral("+toggle from shortcut") : QStringLiteral("+toggle"));
            return true;
        };
        launch.beep = [this] { calls << QStringLiteral("+beep"); };

        AppSettings& settings = delegate.settings();
        settings.setHotKeyEnabled(true);
        // Both shortcuts are switched on with their default keys, so a test starts from known
        // settings.
        settings.setHotKey(AppSettings::defaultHotKey());
        settings.setJumpHotKeyEnabled(true);
        settings.setJumpHotKey(AppSettings::defaultJumpHotKey());
    }
    // The hooks write to calls, which is declared after the delegate and so destroyed before it.
    // Terminating here, in the destructor body, happens while the members are still alive.
    ~RecordedLaunch() { delegate.applicationWillTerminate(); }

    // Lets queued calls (re-binding, hot key actions) run.
    static void settle() { QTest::qWait(20); }
};


} // namespace pomarel::test
