#include "UI/settings/PortsSettingsPage.h"

#include "Services/Settings/AppSettings.h"
#include "Services/Ports/EditorLauncher.h"
#include "UI/settings/SettingsFooter.h"
#include "UI/settings/SettingsGroup.h"
#include "UI/settings/SettingsMenu.h"
#include "UI/settings/SettingsRow.h"
#include "UI/settings/SettingsStepper.h"

#include <algorithm>
#include <cmath>

namespace pomarel {

namespace {

constexpr double kIdleMin = 1;
constexpr double kIdleMax = 72;

bool contains(const QList<Editor>& editors, const QString& bundleID)
{
    return std::any_of(editors.begin(), editors.end(), [&](const Editor& e) { return e.bundleID == bundleID; });
}

// Held inside the stepper's range (a stored NaN, infinity or huge number
// included) before it becomes a whole number.
double held(double hours)
{
    if (std::isnan(hours))
        return kIdleMin;
    return std::clamp(hours, kIdleMin, kIdleMax);
}

} // namespace

PortsSettingsPage::PortsSettingsPage(AppSettings& settings, QWidget* parent)
    : SettingsPage(SettingsTab::ports, std::nullopt, parent)
    , m_settings(settings)
    , m_editors(new SettingsMenu(tr("Open folders with"), {}, [this](const QVariant& option) {
        const QString id = option.toString();
        for (const Editor& editor : m_installed) {
            if (editor.bundleID == id)
                return editor.name;
        }
        return QString();
    }))
    , m_idle(new SettingsStepper(tr("Idle after"), kIdleMin, kIdleMax, 1))
{
    auto* group = new SettingsGroup(tr("Dev servers"));
    group->addRow(new SettingsRow(tr("Open folders with"), std::nullopt, SettingsRowReading::control, m_editors));
    group->addRow(new SettingsRow(tr("Idle after"), std::nullopt, SettingsRowReading::control, m_idle));
    group->setFooter(new SettingsFooter(
        tr("Dev servers with no connections and no CPU for this long are tagged “idle”."), std::nullopt, QString()));
    addContent(group);

    connect(m_editors, &SettingsMenu::chosen, this,
        [this](const QVariant& option) { m_settings.setEditorBundleID(option.toString()); });
    connect(m_idle, &SettingsStepper::stepped, this, [this](double value) { m_settings.setIdleHours(value); });
    connect(&m_settings, &AppSettings::editorBundleIDChanged, this, [this] {
        m_editors->setSelection(shownEditor(m_settings.editorBundleID(), m_installed).value_or(QString()));
    });
    connect(&m_settings, &AppSettings::idleHoursChanged, this, &PortsSettingsPage::refreshIdle);
    refreshEditors();
    refreshIdle();
}

std::optional<QString> PortsSettingsPage::shownEditor(
    const std::optional<QString>& stored, const QList<Editor>& installed)
{
    if (stored && contains(installed, *stored))
        return stored;
    if (installed.isEmpty())
        return std::nullopt;
    return installed.first().bundleID;
}

bool PortsSettingsPage::replacesStored(const std::optional<QString>& stored, const QList<Editor>& installed)
{
    return stored && !installed.isEmpty() && !contains(installed, *stored)
        && contains(EditorLauncher::known(), *stored);
}

QString PortsSettingsPage::idleText(double hours)
{
    return tr("%1 h").arg(qint64(std::trunc(held(hours))));
}

void PortsSettingsPage::refreshEditors()
{
    m_installed = EditorLauncher::installed();
    QVariantList options;
    for (const Editor& editor : m_installed)
        options.append(editor.bundleID);
    m_editors->setOptions(options);
    const std::optional<QString> stored = m_settings.editorBundleID();
    if (replacesStored(stored, m_installed))
        m_settings.setEditorBundleID(m_installed.first().bundleID);
    m_editors->setSelection(shownEditor(m_settings.editorBundleID(), m_installed).value_or(QString()));
}

void PortsSettingsPage::refreshIdle()
{
    const double hours = m_settings.idleHours();
    m_idle->setValue(held(hours), idleText(hours));
}

void PortsSettingsPage::showEvent(QShowEvent* event)
{
    refreshEditors();
    SettingsPage::showEvent(event);
}

} // namespace pomarel
