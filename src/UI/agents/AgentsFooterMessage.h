#pragma once

#include "Model/AgentListPlan.h"
#include "Model/WaitSnapshot.h"

#include <QDateTime>
#include <QWidget>
#include <functional>
#include <optional>

namespace pomarel {

class AppSettings;
class PortMonitor;
class RollingNumber;
class SymbolButton;
class ThemeLabel;
class WaitSummaryView;

// The footer's line while the Agents tab shows, the first that applies: a
// filter hides agents ("Filtered: working · 3 hidden", with a button that
// clears it); else today's wait summary once a second has been waited; else
// when the data was last refreshed; else nothing. Main thread only.
class AgentsFooterMessage : public QWidget {
    Q_OBJECT
public:
    enum class Variant { filter, waits, updated, empty };

    AgentsFooterMessage(PortMonitor& monitor, AppSettings* settings, std::function<void()> clearFilter,
        QWidget* parent = nullptr);

    void setState(std::optional<AgentFilter> filter, int hiddenCount, const WaitSnapshot& waits,
        const std::optional<QDateTime>& updated);
    static Variant variantFor(std::optional<AgentFilter> filter, double waitedToday, bool updated);

    Variant variant() const { return m_variant; }
    // What the line reads, as one text.
    QString text() const;
    // The filter line's state word and its colour.
    ThemeLabel* filterWord() const { return m_word; }
    RollingNumber* hiddenNumber() const { return m_number; }
    SymbolButton* clearButton() const { return m_clear; }
    WaitSummaryView* waitSummary() const { return m_waits; }

private:
    std::function<void()> m_clearFilter;
    Variant m_variant = Variant::empty;
    QWidget* m_filterLine;
    ThemeLabel* m_before;
    ThemeLabel* m_word;
    ThemeLabel* m_middle;
    RollingNumber* m_number;
    ThemeLabel* m_after;
    SymbolButton* m_clear;
    WaitSummaryView* m_waits;
    ThemeLabel* m_updated;
};

} // namespace pomarel
