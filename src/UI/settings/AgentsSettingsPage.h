#pragma once

#include "UI/settings/SettingsPage.h"

#include <functional>

namespace pomarel {

class AgentEventCenter;
class AppSettings;
class CustomAgentsSection;
class HooksSection;
class HotKeyRecorder;
class SettingsRow;
class SettingsRowNote;
class SettingsStepper;
class SettingsToggle;

// The Agents page of the settings window: keeping the computer awake while
// an agent works, the finished-work notifications and their thresholds, the
// shortcut that jumps to the agent waiting longest, the user's own agent
// commands and the agents' hooks.
class AgentsSettingsPage : public SettingsPage {
    Q_OBJECT
public:
    // `askNotifications` runs each time notifications are switched on.
    AgentsSettingsPage(AppSettings& settings, AgentEventCenter* events, std::function<void()> askNotifications,
        const QString& home, bool expandsHook = false, QWidget* parent = nullptr);

    SettingsToggle* keepAwakeToggle() const { return m_keepAwake; }
    SettingsToggle* notifyToggle() const { return m_notify; }
    SettingsStepper* minWorkStepper() const { return m_minWork; }
    SettingsStepper* cpuIdleStepper() const { return m_cpuIdle; }
    SettingsToggle* jumpToggle() const { return m_jump; }
    SettingsRow* jumpRow() const { return m_jumpRow; }
    HotKeyRecorder* jumpRecorder() const { return m_recorder; }
    SettingsRowNote* jumpNote() const { return m_jumpNote; }
    SettingsRowNote* takenNote() const { return m_takenNote; }
    CustomAgentsSection* customAgents() const { return m_custom; }
    HooksSection* hooks() const { return m_hooks; }

    static QString minWorkText(double seconds);
    static QString cpuIdleText(double seconds);

private:
    void refresh();

    AppSettings& m_settings;
    SettingsToggle* m_keepAwake;
    SettingsToggle* m_notify;
    SettingsStepper* m_minWork;
    SettingsStepper* m_cpuIdle;
    SettingsToggle* m_jump;
    HotKeyRecorder* m_recorder;
    SettingsRow* m_jumpRow;
    SettingsRowNote* m_jumpNote;
    SettingsRowNote* m_takenNote;
    CustomAgentsSection* m_custom;
    HooksSection* m_hooks;
};

} // namespace pomarel
