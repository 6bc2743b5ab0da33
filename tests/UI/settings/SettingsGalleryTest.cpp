// Renders a settings page with every control of the kit in its states, light
// and dark, at 1× and 2×, to PNG files under the build folder (gallery/), and
// samples the pixels that show the states.
#include "Support/UiKitRender.h"
#include "Support/ViewTestEnvironment.h"
#include "UI/kit/QuietButton.h"
#include "UI/kit/ThemeLabel.h"
#include "UI/settings/InfoButton.h"
#include "UI/settings/SettingsFieldWell.h"
#include "UI/settings/SettingsFooter.h"
#include "UI/settings/SettingsGroup.h"
#include "UI/settings/SettingsMenu.h"
#include "UI/settings/SettingsPage.h"
#include "UI/settings/SettingsRowNote.h"
#include "UI/settings/SettingsSegmented.h"
#include "UI/settings/SettingsStepper.h"
#include "UI/settings/SettingsToggle.h"
#include "UI/settings/SignalSwitch.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace pomarel;
using namespace pomarel::test;

namespace {

// Handles to the controls that the test samples. The pointers other than sheet lead into the
// sheet's widget tree and become invalid when the sheet is deleted, which is left to the caller.
struct Gallery {
    QWidget* sheet = nullptr;
    SignalSwitch* on = nullptr;
    SignalSwitch* off = nullptr;
    SignalSwitch* focused = nullptr;
    SignalSwitch* disabled = nullptr;
    SettingsStepper* atLower = nullptr;
    SettingsStepper* atUpper = nullptr;
    InfoButton* info = nullptr;
};

// Builds the page from two groups: switches in their different states, then steppers at both
// bounds with the other value controls. The sheet is returned unshown, because the test has to
// show and activate it before giving one switch the focus.
Gallery makeGallery(ColorScheme scheme)
{
    Gallery g;
    g.sheet = makeSheet(scheme);
    auto* outer = new QVBoxLayout(g.sheet);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* page = new SettingsPage(SettingsTab::agents, SettingsHeadline {SettingsTone::waiting, "**2 agents** wait for you"});
    outer->addWidget(page);

    auto* alerts = new SettingsGroup(QStringLiteral("Notifications"), QStringLiteral("3 agents"));
    auto* onRow = new SettingsToggle(QStringLiteral("Notify when an agent finishes"),
        SettingsRow::Info {QStringLiteral("Notifications"), QStringLiteral("A notice when an agent worked long enough.")});
    g.on = onRow->toggle();
    g.on->setOn(true);
    auto* offRow = new SettingsToggle(QStringLiteral("Keep the computer awake while an agent works"));
    g.off = offRow->toggle();
    auto* focusRow = new SettingsToggle(QStringLiteral("Focused switch"));
    g.focused = focusRow->toggle();
    // This switch is merely turned on here; the test gives it the focus later, once the window is
    // active.
    g.focused->setOn(true);
    auto* disabledRow = new SettingsToggle(QStringLiteral("Disabled row"));
    g.disabled = disabledRow->toggle();
    // The row is disabled rather than the switch, since Qt passes the disabled state down to child
    // widgets.
    disabledRow->setEnabled(false);
    for (QWidget* row : {static_cast<QWidget*>(onRow), static_cast<QWidget*>(offRow), static_cast<QWidget*>(focusRow),
             static_cast<QWidget*>(disabledRow)})
        alerts->addRow(row);
    alerts->addRow(new SettingsRowNote(QStringLiteral("The desktop refused notifications."), true,
        QuietButton::textButton(QStringLiteral("Retry"))));
    alerts->setFooter(new SettingsFooter(QStringLiteral("Notices go to the desktop's notification centre."),
        QStringLiteral("Uses org.freedesktop.Notifications."), QStringLiteral("Notices")));
    page->addContent(alerts);

    auto* values = new SettingsGroup(QStringLiteral("Thresholds"));
    // The range is 10 to 300, so a value of 10 leaves no step down here, and 300 on the next
    // stepper leaves no step up.
    g.atLower = new SettingsStepper(QStringLiteral("Shortest task"), 10, 300, 10);
    g.atLower->setValue(10, QStringLiteral("10 s"));
    values->addRow(new SettingsRow(QStringLiteral("Shortest task (at its lower bound)"), std::nullopt, SettingsRowReading::control, g.atLower));
    g.atUpper = new SettingsStepper(QStringLiteral("CPU idle after"), 10, 300, 10);
    g.atUpper->setValue(300, QStringLiteral("300 s"));
    values->addRow(new SettingsRow(QStringLiteral("CPU idle after (at its upper bound)"), std::nullopt, SettingsRowReading::control, g.atUpper));
    auto* appearance = new SettingsSegmented(QStringLiteral("Appearance"), {0, 1, 2},
        [](const QVariant& v) { return QStringList {"System", "Light", "Dark"}.at(v.toInt()); });
    appearance->setSelection(1);
    values->addRow(new SettingsRow(QStringLiteral("Appearance"), std::nullopt, SettingsRowReading::control, appearance));
    auto* editor = new SettingsMenu(QStringLiteral("Editor"), {QString(), QStringLiteral("Code & Co")},
        [](const QVariant& v) { return v.toString(); });
    // The selected label contains an ampersand, so the picture shows whether it is drawn as
    // written.
    editor->setSelection(QStringLiteral("Code & Co"));
    values->addRow(new SettingsRow(QStringLiteral("Editor"), std::nullopt, SettingsRowReading::control, editor));
    // The line edit is left empty, with the placeholder switched on over it.
    auto* well = new SettingsFieldWell(QStringLiteral("command name"), new QLineEdit);
    well->setShowsPlaceholder(true);
    well->setFixedWidth(180);
    values->addRow(new SettingsRow(QStringLiteral("Custom agent"), std::nullopt, SettingsRowReading::control, well));
    page->addContent(values);

    // Taken from the first row, the one toggle row here that was made with an Info.
    g.info = onRow->info();
    page->setMinimumHeight(760);
    // A fixed size keeps the pictures comparable between runs and between the two colour schemes.
    g.sheet->resize(560, 760);
    return g;
}

// The parameter is the colour scheme. Motion is reduced throughout, so the knobs stand at their
// ends when the pictures are taken.
class SettingsGallery : public ::testing::TestWithParam<ColorScheme> {
protected:
    void SetUp() override { fixViewEnvironment(true); }
};

// Takes the pictures first, then samples single pixels for the states, and opens the popover last.
// One picture serves the samples of the sheet, so the focus must be in place before it is
// rendered.
TEST_P(SettingsGallery, EveryControlInItsStates)
{
    const ColorScheme scheme = GetParam();
    const QString name = QString::fromLatin1(schemeName(scheme));
    Gallery g = makeGallery(scheme);
    g.sheet->show();
    g.sheet->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(g.sheet));
    // The tab reason matters: a switch focused by a mouse click shows no ring.
    g.focused->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    ASSERT_TRUE(g.focused->hasFocus());
    const QImage big = renderWidget(g.sheet, 2);
    saveToGallery(big, QStringLiteral("settings-") + name);
    saveToGallery(renderWidget(g.sheet, 1), QStringLiteral("settings-1x-") + name);
    // Sampling uses the 1× picture, where one widget unit is one pixel; the 2× picture is for
    // looking at.
    const QImage img = renderWidget(g.sheet, 1);
    auto c = [&](const DynamicColor& d) { return d.resolve(scheme); };
    // Takes a point in the control's own coordinates and maps it to the sheet, so the samples
    // still hit when the layout moves a control.
    auto sample = [&](QWidget* w, QPoint p) {
        const QPoint q = w->mapTo(g.sheet, p);
        return pixelAt(img, q.x(), q.y());
    };

    // Track colours: green when on, the line colour when off; the knob white.
    EXPECT_TRUE(near(sample(g.on, QPoint(6, 11)), c(Palette::green), 6)) << describe(sample(g.on, QPoint(6, 11))).toStdString();
    EXPECT_TRUE(near(sample(g.off, QPoint(22, 11)), c(Palette::line), 6)) << describe(sample(g.off, QPoint(22, 11))).toStdString();
    EXPECT_TRUE(near(sample(g.on, QPoint(20, 11)), QColor(Qt::white), 6));
    // The hit area is 28 × 22 around a 16 pt track: the rows above and below
    // the track are the card's surface, yet belong to the switch.
    EXPECT_EQ(g.on->size(), QSize(28, 22));
    // The 16 pt track leaves (22 - 16) / 2 = 3 rows free above it, rows 0 to 2, and row 1 is one
    // of them.
    EXPECT_TRUE(near(sample(g.on, QPoint(14, 1)), c(Palette::card), 3));
    // A disabled switch is drawn at 45 %: its track lies between the line and the card.
    const QColor dim = sample(g.disabled, QPoint(22, 11));
    // The sample must differ from both colours: equal to the line it would not be dimmed, equal to
    // the card it would not be visible.
    EXPECT_FALSE(near(dim, c(Palette::line), 3));
    EXPECT_FALSE(near(dim, c(Palette::card), 3));
    // The focused switch carries the ring just outside its track.
    EXPECT_FALSE(near(sample(g.focused, QPoint(14, 2)), c(Palette::card), 10));
    // Steppers at their bounds: the button that cannot step is dimmed.
    EXPECT_FALSE(g.atLower->minusButton()->isEnabled());
    EXPECT_TRUE(g.atLower->plusButton()->isEnabled());
    EXPECT_FALSE(g.atUpper->plusButton()->isEnabled());
    // Measures how strongly a button's glyph stands out, as a grey value from 0 to 255.
    auto glyphInk = [&](QWidget* b) {
        // The darkest (light) or brightest (dark) pixel across the button's middle row.
        int best = scheme == ColorScheme::light ? 255 : 0;
        for (int x = 0; x < b->width(); ++x) {
            const int v = qGray(sample(b, QPoint(x, b->height() / 2)).rgb());
            best = scheme == ColorScheme::light ? std::min(best, v) : std::max(best, v);
        }
        return best;
    };
    const int enabledInk = glyphInk(g.atLower->plusButton());
    const int disabledInk = glyphInk(g.atLower->minusButton());
    // Both buttons belong to the same stepper, so their surroundings match. The absolute
    // difference serves both schemes, as dimming makes ink lighter in light and darker in dark.
    EXPECT_GT(std::abs(enabledInk - disabledInk), 20) << enabledInk << " vs " << disabledInk;

    // The info popover, open.
    g.info->toggle();
    ASSERT_TRUE(g.info->isShown());
    // The popover is rendered by itself, since the pictures of the sheet were taken before it
    // opened.
    const QImage popover = renderWidget(g.info->popover(), 2);
    saveToGallery(popover, QStringLiteral("settings-info-popover-") + name);
    // The point lies beyond the margin and the arrow at the left, so it meets the popover's fill
    // rather than its surroundings.
    EXPECT_TRUE(near(pixelAt(popover, InfoPopover::margin + InfoPopover::arrow + 4, g.info->popover()->height() / 2), c(Palette::tooltip)));
    // Closed again before the sheet, and with it the info button, is deleted.
    g.info->toggle();
    delete g.sheet;
}

// The scheme's name becomes the suffix of the test name, so a failure tells which picture to look
// at.
INSTANTIATE_TEST_SUITE_P(Schemes, SettingsGallery, ::testing::Values(ColorScheme::light, ColorScheme::dark),
    [](const auto& info) { return std::string(schemeName(info.param)); });

} // namespace
