#pragma once

#include "Model/Budget.h"
#include "UI/settings/SettingsPage.h"

#include <QList>
#include <QPointer>
#include <functional>
#include <optional>

class QLineEdit;
class QMessageBox;
class QVBoxLayout;

namespace pomarel {

class AppSettings;
class BudgetRow;
class HistorySource;
class PanelButton;
class SettingsCardRow;
class SettingsGroup;
class SettingsMenu;
class SettingsRow;
class SettingsToggle;
class UsageTodayGroup;

// The Usage page of the settings window: today's usage summary while there
// is usage today, the history switches and "Open
// History…", the daily budgets (limits, auto-pause after a confirmation,
// removal) and adding a budget by project name, with today's projects
// offered. Every change is one write of the whole list to the settings.
class BudgetSettingsPage : public SettingsPage {
    Q_OBJECT
public:
    BudgetSettingsPage(AppSettings& settings, HistorySource* usage, std::function<void()> openHistory,
        QWidget* parent = nullptr);

    // Today's projects without a budget, most tokens first.
    QStringList suggestions() const;
    // The name typed, trimmed of spaces and tabs at both ends.
    QString trimmedName() const;
    // Whether `add` would add: a name that is not empty and not taken.
    bool canAdd() const;
    // Appends a budget of $10 a day for the typed name and empties the field.
    bool add();

    // The project whose auto-pause waits for the user's confirmation.
    std::optional<QString> pendingAutoPause() const { return m_confirmAutoPause; }
    // The user's answer to the confirmation.
    void answerAutoPause(bool turnOn);

    QLineEdit* nameField() const { return m_name; }
    PanelButton* addButton() const { return m_add; }
    SettingsMenu* suggestionMenu() const { return m_menu; }
    QList<BudgetRow*> rows() const { return m_rows; }
    SettingsToggle* historyToggle() const { return m_history; }
    SettingsToggle* weeklyToggle() const { return m_weekly; }
    QWidget* openHistoryRow() const;
    SettingsGroup* budgetsGroup() const { return m_budgets; }
    UsageTodayGroup* todayGroup() const { return m_today; }

private:
    void refresh();
    void rebuildRows();
    void refreshSuggestions();
    void followName();
    void write(const QList<Budget>& budgets);
    void askAutoPause(const QString& project);

    AppSettings& m_settings;
    QPointer<HistorySource> m_usage;
    std::optional<QString> m_confirmAutoPause;
    QPointer<QMessageBox> m_alert;
    UsageTodayGroup* m_today = nullptr;
    SettingsToggle* m_history;
    SettingsToggle* m_weekly;
    SettingsCardRow* m_openHistory;
    SettingsGroup* m_budgets;
    QVBoxLayout* m_rowsLayout;
    QWidget* m_noBudgets;
    QList<BudgetRow*> m_rows;
    QStringList m_rowProjects;
    SettingsRow* m_menuRow;
    SettingsMenu* m_menu = nullptr;
    QLineEdit* m_name;
    PanelButton* m_add;
};

} // namespace pomarel
