#pragma once

#include "Model/PortsSummary.h"

#include <QWidget>
#include <functional>
#include <optional>

namespace pomarel {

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

private:
    void rebuild();

    std::function<void()> m_requestCleanup;
    PortsSummary m_summary;
    bool m_built = false;
    std::optional<bool> m_shownUrgent;
    QWidget* m_look = nullptr;
    PanelButton* m_cleanup = nullptr;
    QList<ThemeLabel*> m_headline;
    QList<ThemeLabel*> m_details;
};

} // namespace pomarel
