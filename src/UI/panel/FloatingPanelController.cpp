/*
 * Builds the floating panel window on first demand, keeps it in place on screen and remembers
 * where it was. Positions passed around are those of the panel, not of the window: the offset of
 * the panel inside its margin is subtracted when the window is moved and added back when the frame
 * is read. Moves and resizes of the visible window restart a timer that writes the frame to the
 * settings, and the next window built reads it from there. The environment must be set, with
 * monitor and settings, before anything can be shown.
 */
#include "UI/panel/FloatingPanelController.h"

#include "Platform/WindowStates.h"
#include "Services/Settings/AppSettings.h"
#include "Services/Settings/UserDefaults.h"
#include "UI/panel/PanelStatusButton.h"
#include "UI/panel/PanelView.h"
#include "UI/kit/AccessibleRole.h"
#include "UI/kit/Shapes.h"
#include "UI/kit/Theme.h"
#include "UI/kit/WindowShadow.h"
#include "UI/kit/WindowPlacement.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QSettings>
#include <QTimer>
#include <QVBoxLayout>

namespace pomarel {

namespace {

// The floating window: the panel with a soft shadow around it where the
// desktop composites windows; where it does not (no translucency there), cut
// to the panel's rounded shape with a hairline outline instead.
class FloatingWindow : public QWidget {
public:
    explicit FloatingWindow(std::function<void()> frameChanged)
        : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::NoDropShadowWindowHint)
        , m_frameChanged(std::move(frameChanged))
        , m_layout(new QVBoxLayout(this))
    {
        setAttribute(Qt::WA_TranslucentBackground);
        setWindowTitle(QStringLiteral("Pomarel"));
        AccessibleRole::set(this, QAccessible::Window);
        // The window follows its layout's size, so a change of margins or of the panel's size
        // resizes it without further calls.
        m_layout->setSizeConstraint(QLayout::SetFixedSize);
        followComposition();
    }

    void setPanel(QWidget* panel) { m_layout->addWidget(panel); }
    // Where the panel sits inside the window.
    QPoint panelOffset() const { return {m_layout->contentsMargins().left(), m_layout->contentsMargins().top()}; }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QPainter painter(this);
        // Without compositing the whole window is filled in the line colour; the panel covers all
        // but the outer pixel, which remains as the outline.
        if (!m_composited) {
            PanelView::fillShape(
                painter, rect(), PanelView::cornerRadius + outline, Palette::line.resolve(this), event->region());
            return;
        }
        const QColor color = Palette::shadow.resolve(this);
        const qreal ratio = devicePixelRatioF();
        // The shadow is rendered again only when size, colour or pixel ratio differ from the
        // cached image; other repaints just draw it.
        if (m_shadow.isNull() || m_shadow.deviceIndependentSize() != QSizeF(size()) || m_shadowColor != color
            || m_shadow.devicePixelRatio() != ratio) {
            m_shadow = WindowShadow::render(size(), PanelView::cornerRadius, color, ratio);
            m_shadowColor = color;
        }
        painter.drawImage(QPoint(), m_shadow);
    }
    void resizeEvent(QResizeEvent* event) override
    {
        applyMask();
        takePointerOnlyOnPanel();
        m_frameChanged();
        QWidget::resizeEvent(event);
    }
    void moveEvent(QMoveEvent* event) override
    {
        m_frameChanged();
        QWidget::moveEvent(event);
    }
    void showEvent(QShowEvent* event) override
    {
        // A compositor may have started or stopped since the last showing.
        followComposition();
        QWidget::showEvent(event);
        // Above other windows and on every desktop.
        WindowStates::keepAboveOnAllDesktops(windowHandle());
        takePointerOnlyOnPanel();
        m_frameChanged();
    }

private:
    static constexpr int outline = 1;

    void followComposition()
    {
        const bool composited = WindowStates::isComposited();
        // m_composited starts as false, so without m_followed the first call on a desktop that
        // doesn't composite would return before setting margins and mask.
        if (composited == m_composited && m_followed)
            return;
        // Taken before the margins change. With the window at x = 100 and a left margin going from
        // 1 to 20, the panel is at 101, so the window must move to 81.
        const QPoint panelAt = pos() + panelOffset();
        m_followed = true;
        m_composited = composited;
        m_layout->setContentsMargins(
            composited ? WindowShadow::margins() : QMargins(outline, outline, outline, outline));
        // Lays out at once, so that the mask and pointer area below are computed from the new
        // size.
        m_layout->activate();
        // The panel stays where it was on screen.
        move(panelAt - panelOffset());
        applyMask();
        takePointerOnlyOnPanel();
        update();
    }
    // A click on the shadow goes to what lies beneath it.
    void takePointerOnlyOnPanel()
    {
        WindowStates::takePointerOnlyIn(windowHandle(), rect().marginsRemoved(m_layout->contentsMargins()));
    }
    void applyMask()
    {
        if (m_composited)
            clearMask();
        else
            setMask(QRegion(Shapes::continuousRect(QRectF(rect()), PanelView::cornerRadius + outline)
                                .toFillPolygon()
                                .toPolygon()));
    }

    std::function<void()> m_frameChanged;
    QVBoxLayout* m_layout;
    bool m_composited = false;
    bool m_followed = false;
    QImage m_shadow;
    QColor m_shadowColor;
};

FloatingWindow* floatingWindow(QWidget* window)
{
    // Valid only because m_window is never given anything but the FloatingWindow made in
    // makePanelIfNeeded().
    return static_cast<FloatingWindow*>(window);
}

} // namespace

FloatingPanelController& FloatingPanelController::shared()
{
    static auto* controller = new FloatingPanelController;
    return *controller;
}

void FloatingPanelController::setEnvironment(PanelEnvironment environment)
{
    m_environment = std::move(environment);
}

bool FloatingPanelController::isVisible() const
{
    return m_window && m_window->isVisible();
}

// Returns the existing window, or null while the environment is incomplete. A window already built
// keeps the monitor it was made with, even if setEnvironment() is called later.
QWidget* FloatingPanelController::makePanelIfNeeded()
{
    if (m_window)
        return m_window;
    if (!m_environment.isComplete())
        return nullptr;
    // The timer belongs to the controller and outlives discard(), so a later window reuses it.
    if (!m_saveTimer) {
        m_saveTimer = new QTimer(this);
        m_saveTimer->setSingleShot(true);
        m_saveTimer->setInterval(300);
        connect(m_saveTimer, &QTimer::timeout, this, &FloatingPanelController::storeFrame);
    }
    // Each call restarts the 300 ms, so a drag is stored once, after it pauses. The size and place
    // given below, while the window is still hidden, start no save.
    auto* window = new FloatingWindow([this] {
        if (m_window && m_window->isVisible())
            m_saveTimer->start();
    });
    auto* panel = new PanelView(m_environment.monitor, true);
    window->setPanel(panel);
    if (m_environment.populate)
        m_environment.populate(*panel);
    window->adjustSize();
    m_window = window;
    m_panel = panel;

    // Centred on the screen at first; at the remembered place afterwards.
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
    QRect frame(QPoint(), panel->size());
    frame.moveCenter(area.center());
    // Only the stored position is used; the size is that of the panel just laid out.
    if (const auto stored = storedFrame())
        frame.moveTopLeft(stored->topLeft());
    QList<QRect> screens;
    for (QScreen* s : QGuiApplication::screens())
        screens.append(s->availableGeometry());
    placePanel(clampToScreens(frame, screens, area).topLeft());
    return window;
}

void FloatingPanelController::toggleVisibility()
{
    if (isVisible() && PanelStatusButton::hasStatusButton()) {
        m_window->hide();
        return;
    }
    show();
}

void FloatingPanelController::show(std::optional<QRect> frame)
{
    QWidget* window = makePanelIfNeeded();
    if (!window)
        return;
    // Only the top-left corner of `frame` counts, and it is applied before showing so that the
    // window opens in place.
    if (frame)
        placePanel(frame->topLeft());
    window->show();
    window->raise();
    window->activateWindow();
}

void FloatingPanelController::detach(std::optional<QRect> frame)
{
    if (m_environment.settings)
        m_environment.settings->setPanelDetached(true);
    show(frame);
}

void FloatingPanelController::reattach()
{
    if (m_environment.settings)
        m_environment.settings->setPanelDetached(false);
    if (m_window)
        m_window->hide();
}

void FloatingPanelController::placePanel(QPoint topLeft)
{
    if (m_window)
        m_window->move(topLeft - floatingWindow(m_window)->panelOffset());
}

QRect FloatingPanelController::panelFrame() const
{
    if (!m_window || !m_panel)
        return {};
    return {m_window->pos() + floatingWindow(m_window)->panelOffset(), m_panel->size()};
}

std::optional<QRect> FloatingPanelController::storedFrame() const
{
    if (!m_environment.settings || !m_environment.settings->defaults())
        return std::nullopt;
    // Four integers, x, y, width and height: "100 40 340 500" gives a 340 by 500 frame at (100,
    // 40). A missing key splits into no parts and counts as nothing stored. Negative positions are
    // accepted, but sizes must be positive.
    const QStringList parts
        = m_environment.settings->defaults()->value(frameKey).toString().split(u' ', Qt::SkipEmptyParts);
    if (parts.size() != 4)
        return std::nullopt;
    int v[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        v[i] = parts[i].toInt(&ok);
        if (!ok)
            return std::nullopt;
    }
    if (v[2] <= 0 || v[3] <= 0)
        return std::nullopt;
    return QRect(v[0], v[1], v[2], v[3]);
}

void FloatingPanelController::storeFrame()
{
    // The timer may still fire after discard() has removed the window.
    if (!m_window || !m_environment.settings || !m_environment.settings->defaults())
        return;
    const QRect g = panelFrame();
    QSettings* defaults = m_environment.settings->defaults();
    defaults->setValue(frameKey, QStringLiteral("%1 %2 %3 %4").arg(g.x()).arg(g.y()).arg(g.width()).arg(g.height()));
    UserDefaults::save(defaults);
}

QRect FloatingPanelController::clampToScreens(const QRect& frame, const QList<QRect>& screens, const QRect& fallback)
{
    return WindowPlacement::clampToScreens(frame, screens, fallback);
}

void FloatingPanelController::discard()
{
    // Deletes the panel along with its window, before the models it was built on are let go.
    // Nothing can be shown again until a new environment is set.
    delete m_window;
    m_window = nullptr;
    m_panel = nullptr;
    m_environment = {};
}

} // namespace pomarel
