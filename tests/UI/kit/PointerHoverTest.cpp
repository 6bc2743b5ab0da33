#include "UI/kit/PointerHover.h"

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace pomarel;

namespace {
struct Recorder {
    QList<bool> calls;
    std::function<void(bool)> action()
    {
        return [this](bool on) { calls.append(on); };
    }
};
} // namespace

TEST(PointerHover, EnterMoveLeaveReportsOnceEachWay)
{
    QWidget row;
    row.resize(200, 30);
    Recorder r;
    PointerHoverTracker tracker(&row, r.action());
    tracker.pointerActive({10, 10});
    tracker.pointerActive({50, 12});
    tracker.pointerActive({150, 20});
    EXPECT_EQ(tracker.state().pointer, QPointF(150, 20));
    tracker.pointerEnded();
    tracker.pointerEnded();
    EXPECT_EQ(r.calls, (QList<bool> {true, false}));
    EXPECT_EQ(tracker.state(), PointerHover {});
}

TEST(PointerHover, FrameMovingAwayFromAStillPointerEndsTheHover)
{
    QWidget row;
    Recorder r;
    PointerHoverTracker tracker(&row, r.action());

    // A frame change while not hovering does nothing.
    tracker.frameChanged({0, 100, 200, 30});
    EXPECT_TRUE(r.calls.isEmpty());

    tracker.pointerActive({20, 110});
    // Grows but still holds the pointer: stays hovered.
    tracker.frameChanged({0, 100, 200, 60});
    EXPECT_EQ(r.calls, QList<bool> {true});
    // The top edge counts as inside, the bottom edge as outside.
    tracker.frameChanged({0, 110, 200, 30});
    EXPECT_EQ(r.calls, QList<bool> {true});
    tracker.frameChanged({0, 80, 200, 30});
    EXPECT_EQ(r.calls, (QList<bool> {true, false}));
    EXPECT_FALSE(tracker.state().pointer.has_value());
    tracker.pointerEnded();
    EXPECT_EQ(r.calls.size(), 2);
}

TEST(PointerHover, ScrollingAListUnderAStillPointerEndsTheRowsHover)
{
    QScrollArea area;
    area.resize(200, 100);
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    QList<QWidget*> rows;
    for (int i = 0; i < 20; ++i) {
        auto* w = new QWidget;
        w->setFixedHeight(30);
        layout->addWidget(w);
        rows.append(w);
    }
    area.setWidget(content);
    area.setWidgetResizable(true);
    area.setAttribute(Qt::WA_DontShowOnScreen);
    area.show();
    QApplication::processEvents();

    Recorder r;
    auto* tracker = onPointerHover(rows[1], r.action());
    const QPointF inRow = rows[1]->mapTo(rows[1]->window(), QPointF(20, 15));
    tracker->pointerActive(inRow);
    area.verticalScrollBar()->setValue(45); // more than a row height
    QApplication::processEvents();
    EXPECT_EQ(r.calls, (QList<bool> {true, false}));
}
