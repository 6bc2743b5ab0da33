/*
 * Binds the agent settings to their controls in both directions. User input is written to
 * AppSettings by the handlers set up in the constructor, and the settings' change signals lead to
 * refresh(), which reads all the values back into the controls. A change made elsewhere thus
 * reaches the page by the same path as one made here. The note about a taken shortcut is the one
 * state with no stored setting behind it, so it is shown and hidden by the recorder's signals.
 */
#include "UI/settings/AgentsSettingsPage.h"

#include "Services/Settings/AppSettings.h"
#include "UI/settings/CustomAgentsSection.h"
#include "UI/settings/HooksSection.h"
#include "UI/settings/HotKeyRecorder.h"
#include "UI/settings/SettingsGroup.h"
#include "UI/settings/SettingsRow.h"
#include "UI/settings/SettingsRowNote.h"
#include "UI/settings/SettingsStepper.h"
#include "UI/settings/SettingsToggle.h"
#include "UI/settings/ShortcutNote.h"
#include "UI/settings/SignalSwitch.h"

#include <algorithm>
#include <cmath>

namespace pomarel {

namespace {

// These limits, in seconds, serve both the steppers and held(), so a displayed value cannot fall
// outside what its stepper can reach.
constexpr double kMinWorkMax = 600;
constexpr double kCpuIdleMin = 10;
constexpr double kCpuIdleMax = 300;

// A stored number held inside a stepper's range (NaN to the lower bound)
// before it becomes a whole number.
double held(double value, double lower, double upper)
{
    // std::clamp would hand NaN straight back, because every comparison with it is false, and
    // converting NaN to an integer is undefined. With bounds 0 and 600, -5 becomes 0 and 1000
    // becomes 600.
    return std::isnan(value) ? lower : std::clamp(value, lower, upper);
}

} // namespace

// Members are initialised in the order the header declares them, so m_recorder must stay declared
// ahead of m_jumpRow, which takes it as its control.
AgentsSettingsPage::AgentsSettingsPage(AppSettings& settings, AgentEventCenter* events,
    std::function<void()> askNotifications, const QString& home, bool expandsHook, QWidget* parent)
    : SettingsPage(SettingsTab::agents, std::nullopt, parent)
    , m_settings(settings)
    , m_keepAwake(new SettingsToggle(tr("Keep the computer awake while an agent works")))
    , m_notify(new SettingsToggle(tr("Notify when an agent finishes or waits for you")))
    , m_minWork(new SettingsStepper(tr("Only for tasks of at least"), 0, kMinWorkMax, 10))
    , m_cpuIdle(new SettingsStepper(tr("Without hooks: done after"), kCpuIdleMin, kCpuIdleMax, 10))
    , m_jump(new SettingsToggle(tr("Shortcut to jump to the agent waiting longest")))
    , m_recorder(new HotKeyRecorder(tr("Shortcut"), settings.jumpHotKey()))
    , m_jumpRow(new SettingsRow(tr("Shortcut"), std::nullopt, SettingsRowReading::control, m_recorder))
    , m_jumpNote(new SettingsRowNote(ShortcutNote::unregistered(), true))
    , m_takenNote(new SettingsRowNote(ShortcutNote::taken(), true))
    , m_custom(new CustomAgentsSection(settings))
    , m_hooks(new HooksSection(events, expandsHook, home))
{
    m_keepAwake->setToolTip(tr("Prevents idle sleep only while an agent is working; the display can still turn off."));
    auto* status = new SettingsGroup(tr("Status & notifications"));
    status->addRow(m_keepAwake);
    status->addRow(m_notify);
    auto* minWork = new SettingsRow(tr("Only for tasks of at least"), std::nullopt, SettingsRowReading::control, m_minWork);
    minWork->setToolTip(tr("Agents that report only the end of a turn (Aider, opencode, Codex's older notify setting) "
                           "notify for every turn."));
    status->addRow(minWork);
    status->addRow(new SettingsRow(tr("Without hooks: done after"), std::nullopt, SettingsRowReading::control, m_cpuIdle));
    addContent(status);

    auto* jump = new SettingsGroup(tr("Jump to an agent"));
    jump->addRow(m_jump);
    jump->addRow(m_jumpRow);
    jump->addRow(m_takenNote);
    jump->addRow(m_jumpNote);
    // Starts hidden because nothing has been refused yet; refresh() never shows this note, it only
    // hides it.
    m_takenNote->hide();
    addContent(jump);
    addContent(m_custom);
    addContent(m_hooks);

    connect(m_keepAwake->toggle(), &QAbstractButton::clicked, this, [this](bool on) { m_settings.setKeepAwake(on); });
    connect(m_notify->toggle(), &QAbstractButton::clicked, this, [this, askNotifications](bool on) {
        // The choice is stored before the callback runs, and the callback may be empty, hence the
        // test. Switching off asks nothing.
        m_settings.setNotifyEnabled(on);
        if (on && askNotifications)
            askNotifications();
    });
    connect(m_minWork, &SettingsStepper::stepped, this, [this](double v) { m_settings.setNotifyMinWorkSec(v); });
    connect(m_cpuIdle, &SettingsStepper::stepped, this, [this](double v) { m_settings.setCpuIdleDebounceSec(v); });
    connect(m_jump->toggle(), &QAbstractButton::clicked, this, [this](bool on) { m_settings.setJumpHotKeyEnabled(on); });
    // A function is handed over instead of a value, so the answer follows the settings as they are
    // when it is called. With the other hot key switched off it returns nothing, and that key's
    // combination does not count as taken.
    m_recorder->setTaken([this]() -> std::optional<HotKeyCombo> {
        if (!m_settings.hotKeyEnabled())
            return std::nullopt;
        return m_settings.hotKey();
    });
    connect(m_recorder, &HotKeyRecorder::recorded, this, [this](const HotKeyCombo& combo) {
        // A successful recording clears the note that an earlier refused attempt left behind.
        m_takenNote->hide();
        m_settings.setJumpHotKey(combo);
    });
    connect(m_recorder, &HotKeyRecorder::refused, this, [this] { m_takenNote->show(); });
    // Pressing the recorder starts from a clean row, whatever the last attempt ended with.
    connect(m_recorder, &QAbstractButton::clicked, this, [this] { m_takenNote->hide(); });

    connect(&m_settings, &AppSettings::keepAwakeChanged, this, &AgentsSettingsPage::refresh);
    connect(&m_settings, &AppSettings::notifyEnabledChanged, this, &AgentsSettingsPage::refresh);
    connect(&m_settings, &AppSettings::notifyMinWorkSecChanged, this, &AgentsSettingsPage::refresh);
    connect(&m_settings, &AppSettings::cpuIdleDebounceSecChanged, this, &AgentsSettingsPage::refresh);
    connect(&m_settings, &AppSettings::jumpHotKeyEnabledChanged, this, &AgentsSettingsPage::refresh);
    connect(&m_settings, &AppSettings::jumpHotKeyChanged, this, &AgentsSettingsPage::refresh);
    connect(&m_settings, &AppSettings::jumpHotKeyRegisteredChanged, this, &AgentsSettingsPage::refresh);
    // The controls were built without their stored values, apart from the recorder's combination,
    // so this first call fills them in.
    refresh();
}

// Clamps first and then drops the fraction: 90.7 reads "90s", 1000 reads "600s" and NaN reads
// "0s".
QString AgentsSettingsPage::minWorkText(double seconds)
{
    return QString::number(qint64(std::trunc(held(seconds, 0, kMinWorkMax)))) + u's';
}

// Same steps as minWorkText() but with a lower bound of 10, so a stored 4 reads as 10 and 45.9 as
// 45.
QString AgentsSettingsPage::cpuIdleText(double seconds)
{
    return tr("%1s of idle CPU").arg(qint64(std::trunc(held(seconds, kCpuIdleMin, kCpuIdleMax))));
}

// Re-reads everything whichever setting changed, so it must stay harmless to call at any moment,
// including halfway through a recording.
void AgentsSettingsPage::refresh()
{
    m_keepAwake->toggle()->setOn(m_settings.keepAwake());
    m_notify->toggle()->setOn(m_settings.notifyEnabled());
    const double minWork = m_settings.notifyMinWorkSec();
    // The clamped number goes to the control only. An out-of-range stored value is not written
    // back here; it changes when the user steps.
    m_minWork->setValue(held(minWork, 0, kMinWorkMax), minWorkText(minWork));
    const double cpuIdle = m_settings.cpuIdleDebounceSec();
    m_cpuIdle->setValue(held(cpuIdle, kCpuIdleMin, kCpuIdleMax), cpuIdleText(cpuIdle));
    m_jump->toggle()->setOn(m_settings.jumpHotKeyEnabled());
    m_jumpRow->setVisible(m_settings.jumpHotKeyEnabled());
    // Any other setting may change while the user is pressing keys, and replacing the combination
    // then would disturb the recording.
    if (!m_recorder->isRecording())
        m_recorder->setCombo(m_settings.jumpHotKey());
    // A switched-off shortcut is naturally not registered, so the warning needs both conditions.
    m_jumpNote->setVisible(m_settings.jumpHotKeyEnabled() && !m_settings.jumpHotKeyRegistered());
    if (!m_settings.jumpHotKeyEnabled())
        m_takenNote->hide();
}

} // namespace pomarel
