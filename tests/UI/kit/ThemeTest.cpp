/*
 * Pins the theme's numbers and checks how its shared state behaves. The first tests walk tables of
 * expected colours, fonts and motion settings, comparing the stored values and then what Qt makes
 * of them through resolve(), QFontInfo or an easing curve. The later ones drive the single Theme
 * instance: they feed in scheme choices from several sources and read back the winner through a
 * child widget, then switch reduce motion and watch a MotionValue. Since that instance outlives
 * each test, a test sets the state it depends on before it checks anything.
 */
#include "UI/kit/Theme.h"

#include "UI/kit/MotionValue.h"

#include <QFontInfo>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

using namespace pomarel;

namespace {

struct ColorRow {
    const char* name;
    // A reference, so resolve() runs on the palette's own object rather than on a copy made for
    // the table.
    const DynamicColor& color;
    Rgba light;
    Rgba dark;
};

} // namespace

TEST(Theme, PaletteValues)
{
    const ColorRow rows[] = {
        {"panel", Palette::panel, {247, 247, 249}, {16, 18, 22}},
        {"surface", Palette::surface, {238, 239, 242}, {23, 26, 31}},
        {"raised", Palette::raised, {227, 229, 233}, {31, 35, 42}},
        {"line", Palette::line, {205, 209, 215}, {46, 52, 61}},
        {"footer", Palette::footer, {239, 240, 243}, {12, 13, 16}},
        {"card", Palette::card, {255, 255, 255}, {23, 26, 31}},
        {"scrim", Palette::scrim, {0, 0, 0, 0.22}, {0, 0, 0, 0.5}},
        {"ink", Palette::ink, {21, 23, 27}, {242, 242, 247}},
        {"ink2", Palette::ink2, {58, 63, 71}, {199, 202, 209}},
        {"muted", Palette::muted, {91, 97, 106}, {142, 148, 156}},
        {"faint", Palette::faint, {96, 102, 110}, {133, 139, 148}},
        {"green", Palette::green, {19, 117, 53}, {52, 199, 89}},
        {"amber", Palette::amber, {240, 160, 0}, {255, 176, 32}},
        {"amberText", Palette::amberText, {143, 91, 0}, {255, 176, 32}},
        {"blue", Palette::blue, {29, 95, 208}, {76, 141, 255}},
        {"orange", Palette::orange, {164, 72, 12}, {255, 138, 61}},
        {"red", Palette::red, {196, 47, 40}, {255, 90, 82}},
        {"idle", Palette::idle, {91, 97, 106}, {142, 148, 156}},
        {"orangeFill", Palette::orangeFill, {240, 122, 46}, {255, 138, 61}},
        {"destructive", Palette::destructive, {196, 47, 40}, {200, 50, 43}},
        {"onDestructive", Palette::onDestructive, {255, 255, 255}, {255, 255, 255}},
        {"amberCard", Palette::amberCard, {255, 244, 220}, {30, 26, 18}},
        {"amberLine", Palette::amberLine, {227, 162, 26, 0.6}, {255, 176, 32, 0.5}},
        {"amberInk", Palette::amberInk, {110, 91, 46}, {185, 168, 135}},
        {"amberRow", Palette::amberRow, {240, 160, 0, 0.12}, {255, 176, 32, 0.07}},
        {"amberRowLine", Palette::amberRowLine, {240, 160, 0, 0.35}, {255, 176, 32, 0.22}},
        {"onAmber", Palette::onAmber, {27, 20, 5}, {27, 20, 5}},
        {"onGreen", Palette::onGreen, {255, 255, 255}, {11, 31, 16}},
        {"stop", Palette::stop, {180, 42, 36}, {255, 138, 132}},
        {"hover", Palette::hover, {21, 23, 27, 0.05}, {242, 242, 247, 0.05}},
        {"selection", Palette::selection, {21, 23, 27, 0.06}, {242, 242, 247, 0.06}},
        {"button", Palette::button, {21, 23, 27, 0.07}, {242, 242, 247, 0.07}},
        {"tooltip", Palette::tooltip, {255, 255, 255}, {31, 35, 42}},
    };
    // The number must be raised together with a new row; a row lost by accident fails here.
    EXPECT_EQ(std::size(rows), 33u);
    for (const ColorRow& row : rows) {
        // The stored numbers are compared in full, while the resolved QColor is spot-checked: red
        // and alpha in light, blue and alpha in dark.
        EXPECT_EQ(row.color.light, row.light) << row.name;
        EXPECT_EQ(row.color.dark, row.dark) << row.name;
        const QColor light = row.color.resolve(ColorScheme::light);
        const QColor dark = row.color.resolve(ColorScheme::dark);
        EXPECT_EQ(light.red(), row.light.r) << row.name;
        // Alpha is a fraction in the table but may be rounded to a small integer step in QColor.
        // In steps of 1/255, 0.22 becomes 56/255 = 0.2196, well within 0.003.
        EXPECT_NEAR(light.alphaF(), row.light.a, 0.003) << row.name;
        EXPECT_EQ(dark.blue(), row.dark.b) << row.name;
        EXPECT_NEAR(dark.alphaF(), row.dark.a, 0.003) << row.name;
        // An appearance that is neither dark nor light draws the light variant.
        EXPECT_EQ(row.color.resolve(std::nullopt), light) << row.name;
    }
    // Compares addresses: both names must refer to one object, not to two colours with equal
    // numbers.
    EXPECT_EQ(&Palette::idle, &Palette::muted);
}

TEST(Theme, ChartPaletteValues)
{
    // ASSERT, not EXPECT, because index 5 is read below and a shorter array would be read past its
    // end.
    ASSERT_EQ(ChartPalette::tones.size(), 6u);
    EXPECT_EQ(ChartPalette::tones[0].resolve(ColorScheme::light), QColor(0x73, 0x49, 0xCA));
    EXPECT_EQ(ChartPalette::tones[1].resolve(ColorScheme::dark), QColor(0x55, 0xD4, 0xFD));
    EXPECT_EQ(ChartPalette::tones[5].resolve(ColorScheme::light), QColor(0x87, 0x2F, 0x53));
    EXPECT_EQ(ChartPalette::tones[5].resolve(ColorScheme::dark), QColor(0xCD, 0x81, 0x9D));
    EXPECT_EQ(ChartPalette::other.resolve(ColorScheme::dark), QColor(110, 116, 128));
    EXPECT_EQ(ChartPalette::wait.resolve(ColorScheme::light), QColor(196, 127, 0));
}

TEST(Theme, TypographyValues)
{
    struct Row {
        const char* name;
        const QFont& font;
        int size;
        int weight;
        bool mono;
    };
    const Row rows[] = {
        {"title", Typography::title(), 22, QFont::Bold, false},
        {"calmTitle", Typography::calmTitle(), 15, QFont::DemiBold, false},
        {"name", Typography::name(), 12, QFont::DemiBold, false},
        {"leadName", Typography::leadName(), 13, QFont::DemiBold, false},
        {"body", Typography::body(), 12, QFont::Normal, false},
        {"small", Typography::small(), 11, QFont::Normal, false},
        {"chrome", Typography::chrome(), 12, QFont::DemiBold, false},
        {"heading", Typography::heading(), 14, QFont::DemiBold, false},
        {"tab", Typography::tab(), 11, QFont::Medium, false},
        {"pill", Typography::pill(), 10, QFont::DemiBold, false},
        {"port", Typography::port(), 11, QFont::DemiBold, true},
        {"meta", Typography::meta(), 11, QFont::Normal, true},
        {"metaBold", Typography::metaBold(), 11, QFont::Bold, true},
        {"leadWait", Typography::leadWait(), 13, QFont::Bold, true},
        {"key", Typography::key(), 10, QFont::Normal, true},
        {"label", Typography::label(), 10, QFont::DemiBold, true},
        {"glyph", Typography::glyph(), 9, QFont::DemiBold, false},
        {"glyphBold", Typography::glyphBold(), 9, QFont::Bold, false},
        {"glyphLarge", Typography::glyphLarge(), 11, QFont::Normal, false},
        {"icon", Typography::icon(), 12, QFont::Normal, false},
        {"row", Typography::row(), 13, QFont::Normal, false},
        {"rail", Typography::rail(), 13, QFont::Medium, false},
        {"value", Typography::value(), 12, QFont::Normal, true},
        {"code", Typography::code(), 26, QFont::Bold, true},
        {"emptyGlyph", Typography::emptyGlyph(), 26, QFont::Light, false},
    };
    EXPECT_EQ(std::size(rows), 25u);
    for (const Row& row : rows) {
        // Points are device-independent pixels: sizes are pixel sizes.
        EXPECT_EQ(row.font.pixelSize(), row.size) << row.name;
        EXPECT_EQ(row.font.weight(), row.weight) << row.name;
        // QFontInfo describes the font the system really matched, not the one requested. The mono
        // rows therefore need a fixed-pitch font installed on the machine that runs the test.
        EXPECT_EQ(QFontInfo(row.font).fixedPitch(), row.mono) << row.name;
        EXPECT_EQ(&row.font, &row.font) << row.name;
    }
    // Made once: the same object every time.
    EXPECT_EQ(&Typography::meta(), &Typography::meta());
}

TEST(Theme, MotionValues)
{
    EXPECT_EQ(Motion::move.kind, Motion::Kind::spring);
    EXPECT_DOUBLE_EQ(Motion::move.response, 0.42);
    EXPECT_DOUBLE_EQ(Motion::move.dampingFraction, 1.0);
    EXPECT_DOUBLE_EQ(Motion::resize.response, 0.38);
    EXPECT_EQ(Motion::fade.kind, Motion::Kind::easeInOut);
    // An ease has a set length, whereas the durations of the springs are only compared with each
    // other or with this one further down.
    EXPECT_EQ(Motion::fade.durationMs(), 200);
    EXPECT_EQ(Motion::color.durationMs(), 260);
    EXPECT_DOUBLE_EQ(Motion::hover.response, 0.12);
    EXPECT_DOUBLE_EQ(Motion::hover.dampingFraction, 0.85);
    EXPECT_DOUBLE_EQ(Motion::count.response, 0.38);
    for (const Motion* m : {&Motion::move, &Motion::resize, &Motion::hover, &Motion::count}) {
        EXPECT_DOUBLE_EQ(m->blendDuration, 0);
        const QEasingCurve curve = m->curve();
        // Each curve must start at 0 and end at 1, or an animated value would jump at its first or
        // last frame.
        EXPECT_NEAR(curve.valueForProgress(0), 0, 1e-9);
        EXPECT_NEAR(curve.valueForProgress(1), 1, 1e-9);
        EXPECT_GT(curve.valueForProgress(0.3), 0.5); // a spring moves fast first
    }
    // A critically damped spring never overshoots; the hover spring slightly does.
    double maxCritical = 0, maxHover = 0;
    // Samples 101 points, 0.00 to 1.00 with both ends, so a peak anywhere along the curve is
    // caught to within one hundredth of the run.
    for (int i = 0; i <= 100; ++i) {
        maxCritical = std::max(maxCritical, Motion::move.curve().valueForProgress(i / 100.0));
        maxHover = std::max(maxHover, Motion::hover.curve().valueForProgress(i / 100.0));
    }
    EXPECT_LE(maxCritical, 1.0);
    // A spring with damping fraction 0.85 passes its target by about exp(-0.85π / √(1 - 0.85²)),
    // roughly 0.006. The peak is thus near 1.006, between the two bounds.
    EXPECT_GT(maxHover, 1.0);
    EXPECT_LT(maxHover, 1.02);
    // Settling times follow the response: slower springs run longer.
    EXPECT_GT(Motion::move.durationMs(), Motion::resize.durationMs());
    EXPECT_LT(Motion::hover.durationMs(), Motion::fade.durationMs());
    // An ease-in-out is symmetric, so half the time gives half the distance.
    EXPECT_NEAR(Motion::fade.curve().valueForProgress(0.5), 0.5, 1e-3);
}

TEST(Theme, RowTransition)
{
    // With true, neither direction carries any effect, so rows appear and vanish at once.
    const Motion::Transition still = Motion::rowTransition(true);
    EXPECT_TRUE(still.insertion.isIdentity());
    EXPECT_TRUE(still.removal.isIdentity());

    const Motion::Transition moving = Motion::rowTransition(false);
    // The transition points at the shared Motion::fade, so the address is compared and not the
    // settings.
    EXPECT_EQ(moving.insertion.fade, &Motion::fade);
    EXPECT_DOUBLE_EQ(moving.insertion.offsetX, 0);
    EXPECT_DOUBLE_EQ(moving.insertion.offsetY, 6);
    EXPECT_DOUBLE_EQ(moving.insertion.scaleFrom, 0.98);
    // A removed row only fades.
    EXPECT_EQ(moving.removal.fade, &Motion::fade);
    // Offset 0 and scale 1 are the neutral values, which leave the fade as the sole effect.
    EXPECT_DOUBLE_EQ(moving.removal.offsetY, 0);
    EXPECT_DOUBLE_EQ(moving.removal.scaleFrom, 1);
}

TEST(Theme, SchemeInEffectFollowsTheUserThenTheDesktopThenAWindowPin)
{
    Theme& theme = Theme::instance();
    // Counts every change signal from here on, including any sent by the resets below, which is
    // why a baseline is taken later.
    QSignalSpy changed(&theme, &Theme::schemeChanged);
    // Clears both sources first, since an earlier test in the same process may have left a choice
    // behind.
    theme.setUserScheme(std::nullopt);
    theme.setDesktopScheme(std::nullopt);
    QWidget window;
    // The queries go through a child that has no pin of its own, so the lookup has to reach the
    // window above it.
    QWidget child(&window);
    EXPECT_EQ(Palette::panel.resolve(&child), Palette::panel.resolve(ColorScheme::light));

    theme.setDesktopScheme(ColorScheme::dark);
    EXPECT_EQ(Palette::panel.resolve(&child), Palette::panel.resolve(ColorScheme::dark));
    // User light now stands against desktop dark, and the user wins.
    theme.setUserScheme(ColorScheme::light);
    EXPECT_EQ(Theme::schemeFor(&child), ColorScheme::light);
    // The pin outranks the user's light for this window; removing it with nullopt below brings
    // light back.
    Theme::setWindowScheme(&window, ColorScheme::dark);
    EXPECT_EQ(Theme::schemeFor(&child), ColorScheme::dark);
    Theme::setWindowScheme(&window, std::nullopt);
    EXPECT_EQ(Theme::schemeFor(&child), ColorScheme::light);

    const int before = changed.count();
    // The desktop goes from dark to light while the scheme in effect is light before and after, so
    // no signal may be sent.
    theme.setDesktopScheme(ColorScheme::light); // the user's choice still wins: no change
    EXPECT_EQ(changed.count(), before);
    // Hands the shared instance back with no choice set for the tests that follow.
    theme.setUserScheme(std::nullopt);
    theme.setDesktopScheme(std::nullopt);
}

TEST(Theme, MotionValueJumpsUnderReduceMotionAndAnimatesOtherwise)
{
    Theme::instance().setReduceMotion(true);
    MotionValue value(0);
    value.animateTo(1, Motion::fade);
    // The jump happens inside animateTo(), so the value is read without running the event loop.
    EXPECT_EQ(value.value(), 1);
    EXPECT_FALSE(value.isAnimating());

    Theme::instance().setReduceMotion(false);
    value.animateTo(0, Motion::fade);
    EXPECT_TRUE(value.isAnimating());
    // The target changes as soon as the animation starts, while the value is still on its way.
    EXPECT_EQ(value.target(), 0);
    // The animation advances only while events are processed, which qWaitFor() does. The fade
    // takes 200 ms, so 2000 ms leaves room for a slow machine.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !value.isAnimating(); }, 2000));
    // Exact equality: the last step must land on the target itself, not close to it.
    EXPECT_EQ(value.value(), 0);
}
