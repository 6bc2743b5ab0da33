#pragma once

#include "Model/TeamSharing.h"
#include "Services/Settings/ServerHostSetting.h"
#include "UI/settings/SettingsPage.h"

#include <QPointer>
#include <QUrl>
#include <functional>

namespace pomarel {

class AccountManager;
class AppSettings;
class InfoButton;
class PanelButton;
class SettingsMenu;
class SettingsNote;
class SettingsStatusCard;
class SettingsToggle;
class TeamSync;
class ThemeLabel;

// The Team page: whether this computer shares its daily totals with a team
// and with which, the team choice and the sharing switch, exactly what would
// be sent today, and the website where teams are managed. The shared Claude
// plan's group follows at the end. It keeps nothing of its own: it shows team
// sync, the account and the settings, and calls their actions.
class TeamSettingsPage : public SettingsPage {
    Q_OBJECT
public:
    struct Environment {
        ServerHostSetting::Provider host;
        // Today's record as it would be sent, as pretty JSON.
        std::function<QString()> preview;
        std::function<void(const QUrl&)> openUrl;
    };

    TeamSettingsPage(TeamSync& sync, AccountManager& account, AppSettings& settings, Environment environment,
        QWidget* sharedPlan, QWidget* parent = nullptr);

    TeamSharing sharing() const;
    // "https://<host>/team/", also for a server spoken to over plain http;
    // nothing without a server.
    static std::optional<QUrl> teamPage(const std::optional<ServerHost>& host);

    SettingsStatusCard* statusCard() const { return m_card; }
    PanelButton* manageButton() const { return m_manage; }
    ThemeLabel* websiteNote() const { return m_websiteNote; }
    QWidget* sharingGroup() const { return m_group; }
    SettingsMenu* teamMenu() const { return m_menu; }
    SettingsToggle* shareToggle() const { return m_toggle; }
    InfoButton* previewButton() const { return m_preview; }
    SettingsNote* errorNote() const { return m_error; }

private:
    void rebuild();

    TeamSync& m_sync;
    AccountManager& m_account;
    AppSettings& m_settings;
    Environment m_environment;
    QWidget* m_holder;
    QPointer<QWidget> m_body;
    SettingsStatusCard* m_card = nullptr;
    PanelButton* m_manage = nullptr;
    ThemeLabel* m_websiteNote = nullptr;
    QWidget* m_group = nullptr;
    SettingsMenu* m_menu = nullptr;
    SettingsToggle* m_toggle = nullptr;
    InfoButton* m_preview = nullptr;
    SettingsNote* m_error = nullptr;
};

} // namespace pomarel
