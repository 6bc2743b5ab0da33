#include "UI/panel/HeaderView.h"

#include "UI/kit/DisplayText.h"
#include "UI/panel/FloatingPanelController.h"
#include "UI/panel/PanelMonitor.h"
#include "UI/panel/PanelTabBar.h"
#include "UI/panel/PanelStatusButton.h"
#include "UI/kit/QuietButton.h"
#include "UI/agents/RosterMark.h"
#include "UI/kit/Theme.h"
#include "UI/kit/ThemeLabel.h"

#include <QAbstractButton>
#include <QChildEvent>
#include <QHBoxLayout>
#include <QMouseEvent>

namespace pomarel {

HeaderView::HeaderView(PanelMonitor* monitor, bool isDetached, QWidget* parent)
    : QWidget(parent)
    , m_monitor(monitor)
    , m_isDetached(isDetached)
    , m_tabBar(new PanelTabBar)
    , m_refresh(QuietButton::iconButton(QStringLiteral("arrow.clockwise"), tr("Refresh")))
    , m_pin(QuietButton::iconButton(isDetached ? QStringLiteral("pin.slash") : QStringLiteral("pin"), QString()))
    , m_title(new ThemeLabel(QStringLiteral("Pomarel"), Typography::chrome(), Palette::muted))
{
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 12, 12, 8);
    row->setSpacing(8);
    row->addWidget(new RosterMark, 0, Qt::AlignVCenter);
    m_title->setFixedToIdeal(true);
    if (!isDetached)
        m_title->setToolTip(DisplayText::tooltip(tr("Drag down to detach the panel")));
    row->addWidget(m_title, 0, Qt::AlignVCenter);
    row->addStretch(1);
    row->addWidget(m_tabBar, 0, Qt::AlignVCenter);
    row->addWidget(m_refresh, 0, Qt::AlignVCenter);
    row->addWidget(m_pin, 0, Qt::AlignVCenter);
    m_pin->setHelp(pinHelp());
    // With no tray icon there is nothing to attach to; the icon may come
    // after the floating window was built (a detached panel restored at
    // launch), or go.
    if (isDetached) {
        m_pin->setVisible(PanelStatusButton::hasStatusButton());
        connect(&PanelStatusButton::shared(), &PanelStatusButton::availabilityChanged, m_pin, &QWidget::setVisible);
    }

    connect(m_tabBar, &PanelTabBar::tabClicked, this, &HeaderView::tabSelected);
    connect(m_refresh, &QAbstractButton::clicked, this, [this] {
        if (m_monitor)
            m_monitor->refresh();
    });
    connect(m_pin, &QAbstractButton::clicked, this, &HeaderView::togglePin);

    // A drag may start anywhere on the header, on its buttons and tabs too.
    watch(this);
}

QString HeaderView::pinHelp() const
{
    return m_isDetached ? tr("Attach to the menu bar") : tr("Detach as a floating window");
}

void HeaderView::setTab(PanelTab tab)
{
    m_tabBar->setTab(tab);
}

void HeaderView::setCounts(qint64 portCount, qint64 agentCount)
{
    m_tabBar->setCount(PanelTab::ports, portCount);
    m_tabBar->setCount(PanelTab::agents, agentCount);
}

std::optional<QRect> HeaderView::windowFrame() const
{
    const QWidget* w = window();
    if (!w || !w->isVisible() || w == this)
        return std::nullopt;
    return w->geometry();
}

void HeaderView::dragChanged(QPointF translation)
{
    if (m_isDetached || m_tornOff || translation.y() <= detachDistance)
        return;
    m_tornOff = true;
    std::optional<QRect> frame = windowFrame();
    if (frame)
        frame->translate(int(std::lround(translation.x())), int(std::lround(translation.y())));
    detach(frame);
}

void HeaderView::togglePin()
{
    if (m_isDetached) {
        FloatingPanelController::shared().reattach();
        PanelStatusButton::toggleAttached();
        return;
    }
    detach(windowFrame());
}

void HeaderView::detach(std::optional<QRect> frame)
{
    // Closing the attached panel for the detach must not hand the focus back
    // to the program that had it before the panel opened.
    if (PanelStatusButton::forgetHandBack)
        PanelStatusButton::forgetHandBack();
    PanelStatusButton::toggleAttached();
    FloatingPanelController::shared().detach(frame);
    m_tornOff = false;
}

void HeaderView::watch(QObject* object)
{
    object->installEventFilter(this);
    for (QObject* child : object->children()) {
        if (child->isWidgetType())
            watch(child);
    }
}

void HeaderView::childEvent(QChildEvent* event)
{
    if (event->type() == QEvent::ChildAdded && event->child()->isWidgetType())
        watch(event->child());
    QWidget::childEvent(event);
}

bool HeaderView::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (e->button() == Qt::LeftButton) {
            // In the floating window a press on the header's background goes
            // on to the panel, which hands the move to the window manager; the
            // drag below moves the window where no window manager takes it.
            m_pressAt = e->globalPosition();
            m_dragging = false;
        }
        break;
    }
    case QEvent::MouseMove: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (!m_pressAt || !(e->buttons() & Qt::LeftButton))
            break;
        const QPointF translation = e->globalPosition() - *m_pressAt;
        if (!m_dragging && std::hypot(translation.x(), translation.y()) >= dragMinimumDistance) {
            m_dragging = true;
            // A drag is no click: the pressed button lets go.
            if (auto* button = qobject_cast<QAbstractButton*>(watched))
                button->setDown(false);
        }
        if (m_dragging) {
            if (m_isDetached && window()->isWindow())
                window()->move(window()->pos() + (e->globalPosition() - *m_pressAt).toPoint());
            if (m_isDetached)
                m_pressAt = e->globalPosition();
            else
                dragChanged(translation);
            return true;
        }
        break;
    }
    case QEvent::MouseButtonRelease: {
        const bool wasDragging = m_dragging;
        m_pressAt.reset();
        m_dragging = false;
        if (wasDragging) {
            if (auto* button = qobject_cast<QAbstractButton*>(watched))
                button->setDown(false);
            return true;
        }
        break;
    }
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace pomarel
