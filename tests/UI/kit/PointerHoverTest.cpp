#include "UI/kit/PointerHover.h"
#include "UI/kit/PanelButton.h"

#include <QApplication>
#include <QTest>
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

// A kit button deleted under the pointer: the widget's destruction sends it a
// leave after the button's own part is gone, so its tracker must be gone
// first (it would animate a hover that no longer exists: a crash, seen when
// the Team page's Sign In button went away under the click).
TEST(PointerHover, AButtonDeletedUnderThePointerIsNotToldItWasLeft)
{
    QWidget window;
    window.resize(200, 100);
    auto* button = new PanelButton(QStringLiteral("Sign In…"), {PanelButtonStyle::Kind::secondary, {}, {}});
    button->setParent(&window);
    button->setGeometry(10, 10, 120, 30);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTest::mouseMove(button, button->rect().center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return button->isHovering() && button->underMouse(); }, 10000));

    QStringList order;
    auto* tracker = button->findChild<PointerHoverTracker*>();
    ASSERT_NE(tracker, nullptr);
    QObject::connect(tracker, &QObject::destroyed, [&] { order.append(QStringLiteral("tracker gone")); });
    struct LeaveProbe : QObject {
        QStringList* order;
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::Leave)
                order->append(QStringLiteral("leave"));
            return false;
        }
    } probe;
    probe.order = &order;
    button->installEventFilter(&probe);
    delete button;
    EXPECT_EQ(order.value(0), QStringLiteral("tracker gone")) << order.join(u", ").toStdString();
}
