#pragma once

#include "Model/RecentAction.h"
#include "UI/kit/OverlayCard.h"

#include <QList>
#include <functional>

namespace pomarel {

class PanelButton;
class PanelView;
class PortMonitor;

// The stops and kills made from the panel, newest first, each with when it
// was made, what was stopped, its pid and project, and how it ended (a pill:
// Stopped, Still running in orange, Failed in red with the reason under it).
// It only shows them; "Done", Return, Escape or a click beside the card close
// it. Main thread only.
class RecentActionsOverlay : public OverlayCard {
    Q_OBJECT
public:
    static constexpr qreal cardWidth = 340;
    static constexpr int listMaxHeight = 260;

    RecentActionsOverlay(const QList<RecentAction>& actions, std::function<void()> dismiss, QWidget* parent = nullptr);

    // The panel's overlay: the monitor's recent actions, rebuilt as they change;
    // every way out lowers the panel's request.
    static RecentActionsOverlay* forPanel(PanelView& panel, PortMonitor& monitor);

    // The pill's text and tint for an outcome.
    struct OutcomePill {
        QString text;
        std::optional<DynamicColor> tint;
    };
    static OutcomePill outcomePill(const RecentAction::Outcome& outcome);

    const QList<RecentAction>& actions() const { return m_actions; }
    void setActions(const QList<RecentAction>& actions);
    PanelButton* doneButton() const { return m_done; }
    // The list's scroll area; none while there are no actions.
    QWidget* listArea() const { return m_scroll; }
    // The row views, in order.
    QList<QWidget*> rows() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void rebuild();

    QList<RecentAction> m_actions;
    QWidget* m_body;
    QWidget* m_scroll = nullptr;
    PanelButton* m_done;
};

} // namespace pomarel
