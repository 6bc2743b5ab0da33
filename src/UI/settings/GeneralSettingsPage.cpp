/*
 * Builds the page's three groups of controls and keeps them in step with AppSettings. A user's
 * choice goes through a control's signal to a setter on m_settings; the settings' change signals
 * then lead back to refresh, which reads the values again and sets the controls, so a change made
 * elsewhere shows here too. Opening at login stands apart: its state is asked of LoginItem, on
 * construction, on show and after each attempt to change it. The constructor makes every control
 * before its closing refresh calls, which use them without null checks.
 */
#include "UI/settings/GeneralSettingsPage.h"

#include "Services/Settings/AppSettings.h"
#include "Services/Settings/LoginItem.h"
#include "UI/settings/HotKeyRecorder.h"
#include "UI/settings/SettingsGroup.h"
#include "UI/settings/SettingsNote.h"
#include "UI/settings/SettingsRow.h"
#include "UI/settings/SettingsRowNote.h"
#include "UI/settings/SettingsSegmented.h"
#include "UI/settings/SettingsStepper.h"
#include "UI/settings/SettingsToggle.h"
#include "UI/settings/ShortcutNote.h"
#include "UI/settings/SignalSwitch.h"

#include <algorithm>
#include <cmath>

namespace pomarel {

namespace {

// Top of the RAM stepper's range in GB. Both ramText and refresh cap at it, so a stored 100 gives
// the value 64 and the text "64 GB".
constexpr double kRamMax = 64;

} // namespace

GeneralSettingsPage::GeneralSettingsPage(AppSettings& settings, std::function<void()> relaunch, QWidget* parent)
    : SettingsPage(SettingsTab::general, std::nullopt, parent)
    , m_settings(settings)
{
    // Language & appearance.
    m_language = new SettingsSegmented(tr("Language"),
        {QVariant::fromValue(int(AppLanguage::english)), QVariant::fromValue(int(AppLanguage::vietnamese))},
        [](const QVariant& option) {
            // Each language by its own name, never translated.
            return AppLanguage(option.toInt()) == AppLanguage::vietnamese ? QStringLiteral("Tiếng Việt")
                                                                          : QStringLiteral("English");
        });
    auto* restart = new PanelButton(tr("Restart"), {PanelButtonStyle::Kind::secondary, {}, {}});
    connect(restart, &QAbstractButton::clicked, this, [relaunch] {
        // Calling an empty std::function throws, so a page built without a relaunch callback has a
        // button that does nothing.
        if (relaunch)
            relaunch();
    });
    m_restartNote = new SettingsRowNote(tr("Restart Pomarel to apply the new language."), false, restart);
    m_appearance = new SettingsSegmented(tr("Appearance"),
        {int(AppAppearance::system), int(AppAppearance::light), int(AppAppearance::dark)},
        [](const QVariant& option) { return pomarel::title(AppAppearance(option.toInt())); });
    auto* looks = new SettingsGroup(tr("Language & appearance"));
    looks->addRow(new SettingsRow(tr("Language"), std::nullopt, SettingsRowReading::control, m_language));
    looks->addRow(m_restartNote);
    looks->addRow(new SettingsRow(tr("Appearance"), std::nullopt, SettingsRowReading::control, m_appearance));
    addContent(looks);
    // Options travel as the enum's int inside a QVariant, so each handler casts back to the enum
    // it was listed with.
    connect(m_language, &SettingsSegmented::chosen, this,
        [this](const QVariant& option) { m_settings.setLanguage(AppLanguage(option.toInt())); });
    connect(m_appearance, &SettingsSegmented::chosen, this,
        [this](const QVariant& option) { m_settings.setAppearance(AppAppearance(option.toInt())); });

    // Launch & shortcut.
    m_login = new SettingsToggle(tr("Open Pomarel at login"));
    m_loginError = new SettingsRowNote(QString(), true);
    m_hotKeyToggle = new SettingsToggle(tr("Shortcut to open the panel"));
    m_recorder = new HotKeyRecorder(tr("Shortcut"), m_settings.hotKey());
    // Asked at the moment a combination is pressed, so it sees the current settings. While the
    // jump shortcut is off it reserves nothing, and its combination may be recorded here.
    m_recorder->setTaken([this]() -> std::optional<HotKeyCombo> {
        if (!m_settings.jumpHotKeyEnabled())
            return std::nullopt;
        return m_settings.jumpHotKey();
    });
    m_hotKeyRow = new SettingsRow(tr("Shortcut"), std::nullopt, SettingsRowReading::control, m_recorder);
    m_hotKeyNote = new SettingsRowNote(ShortcutNote::unregistered(), true);
    m_takenNote = new SettingsRowNote(ShortcutNote::taken(), true);
    // Only a refused combination shows this note; refresh can hide it but never brings it up. A
    // click on the recorder or an accepted combination clears it.
    m_takenNote->hide();
    auto* launch = new SettingsGroup(tr("Launch & shortcut"));
    launch->addRow(m_login);
    launch->addRow(m_loginError);
    launch->addRow(m_hotKeyToggle);
    launch->addRow(m_hotKeyRow);
    launch->addRow(m_takenNote);
    launch->addRow(m_hotKeyNote);
    addContent(launch);
    connect(m_login->toggle(), &QAbstractButton::clicked, this, [this](bool on) { setLaunchAtLogin(on); });
    connect(m_hotKeyToggle->toggle(), &QAbstractButton::clicked, this,
        [this](bool on) { m_settings.setHotKeyEnabled(on); });
    connect(m_recorder, &HotKeyRecorder::recorded, this, [this](const HotKeyCombo& combo) {
        m_takenNote->hide();
        m_settings.setHotKey(combo);
    });
    connect(m_recorder, &HotKeyRecorder::refused, this, [this] { m_takenNote->show(); });
    connect(m_recorder, &QAbstractButton::clicked, this, [this] { m_takenNote->hide(); });

    // Menu bar.
    m_badge = new SettingsSegmented(tr("Show"),
        {int(BadgeMode::devCount), int(BadgeMode::ram), int(BadgeMode::both)},
        [](const QVariant& option) { return pomarel::title(BadgeMode(option.toInt())); });
    m_ram = new SettingsStepper(tr("Orange icon when dev RAM ≥"), 0, kRamMax, 1);
    auto* bar = new SettingsGroup(tr("Menu bar"));
    bar->addRow(new SettingsRow(tr("Show"), std::nullopt, SettingsRowReading::control, m_badge));
    bar->addRow(new SettingsRow(tr("Orange icon when dev RAM ≥"), std::nullopt, SettingsRowReading::control, m_ram));
    addContent(bar);
    connect(m_badge, &SettingsSegmented::chosen, this,
        [this](const QVariant& option) { m_settings.setBadgeMode(BadgeMode(option.toInt())); });
    connect(m_ram, &SettingsStepper::stepped, this, [this](double value) { m_settings.setRamWarnGB(value); });

    connect(&m_settings, &AppSettings::languageChanged, this, &GeneralSettingsPage::refresh);
    connect(&m_settings, &AppSettings::appearanceChanged, this, &GeneralSettingsPage::refresh);
    connect(&m_settings, &AppSettings::hotKeyEnabledChanged, this, &GeneralSettingsPage::refresh);
    connect(&m_settings, &AppSettings::hotKeyChanged, this, &GeneralSettingsPage::refresh);
    connect(&m_settings, &AppSettings::hotKeyRegisteredChanged, this, &GeneralSettingsPage::refresh);
    connect(&m_settings, &AppSettings::badgeModeChanged, this, &GeneralSettingsPage::refresh);
    connect(&m_settings, &AppSettings::ramWarnGBChanged, this, &GeneralSettingsPage::refresh);
    // Stays hidden until setLaunchAtLogin fails; refresh doesn't touch it.
    m_loginError->hide();
    refreshLogin();
    refresh();
}

// The test is written as "not above zero" so that NaN, which fails every comparison, reads as
// "off" along with 0 and negative values.
QString GeneralSettingsPage::ramText(double gigabytes)
{
    // Held inside the stepper's range before it becomes a whole number, so a
    // stored infinity or a huge value cannot overflow.
    if (!(gigabytes > 0))
        return tr("off");
    // The fraction is dropped, not rounded: 5.9 reads "5 GB". Infinity becomes 64 here, before the
    // cast to qint64.
    const double held = std::min(gigabytes, kRamMax);
    return QString::number(qint64(std::trunc(held))) + QStringLiteral(" GB");
}

void GeneralSettingsPage::refresh()
{
    m_language->setSelection(int(m_settings.language()));
    // Compared with the language the program started in, so choosing that one again takes the
    // restart offer away.
    m_restartNote->setVisible(m_settings.language() != m_settings.launchLanguage());
    m_appearance->setSelection(int(m_settings.appearance()));
    m_hotKeyToggle->toggle()->setOn(m_settings.hotKeyEnabled());
    m_hotKeyRow->setVisible(m_settings.hotKeyEnabled());
    // A recording in progress is left alone: the recorder compares the new press with the
    // combination it holds, which must not change midway.
    if (!m_recorder->isRecording())
        m_recorder->setCombo(m_settings.hotKey());
    // A shortcut that is switched off is not registered either, so the warning also needs the
    // switch to be on.
    m_hotKeyNote->setVisible(m_settings.hotKeyEnabled() && !m_settings.hotKeyRegistered());
    if (!m_settings.hotKeyEnabled())
        m_takenNote->hide();
    m_badge->setSelection(int(m_settings.badgeMode()));
    const double ram = m_settings.ramWarnGB();
    // Clamping NaN would give NaN back, so non-finite values are sorted out first: plus infinity
    // becomes 64, minus infinity and NaN become 0. The text is made from the raw value, which
    // ramText caps by itself.
    m_ram->setValue(std::isfinite(ram) ? std::clamp(ram, 0.0, kRamMax) : (ram > 0 ? kRamMax : 0.0), ramText(ram));
}

void GeneralSettingsPage::refreshLogin()
{
    m_login->toggle()->setOn(LoginItem::isEnabled());
}

// Tries the change, then reads the state back whatever the outcome, so after a failure the toggle
// shows what LoginItem reports and not what was clicked. The error stays up until a later attempt
// succeeds.
void GeneralSettingsPage::setLaunchAtLogin(bool on)
{
    QString error;
    if (LoginItem::setEnabled(on, &error)) {
        m_loginError->hide();
    } else {
        m_loginError->note()->setText(error);
        m_loginError->show();
    }
    refreshLogin();
}

void GeneralSettingsPage::showEvent(QShowEvent* event)
{
    // No signal connected here reports a change to the login item, so one made while the page was
    // hidden is picked up on show.
    refreshLogin();
    SettingsPage::showEvent(event);
}

} // namespace pomarel
