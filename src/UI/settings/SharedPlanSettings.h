#pragma once

#include "Model/QuotaOverview.h"
#include "Model/SettingsTab.h"
#include "Services/SharedPlan/QuotaClient.h"
#include "Services/SharedPlan/StatusLineInstaller.h"
#include "UI/settings/SettingsGroup.h"

#include <QDateTime>
#include <QMessageBox>
#include <QPointer>
#include <functional>

class QLineEdit;
class QTimer;

namespace pomarel {

class PanelButton;
class SettingsNote;
class SharedPlanStore;

// The "Shared Claude plan" group at the end of the Team page: this
// computer's status-line reporter (put in place, updated or taken out), the
// people who share the plan with when each last reported, adding a person
// (whose reporter token is shown once, inside install instructions) and
// revoking one after a confirmation. It keeps only what is being typed, the
// person just made and the revocation being confirmed: everything else is
// the shared plan store's, handed in through State, and every action is one
// of the store's.
class SharedPlanSettings : public SettingsGroup {
    Q_OBJECT
public:
    using ReporterState = StatusLineInstaller::State;
    using CreatedPerson = QuotaClient::CreatedPerson;

    struct State {
        bool signedIn = false;
        ReporterState statusLine = ReporterState::NotInstalled;
        std::optional<QString> statusLineProblem;
        std::optional<QString> problem; // as the note words it
        bool isWorking = false;
        QList<QuotaPerson> people;
        std::optional<QDateTime> selfLastReport;
        QString baseURL;
        bool operator==(const State&) const = default;
    };

    // The store's actions and texts.
    struct Store {
        std::function<void()> refresh;
        std::function<void()> applyStatusLine;
        std::function<void()> removeStatusLine;
        std::function<void(const QString& name, std::function<void(std::optional<CreatedPerson>)> done)> addPerson;
        std::function<void(const QuotaPerson& person, bool purge)> revoke;
        std::function<std::optional<QString>(const QString&)> validName;
        std::function<QString(const std::optional<QDateTime>&, const QDateTime&)> lastReportText;
        std::function<QString(ReporterState, const std::optional<QDateTime>&, const QDateTime&)> thisComputerStatus;
        std::function<QString(const QString& token, const QString& baseURL)> instructions;
        std::function<QDateTime()> now;
    };

    // Which rows and buttons show.
    struct Plan {
        bool signInRow = false;
        bool thisComputer = false;
        bool apply = false;
        bool update = false;
        bool remove = false;
        bool unreadableNote = false;
        bool peopleAndAdd = false;
        bool operator==(const Plan&) const = default;
    };
    static Plan plan(bool signedIn, ReporterState statusLine);
    static bool canRemove(ReporterState statusLine);

    struct Revocation {
        QuotaPerson person;
        bool purge = false;
    };
    static QString confirmationTitle(const Revocation& revocation);
    static std::optional<QString> confirmationMessage(const Revocation& revocation);

    // "Sign In…" switches the settings window around the group to the
    // Account page (SettingsNavigation); outside one it does nothing.
    explicit SharedPlanSettings(Store store, QWidget* parent = nullptr);
    // The group over the application's store: its actions and texts, and its
    // state followed as it changes.
    static SharedPlanSettings* over(SharedPlanStore& store, QWidget* parent = nullptr);
    static State stateOf(const SharedPlanStore& store);

    void setState(const State& state);
    const State& state() const { return m_state; }

    // Starts adding the typed name (nothing when it is refused or busy).
    void add();
    // Asks for the confirmation, then revokes.
    void confirmRevoke(const Revocation& revocation);

    QWidget* rowsBox() const { return m_rows; }
    PanelButton* button(const QString& text) const;
    QLineEdit* nameField() const { return m_field; }
    PanelButton* addButton() const { return m_add; }
    SettingsNote* problemNote() const { return m_problem; }
    QWidget* installSheet() const { return m_sheet; }
    QMessageBox* confirmation() const { return m_confirm; }

    // Shown each time the group comes on screen: the store is brought up to date.
    static constexpr int minuteMs = 60000;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();
    void showSheet(const CreatedPerson& person);
    QWidget* thisComputerRow(const Plan& plan, const QDateTime& now);
    QWidget* personRow(const QuotaPerson& person, const QDateTime& now);
    void refreshAdd();

    Store m_store;
    State m_state;
    QWidget* m_rows;
    QPointer<QWidget> m_body;
    QLineEdit* m_field;
    PanelButton* m_add;
    QWidget* m_addRow;
    SettingsNote* m_problem;
    QTimer* m_minute;
    QPointer<QWidget> m_sheet;
    QPointer<QMessageBox> m_confirm;
};

} // namespace pomarel
