#pragma once

#include <QApplication>
#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QWidget>

namespace pomarel::test {

// Counts the paint events a widget and everything inside it receive while
// the counter lives: a frame drawn anywhere in it counts once per widget
// painted.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* root)
        : m_root(root)
    {
        qApp->installEventFilter(this);
    }
    ~PaintCounter() override { qApp->removeEventFilter(this); }

    int count() const { return m_count; }
    void reset() { m_count = 0; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && m_root) {
            auto* widget = qobject_cast<QWidget*>(watched);
            if (widget && (widget == m_root || m_root->isAncestorOf(widget)))
                ++m_count;
        }
        return false;
    }

private:
    QPointer<QWidget> m_root;
    int m_count = 0;
};

} // namespace pomarel::test
