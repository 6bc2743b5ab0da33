#pragma once

#include "Model/PortsSummary.h"

#include <QWidget>
#include <functional>
#include <optional>

namespace pomarel {

class CountText;
class PanelButton;
class ThemeLabel;

// The summary at the top of the Ports tab. Calm: how many dev servers run and
// their memory, then, when some are long idle, their count and a compact
// clean-up button. Urgent (as soon as one row is orphaned): how many were left
// behind in orange, a legend of orphaned and idle counts, and a prominent
// clean-up button. The buttons ask the panel for its clean-up overlay.
class PortsHeaderView : public QWidget {
    Q_OBJECT
public:
    explicit PortsHeaderView(std::function<void()> requestCleanup, QWidget* parent = nullptr);

    const PortsSummary& summary() const { return m_summary; }
    void setSummary(const PortsSummary& summary);
    bool isUrgent() const { return m_summary.orphaned >= 1; }

    // The look's texts as shown, for tests and assistive technology.
    QString headline() const;
    QStringList details() const;
    PanelButton* cleanupButton() const { return m_cleanup; }
    // The number in the headline, which rolls to new values.
    QWidget* countView() const;

private:
    // Builds the look for the summary's shape (calm or urgent, with or
    // without idle rows); showNumbers() sets its numbers and texts.
    void rebuild();
    void showNumbers();

    std::function<void()> m_requestCleanup;
    PortsSummary m_summary;
    std::optional<bool> m_shownUrgent;
    QWidget* m_look = nullptr;
    PanelButton* m_cleanup = nullptr;
    // The headline: the count in its words, then the rest of the line.
    CountText* m_count = nullptr;
    ThemeLabel* m_rest = nullptr;
    ThemeLabel* m_idle = nullptr;
    ThemeLabel* m_orphanedLegend = nullptr;
    QList<ThemeLabel*> m_details;
};

} // namespace pomarel
