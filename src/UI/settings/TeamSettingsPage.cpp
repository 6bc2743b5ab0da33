/*
 * Builds the team page as a view that is thrown away and remade. rebuild takes one TeamSharing
 * snapshot of the account, the sync and the settings, and uses it to word the headline and status
 * card and to choose which parts appear. Signals from those objects lead back to rebuild, while
 * the user's choices go out through m_sync. Only the body inside m_holder is replaced, so a shared
 * plan widget added after it is left untouched.
 */
#include "UI/settings/TeamSettingsPage.h"

#include "Services/Account/AccountManager.h"
#include "Services/Settings/AppSettings.h"
#include "Services/Team/TeamSync.h"
#include "UI/kit/ThemeLabel.h"
#include "UI/kit/PanelButton.h"
#include "UI/settings/InfoButton.h"
#include "UI/settings/SettingsFooter.h"
#include "UI/settings/SettingsGroup.h"
#include "UI/settings/SettingsMenu.h"
#include "UI/settings/SettingsNote.h"
#include "UI/settings/SettingsRow.h"
#include "UI/settings/SettingsStatusCard.h"
#include "UI/settings/SettingsToggle.h"
#include "UI/settings/SignalSwitch.h"

#include <QVBoxLayout>

namespace pomarel {

TeamSettingsPage::TeamSettingsPage(TeamSync& sync, AccountManager& account, AppSettings& settings,
    Environment environment, QWidget* sharedPlan, QWidget* parent)
    : SettingsPage(SettingsTab::team, std::nullopt, parent)
    , m_sync(sync)
    , m_account(account)
    , m_settings(settings)
    , m_environment(std::move(environment))
    , m_holder(new QWidget)
{
    auto* holder = new QVBoxLayout(m_holder);
    holder->setContentsMargins(0, 0, 0, 0);
    holder->setSpacing(0);
    // m_holder takes its place before sharedPlan and stays there, which keeps the order on the
    // page however often rebuild swaps the body within it.
    addContent(m_holder);
    connect(&m_sync, &TeamSync::lastUploadChanged, this, &TeamSettingsPage::rebuild);
    connect(&m_sync, &TeamSync::lastErrorChanged, this, &TeamSettingsPage::rebuild);
    connect(&m_account, &AccountManager::teamsChanged, this, &TeamSettingsPage::rebuild);
    connect(&m_account, &AccountManager::signedInChanged, this, &TeamSettingsPage::rebuild);
    connect(&m_account, &AccountManager::hasTokenChanged, this, &TeamSettingsPage::rebuild);
    connect(&m_settings, &AppSettings::teamShareStatsChanged, this, &TeamSettingsPage::rebuild);
    // The connections above only report later changes, so the first body is built directly.
    rebuild();
    if (sharedPlan)
        addContent(sharedPlan);
}

TeamSharing TeamSettingsPage::sharing() const
{
    TeamSharing sharing;
    // The host callback may be unset, which counts the same as one that returns no host.
    sharing.hasHost = m_environment.host && m_environment.host().has_value();
    sharing.signedIn = m_account.isSignedIn();
    sharing.hasTeams = !m_account.teams().isEmpty();
    sharing.selected = m_sync.selectedTeam();
    sharing.sharing = m_settings.teamShareStats();
    sharing.lastUpload = m_sync.lastUpload();
    return sharing;
}

// Gives the team page's address on the host, with the scheme fixed to https. No host, or an
// address QUrl can't parse, gives nullopt, and the button's handler then opens nothing.
std::optional<QUrl> TeamSettingsPage::teamPage(const std::optional<ServerHost>& host)
{
    if (!host)
        return std::nullopt;
    const QUrl url(QStringLiteral("https://") + host->authority() + QStringLiteral("/team/"));
    if (!url.isValid())
        return std::nullopt;
    return url;
}

void TeamSettingsPage::rebuild()
{
    // A press may have led here: the old views go once it has returned.
    if (m_body) {
        // deleteLater waits for the event loop, so without hiding it the old body would stay in
        // the layout beside the new one until then.
        m_body->hide();
        m_body->deleteLater();
    }
    // Several of these parts are made only under a condition, so all the pointers are cleared
    // first; one kept from the old body would dangle once that is deleted.
    m_manage = nullptr;
    m_websiteNote = nullptr;
    m_group = nullptr;
    m_menu = nullptr;
    m_toggle = nullptr;
    m_preview = nullptr;
    m_error = nullptr;

    // One snapshot serves the whole build, so the headline, the card and the choice of parts can't
    // disagree.
    const TeamSharing state = sharing();
    setHeadline(SettingsHeadline::team(state));

    auto* body = new QWidget;
    m_body = body;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);

    auto* top = new QVBoxLayout;
    top->setSpacing(6);
    QList<QWidget*> actions;
    if (state.showsManageButton()) {
        m_manage = new PanelButton(tr("Manage Teams…"), {PanelButtonStyle::Kind::secondary, {}, {}});
        connect(m_manage, &QAbstractButton::clicked, this, [this] {
            // The website's address is read afresh: the server setting may have changed.
            const std::optional<QUrl> page = teamPage(ServerHostSetting::provider()());
            // Without a valid page or an openUrl callback the press does nothing.
            if (page && m_environment.openUrl)
                m_environment.openUrl(*page);
        });
        actions.append(m_manage);
    }
    m_card = new SettingsStatusCard(SettingsStatus::team(state), std::nullopt, false, actions);
    top->addWidget(m_card);
    if (state.showsWebsiteNote()) {
        auto* note = new SettingsFooter(tr("Invitations and seats are managed on the website."), std::nullopt, QString());
        note->setContentsMargins(12, 0, 12, 0);
        m_websiteNote = note->text();
        top->addWidget(note);
    }
    column->addLayout(top);

    if (state.showsGroup()) {
        auto* group = new SettingsGroup(tr("Team sharing"));
        m_group = group;
        // The naming callback below captures this copy, so the menu can still name its ids if the
        // account's list changes before the menu is replaced. An id that is not in the copy gets
        // an empty name.
        const QList<Team> teams = m_account.teams();
        QVariantList ids;
        for (const Team& team : teams)
            ids.append(team.id);
        // Team names come from the server and are shown as written.
        m_menu = new SettingsMenu(tr("Share with"), ids, [teams](const QVariant& id) {
            for (const Team& team : teams) {
                if (team.id == id.toString())
                    return team.name;
            }
            return QString();
        });
        m_menu->setSelection(state.selected ? QVariant(state.selected->id) : QVariant());
        connect(m_menu, &SettingsMenu::chosen, this, [this](const QVariant& id) {
            // The choice is looked up in the account's current list, not in the copy the menu was
            // made with: a team that has gone in the meantime matches nothing, and the selection
            // stays as it was.
            for (const Team& team : m_account.teams()) {
                if (team.id == id.toString()) {
                    m_sync.select(team);
                    // The constructor connects to no signal for the selection itself, so the page
                    // is rebuilt here. This runs inside the menu's own signal, which is why
                    // rebuild must not delete the old body at once.
                    rebuild();
                    return;
                }
            }
        });
        group->addRow(new SettingsRow(tr("Share with"), std::nullopt, SettingsRowReading::control, m_menu));
        m_toggle = new SettingsToggle(tr("Share daily totals with the team"));
        // Set before toggled is connected: setOn emits it when the value changes, and with the
        // connection in place each rebuild would send the stored setting back through setSharing.
        m_toggle->toggle()->setOn(state.sharing);
        connect(m_toggle->toggle(), &QAbstractButton::toggled, this, [this](bool on) { m_sync.setSharing(on); });
        group->addRow(m_toggle);
        auto* footer = new QWidget;
        auto* footerColumn = new QVBoxLayout(footer);
        footerColumn->setContentsMargins(0, 0, 0, 0);
        footerColumn->setSpacing(4);
        footerColumn->addWidget(new SettingsFooter(
            tr("Only daily totals leave this computer — never project names, folders, prompts or code."), std::nullopt,
            QString()));
        m_preview = new InfoButton(tr("Sent for today"), tr("What's sent…"), true, [this] {
            return m_environment.preview ? m_environment.preview() : QString();
        });
        footerColumn->addWidget(m_preview, 0, Qt::AlignLeft);
        group->setFooter(footer);
        column->addWidget(group);
    }
    // Stands outside the group's condition, so a sync error is shown even when the sharing
    // controls are not.
    if (const std::optional<QString>& error = m_sync.lastError()) {
        m_error = new SettingsNote(*error, true);
        column->addWidget(m_error);
    }
    // Above the shared plan's group, which stays put.
    m_holder->layout()->addWidget(body);
}

} // namespace pomarel
