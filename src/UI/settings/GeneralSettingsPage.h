#pragma once

#include "UI/settings/SettingsPage.h"

#include <functional>

namespace pomarel {

class AppSettings;
class HotKeyRecorder;
class SettingsRow;
class SettingsRowNote;
class SettingsSegmented;
class SettingsStepper;
class SettingsToggle;

// The General page of the settings window: language (applied after a
// restart the page offers), appearance, opening at login, the shortcut that
// opens the panel, and what the tray icon shows. Every control writes its
// setting at once.
class GeneralSettingsPage : public SettingsPage {
    Q_OBJECT
public:
    GeneralSettingsPage(AppSettings& settings, std::function<void()> relaunch, QWidget* parent = nullptr);

    SettingsSegmented* languagePicker() const { return m_language; }
    SettingsRowNote* restartNote() const { return m_restartNote; }
    SettingsSegmented* appearancePicker() const { return m_appearance; }
    SettingsToggle* loginToggle() const { return m_login; }
    SettingsRowNote* loginErrorNote() const { return m_loginError; }
    SettingsToggle* hotKeyToggle() const { return m_hotKeyToggle; }
    SettingsRow* hotKeyRow() const { return m_hotKeyRow; }
    HotKeyRecorder* recorder() const { return m_recorder; }
    SettingsRowNote* hotKeyNote() const { return m_hotKeyNote; }
    SettingsRowNote* takenNote() const { return m_takenNote; }
    SettingsSegmented* badgePicker() const { return m_badge; }
    SettingsStepper* ramStepper() const { return m_ram; }

    // The stepper's text for a stored dev-RAM threshold.
    static QString ramText(double gigabytes);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void refreshLogin();
    void setLaunchAtLogin(bool on);

    AppSettings& m_settings;
    SettingsSegmented* m_language;
    SettingsRowNote* m_restartNote;
    SettingsSegmented* m_appearance;
    SettingsToggle* m_login;
    SettingsRowNote* m_loginError;
    SettingsToggle* m_hotKeyToggle;
    HotKeyRecorder* m_recorder;
    SettingsRow* m_hotKeyRow;
    SettingsRowNote* m_hotKeyNote;
    SettingsRowNote* m_takenNote;
    SettingsSegmented* m_badge;
    SettingsStepper* m_ram;
};

} // namespace pomarel
