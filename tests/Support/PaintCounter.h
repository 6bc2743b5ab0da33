#pragma once

#include <QApplication>
#include <QEvent>
#include <QHash>
#include <QObject>
#include <QPaintEvent>
#include <QPointer>
#include <QRegion>
#include <QWidget>

namespace pomarel::test {

// Counts the paint events a widget and everything inside it receive while
// the counter lives: a frame drawn anywhere in it counts once per widget
// painted. It also keeps where they painted (in the root's coordinates), how
// often each widget painted and how many layouts were asked for inside it.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* root)
        : m_root(root)
    {
        qApp->installEventFilter(this);
    }
    ~PaintCounter() override { qApp->removeEventFilter(this); }

    int count() const { return m_count; }
    void reset()
    {
        m_count = 0;
        m_layouts = 0;
        m_painted = {};
        m_paintsOf.clear();
    }
    // Everything painted, in the root's coordinates.
    QRegion painted() const { return m_painted; }
    int paintsOf(const QWidget* widget) const { return m_paintsOf.value(widget); }
    int layoutRequests() const { return m_layouts; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const bool paint = event->type() == QEvent::Paint;
        if ((paint || event->type() == QEvent::LayoutRequest) && m_root) {
            auto* widget = qobject_cast<QWidget*>(watched);
            if (widget && (widget == m_root || m_root->isAncestorOf(widget))) {
                if (!paint) {
                    ++m_layouts;
                    return false;
                }
                ++m_count;
                ++m_paintsOf[widget];
                m_painted += static_cast<QPaintEvent*>(event)->region().translated(widget->mapTo(m_root, QPoint()));
            }
        }
        return false;
    }

private:
    QPointer<QWidget> m_root;
    int m_count = 0;
    int m_layouts = 0;
    QRegion m_painted;
    QHash<const QWidget*, int> m_paintsOf;
};

} // namespace pomarel::test
