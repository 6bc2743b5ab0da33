#pragma once

#include <QColor>
#include <QEasingCurve>
#include <QFont>
#include <QObject>
#include <array>
#include <cstdint>
#include <optional>

class QWidget;

namespace pomarel {

// Which variant of the theme's colours is drawn.
enum class ColorScheme { light, dark };

// One sRGB colour with components n/255 and an alpha fraction.
struct Rgba {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    double a = 1.0;

    QColor color() const { return QColor::fromRgbF(r / 255.0f, g / 255.0f, b / 255.0f, float(a)); }
    constexpr bool operator==(const Rgba&) const = default;
};

// A colour pair: which of the two is drawn is decided when it is drawn, by the
// appearance in effect where it is drawn.
struct DynamicColor {
    Rgba light;
    Rgba dark;

    // The variant for an appearance; an unknown appearance draws the light one.
    QColor resolve(std::optional<ColorScheme> scheme) const;
    // The variant in effect for `widget` (see Theme::schemeFor).
    QColor resolve(const QWidget* widget) const;
    // The same pair with each alpha multiplied by `factor`.
    constexpr DynamicColor withOpacity(double factor) const
    {
        return {{light.r, light.g, light.b, light.a * factor}, {dark.r, dark.g, dark.b, dark.a * factor}};
    }
    constexpr bool operator==(const DynamicColor&) const = default;
};

// `a` blended towards `b` by `t` (0 … 1), alpha included.
QColor mixColors(const QColor& a, const QColor& b, qreal t);
// `color` with its alpha multiplied by `factor` (0 … 1).
QColor scaledAlpha(QColor color, qreal factor);

// The panel's colours, each with a light and a dark variant.
namespace Palette {
inline constexpr DynamicColor panel {{247, 247, 249}, {16, 18, 22}};
inline constexpr DynamicColor surface {{238, 239, 242}, {23, 26, 31}};
inline constexpr DynamicColor raised {{227, 229, 233}, {31, 35, 42}};
inline constexpr DynamicColor line {{205, 209, 215}, {46, 52, 61}};
inline constexpr DynamicColor footer {{239, 240, 243}, {12, 13, 16}};
inline constexpr DynamicColor card {{255, 255, 255}, {23, 26, 31}};
inline constexpr DynamicColor scrim {{0, 0, 0, 0.22}, {0, 0, 0, 0.5}};
inline constexpr DynamicColor ink {{21, 23, 27}, {242, 242, 247}};
inline constexpr DynamicColor ink2 {{58, 63, 71}, {199, 202, 209}};
inline constexpr DynamicColor muted {{91, 97, 106}, {142, 148, 156}};
inline constexpr DynamicColor faint {{96, 102, 110}, {133, 139, 148}};
inline constexpr DynamicColor green {{19, 117, 53}, {52, 199, 89}};
inline constexpr DynamicColor amber {{240, 160, 0}, {255, 176, 32}};
inline constexpr DynamicColor amberText {{143, 91, 0}, {255, 176, 32}};
inline constexpr DynamicColor blue {{29, 95, 208}, {76, 141, 255}};
inline constexpr DynamicColor orange {{164, 72, 12}, {255, 138, 61}};
inline constexpr DynamicColor red {{196, 47, 40}, {255, 90, 82}};
// The very colour object of `muted`.
inline constexpr const DynamicColor& idle = muted;
inline constexpr DynamicColor orangeFill {{240, 122, 46}, {255, 138, 61}};
inline constexpr DynamicColor destructive {{196, 47, 40}, {200, 50, 43}};
inline constexpr DynamicColor onDestructive {{255, 255, 255}, {255, 255, 255}};
inline constexpr DynamicColor amberCard {{255, 244, 220}, {30, 26, 18}};
inline constexpr DynamicColor amberLine {{227, 162, 26, 0.6}, {255, 176, 32, 0.5}};
inline constexpr DynamicColor amberInk {{110, 91, 46}, {185, 168, 135}};
inline constexpr DynamicColor amberRow {{240, 160, 0, 0.12}, {255, 176, 32, 0.07}};
inline constexpr DynamicColor amberRowLine {{240, 160, 0, 0.35}, {255, 176, 32, 0.22}};
inline constexpr DynamicColor onAmber {{27, 20, 5}, {27, 20, 5}};
inline constexpr DynamicColor onGreen {{255, 255, 255}, {11, 31, 16}};
inline constexpr DynamicColor stop {{180, 42, 36}, {255, 138, 132}};
inline constexpr DynamicColor hover = ink.withOpacity(0.05);
inline constexpr DynamicColor selection = ink.withOpacity(0.06);
inline constexpr DynamicColor button = ink.withOpacity(0.07);
inline constexpr DynamicColor tooltip {{255, 255, 255}, {31, 35, 42}};
// The floating window's shadow at its darkest.
inline constexpr DynamicColor shadow {{0, 0, 0, 0.32}, {0, 0, 0, 0.6}};
} // namespace Palette

// The history charts' colours.
namespace ChartPalette {
inline constexpr Rgba fromHex(std::uint32_t rgb)
{
    return {std::uint8_t((rgb >> 16) & 0xff), std::uint8_t((rgb >> 8) & 0xff), std::uint8_t(rgb & 0xff), 1.0};
}
inline constexpr std::array<std::array<std::uint32_t, 2>, 6> toneHex {{
    {0x7349CA, 0x8F6FF3},
    {0x2D8BBA, 0x55D4FD},
    {0x82158A, 0xB364B3},
    {0xB64C76, 0xF4A4BE},
    {0x637FFD, 0x85A2FD},
    {0x872F53, 0xCD819D},
}};
inline constexpr std::array<DynamicColor, 6> tones {{
    {fromHex(toneHex[0][0]), fromHex(toneHex[0][1])},
    {fromHex(toneHex[1][0]), fromHex(toneHex[1][1])},
    {fromHex(toneHex[2][0]), fromHex(toneHex[2][1])},
    {fromHex(toneHex[3][0]), fromHex(toneHex[3][1])},
    {fromHex(toneHex[4][0]), fromHex(toneHex[4][1])},
    {fromHex(toneHex[5][0]), fromHex(toneHex[5][1])},
}};
inline constexpr DynamicColor other {{111, 117, 128}, {110, 116, 128}};
inline constexpr DynamicColor wait {{196, 127, 0}, {255, 176, 32}};
} // namespace ChartPalette

// The panel's fonts. Sizes are in points, which are device-independent pixels
// here (a font is sized in pixels, not by the screen's DPI). Each font is made
// once, on first use.
namespace Typography {
struct Spec {
    int size;
    int weight; // QFont::Weight
    bool monospaced;
};
const QFont& title();
const QFont& calmTitle();
const QFont& name();
const QFont& leadName();
const QFont& body();
const QFont& small();
const QFont& chrome();
const QFont& heading();
const QFont& tab();
const QFont& pill();
const QFont& port();
const QFont& meta();
const QFont& metaBold();
const QFont& leadWait();
const QFont& key();
const QFont& label();
const QFont& glyph();
const QFont& glyphBold();
const QFont& glyphLarge();
const QFont& icon();
const QFont& row();
const QFont& rail();
const QFont& value();
const QFont& code();
const QFont& emptyGlyph();
// A font of the theme's families at a size, weight and design.
QFont make(const Spec& spec);
// The families in use: the interface face, and its monospaced companion.
QString sansFamily();
QString monoFamily();
} // namespace Typography

// One of the theme's animations: a spring (response, damping fraction) or an
// ease-in-out curve (duration).
struct Motion {
    enum class Kind { spring, easeInOut };
    Kind kind;
    double response; // spring: seconds of one undamped oscillation
    double dampingFraction; // spring: 1 = no overshoot
    double blendDuration; // spring: always 0 here
    double duration; // ease-in-out: seconds

    // How long the animation runs until it has settled, in milliseconds.
    int durationMs() const;
    // The progress curve over that duration.
    QEasingCurve curve() const;

    static const Motion move;
    static const Motion resize;
    static const Motion fade;
    static const Motion color;
    static const Motion hover;
    static const Motion count;

    // How list rows enter and leave a list.
    struct Transition {
        struct Phase {
            const Motion* fade = nullptr; // opacity animated with this; none: no fade
            double offsetX = 0;
            double offsetY = 0; // starts this far below its place
            double scaleFrom = 1; // grows from this scale, anchored at the top centre
            bool isIdentity() const { return fade == nullptr && offsetX == 0 && offsetY == 0 && scaleFrom == 1; }
        };
        Phase insertion;
        Phase removal;
    };
    // Reduce Motion: rows appear and vanish at once. Otherwise an inserted row
    // fades in, rises 6 pt and grows from 0.98; a removed row only fades out.
    static Transition rowTransition(bool reduceMotion);
};

// The appearance and motion preferences in effect for the whole application.
class Theme : public QObject {
    Q_OBJECT
public:
    static Theme& instance();

    // The desktop's colour-scheme preference (none when it states none).
    std::optional<ColorScheme> desktopScheme() const { return m_desktopScheme; }
    void setDesktopScheme(std::optional<ColorScheme> scheme);
    // The user's choice; none follows the desktop.
    std::optional<ColorScheme> userScheme() const { return m_userScheme; }
    void setUserScheme(std::optional<ColorScheme> scheme);
    // The application-wide appearance: the user's choice, else the desktop's.
    std::optional<ColorScheme> appScheme() const { return m_userScheme ? m_userScheme : m_desktopScheme; }

    // Whether animations are dropped (the desktop's reduce-motion preference).
    bool reduceMotion() const { return m_reduceMotion; }
    void setReduceMotion(bool reduce);

    // The appearance in effect where `widget` is drawn: a scheme pinned on its
    // window (setWindowScheme), else the application's.
    static std::optional<ColorScheme> schemeFor(const QWidget* widget);
    static void setWindowScheme(QWidget* window, std::optional<ColorScheme> scheme);

Q_SIGNALS:
    void schemeChanged();
    void reduceMotionChanged();

private:
    Theme() = default;
    void repaintAll();

    std::optional<ColorScheme> m_desktopScheme;
    std::optional<ColorScheme> m_userScheme;
    bool m_reduceMotion = false;
};

} // namespace pomarel
