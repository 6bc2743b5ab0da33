/*
 * Sends keys and clicks to a 420 × 480 overlay and checks which of its callbacks run, how the card
 * is laid out and what it paints. Tests get their overlay from makeOverlay, whose callbacks do
 * nothing but add to a Calls counter, so the effect of an event is read back as a number. The
 * counter is captured by reference: declare it before the overlay, so that it outlives it. Theme
 * is shared by the whole process; the fixture reduces motion before each test, and a test that
 * changes anything else in it has to put that back.
 */
#include "UI/kit/OverlayCard.h"

#include "Support/UiKitRender.h"
#include "UI/kit/AccessibleRole.h"
#include "UI/kit/OverlayButtons.h"
#include "UI/kit/OverlayTitle.h"
#include "UI/kit/PanelButton.h"
#include "UI/kit/Theme.h"
#include "UI/kit/ThemeLabel.h"

#include <QAccessible>
#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

using namespace pomarel;
using namespace pomarel::test;

namespace {

// One counter per way out, so that a test can tell the wrong callback from no callback at all.
struct Calls {
    int dismiss = 0;
    int cancel = 0;
    int confirm = 0;
};

// An overlay as a panel shows one: 420 × 480 with a card holding a title and,
// optionally, the Cancel / confirm pair.
std::unique_ptr<OverlayCard> makeOverlay(Calls& calls, bool escape, bool withButtons, bool confirmEnabled = true,
    const QString& title = QStringLiteral("Stop vite?"))
{
    // 340 is the card's width: the geometry test compares against it, and the long title's limit
    // is derived from it.
    auto overlay = std::make_unique<OverlayCard>(340, escape, [&calls] { ++calls.dismiss; });
    overlay->addContent(new OverlayTitle(title));
    if (withButtons) {
        overlay->addContent(new OverlayButtons(
            QStringLiteral("Stop"), confirmEnabled, [&calls] { ++calls.cancel; }, [&calls] { ++calls.confirm; }));
    }
    overlay->setFixedSize(420, 480);
    // The overlay is shown and laid out without appearing on screen. The events pending after
    // show() are then handled here, so callers can read geometry as soon as they have the overlay.
    overlay->setAttribute(Qt::WA_DontShowOnScreen);
    overlay->show();
    QApplication::processEvents();
    return overlay;
}

class OverlayCardTest : public ::testing::Test {
protected:
    // With motion reduced the card has its full scale from the start, so the tests can read
    // geometry and pixels without waiting for it to settle.
    void SetUp() override { Theme::instance().setReduceMotion(true); }
};

} // namespace

TEST_F(OverlayCardTest, EscapeFollowsTheCardsSettingOrTheCancelButton)
{
    struct Case {
        bool escape;
        bool buttons;
        int dismiss;
        int cancel;
    };
    // With the setting on, Escape dismisses; with it off and no buttons, it does nothing; with it
    // off and a Cancel button present, it runs cancel and leaves dismiss at 0.
    for (const Case c : {Case {true, false, 1, 0}, Case {false, false, 0, 0}, Case {false, true, 0, 1}}) {
        Calls calls;
        auto overlay = makeOverlay(calls, c.escape, c.buttons);
        // Sent to the title: the key travels up to the card.
        auto* title = overlay->findChild<OverlayTitle*>();
        QTest::keyClick(title, Qt::Key_Escape);
        EXPECT_EQ(calls.dismiss, c.dismiss) << c.escape << c.buttons;
        EXPECT_EQ(calls.cancel, c.cancel) << c.escape << c.buttons;
        EXPECT_EQ(calls.confirm, 0);
        // Return confirms nothing.
        QTest::keyClick(title, Qt::Key_Return);
        EXPECT_EQ(calls.confirm, 0);
    }
}

TEST_F(OverlayCardTest, ClicksOnTheCardStayClicksOnTheScrimDismissOnce)
{
    Calls calls;
    auto overlay = makeOverlay(calls, false, false);
    const QRect card = overlay->card()->geometry();
    EXPECT_EQ(card.width(), 340);
    // The card leaves (420 - 340) / 2 = 40 pixels on each side, so both centres are at x = 209.
    // Its height depends on its content, and an odd remainder puts it half a pixel off, hence the
    // tolerance of 1 vertically.
    EXPECT_EQ(card.center().x(), overlay->rect().center().x());
    EXPECT_NEAR(card.center().y(), overlay->rect().center().y(), 1);
    // Padding and corners of the card: nothing happens.
    for (const QPoint p : {card.topLeft() + QPoint(2, 2), card.bottomRight() - QPoint(2, 2), card.center()})
        QTest::mouseClick(overlay.get(), Qt::LeftButton, {}, p);
    EXPECT_EQ(calls.dismiss, 0);
    // The card starts at x = 40, so this point near the corner is on the scrim.
    QTest::mouseClick(overlay.get(), Qt::LeftButton, {}, QPoint(3, 3));
    EXPECT_EQ(calls.dismiss, 1);
    // Gone already: a second click or key does not dismiss again.
    QTest::mouseClick(overlay.get(), Qt::LeftButton, {}, QPoint(410, 470));
    QTest::keyClick(overlay.get(), Qt::Key_Escape);
    EXPECT_EQ(calls.dismiss, 1);
}

TEST_F(OverlayCardTest, DisabledConfirmIgnoresClicksWhileTheWaysOutStillWork)
{
    Calls calls;
    auto overlay = makeOverlay(calls, false, true, false);
    auto* buttons = overlay->findChild<OverlayButtons*>();
    PanelButton* confirm = buttons->confirmButton();
    PanelButton* cancel = buttons->cancelButton();
    QTest::mouseClick(confirm, Qt::LeftButton);
    EXPECT_EQ(calls.confirm, 0);
    // The two buttons share the row equally, each drawn across its whole width.
    EXPECT_EQ(confirm->width(), cancel->width());
    EXPECT_NEAR(cancel->shapeRect().width(), cancel->width(), 1);
    // x plus width is the first pixel past Cancel, so the difference is exactly the gap between
    // the two buttons.
    EXPECT_EQ(confirm->x() - (cancel->x() + cancel->width()), 8);
    QTest::mouseClick(cancel, Qt::LeftButton);
    EXPECT_EQ(calls.cancel, 1);
    // The cancel callback here only counts, so the overlay is still up after it and a click on the
    // scrim is reported separately, as a dismissal.
    QTest::mouseClick(overlay.get(), Qt::LeftButton, {}, QPoint(3, 3));
    EXPECT_EQ(calls.dismiss, 1);
}

TEST_F(OverlayCardTest, LongTitleWrapsAndTheCardGrows)
{
    Calls calls;
    // Both overlays can share one counter, since neither receives a click or a key. The short
    // title gives the height of a single line in whatever font is in use.
    auto shortOne = makeOverlay(calls, false, true);
    auto longOne = makeOverlay(calls, false, true, true,
        QStringLiteral("Stop Claude Code · alice · a-project-folder-with-a-very-long-name-that-goes-on-and-on?"));
    auto* title = longOne->findChild<OverlayTitle*>();
    const int oneLine = shortOne->findChild<OverlayTitle*>()->height();
    EXPECT_GE(title->height(), 2 * oneLine - 2);
    EXPECT_GT(longOne->card()->height(), shortOne->card()->height());
    // The wrapped title may take at most 308 of the card's 340 pixels; a title that widened
    // instead of wrapping would fail here.
    EXPECT_LE(title->width(), 340 - 32);
    saveToGallery(renderWidget(longOne.get()), QStringLiteral("OverlayCard-long-title"));
}

TEST_F(OverlayCardTest, SettlesFromSmallerSizeUnlessMotionIsReduced)
{
    Calls calls;
    auto still = makeOverlay(calls, true, false);
    EXPECT_EQ(still->cardScale(), 1.0);
    EXPECT_EQ(still->card()->graphicsEffect(), nullptr);

    // Motion is on only while the overlay is built and shown. It is reduced again before the first
    // check, so the shared setting is restored whatever the checks find, and the settling already
    // begun is expected to run on to its end.
    Theme::instance().setReduceMotion(false);
    auto moving = makeOverlay(calls, true, false);
    Theme::instance().setReduceMotion(true);
    EXPECT_TRUE(moving->hasAppeared());
    EXPECT_LT(moving->cardScale(), 1.0);
    // The card starts at no less than 98 % of its size, so together with the check above the scale
    // lies from 0.98 up to, but not including, 1.
    EXPECT_GE(moving->cardScale(), 0.98);
    QTRY_COMPARE(moving->cardScale(), 1.0);
    // Once settled, the card must have no graphics effect left on it, just as when motion is
    // reduced.
    EXPECT_EQ(moving->card()->graphicsEffect(), nullptr);
}

TEST_F(OverlayCardTest, TitleIsAHeadingThatTakesTheFocusOnce)
{
    Calls calls;
    auto overlay = makeOverlay(calls, true, false);
    auto* title = overlay->findChild<OverlayTitle*>();
    // Polled, because the focus may arrive later than the events makeOverlay has already handled.
    QTRY_VERIFY(title->isFocused());
    QAccessibleInterface* a11y = QAccessible::queryAccessibleInterface(title);
    ASSERT_NE(a11y, nullptr);
    EXPECT_EQ(a11y->role(), QAccessible::Heading);
    EXPECT_EQ(a11y->text(QAccessible::Name), QStringLiteral("Stop vite?"));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(overlay->card())->role(), QAccessible::Dialog);
}

TEST_F(OverlayCardTest, DrawsScrimCardAndBorderInBothSchemes)
{
    for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        Theme::instance().setUserScheme(scheme);
        Calls calls;
        auto overlay = makeOverlay(calls, false, true);
        const QImage image = renderWidget(overlay.get());
        saveToGallery(image,
            scheme == ColorScheme::light ? QStringLiteral("OverlayCard-light") : QStringLiteral("OverlayCard-dark"));
        const QRect card = overlay->card()->geometry();
        EXPECT_TRUE(near(pixelAt(image, 2, 2), Palette::scrim.resolve(scheme)))
            << describe(pixelAt(image, 2, 2)).toStdString();
        // Eight pixels in from the left edge at half height: past the border, so this is the
        // card's plain fill.
        EXPECT_TRUE(near(pixelAt(image, card.left() + 8, card.center().y()), Palette::card.resolve(scheme)));
        // The border lies inside the card's edge.
        const QColor edge = pixelAt(image, card.left(), card.center().y());
        // The outermost column at half height, away from the corners, must differ from the fill; a
        // border missing or drawn outside the card would leave the fill's colour here.
        EXPECT_FALSE(near(edge, Palette::card.resolve(scheme), 4)) << describe(edge).toStdString();
    }
    // Without this, later tests in the same process would inherit the dark scheme, the last one of
    // the loop.
    Theme::instance().setUserScheme(std::nullopt);
}
