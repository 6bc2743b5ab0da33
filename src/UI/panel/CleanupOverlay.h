#pragma once

#include "Model/PortRow.h"
#include "UI/kit/OverlayCard.h"

#include "Model/ProcessKey.h"

#include <QSet>
#include <functional>

class QVBoxLayout;

namespace pomarel {

class CleanupRow;
class ClearScrollArea;
class OverlayButtons;
class PanelView;
class PortMonitor;
class SignalCheckbox;

// The overlay that stops leftover processes: the clean-up candidates, each a
// checkbox (orphaned ones ticked at first, idle-only ones not), and
// "Stop N" for the ticked ones. Confirming closes the overlay and then hands
// the ticked rows, in list order, to `confirm`. The ticks are kept by process
// (pid and start time) while the candidates are refreshed under it: a pid the
// system hands to a new process meanwhile is another, unticked candidate.
class CleanupOverlay : public OverlayCard {
    Q_OBJECT
public:
    static constexpr qreal cardWidth = 340;
    static constexpr int listMaxHeight = 260;

    CleanupOverlay(const QList<PortRow>& candidates, std::function<void(const QList<PortRow>&)> confirm,
        std::function<void()> dismiss, QWidget* parent = nullptr);

    // The panel's clean-up overlay: the monitor's clean-up candidates, kept
    // up to date with its rows; the chosen rows go to the monitor's clean-up
    // and every way out lowers the panel's clean-up request.
    static CleanupOverlay* forPanel(PanelView& panel, PortMonitor& monitor);

    const QList<PortRow>& candidates() const { return m_candidates; }
    void setCandidates(const QList<PortRow>& candidates);
    // The pids of the ticked candidates.
    QSet<qint32> selected() const;
    // Ticks or unticks the listed candidate with `pid`.
    void setSelected(qint32 pid, bool selected);
    SignalCheckbox* checkbox(qint32 pid) const;
    OverlayButtons* buttons() const { return m_buttons; }

private:
    void rebuild();
    void updateButtons();
    void confirmChosen();
    void setSelected(const ProcessKey& key, bool selected);
    static ProcessKey keyOf(const PortRow& row);

    QList<PortRow> m_candidates;
    std::function<void(const QList<PortRow>&)> m_confirm;
    QSet<ProcessKey> m_selected;
    ClearScrollArea* m_scroll;
    QWidget* m_list;
    QVBoxLayout* m_listLayout;
    OverlayButtons* m_buttons;
    // The list's entries by process: the padded row, its checkbox and label, and
    // the candidate they show.
    struct Entry {
        QWidget* padded = nullptr;
        SignalCheckbox* box = nullptr;
        CleanupRow* label = nullptr;
        PortRow row;
    };
    QHash<ProcessKey, Entry> m_entries;
};

} // namespace pomarel
