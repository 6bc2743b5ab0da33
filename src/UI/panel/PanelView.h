#pragma once

#include "UI/kit/Confirmation.h"
#include "UI/tabkit/PanelTab.h"
#include "UI/tabkit/TabHost.h"

#include <QDateTime>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

class QPainter;
class QStackedWidget;
class QVBoxLayout;

namespace pomarel {

class ConfirmOverlay;
class HeaderView;
class PanelMonitor;
class PanelOverlayLayer;
class PanelWindowEvents;

// The root of the panel, the same in the attached popup and in the floating
// window: the header with its tabs, the selected tab's content (480 pt high),
// the footer, and over them at most one overlay. 420 pt wide, on
// Palette::panel with 12 pt continuous corners. It owns the state that spans
// the tabs (the selected tab, both search texts, the pending confirmation, the
// overlay requests and how often the panel was hidden) and tells the monitor
// while it is on screen. Ctrl+1 and Ctrl+2 switch to the Ports and Agents
// tabs.
class PanelView : public QWidget, public TabHost {
    Q_OBJECT
public:
    static constexpr int panelWidth = 420;
    static constexpr int contentHeight = 480;
    static constexpr qreal cornerRadius = 12;

    // The overlay shown, derived from the requests by priority.
    enum class Overlay { none, confirm, cleanup, recent };
    // Makes the view for an overlay; it calls the panel's dismiss…() to close.
    using OverlayFactory = std::function<QWidget*(PanelView& panel, Overlay overlay)>;

    PanelView(PanelMonitor* monitor, bool isDetached = false, QWidget* parent = nullptr);
    ~PanelView() override;

    bool isDetached() const { return m_isDetached; }
    HeaderView* header() const { return m_header; }

    // The tab content and the footer, filled in by their owners.
    void setTabContent(PanelTab tab, QWidget* content);
    QWidget* tabContent(PanelTab tab) const;
    void setFooter(QWidget* footer);
    void setOverlayFactory(OverlayFactory factory);

    PanelTab tab() const { return m_tab; }
    void setTab(PanelTab tab);
    QString portQuery() const { return m_portQuery; }
    void setPortQuery(const QString& query);
    QString agentQuery() const { return m_agentQuery; }
    void setAgentQuery(const QString& query);
    QString query(PanelTab tab) const override { return tab == PanelTab::ports ? m_portQuery : m_agentQuery; }
    void setQuery(PanelTab tab, const QString& query) override;
    // Grows by one each time the panel's window stops being visible.
    qint64 closeCount() const { return m_closeCount; }

    // Overlays: each request is its own field; the highest shown wins, and a
    // lower one takes over when it is dismissed.
    Overlay overlay() const;
    const std::optional<Confirmation>& confirmation() const override { return m_confirmation; }
    void confirm(Confirmation confirmation) override;
    // Asks to stop an agent: a confirmation titled "Stop <label>?" whose
    // action runs `stop` (no force).
    void requestAgentStop(const QString& label, const QString& message, std::function<void()> stop);
    void requestCleanup();
    void requestRecent();
    void dismissConfirmation() override;
    // The card for the pending confirmation, closing that confirmation only
    // (never one that has replaced it); none when nothing is pending.
    ConfirmOverlay* confirmOverlay();
    void dismissCleanup();
    void dismissRecent();
    // The tabs' list keys work only while no overlay is shown.
    bool handlesKeys() const override { return overlay() == Overlay::none; }
    QWidget* overlayView() const;
    // Whether an overlay is fading in or out.
    bool isOverlayFading() const;

    // The Ports tab's footer text: "Updated" and the time of the last full
    // refresh (hours, minutes and seconds in the user's locale); empty before
    // the first one.
    QString portsFooterText() const;
    // Fills the panel's rounded shape `shape` (corners of `radius`) with
    // `fill` where `dirty` asks for it.
    static void fillShape(QPainter& painter, const QRect& shape, qreal radius, const QColor& fill, const QRegion& dirty);

    // Clears both searches and raises closeCount; run each time the panel's
    // window stops being visible.
    void resetForNextOpen();

Q_SIGNALS:
    void tabChanged(pomarel::PanelTab tab);
    void portQueryChanged(const QString& query);
    void agentQueryChanged(const QString& query);
    // The panel was hidden: the tabs reset their per-opening state (their
    // selection, search focus and the Agents filter).
    void resetRequested(qint64 closeCount);
    void overlayChanged(pomarel::PanelView::Overlay overlay);
    void handlesKeysChanged(bool handlesKeys);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void childEvent(QChildEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Tab and Backtab go through the panel's controls as they are seen, top
    // to bottom.
    bool focusNextPrevChild(bool next) override;

private:
    // Cuts the parts that reach into the panel's rounded corners (the list,
    // the footer, an overlay's scrim) to its shape, so that where the window
    // around it is clear the corners stay round.
    void clipPartsToShape();
    void updateCounts();
    void overlayRequestsChanged(Overlay before, bool replaced = false);
    void setOpen(bool open);

    QPointer<PanelMonitor> m_monitor;
    bool m_isDetached;
    HeaderView* m_header;
    QStackedWidget* m_content;
    QVBoxLayout* m_footerSlot;
    PanelOverlayLayer* m_overlayLayer;
    PanelWindowEvents* m_windowEvents = nullptr;
    OverlayFactory m_overlayFactory;
    // What had the keyboard when a card came up.
    QPointer<QWidget> m_focusBeforeOverlay;

    PanelTab m_tab = PanelTab::ports;
    QString m_portQuery;
    QString m_agentQuery;
    std::optional<Confirmation> m_confirmation;
    bool m_showCleanup = false;
    bool m_showRecent = false;
    qint64 m_closeCount = 0;
    bool m_open = false;
};

} // namespace pomarel
