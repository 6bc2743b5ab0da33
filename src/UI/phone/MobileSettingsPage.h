#pragma once

#include "UI/phone/PairingSheet.h"
#include "UI/settings/SettingsPage.h"

#include <QMessageBox>
#include <QPointer>
#include <optional>

class QVBoxLayout;

namespace pomarel {

class AccountManager;
class AppSettings;
class MobileBridge;
class PanelButton;
class QuietButton;
class SettingsGroup;
class SettingsNote;
class SettingsRow;
class SettingsStatusCard;
class SettingsFooter;
class SettingsToggle;
class ThemeLabel;

// The Phone page of the settings window: how the phone link stands, pairing
// and unpairing, the switches that decide what the phone may see and do, the
// state of typed answers on this desktop and the recent replies and prompts
// from the phone. It owns no phone logic: it reads the bridge, the settings
// and the account, starts the bridge's operations without waiting for them,
// and shows their outcome only as the bridge reports it. The pairing sheet
// is up exactly while the bridge shows a code or asks about a phone.
class MobileSettingsPage : public SettingsPage {
    Q_OBJECT
public:
    MobileSettingsPage(MobileBridge& bridge, AppSettings& settings, AccountManager& account, QWidget* parent = nullptr);
    ~MobileSettingsPage() override;

    SettingsStatusCard* statusCard() const { return m_card; }
    SettingsFooter* statusFooter() const { return m_footer; }
    PanelButton* pairButton() const { return m_pair; }
    PanelButton* unpairButton() const { return m_unpair; }
    SettingsGroup* fromPhoneGroup() const { return m_fromPhone; }
    SettingsGroup* notificationsGroup() const { return m_notifications; }
    SettingsGroup* repliesGroup() const { return m_replies; }
    QList<QWidget*> replyRows() const { return m_replyRows; }
    QuietButton* showAllButton() const { return m_showAll; }
    SettingsNote* errorNote() const { return m_error; }
    SettingsRow* keyAnswersRow() const { return m_keyAnswers; }
    ThemeLabel* keyAnswersState() const { return m_keysState; }
    PairingSheet* sheet() const { return m_sheet; }
    QMessageBox* unpairQuestion() const { return m_unpairQuestion; }

    SettingsToggle* repliesToggle() const { return m_repliesToggle; }
    SettingsToggle* chatToggle() const { return m_chatToggle; }
    SettingsToggle* promptsToggle() const { return m_promptsToggle; }
    SettingsToggle* titlesToggle() const { return m_titlesToggle; }
    SettingsToggle* usageToggle() const { return m_usageToggle; }
    SettingsToggle* stopsToggle() const { return m_stopsToggle; }
    SettingsToggle* detailsToggle() const { return m_detailsToggle; }

    // How many reply rows show before "Show all".
    static constexpr int collapsedReplies = 3;

Q_SIGNALS:
    // One of the switches the bridge acts on changed (not the notification
    // details, which the bridge reads for each notification).
    void phoneSwitchesChanged();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void rebuildStatus();
    void rebuildReplies();
    void syncSheet();
    void askUnpair();

    MobileBridge& m_bridge;
    AppSettings& m_settings;
    AccountManager& m_account;

    QVBoxLayout* m_statusArea;
    QPointer<QWidget> m_statusBlock;
    SettingsStatusCard* m_card = nullptr;
    SettingsFooter* m_footer = nullptr;
    PanelButton* m_pair = nullptr;
    PanelButton* m_unpair = nullptr;

    SettingsGroup* m_fromPhone;
    SettingsGroup* m_notifications;
    SettingsToggle* m_repliesToggle;
    SettingsRow* m_keyAnswers;
    ThemeLabel* m_keysState;
    SettingsToggle* m_chatToggle;
    SettingsToggle* m_promptsToggle;
    SettingsToggle* m_titlesToggle;
    SettingsToggle* m_usageToggle;
    SettingsToggle* m_stopsToggle;
    SettingsToggle* m_detailsToggle;

    QVBoxLayout* m_repliesArea;
    SettingsGroup* m_replies = nullptr;
    QList<QWidget*> m_replyRows;
    QuietButton* m_showAll = nullptr;
    bool m_showsAllReplies = false;

    SettingsNote* m_error;
    QPointer<PairingSheet> m_sheet;
    QPointer<QMessageBox> m_unpairQuestion;
};

} // namespace pomarel
