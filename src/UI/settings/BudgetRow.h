#pragma once

#include "Model/Budget.h"
#include "Model/TokenUsage.h"
#include "UI/settings/SettingsCardRow.h"

#include <optional>

class QHBoxLayout;
class QLineEdit;

namespace pomarel {

class MeterBar;
class QuietButton;
class SignalSwitch;
class ThemeLabel;

// One budget on the Usage page: the project with today's spend and share of
// the budget, the dollar and token limits (committed with Return or when the
// field loses focus; empty removes the limit), the auto-pause switch and the
// remove button. It only reports what the user asks; the page writes.
class BudgetRow : public SettingsCardRow {
    Q_OBJECT
public:
    explicit BudgetRow(const Budget& budget, QWidget* parent = nullptr);

    const Budget& budget() const { return m_budget; }
    // The stored budget and the project's usage today (none: no snapshot, or
    // no usage), shown without disturbing a field being edited.
    void show(const Budget& budget, const std::optional<TokenUsage>& spent);

    QLineEdit* dollars() const { return m_dollars; }
    QLineEdit* tokens() const { return m_tokens; }
    SignalSwitch* autoPause() const { return m_switch; }
    QuietButton* removeButton() const { return m_remove; }
    ThemeLabel* spendLabel() const { return m_spend; }
    ThemeLabel* percentLabel() const { return m_percent; }

    // "$3.20 · 1.2M"; the cost's format is chosen on the unrounded cost.
    static QString spendText(const TokenUsage& spent);
    // 0.125 → "13%"; not capped.
    static QString percentText(double fraction);

Q_SIGNALS:
    void changed(const pomarel::Budget& budget);
    void autoPauseRequested(const QString& project);
    void removeRequested(const QString& project);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void commitDollars();
    void commitTokens();
    void refreshPlaceholders();

    Budget m_budget;
    ThemeLabel* m_name;
    ThemeLabel* m_spend;
    QHBoxLayout* m_titleLayout = nullptr;
    MeterBar* m_meter;
    bool m_meterOrange = false;
    ThemeLabel* m_percent;
    QuietButton* m_remove;
    QLineEdit* m_dollars;
    QLineEdit* m_tokens;
    QWidget* m_dollarsWell;
    QWidget* m_tokensWell;
    SignalSwitch* m_switch;
};

} // namespace pomarel
