#pragma once

#include "Model/Budget.h"
#include "Model/BudgetAlertLog.h"
#include "Services/Settings/HotKeyCombo.h"

#include <QObject>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <optional>

namespace pomarel {

// The user-interface language; stored by its raw value ("en", "vi").
enum class AppLanguage { english, vietnamese };
// What the tray label shows beside its icon.
enum class BadgeMode { devCount, ram, both };
// The appearance forced on the application's windows.
enum class AppAppearance { system, light, dark };

QString rawValue(AppLanguage language);
QString rawValue(BadgeMode mode);
QString rawValue(AppAppearance appearance);
// Raw values compare exactly; anything else gives the first case.
AppLanguage parseAppLanguage(const QString& raw);
BadgeMode parseBadgeMode(const QString& raw);
AppAppearance parseAppAppearance(const QString& raw);
// Localized titles for the settings window's pickers.
QString title(BadgeMode mode);
QString title(AppAppearance appearance);

// The settings key the user-interface language is stored under.
inline constexpr char appLanguageKey[] = "appLanguage";

// Copies the language stored under "appLanguage" in `defaults` into the
// language preference read at the next start: a one-element list under
// "AppleLanguages", "vi" when exactly "vi" is stored and "en" otherwise.
void applyStoredLanguage(QSettings* defaults);

// Every user preference of the application. Lives on the main thread; reads
// each key once when built, writes a property back to its key on every
// assignment and emits the property's change signal only when the value
// changed. It stores whatever it is given: ranges are the settings window's.
class AppSettings : public QObject {
    Q_OBJECT

public:
    // Reads every key from `defaults`, which must outlive this object and
    // receives every later write.
    explicit AppSettings(QSettings* defaults, QObject* parent = nullptr);

    static HotKeyCombo defaultHotKey(); // key code 35, option + command, "P"
    static HotKeyCombo defaultJumpHotKey(); // key code 38, option + command, "J"

    QSettings* defaults() const { return m_defaults; }

    AppLanguage language() const { return m_language; }
    void setLanguage(AppLanguage value);
    // The language read at start; differs from language() while a relaunch
    // is pending.
    AppLanguage launchLanguage() const { return m_launchLanguage; }
    BadgeMode badgeMode() const { return m_badgeMode; }
    void setBadgeMode(BadgeMode value);
    AppAppearance appearance() const { return m_appearance; }
    void setAppearance(AppAppearance value);

    double ramWarnGB() const { return m_ramWarnGB; }
    void setRamWarnGB(double value);
    std::optional<QString> editorBundleID() const { return m_editorBundleID; }
    void setEditorBundleID(const std::optional<QString>& value);
    double idleHours() const { return m_idleHours; }
    void setIdleHours(double value);

    bool notifyEnabled() const { return m_notifyEnabled; }
    void setNotifyEnabled(bool value);
    double notifyMinWorkSec() const { return m_notifyMinWorkSec; }
    void setNotifyMinWorkSec(double value);
    double cpuIdleDebounceSec() const { return m_cpuIdleDebounceSec; }
    void setCpuIdleDebounceSec(double value);
    bool panelDetached() const { return m_panelDetached; }
    void setPanelDetached(bool value);
    bool keepAwake() const { return m_keepAwake; }
    void setKeepAwake(bool value);

    bool hotKeyEnabled() const { return m_hotKeyEnabled; }
    void setHotKeyEnabled(bool value);
    HotKeyCombo hotKey() const { return m_hotKey; }
    void setHotKey(const HotKeyCombo& value);
    // False while registering the enabled panel hot key has failed; never stored.
    bool hotKeyRegistered() const { return m_hotKeyRegistered; }
    void setHotKeyRegistered(bool value);
    bool jumpHotKeyEnabled() const { return m_jumpHotKeyEnabled; }
    void setJumpHotKeyEnabled(bool value);
    HotKeyCombo jumpHotKey() const { return m_jumpHotKey; }
    void setJumpHotKey(const HotKeyCombo& value);
    bool jumpHotKeyRegistered() const { return m_jumpHotKeyRegistered; }
    void setJumpHotKeyRegistered(bool value);

    QStringList customAgentCommands() const { return m_customAgentCommands; }
    void setCustomAgentCommands(const QStringList& value);
    QList<Budget> budgets() const { return m_budgets; }
    void setBudgets(const QList<Budget>& value);

    bool mobileRepliesEnabled() const { return m_mobileRepliesEnabled; }
    void setMobileRepliesEnabled(bool value);
    bool mobileStopsEnabled() const { return m_mobileStopsEnabled; }
    void setMobileStopsEnabled(bool value);
    bool mobileTaskTitlesEnabled() const { return m_mobileTaskTitlesEnabled; }
    void setMobileTaskTitlesEnabled(bool value);
    bool mobileChatEnabled() const { return m_mobileChatEnabled; }
    void setMobileChatEnabled(bool value);
    bool mobilePromptsEnabled() const { return m_mobilePromptsEnabled; }
    void setMobilePromptsEnabled(bool value);
    bool mobileUsageEnabled() const { return m_mobileUsageEnabled; }
    void setMobileUsageEnabled(bool value);
    bool mobileNotificationDetails() const { return m_mobileNotificationDetails; }
    void setMobileNotificationDetails(bool value);

    std::optional<QString> teamSelectedID() const { return m_teamSelectedID; }
    void setTeamSelectedID(const std::optional<QString>& value);
    bool teamShareStats() const { return m_teamShareStats; }
    void setTeamShareStats(bool value);

    bool historyEnabled() const { return m_historyEnabled; }
    void setHistoryEnabled(bool value);
    bool weeklyReportEnabled() const { return m_weeklyReportEnabled; }
    void setWeeklyReportEnabled(bool value);
    // Stored but not observed: assigning these emits nothing.
    std::optional<QString> lastWeeklyReportWeek() const { return m_lastWeeklyReportWeek; }
    void setLastWeeklyReportWeek(const std::optional<QString>& value);
    BudgetAlertLog budgetAlertLog() const { return m_budgetAlertLog; }
    void setBudgetAlertLog(const BudgetAlertLog& value);

Q_SIGNALS:
    void languageChanged(pomarel::AppLanguage value);
    void badgeModeChanged(pomarel::BadgeMode value);
    void appearanceChanged(pomarel::AppAppearance value);
    void ramWarnGBChanged(double value);
    void editorBundleIDChanged(const std::optional<QString>& value);
    void idleHoursChanged(double value);
    void notifyEnabledChanged(bool value);
    void notifyMinWorkSecChanged(double value);
    void cpuIdleDebounceSecChanged(double value);
    void panelDetachedChanged(bool value);
    void keepAwakeChanged(bool value);
    void hotKeyEnabledChanged(bool value);
    void hotKeyChanged(const pomarel::HotKeyCombo& value);
    void hotKeyRegisteredChanged(bool value);
    void jumpHotKeyEnabledChanged(bool value);
    void jumpHotKeyChanged(const pomarel::HotKeyCombo& value);
    void jumpHotKeyRegisteredChanged(bool value);
    void customAgentCommandsChanged(const QStringList& value);
    void budgetsChanged(const QList<pomarel::Budget>& value);
    void mobileRepliesEnabledChanged(bool value);
    void mobileStopsEnabledChanged(bool value);
    void mobileTaskTitlesEnabledChanged(bool value);
    void mobileChatEnabledChanged(bool value);
    void mobilePromptsEnabledChanged(bool value);
    void mobileUsageEnabledChanged(bool value);
    void mobileNotificationDetailsChanged(bool value);
    void teamSelectedIDChanged(const std::optional<QString>& value);
    void teamShareStatsChanged(bool value);
    void historyEnabledChanged(bool value);
    void weeklyReportEnabledChanged(bool value);

private:
    // Stores `value` in `field`, writes `stored` under `key` (an invalid
    // variant removes the key) and emits `changedSignal` when the value changed.
    template <typename T, typename Signal>
    void assign(T& field, const T& value, const char* key, const QVariant& stored, Signal changedSignal);
    void write(const char* key, const QVariant& stored);

    QSettings* m_defaults;

    AppLanguage m_language;
    AppLanguage m_launchLanguage;
    BadgeMode m_badgeMode;
    AppAppearance m_appearance;
    double m_ramWarnGB;
    std::optional<QString> m_editorBundleID;
    double m_idleHours;
    bool m_notifyEnabled;
    double m_notifyMinWorkSec;
    double m_cpuIdleDebounceSec;
    bool m_panelDetached;
    bool m_keepAwake;
    bool m_hotKeyEnabled;
    HotKeyCombo m_hotKey;
    bool m_hotKeyRegistered = true;
    bool m_jumpHotKeyEnabled;
    HotKeyCombo m_jumpHotKey;
    bool m_jumpHotKeyRegistered = true;
    QStringList m_customAgentCommands;
    QList<Budget> m_budgets;
    bool m_mobileRepliesEnabled;
    bool m_mobileStopsEnabled;
    bool m_mobileTaskTitlesEnabled;
    bool m_mobileChatEnabled;
    bool m_mobilePromptsEnabled;
    bool m_mobileUsageEnabled;
    bool m_mobileNotificationDetails;
    std::optional<QString> m_teamSelectedID;
    bool m_teamShareStats;
    bool m_historyEnabled;
    bool m_weeklyReportEnabled;
    std::optional<QString> m_lastWeeklyReportWeek;
    BudgetAlertLog m_budgetAlertLog;
};

} // namespace pomarel
