#include "UI/panel/PanelView.h"

#include "Platform/WindowStates.h"
#include "UI/kit/AccessibleRole.h"
#include "UI/kit/ConfirmOverlay.h"
#include "UI/kit/Hairline.h"
#include "UI/panel/HeaderView.h"
#include "UI/kit/MotionValue.h"
#include "UI/kit/OverlayCard.h"
#include "UI/panel/PanelMonitor.h"
#include "UI/panel/PanelTabBar.h"
#include "UI/kit/SegmentButton.h"
#include "UI/panel/PanelStatusButton.h"
#include "UI/panel/PanelWindowAnchor.h"
#include "UI/panel/PanelWindowEvents.h"
#include "UI/kit/Shapes.h"
#include "UI/kit/TabStops.h"
#include "UI/kit/Theme.h"
#include "UI/tabkit/UpdatedTime.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLocale>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QShortcut>
#include <QPainter>
#include <QChildEvent>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QWindow>
#include <cmath>
#include <utility>

namespace pomarel {

// The layer over the whole panel that holds the one overlay shown, centred.
// An overlay enters and leaves with a fade (Motion::fade), or at once under
// Reduce Motion. It lets clicks through while it holds nothing.
//
// While an overlay shows, the keyboard is the overlay's: the layer holds the
// focus while the overlay fades in (the overlay takes it once shown), passes
// it the keys, and Tab goes nowhere behind it.
//
// The fade is painted by the layer itself: while an overlay comes in, it is
// kept hidden and the layer draws it at the fade's opacity (its card growing
// from 98 %), then shows it; a leaving overlay is deleted at once and the
// layer fades out a picture of it. Graphics effects are not used here: an
// effect on a widget over a list that repaints under it lets the list show
// through and leaves traces behind once the widget is gone.
class PanelOverlayLayer : public QWidget {
public:
    explicit PanelOverlayLayer(QWidget* parent)
        : QWidget(parent)
        , m_opacity(0, this)
    {
        setAttribute(Qt::WA_TranslucentBackground);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        connect(&m_opacity, &MotionValue::changed, this, qOverload<>(&QWidget::update));
        connect(&m_opacity, &MotionValue::arrived, this, &PanelOverlayLayer::finishFade);
    }

    QWidget* current() const { return m_current; }
    // Whether a fade is being painted.
    bool isFading() const { return !m_leaving.isNull() || (m_current && !m_current->isVisible()); }

    void present(QWidget* overlay)
    {
        if (m_current) {
            // The leaving overlay goes now; what it looked like fades out.
            m_leaving = picture(m_current, m_current->isVisible() ? 1.0 : m_opacity.value());
            m_current->hide();
            m_current->deleteLater();
        }
        m_current = overlay;
        if (overlay) {
            overlay->setParent(this);
            overlay->setGeometry(rect());
            if (auto* card = qobject_cast<OverlayCard*>(overlay))
                card->beginAppearing();
            if (window()->isActiveWindow() || isAncestorOf(QApplication::focusWidget()) || !QApplication::focusWidget())
                setFocus(Qt::OtherFocusReason);
        }
        setAttribute(Qt::WA_TransparentForMouseEvents, overlay == nullptr);
        // The fade's progress: the coming overlay is drawn at it, the leaving
        // one at what remains.
        m_opacity.setValue(0);
        m_opacity.animateTo(1, Motion::fade);
        if (!m_opacity.isAnimating())
            finishFade();
        else if (overlay)
            overlay->hide();
        update();
    }

    void layOut()
    {
        for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            child->setGeometry(rect());
    }

protected:
    bool event(QEvent* event) override
    {
        // Escape belongs to the overlay, ahead of any window shortcut.
        if (event->type() == QEvent::ShortcutOverride && m_current
            && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            event->accept();
            return true;
        }
        return QWidget::event(event);
    }
    void keyPressEvent(QKeyEvent* event) override
    {
        if (!m_current) {
            QWidget::keyPressEvent(event);
            return;
        }
        // A key the overlay leaves comes back up here: it goes no further.
        if (!m_forwarding) {
            m_forwarding = true;
            QCoreApplication::sendEvent(m_current, event);
            m_forwarding = false;
        }
        event->accept();
    }
    bool focusNextPrevChild(bool next) override
    {
        if (!m_current)
            return QWidget::focusNextPrevChild(next);
        if (m_current->isVisible())
            m_current->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        return true;
    }

    void paintEvent(QPaintEvent*) override
    {
        if (!isFading())
            return;
        QPainter painter(this);
        const qreal t = m_opacity.value();
        if (!m_leaving.isNull()) {
            painter.setOpacity(1 - t);
            painter.drawImage(QPointF(0, 0), m_leaving);
        }
        if (m_current && !m_current->isVisible()) {
            // The overlay fades as one picture: its card covers the scrim
            // under it at every step.
            painter.setOpacity(t);
            painter.drawImage(QPointF(0, 0), picture(m_current, 1));
        }
    }

private:
    void finishFade()
    {
        m_leaving = QImage();
        if (m_current) {
            m_current->show();
            m_current->raise();
        }
        update();
    }

    // The overlay as the user sees it: its own drawing (scrim, shadow), and
    // its card at the card's current scale.
    static void paintOverlay(QPainter& painter, QWidget* overlay)
    {
        auto* card = qobject_cast<OverlayCard*>(overlay);
        if (!card) {
            overlay->render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
            return;
        }
        card->render(&painter, QPoint(), QRegion(), QWidget::DrawWindowBackground);
        const QRectF frame(card->card()->geometry());
        painter.save();
        painter.translate(frame.center());
        painter.scale(card->cardScale(), card->cardScale());
        painter.translate(-frame.center());
        card->card()->render(&painter, frame.topLeft().toPoint(), QRegion(), QWidget::DrawChildren);
        painter.restore();
    }

    QImage picture(QWidget* overlay, qreal opacity) const
    {
        QImage image(size() * devicePixelRatio(), QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(devicePixelRatio());
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setOpacity(opacity);
        paintOverlay(painter, overlay);
        return image;
    }

    QPointer<QWidget> m_current;
    bool m_forwarding = false;
    QImage m_leaving;
    MotionValue m_opacity;
};

PanelView::PanelView(PanelMonitor* monitor, bool isDetached, QWidget* parent)
    : QWidget(parent)
    , m_monitor(monitor)
    , m_isDetached(isDetached)
    , m_header(new HeaderView(monitor, isDetached))
    , m_content(new QStackedWidget)
    , m_footerSlot(new QVBoxLayout)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedWidth(panelWidth);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    stack->setSizeConstraint(QLayout::SetFixedSize);
    // Header and footer take the panel's width: with the fixed-size layout a
    // wider natural width would otherwise widen the whole panel.
    m_header->setFixedWidth(panelWidth);
    stack->addWidget(m_header);
    stack->addWidget(new Hairline);
    m_content->setFixedSize(panelWidth, contentHeight);
    for (int i = 0; i < allPanelTabs.size(); ++i) {
        auto* empty = new QWidget;
        empty->setAttribute(Qt::WA_TranslucentBackground);
        m_content->addWidget(empty);
    }
    stack->addWidget(m_content);
    m_footerSlot->setContentsMargins(0, 0, 0, 0);
    m_footerSlot->setSpacing(0);
    stack->addLayout(m_footerSlot);
    m_overlayLayer = new PanelOverlayLayer(this);
    // While an overlay shows, what lies behind it is out of reach of
    // assistive technologies as it is of the pointer.
    for (QWidget* part : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (part != m_overlayLayer)
            AccessibleRole::makeHidable(part);
    }

    connect(m_header, &HeaderView::tabSelected, this, &PanelView::setTab);
    // Ctrl with the tab's number switches to it, as the settings window's
    // sections do; not while an overlay holds the keyboard.
    for (int i = 0; i < allPanelTabs.size(); ++i) {
        const PanelTab tab = allPanelTabs.at(i);
        const QKeySequence keys(Qt::CTRL | Qt::Key(Qt::Key_1 + i));
        auto* shortcut = new QShortcut(keys, this, this, [this, tab] { setTab(tab); }, Qt::WidgetWithChildrenShortcut);
        connect(this, &PanelView::handlesKeysChanged, shortcut, &QShortcut::setEnabled);
        if (SegmentButton* segment = m_header->tabBar()->segment(tab))
            segment->setToolTip(keys.toString(QKeySequence::NativeText));
    }
    if (m_monitor) {
        connect(m_monitor, &PanelMonitor::portsChanged, this, &PanelView::updateCounts);
        connect(m_monitor, &PanelMonitor::agentsChanged, this, &PanelView::updateCounts);
    }
    updateCounts();

    // The attached panel hangs under the tray icon; in both presentations the
    // panel learns when its window is hidden.
    if (!isDetached && PanelStatusButton::statusButtonGeometry)
        new PanelWindowAnchor(this, PanelStatusButton::statusButtonGeometry);
    m_windowEvents = new PanelWindowEvents(
        this, !isDetached, [] {}, [this] { resetForNextOpen(); });
}

PanelView::~PanelView()
{
    m_windowEvents->forgetCallbacks();
    setOpen(false);
}

void PanelView::setTabContent(PanelTab tab, QWidget* content)
{
    const int index = int(allPanelTabs.indexOf(tab));
    QWidget* old = m_content->widget(index);
    m_content->insertWidget(index, content);
    m_content->removeWidget(old);
    delete old;
    m_content->setCurrentIndex(int(allPanelTabs.indexOf(m_tab)));
}

QWidget* PanelView::tabContent(PanelTab tab) const
{
    return m_content->widget(int(allPanelTabs.indexOf(tab)));
}

void PanelView::setFooter(QWidget* footer)
{
    while (QLayoutItem* item = m_footerSlot->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (footer) {
        footer->setFixedWidth(panelWidth);
        m_footerSlot->addWidget(footer);
        AccessibleRole::setHidden(footer, overlay() != Overlay::none);
    }
}

void PanelView::setOverlayFactory(OverlayFactory factory)
{
    m_overlayFactory = std::move(factory);
}

void PanelView::setTab(PanelTab tab)
{
    m_header->setTab(tab);
    if (tab == m_tab)
        return;
    m_tab = tab;
    m_content->setCurrentIndex(int(allPanelTabs.indexOf(tab)));
    // The tab's list takes the focus (its focus proxy), not whatever the
    // stack would pick as the page's first focusable child.
    if (QWidget* content = m_content->currentWidget())
        content->setFocus(Qt::OtherFocusReason);
    Q_EMIT tabChanged(tab);
}

void PanelView::setPortQuery(const QString& query)
{
    if (query == m_portQuery)
        return;
    m_portQuery = query;
    Q_EMIT portQueryChanged(query);
}

void PanelView::setQuery(PanelTab tab, const QString& query)
{
    if (tab == PanelTab::ports)
        setPortQuery(query);
    else
        setAgentQuery(query);
}

void PanelView::setAgentQuery(const QString& query)
{
    if (query == m_agentQuery)
        return;
    m_agentQuery = query;
    Q_EMIT agentQueryChanged(query);
}

PanelView::Overlay PanelView::overlay() const
{
    if (m_confirmation)
        return Overlay::confirm;
    if (m_showCleanup)
        return Overlay::cleanup;
    if (m_showRecent)
        return Overlay::recent;
    return Overlay::none;
}

QWidget* PanelView::overlayView() const
{
    return m_overlayLayer->current();
}

bool PanelView::isOverlayFading() const
{
    return m_overlayLayer->isFading();
}

void PanelView::confirm(Confirmation confirmation)
{
    const Overlay before = overlay();
    const bool replaced = m_confirmation && m_confirmation->id != confirmation.id;
    m_confirmation = std::move(confirmation);
    // A different confirmation replacing a shown one is a change too.
    overlayRequestsChanged(before, replaced);
}

void PanelView::requestAgentStop(const QString& label, const QString& message, std::function<void()> stop)
{
    Confirmation c;
    c.title = tr("Stop %1?").arg(label);
    c.message = message;
    c.action = std::move(stop);
    confirm(std::move(c));
}

void PanelView::requestCleanup()
{
    const Overlay before = overlay();
    m_showCleanup = true;
    overlayRequestsChanged(before);
}

void PanelView::requestRecent()
{
    const Overlay before = overlay();
    m_showRecent = true;
    overlayRequestsChanged(before);
}

void PanelView::dismissConfirmation()
{
    const Overlay before = overlay();
    m_confirmation.reset();
    overlayRequestsChanged(before);
}

ConfirmOverlay* PanelView::confirmOverlay()
{
    if (!m_confirmation)
        return nullptr;
    QPointer<PanelView> owner(this);
    const QUuid id = m_confirmation->id;
    return new ConfirmOverlay(*m_confirmation, [owner, id] {
        if (owner && owner->confirmation() && owner->confirmation()->id == id)
            owner->dismissConfirmation();
    });
}

void PanelView::dismissCleanup()
{
    const Overlay before = overlay();
    m_showCleanup = false;
    overlayRequestsChanged(before);
}

void PanelView::dismissRecent()
{
    const Overlay before = overlay();
    m_showRecent = false;
    overlayRequestsChanged(before);
}

void PanelView::overlayRequestsChanged(Overlay before, bool replaced)
{
    const Overlay now = overlay();
    if (now == before && !replaced)
        return;
    // The control that asked for a card gets the keyboard back when it is
    // answered.
    if (before == Overlay::none && now != Overlay::none) {
        QWidget* focus = QApplication::focusWidget();
        m_focusBeforeOverlay = focus && isAncestorOf(focus) ? focus : nullptr;
    }
    QWidget* view = (now != Overlay::none && m_overlayFactory) ? m_overlayFactory(*this, now) : nullptr;
    m_overlayLayer->present(view);
    m_overlayLayer->raise();
    for (QWidget* part : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (part != m_overlayLayer)
            AccessibleRole::setHidden(part, now != Overlay::none);
    }
    if ((before == Overlay::none) != (now == Overlay::none))
        Q_EMIT handlesKeysChanged(now == Overlay::none);
    // The answered card gives the keyboard back to the control that asked
    // for it, else to the tab's list.
    if (now == Overlay::none) {
        QWidget* focus = QApplication::focusWidget();
        const QPointer<QWidget> asked = std::exchange(m_focusBeforeOverlay, nullptr);
        if (asked && asked->isVisibleTo(this) && asked->isEnabled() && (focus == asked || !focus || focus == m_overlayLayer
                || m_overlayLayer->isAncestorOf(focus) || m_content->isAncestorOf(focus)))
            asked->setFocus(Qt::OtherFocusReason);
        else if (!focus || focus == m_overlayLayer || m_overlayLayer->isAncestorOf(focus))
            if (QWidget* content = m_content->currentWidget())
                content->setFocus(Qt::OtherFocusReason);
    }
    Q_EMIT overlayChanged(now);
}

QString PanelView::portsFooterText() const
{
    return UpdatedTime::text(m_monitor ? m_monitor->lastUpdated() : std::nullopt);
}

void PanelView::resetForNextOpen()
{
    setPortQuery({});
    setAgentQuery({});
    ++m_closeCount;
    Q_EMIT resetRequested(m_closeCount);
}

void PanelView::updateCounts()
{
    m_header->setCounts(m_monitor ? m_monitor->portCount() : 0, m_monitor ? m_monitor->agentCount() : 0);
}

void PanelView::setOpen(bool open)
{
    if (open == m_open)
        return;
    m_open = open;
    if (m_monitor)
        m_monitor->setPanelOpen(open);
}

void PanelView::showEvent(QShowEvent* event)
{
    setOpen(true);
    QWidget::showEvent(event);
}

void PanelView::hideEvent(QHideEvent* event)
{
    setOpen(false);
    QWidget::hideEvent(event);
}

void PanelView::resizeEvent(QResizeEvent* event)
{
    // As a window of its own (the popup under the tray icon), the panel is cut
    // to its rounded shape where the desktop cannot show clear pixels.
    if (isWindow() && !WindowStates::isComposited())
        setMask(QRegion(Shapes::continuousRect(QRectF(rect()), cornerRadius).toFillPolygon().toPolygon()));
    m_overlayLayer->setGeometry(rect());
    m_overlayLayer->layOut();
    m_overlayLayer->raise();
    clipPartsToShape();
    QWidget::resizeEvent(event);
}

void PanelView::childEvent(QChildEvent* event)
{
    if (event->type() == QEvent::ChildAdded && event->child()->isWidgetType())
        event->child()->installEventFilter(this);
    QWidget::childEvent(event);
}

bool PanelView::eventFilter(QObject* watched, QEvent* event)
{
    // The stack of tabs is a frame without a line: it draws nothing, so the
    // many small repaints inside it (a working dot's ring) pass it by.
    if (watched == m_content && event->type() == QEvent::Paint)
        return true;
    if ((event->type() == QEvent::Move || event->type() == QEvent::Resize) && watched->parent() == this)
        clipPartsToShape();
    return QWidget::eventFilter(watched, event);
}

void PanelView::clipPartsToShape()
{
    const QRegion shape(Shapes::continuousRect(QRectF(rect()), cornerRadius).toFillPolygon().toPolygon());
    for (QObject* child : children()) {
        auto* part = qobject_cast<QWidget*>(child);
        if (!part || part->isWindow())
            continue;
        const QRect at = part->geometry();
        if (shape.intersected(at) == QRegion(at)) {
            if (!part->mask().isEmpty())
                part->clearMask();
            continue;
        }
        part->setMask(shape.intersected(at).translated(-at.topLeft()));
    }
}

void PanelView::mousePressEvent(QMouseEvent* event)
{
    // The floating window moves when its background is dragged.
    if (m_isDetached && event->button() == Qt::LeftButton) {
        if (QWindow* handle = window()->windowHandle())
            handle->startSystemMove();
    }
    QWidget::mousePressEvent(event);
}

bool PanelView::focusNextPrevChild(bool next)
{
    return TabStops::cycle(this, next) || QWidget::focusNextPrevChild(next);
}

void PanelView::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    fillShape(painter, rect(), cornerRadius, Palette::panel.resolve(this), event->region());
}

void PanelView::fillShape(QPainter& painter, const QRect& shape, qreal radius, const QColor& fill, const QRegion& dirty)
{
    // Away from the rounded corners the shape covers whole pixels: a small
    // repaint inside it (a working dot's ring, a row fading in) fills,
    // without tracing the outline again.
    const int corner = int(std::ceil(radius * Shapes::cornerReach)) + 1;
    const int right = shape.right() - corner + 1;
    const int bottom = shape.bottom() - corner + 1;
    const bool touchesCorner = dirty.intersects(QRect(shape.left(), shape.top(), corner, corner))
        || dirty.intersects(QRect(right, shape.top(), corner, corner))
        || dirty.intersects(QRect(shape.left(), bottom, corner, corner))
        || dirty.intersects(QRect(right, bottom, corner, corner));
    if (!touchesCorner) {
        painter.fillRect(shape, fill);
        return;
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(Shapes::continuousRect(QRectF(shape), radius), fill);
    painter.restore();
}

} // namespace pomarel
