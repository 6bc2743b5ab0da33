#pragma once

#include "Model/SettingsStatus.h"
#include "Services/Account/AccountManager.h"
#include "UI/settings/SettingsPage.h"

#include <QPointer>

namespace pomarel {

class PanelButton;
class SettingsStatusCard;
class SettingsNote;
class ThemeLabel;

// The Account page: whether this computer is signed in and as whom, the
// device-code sign-in from start to end (the code to enter in the browser,
// copying it, opening the browser again, cancelling), signing out, and the
// last sign-in error. Everything shown is the account manager's state; the
// page only remembers that the code was just copied.
class AccountSettingsPage : public SettingsPage {
    Q_OBJECT
public:
    explicit AccountSettingsPage(AccountManager& account, QWidget* parent = nullptr);

    // What the page shows for a state of the manager.
    struct Plan {
        enum class Action { none, signIn, signOut };
        enum class Progress { none, spinner, code };
        SettingsStatus status;
        bool monospacedTitle = false;
        Action action = Action::none;
        bool showsFooter = false; // "Opens your browser…" under the card
        Progress progress = Progress::none;
        QString codeFooter; // "Enter this code at <host>…" with the code
        bool operator==(const Plan&) const = default;
    };
    static Plan plan(bool signedIn, const std::optional<AccountUser>& user, const AccountManager::SignInState& state);
    // Where the code is entered: the verification address's host, or the
    // whole address when it has none.
    static QString verificationHost(const QUrl& uri);

    static constexpr int copiedMs = 2000;

    SettingsStatusCard* statusCard() const { return m_card; }
    PanelButton* actionButton() const { return m_action; }
    ThemeLabel* footer() const { return m_footer; }
    QWidget* spinner() const { return m_spinner; }
    QWidget* codeGroup() const { return m_codeGroup; }
    QWidget* codeText() const { return m_code; }
    PanelButton* copyButton() const { return m_copy; }
    PanelButton* openButton() const { return m_open; }
    PanelButton* cancelButton() const { return m_cancel; }
    ThemeLabel* codeFooter() const { return m_codeFooter; }
    SettingsNote* errorNote() const { return m_error; }

    void copyCode();

private:
    void rebuild();

    AccountManager& m_account;
    bool m_copied = false;
    QPointer<QWidget> m_body;
    SettingsStatusCard* m_card = nullptr;
    PanelButton* m_action = nullptr;
    ThemeLabel* m_footer = nullptr;
    QWidget* m_spinner = nullptr;
    QWidget* m_codeGroup = nullptr;
    QWidget* m_code = nullptr;
    PanelButton* m_copy = nullptr;
    PanelButton* m_open = nullptr;
    PanelButton* m_cancel = nullptr;
    ThemeLabel* m_codeFooter = nullptr;
    SettingsNote* m_error = nullptr;
};

} // namespace pomarel
