/*
 * Decides whether a focused control shows its ring, and draws it. The answer is kept in a dynamic
 * property on the widget: an event filter writes it from focus reasons and key presses, and
 * shown() reads it when paint() is called.
 */
#include "UI/kit/FocusRing.h"

#include "UI/kit/Theme.h"

#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QWidget>

namespace pomarel::FocusRing {

namespace {

constexpr const char* shownProperty = "pomarelFocusRingShown";

// Holding Shift or Control alone, as before a click, does not count as using the keyboard.
bool isModifier(int key)
{
    return key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Meta || key == Qt::Key_Alt
        || key == Qt::Key_AltGr || key == Qt::Key_Super_L || key == Qt::Key_Super_R;
}

// A dynamic property repaints nothing when it changes, so the update is requested here; an
// unchanged value returns early and typing causes no repaints.
void setShown(QWidget* widget, bool shown)
{
    if (widget->property(shownProperty).toBool() == shown)
        return;
    widget->setProperty(shownProperty, shown);
    widget->update();
}

// Follows how the control it belongs to got its focus.
class Tracker : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* widget = static_cast<QWidget*>(watched);
        if (event->type() == QEvent::FocusIn) {
            switch (static_cast<QFocusEvent*>(event)->reason()) {
            case Qt::TabFocusReason:
            case Qt::BacktabFocusReason:
            case Qt::ShortcutFocusReason:
                setShown(widget, true);
                break;
            case Qt::ActiveWindowFocusReason:
            case Qt::PopupFocusReason:
            case Qt::MenuBarFocusReason:
                break;
            default:
                setShown(widget, false);
            }
        } else if (event->type() == QEvent::KeyPress && widget->hasFocus()
            && !isModifier(static_cast<QKeyEvent*>(event)->key())) {
            setShown(widget, true);
        }
        // The event is only observed: returning true would keep it from the widget.
        return false;
    }
};

} // namespace

void showForKeyboardOnly(QWidget* widget)
{
    widget->setProperty(shownProperty, false);
    // The widget owns its filter, which goes with it. Call this once per widget, as each call adds
    // another filter.
    widget->installEventFilter(new Tracker(widget));
}

bool shown(const QWidget* widget)
{
    if (!widget->hasFocus())
        return false;
    const QVariant keyboard = widget->property(shownProperty);
    // An absent property means the widget was never registered, so focus alone is enough.
    return !keyboard.isValid() || keyboard.toBool();
}

void paint(QPainter& painter, const QPainterPath& shape, const QWidget* widget)
{
    if (!shown(widget))
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(1.0);
    painter.setPen(QPen(scaledAlpha(Palette::ink.resolve(widget), 0.35), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(shape);
    painter.restore();
}

} // namespace pomarel::FocusRing
