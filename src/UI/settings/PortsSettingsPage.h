#pragma once

#include "Model/Editor.h"
#include "UI/settings/SettingsPage.h"

#include <QList>
#include <optional>

namespace pomarel {

class AppSettings;
class SettingsMenu;
class SettingsStepper;

// The Ports page of the settings window: the editor that opens a dev
// server's folder and how long a quiet dev server runs before it is tagged
// idle. A stored editor that is not installed is shown as the first
// installed one; the choice is written only when the user picks one, or when
// the stored editor is a known one that has been removed.
class PortsSettingsPage : public SettingsPage {
    Q_OBJECT
public:
    explicit PortsSettingsPage(AppSettings& settings, QWidget* parent = nullptr);

    SettingsMenu* editorMenu() const { return m_editors; }
    SettingsStepper* idleStepper() const { return m_idle; }

    // The editor the menu shows for `stored` among `installed`.
    static std::optional<QString> shownEditor(const std::optional<QString>& stored, const QList<Editor>& installed);
    // Whether showing the page replaces `stored`: a known editor that is no
    // longer installed while another one is.
    static bool replacesStored(const std::optional<QString>& stored, const QList<Editor>& installed);
    // The stepper's text for stored idle hours.
    static QString idleText(double hours);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refreshEditors();
    void refreshIdle();

    AppSettings& m_settings;
    QList<Editor> m_installed;
    SettingsMenu* m_editors;
    SettingsStepper* m_idle;
};

} // namespace pomarel
