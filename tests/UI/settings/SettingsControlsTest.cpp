/*
 * Drives the settings controls one at a time with clicks, keys and accessibility queries, and
 * checks their state, their signals and the focus ring. The parameterised tests run with and
 * without reduced motion, so changes that may be animated are awaited rather than read at once.
 * Tests about real focus show an active window, while simpler ones use an off-screen widget. Ring
 * checks either ask FocusRing or compare pictures taken with and without the ring.
 */
#include "Support/UiKitRender.h"
#include "Support/ViewTestEnvironment.h"
#include "UI/kit/QuietButton.h"
#include "UI/kit/SegmentButton.h"
#include "UI/kit/FocusRing.h"
#include "UI/settings/InfoButton.h"
#include "UI/settings/InfoPopoverContent.h"
#include "UI/settings/SettingsFieldWell.h"
#include "UI/settings/SettingsMenu.h"
#include "UI/settings/SettingsSegmented.h"
#include "UI/settings/SettingsStepper.h"
#include "UI/settings/SettingsToggle.h"
#include "UI/settings/SignalSwitch.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace pomarel;
using namespace pomarel::test;

namespace {

// Lays a widget out and delivers its pending events without putting a window on the screen. The
// attribute has to be set before show() to have that effect. Tests that need an active window call
// the widget's own show() instead.
void show(QWidget* w)
{
    w->setAttribute(Qt::WA_DontShowOnScreen);
    w->show();
    QApplication::processEvents();
}

// The parameter is true for reduced motion and goes to the view environment before each test
// builds its controls.
class SettingsControls : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { fixViewEnvironment(GetParam()); }
    bool reduceMotion() const { return GetParam(); }
};

TEST_P(SettingsControls, SwitchFlipsAnywhereInItsHitAreaAndSlidesUnlessMotionIsReduced)
{
    SignalSwitch sw(QStringLiteral("Keep the computer awake"));
    show(&sw);
    EXPECT_EQ(sw.size(), QSize(28, 22));
    EXPECT_EQ(sw.accessibleName(), "Keep the computer awake");
    // 1 pt from the top: above the 16 pt track, inside the 22 pt frame.
    QTest::mouseClick(&sw, Qt::LeftButton, {}, QPoint(14, 1));
    EXPECT_TRUE(sw.isOn());
    // With reduced motion the knob is at its end, 1, as soon as the click returns. Otherwise it
    // must still be on its way, below 1, and arrive within the wait.
    if (reduceMotion()) {
        EXPECT_EQ(sw.knobPosition(), 1);
    } else {
        EXPECT_LT(sw.knobPosition(), 1);
        EXPECT_TRUE(QTest::qWaitFor([&] { return sw.knobPosition() == 1; }, 5000));
    }
    // The last pixel of the 28 by 22 frame, the corner opposite to the top edge tried before.
    QTest::mouseClick(&sw, Qt::LeftButton, {}, QPoint(27, 21));
    EXPECT_FALSE(sw.isOn());
    // The wait serves both modes, since it returns at once when the knob is already at 0.
    EXPECT_TRUE(QTest::qWaitFor([&] { return sw.knobPosition() == 0; }, 5000));

    // From the keyboard alone.
    sw.setFocus();
    QTest::keyClick(&sw, Qt::Key_Space);
    EXPECT_TRUE(sw.isOn());

    sw.setEnabled(false);
    // Hovering is forced on to show that neither it nor a click at the centre moves a disabled
    // switch; it keeps the on state the space key gave it.
    sw.setHovering(true);
    QTest::mouseClick(&sw, Qt::LeftButton, {}, QPoint(14, 11));
    EXPECT_TRUE(sw.isOn());
}

TEST_P(SettingsControls, ToggleRowHandsItsTitleToTheSwitch)
{
    SettingsToggle row(QStringLiteral("Notifications"), SettingsRow::Info {QStringLiteral("Notifications"), QStringLiteral("When an agent finishes.")});
    EXPECT_EQ(row.toggle()->accessibleName(), "Notifications");
    EXPECT_EQ(row.info()->accessibleName(), "About Notifications");
    row.setEnabled(false);
    // Disabling the row dims its title to 45 % opacity; the small tolerance allows for the
    // rounding of stored colour channels.
    EXPECT_NEAR(row.title()->resolvedColor().alphaF(), 0.45, 0.001);
}

TEST_P(SettingsControls, StepperStaysInsideItsRange)
{
    // One start value with the button states it should give, and the values that stepped should
    // report after one key up and one key down, each counted from that start.
    struct Case {
        double value;
        bool minus;
        bool plus;
        double afterPlus;
        double afterMinus;
    };
    // The range is 10 to 300 in steps of 10. At 10, down reports 10 again; at 300, up reports 300
    // again. 305 starts outside the range and is not pulled in first: up is held at 300, while
    // down gives 305 - 10 = 295.
    for (const Case& c : {Case {10, false, true, 20, 10}, Case {300, true, false, 300, 290}, Case {305, true, false, 300, 295},
             Case {150, true, true, 160, 140}}) {
        SettingsStepper stepper(QStringLiteral("Idle after"), 10, 300, 10);
        QList<double> written;
        QObject::connect(&stepper, &SettingsStepper::stepped, [&](double v) { written.append(v); });
        stepper.setValue(c.value, QString::number(c.value) + " s");
        show(&stepper);
        EXPECT_EQ(stepper.minusButton()->isEnabled(), c.minus) << c.value;
        EXPECT_EQ(stepper.plusButton()->isEnabled(), c.plus) << c.value;
        // The keyboard steps even where the button is disabled, and is held at the bound.
        stepper.setFocus();
        QTest::keyClick(&stepper, Qt::Key_Up);
        // Puts the start value back, so the down key does not count from the result of the up key:
        // 150 gives 160 and then 140, not 150.
        stepper.setValue(c.value, {});
        QTest::keyClick(&stepper, Qt::Key_Down);
        // Both keys must report a value, even when holding at the bound leaves it as it was.
        EXPECT_EQ(written, QList<double>({c.afterPlus, c.afterMinus})) << c.value;
    }
    SettingsStepper stepper(QStringLiteral("Idle after"), 10, 300, 10);
    stepper.setValue(10, QStringLiteral("10 s"));
    show(&stepper);
    QSignalSpy spy(&stepper, &SettingsStepper::stepped);
    QTest::mouseClick(stepper.plusButton(), Qt::LeftButton);
    ASSERT_EQ(spy.size(), 1);
    EXPECT_EQ(spy[0][0].toDouble(), 20);
    EXPECT_EQ(stepper.accessibleName(), "Idle after");
    // A reader hears a spin box with its value, also when it listened while
    // the stepper was made.
    QAccessible::setActive(true);
    // Accessibility is switched on before this stepper is made, so an interface asked for during
    // construction would already exist. Qt caches one interface per object, and the query below
    // would return that early one.
    SettingsStepper heard(QStringLiteral("Idle after"), 10, 300, 10);
    heard.setValue(30, QStringLiteral("30 s"));
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(&heard);
    QAccessible::setActive(false);
    EXPECT_EQ(face->role(), QAccessible::SpinBox);
    EXPECT_EQ(face->text(QAccessible::Name), "Idle after");
    EXPECT_EQ(face->text(QAccessible::Value), "30 s");
}

TEST_P(SettingsControls, SegmentedWritesExactlyTheChosenOption)
{
    // The options are the numbers 1 to 3, and the label function subtracts 1 to index its list, so
    // option 2 is Light.
    SettingsSegmented picker(QStringLiteral("Appearance"), {1, 2, 3},
        [](const QVariant& v) { return QStringList {"System", "Light", "Dark"}.at(v.toInt() - 1); });
    // 9 is not among the options, so no segment may be on.
    picker.setSelection(9);
    show(&picker);
    for (SegmentButton* s : picker.segments())
        EXPECT_FALSE(s->isOn());
    QSignalSpy spy(&picker, &SettingsSegmented::chosen);
    QTest::mouseClick(picker.segments()[1], Qt::LeftButton);
    ASSERT_EQ(spy.size(), 1);
    EXPECT_EQ(spy[0][0].toInt(), 2);
    // Nothing here is connected to chosen, so the picker itself has turned the segment on.
    EXPECT_TRUE(picker.segments()[1]->isOn());
    picker.setFocus();
    QTest::keyClick(&picker, Qt::Key_Right);
    QTest::keyClick(&picker, Qt::Key_Right);
    EXPECT_EQ(picker.selection().toInt(), 3);
    // The click made the first signal and the step from 2 to 3 the second. The further key press
    // at the last option changes nothing and sends nothing.
    EXPECT_EQ(spy.size(), 2); // held at the last option
}

// The box of the pixels the focus ring changes in `picker` (within `part`,
// in the picker's coordinates): its picture as it is against its picture with
// the ring held back.
QRect ringBox(SettingsSegmented* picker, QRect part = {})
{
    // Both pictures are taken with the same focus and selection, so a pixel that differs belongs
    // to the ring. The property is put back afterwards, which lets the helper be called repeatedly
    // on one picker.
    const QImage ringed = renderStill(picker);
    const QVariant shown = picker->property("pomarelFocusRingShown");
    picker->setProperty("pomarelFocusRingShown", false);
    const QImage plain = renderStill(picker);
    picker->setProperty("pomarelFocusRingShown", shown);
    // Picture pixels per widget unit. If the picture is twice as wide as the picker, the scale is
    // 2 and pixel 7 falls in unit 3.
    const qreal scale = ringed.width() / qreal(picker->width());
    if (part.isNull())
        part = picker->rect();
    // Starts empty and grows by one unit square for each changed pixel, so an empty result means
    // that no ring was drawn inside the part.
    QRect box;
    for (int y = 0; y < ringed.height(); ++y) {
        for (int x = 0; x < ringed.width(); ++x) {
            const QPoint at(int(x / scale), int(y / scale));
            if (part.contains(at) && ringed.pixelColor(x, y) != plain.pixelColor(x, y))
                box |= QRect(at, QSize(1, 1));
        }
    }
    return box;
}

TEST_P(SettingsControls, SegmentedRingsTheChosenSegmentOnlyForAFocusTheKeyboardGave)
{
    QWidget window;
    auto* layout = new QHBoxLayout(&window);
    auto* picker = new SettingsSegmented(QStringLiteral("Appearance"), {1, 2, 3},
        [](const QVariant& v) { return QStringList {"System", "Light", "Dark"}.at(v.toInt() - 1); });
    picker->setSelection(1);
    auto* after = new SignalSwitch(QStringLiteral("Keep the computer awake"));
    layout->addWidget(picker);
    layout->addWidget(after);
    // Each choice is fed back as the selection, so the picker must also cope with being set to the
    // value it has just reported.
    QObject::connect(picker, &SettingsSegmented::chosen, picker, &SettingsSegmented::setSelection);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // Checks that the ring encloses the given segment closely: it must reach at least 1 unit
    // beyond the segment on each side and at most 3. For a segment from x = 10 that is 50 wide,
    // the box must start between x = 7 and x = 9.
    const auto ringAround = [&](int segment) {
        // The segment's geometry is relative to the track that holds it; adding the track's
        // position gives picker coordinates, which ringBox uses.
        const QRect on = picker->segments()[segment]->geometry().translated(picker->segments()[segment]->parentWidget()->pos());
        const QRect box = ringBox(picker);
        SCOPED_TRACE(QStringLiteral("ring %1,%2 %3x%4, segment %5,%6 %7x%8")
                .arg(box.x()).arg(box.y()).arg(box.width()).arg(box.height())
                .arg(on.x()).arg(on.y()).arg(on.width()).arg(on.height()).toStdString());
        EXPECT_TRUE(box.contains(on.adjusted(-1, -1, 1, 1)));
        EXPECT_TRUE(on.adjusted(-3, -3, 3, 3).contains(box));
        // The label inside stays clear.
        QWidget* label = picker->segments()[segment]->label();
        // The label's rectangle is also mapped into the picker, as the part that ringBox is to
        // look at.
        const QRect text(label->mapTo(picker, QPoint(0, 0)), label->size());
        EXPECT_TRUE(ringBox(picker, text).isEmpty());
    };

    // Opened with the picker first in line: it has the focus, shown by nothing.
    EXPECT_TRUE(picker->hasFocus());
    EXPECT_TRUE(ringBox(picker).isEmpty());

    // A click gives it the focus without a ring.
    after->setFocus(Qt::OtherFocusReason);
    // The focus was moved to the switch first, so that this click really gives it to the picker
    // instead of finding it there.
    QTest::mouseClick(picker->segments()[1], Qt::LeftButton);
    EXPECT_EQ(picker->selection().toInt(), 2);
    EXPECT_TRUE(picker->hasFocus());
    EXPECT_TRUE(ringBox(picker).isEmpty());

    // A key shows it, around the segment the arrows move.
    QTest::keyClick(picker, Qt::Key_Right);
    EXPECT_EQ(picker->selection().toInt(), 3);
    ringAround(2);
    QTest::keyClick(picker, Qt::Key_Left);
    // The ring has to follow the selection back from the third segment to the second.
    ringAround(1);

    // Tab away and back: shown at once; gone while the focus is elsewhere.
    QTest::keyClick(picker, Qt::Key_Tab);
    EXPECT_TRUE(after->hasFocus());
    EXPECT_TRUE(ringBox(picker).isEmpty());
    QTest::keyClick(after, Qt::Key_Backtab);
    EXPECT_TRUE(picker->hasFocus());
    ringAround(1);
    saveToGallery(renderStill(&window), QStringLiteral("SettingsSegmented-focus-%1").arg(reduceMotion() ? "still" : "motion"));

    // No option on: the whole track is ringed.
    picker->setSelection(9);
    // With no segment on, the track takes the segment's place and has to meet the same 1 to 3 unit
    // limits.
    const QRect track = picker->segments()[0]->parentWidget()->geometry();
    const QRect box = ringBox(picker);
    EXPECT_TRUE(box.contains(track.adjusted(-1, -1, 1, 1)));
    EXPECT_TRUE(track.adjusted(-3, -3, 3, 3).contains(box));

}

// Every settings control that is no text field shows its ring for the
// keyboard only.
TEST_P(SettingsControls, ControlsRingAFocusTheKeyboardGaveNotAClick)
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* first = new QLineEdit;
    auto* toggle = new SignalSwitch(QStringLiteral("Keep the computer awake"));
    auto* menu = new SettingsMenu(QStringLiteral("Editor"), {QStringLiteral("a")}, [](const QVariant& v) { return v.toString(); });
    menu->setSelection(QStringLiteral("a"));
    auto* stepper = new SettingsStepper(QStringLiteral("Idle after"), 10, 300, 10);
    auto* info = new InfoButton(QStringLiteral("Budgets"), std::nullopt, false, [] { return QStringLiteral("text"); });
    // The field is added first and takes the initial focus; it also serves below as the place
    // where the focus is parked.
    for (QWidget* w : std::initializer_list<QWidget*> {first, toggle, menu, stepper, info})
        layout->addWidget(w);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    EXPECT_TRUE(first->hasFocus());
    EXPECT_TRUE(FocusRing::shown(first)); // a text field shows where the caret is

    for (QWidget* control : std::initializer_list<QWidget*> {toggle, menu, stepper, info}) {
        SCOPED_TRACE(control->accessibleName().toStdString());
        // Parking the focus in the field first makes the next gain a real change of focus that
        // carries its own reason, here the mouse and further down the tab key.
        first->setFocus(Qt::OtherFocusReason);
        control->setFocus(Qt::MouseFocusReason);
        EXPECT_FALSE(FocusRing::shown(control));
        control->setFocus(Qt::ActiveWindowFocusReason); // the window back in front
        EXPECT_FALSE(FocusRing::shown(control));
        first->setFocus(Qt::OtherFocusReason);
        control->setFocus(Qt::TabFocusReason);
        EXPECT_TRUE(FocusRing::shown(control));
        control->setFocus(Qt::PopupFocusReason); // a popup it opened closed
        EXPECT_TRUE(FocusRing::shown(control));
        first->setFocus(Qt::OtherFocusReason);
        EXPECT_FALSE(FocusRing::shown(control));
    }
    // A click, then a key: shown from the key on.
    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_TRUE(toggle->hasFocus());
    EXPECT_FALSE(FocusRing::shown(toggle));
    QTest::keyClick(toggle, Qt::Key_Space);
    // The focus has not moved since the click; the key press alone brings the ring out.
    EXPECT_TRUE(FocusRing::shown(toggle));
}

// The ring a settings picker shows for the keyboard is the theme's (ink at
// 35 %), with no trace of a system blue.
TEST_P(SettingsControls, APickersKeyboardRingIsTheThemesNotBlue)
{
    // Compares one picker without focus and with tab focus, and looks at the colour of the pixels
    // that differ. The field takes the focus first so that the plain picture has no ring.
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* first = new QLineEdit;
    auto* picker = new SettingsSegmented(QStringLiteral("Appearance"),
        {QStringLiteral("System"), QStringLiteral("Light"), QStringLiteral("Dark")},
        [](const QVariant& v) { return v.toString(); });
    picker->setSelection(QStringLiteral("Light"));
    layout->addWidget(first);
    layout->addWidget(picker);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, 10000));
    first->setFocus(Qt::OtherFocusReason);
    const QImage plain = picker->grab().toImage();
    picker->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(FocusRing::shown(picker));
    const QImage ringed = picker->grab().toImage();
    // The loop reads both pictures with the same coordinates, so it needs them to be of equal
    // size.
    ASSERT_EQ(plain.size(), ringed.size());
    int changed = 0;
    for (int y = 0; y < plain.height(); ++y) {
        for (int x = 0; x < plain.width(); ++x) {
            const QColor c = ringed.pixelColor(x, y);
            if (c == plain.pixelColor(x, y))
                continue;
            ++changed;
            // Blue may exceed the stronger of red and green by less than 24. A grey of 90, 90, 95
            // gives 5 and passes; 40, 80, 200 gives 120 and fails.
            EXPECT_LT(c.blue() - std::max(c.red(), c.green()), 24) << x << "," << y;
        }
    }
    // Without this the loop would also pass when the ring was not drawn.
    EXPECT_GT(changed, 0);
    // No segment is a stop of its own.
    for (SegmentButton* segment : picker->segments())
        EXPECT_EQ(segment->focusPolicy(), Qt::NoFocus);
}

TEST_P(SettingsControls, MenuShowsADashForAnEmptyLabelAndItemsAsWritten)
{
    // One option has an empty label and one contains an ampersand, the two texts that need care
    // when shown.
    SettingsMenu menu(QStringLiteral("Editor"), {QString(), QStringLiteral("Tom & Jerry")},
        [](const QVariant& v) { return v.toString(); });
    menu.setSelection(QString());
    EXPECT_EQ(menu.currentLabel(), QStringLiteral("—"));
    EXPECT_EQ(menu.accessibleDescription(), QStringLiteral("—"));
    QMenu* list = menu.makeMenu(&menu);
    ASSERT_EQ(list->actions().size(), 2);
    // Qt reads a single & in an action's text as the mark of a shortcut letter, so it is doubled
    // in the list, while the closed menu's label keeps the text as written.
    EXPECT_EQ(list->actions()[1]->text(), "Tom && Jerry");
    EXPECT_TRUE(list->actions()[0]->isChecked());
    QSignalSpy spy(&menu, &SettingsMenu::chosen);
    list->actions()[1]->trigger();
    ASSERT_EQ(spy.size(), 1);
    // Triggering the entry both reports the choice and moves the selection, with no handler
    // connected here.
    EXPECT_EQ(menu.currentLabel(), "Tom & Jerry");
}

TEST_P(SettingsControls, InfoButtonOpensItsTextWhenAskedAndClosesAgain)
{
    int asked = 0;
    // The text counts its own requests, so it tells how often the button has asked for it.
    InfoButton info(QStringLiteral("Budgets"), std::nullopt, false, [&] { return QStringLiteral("Shown %1").arg(++asked); });
    show(&info);
    EXPECT_EQ(info.accessibleName(), "About Budgets");
    EXPECT_EQ(info.toolTip(), "About Budgets");
    // Showing the button must not ask for the text; that waits until the popover opens.
    EXPECT_EQ(asked, 0);
    QTest::mouseClick(&info, Qt::LeftButton);
    ASSERT_TRUE(info.isShown());
    auto* content = qobject_cast<InfoPopoverContent*>(info.popover()->content());
    ASSERT_TRUE(content);
    EXPECT_FALSE(content->heading());
    EXPECT_EQ(content->body()->text(), "Shown 1");
    EXPECT_EQ(content->body()->textFormat(), Qt::PlainText);
    EXPECT_TRUE(content->body()->textInteractionFlags() & Qt::TextSelectableByMouse);
    QTest::keyClick(info.popover(), Qt::Key_Escape);
    // Closing may take a moment, so the state is polled before the button is toggled again.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !info.isShown(); }, 2000));
    info.toggle();
    EXPECT_TRUE(info.isShown());
    // The text is asked for again on the second opening rather than kept from the first, so it can
    // follow changing data.
    EXPECT_EQ(qobject_cast<InfoPopoverContent*>(info.popover()->content())->body()->text(), "Shown 2");
    info.toggle();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !info.isShown(); }, 2000));

    // With a question given, that becomes the accessible name and the title moves into the popover
    // as a heading. Without one, as above, the name is built as About plus the title and there is
    // no heading.
    InfoButton titled(QStringLiteral("Sharing"), QStringLiteral("What is shared?"), true, [] { return QStringLiteral("a  b"); });
    show(&titled);
    EXPECT_EQ(titled.accessibleName(), "What is shared?");
    titled.toggle();
    auto* titledContent = qobject_cast<InfoPopoverContent*>(titled.popover()->content());
    ASSERT_TRUE(titledContent->heading());
    EXPECT_EQ(titledContent->heading()->text(), "Sharing");
    // The third argument is true here, and the body is set in a fixed-width font; either sign of
    // such a font is accepted.
    EXPECT_TRUE(titledContent->body()->font().fixedPitch() || titledContent->body()->font().family() == Typography::monoFamily());
    titled.toggle();
}

TEST_P(SettingsControls, FieldWellPlaceholderLetsClicksThroughToTheField)
{
    auto* field = new QLineEdit;
    SettingsFieldWell well(QStringLiteral("project folder"), field);
    well.setShowsPlaceholder(true);
    well.resize(200, 24);
    show(&well);
    EXPECT_GE(well.height(), 24);
    const QPoint onPlaceholder = well.placeholder()->geometry().center();
    // childAt passes over widgets that are transparent for mouse events, so finding the field at
    // the placeholder's centre shows that a click there reaches it.
    EXPECT_EQ(well.childAt(onPlaceholder), field);
    // The same point is converted to the field's own coordinates, because the click is sent
    // straight to the field.
    QTest::mouseClick(field, Qt::LeftButton, {}, field->mapFrom(&well, onPlaceholder));
    // focusWidget() names the child that would get the focus in this window, so the check holds
    // even when the window is not active.
    EXPECT_EQ(well.focusWidget(), field);
}

INSTANTIATE_TEST_SUITE_P(Motion, SettingsControls, ::testing::Values(false, true),
    [](const auto& info) { return info.param ? "ReduceMotion" : "WithMotion"; });

} // namespace

namespace {

// Runs once, with reduced motion, and opens both popups without the mouse.
TEST(SettingsKeyboard, MenuAndInfoButtonOpenFromTheKeyboard)
{
    fixViewEnvironment(true);
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* menu = new SettingsMenu(QStringLiteral("Editor"), {QStringLiteral("a"), QStringLiteral("b")},
        [](const QVariant& v) { return v.toString(); });
    menu->setSelection(QStringLiteral("a"));
    auto* info = new InfoButton(QStringLiteral("Budgets"), std::nullopt, false, [] { return QStringLiteral("text"); });
    layout->addWidget(menu);
    layout->addWidget(info);
    window.show();
    QApplication::processEvents();
    EXPECT_EQ(menu->focusPolicy(), Qt::StrongFocus);
    EXPECT_EQ(info->focusPolicy(), Qt::StrongFocus);

    menu->setFocus();
    QTest::keyClick(menu, Qt::Key_Space);
    QMenu* open = nullptr;
    // The popup may open only after the key press has returned, so the event loop is run until Qt
    // reports an active popup menu.
    EXPECT_TRUE(QTest::qWaitFor([&] {
        open = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        return open != nullptr;
    }, 2000));
    ASSERT_TRUE(open);
    EXPECT_EQ(open->accessibleName(), "Editor");
    // An open popup holds the mouse and keyboard, so it is closed before the info button gets its
    // turn.
    open->close();

    info->setFocus();
    QTest::keyClick(info, Qt::Key_Space);
    EXPECT_TRUE(info->isShown());
    QTest::keyClick(info->popover(), Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !info->isShown(); }, 2000));
}

} // namespace
