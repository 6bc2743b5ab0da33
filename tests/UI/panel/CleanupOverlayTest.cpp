#include "UI/panel/CleanupOverlay.h"

#include "Model/PortListPlan.h"
#include "Support/PanelFakes.h"
#include "Support/PortsTabMonitor.h"
#include "Support/PortsTabRows.h"
#include "Support/UiKitRender.h"
#include "UI/kit/OverlayButtons.h"
#include "UI/kit/PanelButton.h"
#include "UI/panel/PanelView.h"
#include "UI/ports/PortsPanel.h"
#include "UI/kit/SignalCheckbox.h"
#include "UI/kit/Theme.h"
#include "UI/panel/PanelTabs.h"

#include <QApplication>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

using namespace pomarel;
using namespace pomarel::test;

namespace {

// The leftovers of the working day: python3 orphaned, node idle.
QList<PortRow> candidates()
{
    return PortListPlan::cleanupCandidates(portsTabRows());
}

// What the window shows: its backing store, as the desktop draws it.
QImage frame(QWidget* window)
{
    return window->screen()->grabWindow(window->winId()).toImage().convertToFormat(QImage::Format_ARGB32);
}

// The share of pixels of `area` in which two pictures differ by more than a
// few units.
double differing(const QImage& a, const QImage& b, const QRect& area)
{
    int off = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (!near(a.pixelColor(x, y), b.pixelColor(x, y), 4))
                ++off;
        }
    }
    return double(off) / double(area.width() * area.height());
}

// Pixels of `area` where the card alone shows its plain surface (no text or
// control in 3 px around): during a fade the window must show there a blend
// of what lies under the overlay and that surface, never something else
// (a black box, the list drawn over the card).
int strayPixels(const QImage& shown, const QImage& under, const QImage& card, const QRect& area, const QColor& surface)
{
    int stray = 0;
    for (int y = area.top() + 3; y <= area.bottom() - 3; y += 2) {
        for (int x = area.left() + 3; x <= area.right() - 3; x += 2) {
            bool plain = true;
            for (int dy = -3; dy <= 3 && plain; ++dy) {
                for (int dx = -3; dx <= 3 && plain; ++dx)
                    plain = near(card.pixelColor(x - area.left() + dx, y - area.top() + dy), surface, 2);
            }
            if (!plain)
                continue;
            const QColor s = shown.pixelColor(x, y);
            const QColor u = under.pixelColor(x, y);
            auto between = [](int v, int a, int b) { return v >= std::min(a, b) - 6 && v <= std::max(a, b) + 6; };
            // The card is opaque: over it the fade blends what was under it
            // into the surface.
            if (!between(s.red(), u.red(), surface.red()) || !between(s.green(), u.green(), surface.green())
                || !between(s.blue(), u.blue(), surface.blue()))
                ++stray;
        }
    }
    return stray;
}

} // namespace

TEST(CleanupOverlayTest, OrphansStartTickedAndTheTickedRowsAreStoppedInListOrder)
{
    Theme::instance().setReduceMotion(true);
    QList<QList<qint32>> confirmed;
    int dismissed = 0;
    CleanupOverlay overlay(
        candidates(),
        [&](const QList<PortRow>& rows) {
            QList<qint32> pids;
            for (const PortRow& row : rows)
                pids.append(row.pid);
            // The overlay is gone before the stop starts.
            EXPECT_EQ(dismissed, 1);
            confirmed.append(pids);
        },
        [&] { ++dismissed; });
    overlay.setFixedSize(420, 480);
    saveToGallery(renderWidget(&overlay, 2), QStringLiteral("ports-cleanup-overlay"));

    ASSERT_EQ(overlay.candidates().size(), 2);
    EXPECT_EQ(overlay.selected(), (QSet<qint32> {5100}));
    EXPECT_TRUE(overlay.checkbox(5100)->isChecked());
    EXPECT_FALSE(overlay.checkbox(4300)->isChecked());
    EXPECT_EQ(overlay.buttons()->confirmButton()->text(), QStringLiteral("Stop 1"));

    // Ticking updates the count at once; rows go in list order.
    QTest::mouseClick(overlay.checkbox(4300), Qt::LeftButton);
    EXPECT_EQ(overlay.buttons()->confirmButton()->text(), QStringLiteral("Stop 2"));
    QTest::mouseClick(overlay.buttons()->confirmButton(), Qt::LeftButton);
    EXPECT_EQ(confirmed, (QList<QList<qint32>> {{4300, 5100}}));
}

TEST(CleanupOverlayTest, NothingTickedStopsNothingAndTicksSurviveARefresh)
{
    Theme::instance().setReduceMotion(true);
    // One list for every refresh: the rows' start times are counted back from
    // the clock, and a second that turns between two lists would make every
    // row another process.
    const QList<PortRow> all = candidates();
    QList<PortRow> rows = all;
    rows.removeIf([](const PortRow& row) { return row.pid == 5100; });
    int confirmed = 0;
    int dismissed = 0;
    CleanupOverlay overlay(
        rows, [&](const QList<PortRow>&) { ++confirmed; }, [&] { ++dismissed; });
    EXPECT_EQ(overlay.buttons()->confirmButton()->text(), QStringLiteral("Stop 0"));
    EXPECT_FALSE(overlay.buttons()->confirmButton()->isEnabled());

    overlay.setSelected(4300, true);
    // A refresh brings a newcomer, unticked; the tick stays.
    overlay.setCandidates(all);
    EXPECT_EQ(overlay.selected(), (QSet<qint32> {4300}));
    EXPECT_FALSE(overlay.checkbox(5100)->isChecked());
    // The ticked process ends and the system hands its pid to a new one,
    // listed in its place: another process, not ticked, not stopped.
    QList<PortRow> reused = all;
    for (PortRow& row : reused) {
        if (row.pid == 4300)
            row.startSec = row.startSec.value_or(0) + 60;
    }
    overlay.setCandidates(reused);
    EXPECT_TRUE(overlay.selected().isEmpty());
    EXPECT_FALSE(overlay.checkbox(4300)->isChecked());
    EXPECT_FALSE(overlay.buttons()->confirmButton()->isEnabled());
    // The ticked row ends: its tick goes with it.
    overlay.setSelected(4300, true);
    overlay.setCandidates({all.last()});
    EXPECT_TRUE(overlay.selected().isEmpty());

    QTest::mouseClick(overlay.buttons()->cancelButton(), Qt::LeftButton);
    EXPECT_EQ(dismissed, 1);
    EXPECT_EQ(confirmed, 0);
}

// The clean-up overlay in the panel, with motion on: every frame of its fade
// shows the list under it blended with the card, never the list drawn over
// the card or a black box; after a refresh its rows are still there and
// "Stop N" counts what is shown; once dismissed, nothing of it stays painted.
TEST(CleanupOverlayTest, InThePanelItsFramesAreCleanThroughRefreshesAndDismissal)
{
    for (const ColorScheme scheme : {ColorScheme::dark, ColorScheme::light}) {
        Theme::instance().setReduceMotion(false);
        Theme::instance().setUserScheme(scheme);
        FakePanelMonitor shell;
        PortsTabMonitor ports;
        PanelView panel(&shell, true);
        PanelTabs::installPorts(panel, *ports.monitor, &ports.settings);
        panel.setOverlayFactory([&](PanelView& view, PanelView::Overlay overlay) -> QWidget* {
            return overlay == PanelView::Overlay::cleanup ? CleanupOverlay::forPanel(view, *ports.monitor) : nullptr;
        });
        ports.monitor->setRows(portsTabRows());
        panel.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !panel.isOverlayFading(); }, 5000));
        QApplication::processEvents();
        const QImage before = frame(&panel);

        panel.requestCleanup();
        auto* overlay = qobject_cast<CleanupOverlay*>(panel.overlayView());
        ASSERT_NE(overlay, nullptr);
        QList<QImage> fading;
        // Its first frame, taken at once: on a busy machine the whole fade
        // may be over by the time the loop below looks.
        ASSERT_TRUE(panel.isOverlayFading());
        fading.append(frame(&panel));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                QApplication::processEvents();
                if (panel.isOverlayFading())
                    fading.append(frame(&panel));
                return overlay->isVisible() && !panel.isOverlayFading();
            },
            5000));
        QApplication::processEvents();
        const QRect card(overlay->card()->mapTo(&panel, QPoint(0, 0)), overlay->card()->size());
        const QRect inner = card.adjusted(12, 12, -12, -12);
        const QImage alone = overlay->card()->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        const QColor surface = Palette::card.resolve(scheme);
        const QImage shown = frame(&panel);
        EXPECT_LT(differing(shown.copy(inner), alone.copy(inner.translated(-card.topLeft())), QRect(QPoint(0, 0), inner.size())), 0.005)
            << "the card as shown is the card alone";
        EXPECT_FALSE(fading.isEmpty());
        for (const QImage& f : std::as_const(fading)) {
            EXPECT_EQ(strayPixels(f, before, alone.copy(inner.translated(-card.topLeft())), inner, surface), 0)
                << "a frame of the fade shows something else than the list and the card";
        }
        saveToGallery(shown, QStringLiteral("cleanup-overlay-in-panel-") + (scheme == ColorScheme::dark ? "dark" : "light"));

        // A refresh with new figures: the rows stay, and Stop counts them.
        QList<PortRow> rows = portsTabRows();
        for (PortRow& row : rows) {
            row.cpuPercent = 3.0;
            row.memoryBytes = 90ull << 20;
        }
        ports.monitor->setRows(rows);
        QApplication::processEvents();
        ASSERT_NE(overlay->checkbox(5100), nullptr);
        for (const qint32 pid : {5100, 4300}) {
            // Shown whole, not cut away by a list squeezed to nothing.
            SignalCheckbox* box = overlay->checkbox(pid);
            EXPECT_TRUE(box->isVisible());
            EXPECT_EQ(box->visibleRegion().boundingRect().height(), box->height()) << pid;
        }
        // Listed one under the other, not on top of each other.
        EXPECT_GE(overlay->checkbox(5100)->mapTo(overlay, QPoint(0, 0)).y(),
            overlay->checkbox(4300)->mapTo(overlay, QPoint(0, 0)).y() + overlay->checkbox(4300)->height());
        EXPECT_EQ(overlay->buttons()->confirmButton()->text(), QStringLiteral("Stop 1"));
        EXPECT_TRUE(overlay->checkbox(5100)->isChecked());
        const QImage refreshed = frame(&panel);
        const QImage aloneNow = overlay->card()->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        EXPECT_LT(differing(refreshed.copy(inner), aloneNow.copy(inner.translated(-card.topLeft())),
                      QRect(QPoint(0, 0), inner.size())),
            0.005);

        // Dismissed: once the fade is over, the window shows the list only.
        QPointer<QWidget> gone(overlay);
        QTest::mouseClick(overlay->buttons()->cancelButton(), Qt::LeftButton);
        EXPECT_EQ(panel.overlay(), PanelView::Overlay::none);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                QApplication::processEvents();
                return gone.isNull() && !panel.isOverlayFading();
            },
            5000));
        QApplication::processEvents();
        const QImage after = frame(&panel);
        const QImage drawn = panel.grab().toImage().convertToFormat(QImage::Format_ARGB32);
        EXPECT_LT(differing(after, drawn, card), 0.005) << "nothing of the card stays painted";
        Theme::instance().setReduceMotion(true);
    }
    Theme::instance().setUserScheme(std::nullopt);
}
