/*
 * Runs a PanelView in a frameless window of its own that stays on top and remembers its place. The
 * window is built when first needed, once setEnvironment has supplied a complete environment, and
 * is then hidden and shown again until discard deletes it. Its moves, resizes and showing restart
 * a 300 ms timer, after which storeFrame writes the geometry to the settings. The next build reads
 * it back through storedFrame and fits it to the present screens with clampToScreens.
 */
#include "UI/FloatingPanelController.h"

#include "Platform/WindowStates.h"
#include "Services/AppSettings.h"
#include "UI/PanelStatusButton.h"
#include "UI/PanelView.h"
#include "UI/Shapes.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QTimer>
#include <QVBoxLayout>

namespace pomarel {

namespace {

// The floating window: clear around the panel's rounded shape where the
// desktop composites windows, cut to that shape where it does not.
class FloatingWindow : public QWidget {
public:
    explicit FloatingWindow(std::function<void()> frameChanged)
        : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::NoDropShadowWindowHint)
        , m_frameChanged(std::move(frameChanged))
    {
        setAttribute(Qt::WA_TranslucentBackground);
        setWindowTitle(QStringLiteral("Pomarel"));
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        if (!WindowStates::isComposited())
            setMask(
                QRegion(Shapes::continuousRect(QRectF(rect()), PanelView::cornerRadius).toFillPolygon().toPolygon()));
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
        QWidget::showEvent(event);
        // Above other windows and on every desktop.
        WindowStates::keepAboveOnAllDesktops(windowHandle());
        m_frameChanged();
    }

private:
    std::function<void()> m_frameChanged;
};

} // namespace

FloatingPanelController& FloatingPanelController::shared()
{
    // Held by a static pointer and not by value, so no destructor runs at exit.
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

// Returns the existing window, or null while the environment is incomplete; callers have to check
// for null.
QWidget* FloatingPanelController::makePanelIfNeeded()
{
    if (m_window)
        return m_window;
    if (!m_environment.isComplete())
        return nullptr;
    if (!m_saveTimer) {
        m_saveTimer = new QTimer(this);
        m_saveTimer->setSingleShot(true);
        m_saveTimer->setInterval(300);
        connect(m_saveTimer, &QTimer::timeout, this, &FloatingPanelController::storeFrame);
    }
    // Restarting the timer at each change turns a whole drag into one write, 300 ms after the last
    // move. Changes made while the window is being built or hidden are not saved.
    auto* window = new FloatingWindow([this] {
        if (m_window && m_window->isVisible())
            m_saveTimer->start();
    });
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    // Ties the window to the panel's size hint, so it grows and shrinks with the content.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    auto* panel = new PanelView(m_environment.monitor, true);
    layout->addWidget(panel);
    if (m_environment.populate)
        m_environment.populate(*panel);
    // Gives the window its final size first, since the placement below is computed from it.
    window->adjustSize();
    m_window = window;
    m_panel = panel;

    // Centred on the screen at first; at the remembered place afterwards.
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
    QRect frame(QPoint(), window->size());
    frame.moveCenter(area.center());
    // Only the stored position is used; the size comes from the panel.
    if (const auto stored = storedFrame())
        frame.moveTopLeft(stored->topLeft());
    QList<QRect> screens;
    for (QScreen* s : QGuiApplication::screens())
        screens.append(s->availableGeometry());
    window->move(clampToScreens(frame, screens, area).topLeft());
    return window;
}

// Without a status button a visible panel is not hidden but shown again, raised and activated.
void FloatingPanelController::toggleVisibility()
{
    if (isVisible() && PanelStatusButton::hasStatusButton()) {
        m_window->hide();
        return;
    }
    show();
}

// A given frame supplies only the top-left corner and is not clamped to a screen.
void FloatingPanelController::show(std::optional<QRect> frame)
{
    QWidget* window = makePanelIfNeeded();
    if (!window)
        return;
    if (frame)
        window->move(frame->topLeft());
    if (m_environment.settings)
        m_environment.settings->setPanelDetached(true);
    window->show();
    window->raise();
    window->activateWindow();
}

void FloatingPanelController::reattach()
{
    if (m_environment.settings)
        m_environment.settings->setPanelDetached(false);
    if (m_window)
        m_window->hide();
}

// Expects exactly four whole numbers: x, y, width and height. "-1280 40 320 500" is accepted,
// since x and y may be negative; a missing part, other text or a size of zero or less gives
// nullopt.
std::optional<QRect> FloatingPanelController::storedFrame() const
{
    if (!m_environment.settings || !m_environment.settings->defaults())
        return std::nullopt;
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

// Writes the same four-number format that storedFrame parses, so the two must change together.
void FloatingPanelController::storeFrame()
{
    if (!m_window || !m_environment.settings || !m_environment.settings->defaults())
        return;
    const QRect g = m_window->geometry();
    QSettings* defaults = m_environment.settings->defaults();
    defaults->setValue(frameKey, QStringLiteral("%1 %2 %3 %4").arg(g.x()).arg(g.y()).arg(g.width()).arg(g.height()));
    defaults->sync();
}

// Picks the screen that overlaps the frame most, or centres the frame in the fallback when none
// does. On a 1280 by 800 screen at 0,0 a 320 by 400 frame at 1200,700 moves to 960,400. The + 1 is
// there because QRect's right() and bottom() lie one short of left plus width and top plus height.
// For a frame 1000 high the inner minimum is -200, and max() brings the top back to 0.
QRect FloatingPanelController::clampToScreens(const QRect& frame, const QList<QRect>& screens, const QRect& fallback)
{
    const QRect* best = nullptr;
    qint64 bestArea = 0;
    for (const QRect& s : screens) {
        const QRect overlap = s.intersected(frame);
        const qint64 area = qint64(overlap.width()) * overlap.height();
        if (area > bestArea) {
            bestArea = area;
            best = &s;
        }
    }
    QRect out = frame;
    if (!best) {
        out.moveCenter(fallback.center());
        best = &fallback;
    }
    // Wholly inside that screen's free area where it fits; its top-left
    // corner inside it where it does not.
    out.moveLeft(std::max(best->left(), std::min(out.left(), best->right() + 1 - out.width())));
    out.moveTop(std::max(best->top(), std::min(out.top(), best->bottom() + 1 - out.height())));
    return out;
}

// Deleting the window deletes the panel inside it. A save still pending on the timer then does
// nothing, because storeFrame checks m_window.
void FloatingPanelController::discard()
{
    delete m_window;
    m_window = nullptr;
    m_panel = nullptr;
    m_environment = {};
}

} // namespace pomarel
