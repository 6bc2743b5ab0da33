/*
 * Supplies the colours, fonts and animation curves that widgets draw with. A colour is resolved
 * through Theme::schemeFor(), which takes the scheme pinned to the widget's window or else the one
 * from appScheme(); changing a scheme therefore only has to schedule repaints. Fonts are built on
 * first use and kept. A Motion's durationMs() and curve() belong together: the curve spreads a
 * spring's whole settling over the animation, so running it for another time changes the spring's
 * speed.
 */
#include "UI/kit/Theme.h"

#include <QApplication>
#include <QFontDatabase>
#include <QHash>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <numbers>

namespace pomarel {

namespace {

// The windows that show a scheme of their own, looked up for every colour a
// paint resolves: a table by window, not a property found by its name.
QHash<const QWidget*, ColorScheme>& pinnedSchemes()
{
    static QHash<const QWidget*, ColorScheme> pinned;
    return pinned;
}

// A spring's settling is where its distance to the target stays under 0.1 %.
// For damping fraction z and angular frequency w (2π / response) that is the
// time at which the envelope exp(-z w t) / sqrt(1 - z²) reaches 0.001 (for
// z = 1, (1 + w t) exp(-w t) reaches 0.001 at w t ≈ 9.233).
constexpr double criticalSettle = 9.233;

// Returns w t, not seconds, and needs 0 < z < 1, as z = 1 would divide by zero. For z = 0.85 it
// gives about 7.549 / 0.85 = 8.88.
double underdampedSettle(double z)
{
    return std::log(1000.0 / std::sqrt(1.0 - z * z)) / z;
}

// Runs from 0 at the start towards the target at 1. Below z = 1 it overshoots before settling: at
// z = 0.85 the peak is about 1.006. The first branch also keeps wd from being 0 in the division.
double springPosition(double z, double wt)
{
    if (z >= 1.0)
        return 1.0 - (1.0 + wt) * std::exp(-wt);
    const double wd = std::sqrt(1.0 - z * z);
    return 1.0 - std::exp(-z * wt) * (std::cos(wd * wt) + z / wd * std::sin(wd * wt));
}

// Easing functions take the progress over the whole settling time. A plain
// function pointer cannot carry parameters, so each damping has its own.
qreal criticalSpring(qreal progress)
{
    // At the end of the settling time the formula has only reached 0.999, so the last step is set
    // to exactly 1.
    return progress >= 1 ? 1.0 : springPosition(1.0, progress * criticalSettle);
}

constexpr double hoverDamping = 0.85;
qreal hoverSpring(qreal progress)
{
    return progress >= 1 ? 1.0 : springPosition(hoverDamping, progress * underdampedSettle(hoverDamping));
}

// Takes the first preferred family that is available. Callers keep the result in a static, so a
// font added to the application after their first call isn't considered.
QString pickFamily(const QStringList& preferred, QFontDatabase::SystemFont fallback)
{
    const QStringList available = QFontDatabase::families();
    for (const QString& family : preferred) {
        if (available.contains(family))
            return family;
    }
    return QFontDatabase::systemFont(fallback).family();
}

} // namespace

QColor mixColors(const QColor& a, const QColor& b, qreal t)
{
    // A t outside 0 to 1 is held at the nearer end. Alpha is mixed along with the colour channels.
    const float f = float(std::clamp<qreal>(t, 0, 1));
    return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * f, a.greenF() + (b.greenF() - a.greenF()) * f,
        a.blueF() + (b.blueF() - a.blueF()) * f, a.alphaF() + (b.alphaF() - a.alphaF()) * f);
}

QColor scaledAlpha(QColor color, qreal factor)
{
    // The factor multiplies the colour's own alpha: 0.5 scaled by 0.5 gives 0.25, and the clamp
    // keeps the result from growing more opaque.
    color.setAlphaF(color.alphaF() * float(std::clamp<qreal>(factor, 0, 1)));
    return color;
}

QColor DynamicColor::resolve(std::optional<ColorScheme> scheme) const
{
    // An empty scheme compares unequal to dark and so resolves to light.
    return (scheme == ColorScheme::dark ? dark : light).color();
}

QColor DynamicColor::resolve(const QWidget* widget) const
{
    return resolve(Theme::schemeFor(widget));
}

namespace Typography {

QString sansFamily()
{
    // The interface face: Inter's even, open letters stay legible at the
    // panel's small sizes. Without it, the desktop's own font.
    static const QString family = pickFamily({QStringLiteral("Inter")}, QFontDatabase::GeneralFont);
    return family;
}

QString monoFamily()
{
    static const QString family = pickFamily({QStringLiteral("JetBrains Mono")}, QFontDatabase::FixedFont);
    return family;
}

QFont make(const Spec& spec)
{
    QFont font(spec.monospaced ? monoFamily() : sansFamily());
    font.setPixelSize(spec.size);
    font.setWeight(QFont::Weight(spec.weight));
    font.setStyleHint(spec.monospaced ? QFont::Monospace : QFont::SansSerif);
    font.setFixedPitch(spec.monospaced);
    font.setHintingPreference(QFont::PreferVerticalHinting);
    font.setKerning(true);
    return font;
}

// Each font is made on the first call, not at start-up, because make() looks up families in the
// font database, which needs the application object.
#define POMAREL_FONT(name, size, weight, mono)                                                                         \
    const QFont& name()                                                                                                \
    {                                                                                                                  \
        static const QFont font = make({size, QFont::weight, mono});                                                   \
        return font;                                                                                                   \
    }
POMAREL_FONT(title, 22, Bold, false)
POMAREL_FONT(calmTitle, 15, DemiBold, false)
POMAREL_FONT(name, 12, DemiBold, false)
POMAREL_FONT(leadName, 13, DemiBold, false)
POMAREL_FONT(body, 12, Normal, false)
POMAREL_FONT(small, 11, Normal, false)
POMAREL_FONT(chrome, 12, DemiBold, false)
POMAREL_FONT(heading, 14, DemiBold, false)
POMAREL_FONT(tab, 11, Medium, false)
POMAREL_FONT(pill, 10, DemiBold, false)
POMAREL_FONT(port, 11, DemiBold, true)
POMAREL_FONT(meta, 11, Normal, true)
POMAREL_FONT(metaBold, 11, Bold, true)
POMAREL_FONT(leadWait, 13, Bold, true)
POMAREL_FONT(key, 10, Normal, true)
POMAREL_FONT(label, 10, DemiBold, true)
POMAREL_FONT(glyph, 9, DemiBold, false)
POMAREL_FONT(glyphBold, 9, Bold, false)
POMAREL_FONT(glyphLarge, 11, Normal, false)
POMAREL_FONT(icon, 12, Normal, false)
POMAREL_FONT(row, 13, Normal, false)
POMAREL_FONT(rail, 13, Medium, false)
POMAREL_FONT(value, 12, Normal, true)
POMAREL_FONT(code, 26, Bold, true)
POMAREL_FONT(emptyGlyph, 26, Light, false)
#undef POMAREL_FONT

} // namespace Typography

const Motion Motion::move {Motion::Kind::spring, 0.42, 1.0, 0, 0};
const Motion Motion::resize {Motion::Kind::spring, 0.38, 1.0, 0, 0};
const Motion Motion::fade {Motion::Kind::easeInOut, 0, 0, 0, 0.2};
const Motion Motion::color {Motion::Kind::easeInOut, 0, 0, 0, 0.26};
const Motion Motion::hover {Motion::Kind::spring, 0.12, hoverDamping, 0, 0};
const Motion Motion::count {Motion::Kind::spring, 0.38, 1.0, 0, 0};

int Motion::durationMs() const
{
    if (kind == Kind::easeInOut)
        return int(std::lround(duration * 1000));
    const double w = 2 * std::numbers::pi / response;
    const double settle = dampingFraction >= 1 ? criticalSettle : underdampedSettle(dampingFraction);
    // Dividing by w turns w t into seconds: a response of 0.42 at damping 1 gives 9.233 × 0.42 /
    // 2π ≈ 0.617, so 617 ms.
    return int(std::lround(settle / w * 1000));
}

QEasingCurve Motion::curve() const
{
    if (kind == Kind::easeInOut) {
        // The standard ease-in-out: a cubic Bézier through (0.42, 0) and (0.58, 1).
        QEasingCurve curve(QEasingCurve::BezierSpline);
        curve.addCubicBezierSegment(QPointF(0.42, 0), QPointF(0.58, 1), QPointF(1, 1));
        return curve;
    }
    QEasingCurve curve;
    // Both functions have their damping built in, so a spring below 1 with a damping other than
    // hoverDamping needs a function of its own to match durationMs().
    curve.setCustomType(dampingFraction >= 1 ? criticalSpring : hoverSpring);
    return curve;
}

Motion::Transition Motion::rowTransition(bool reduceMotion)
{
    if (reduceMotion)
        return {};
    Transition t;
    t.insertion = {&Motion::fade, 0, 6, 0.98};
    t.removal = {&Motion::fade, 0, 0, 1};
    return t;
}

Theme& Theme::instance()
{
    // Never deleted, so it stays usable while windows are torn down at exit.
    static Theme* theme = new Theme;
    return *theme;
}

void Theme::setDesktopScheme(std::optional<ColorScheme> scheme)
{
    // The scheme in effect is compared, not the argument, so a change that leaves appScheme() as
    // it was neither repaints nor signals.
    const auto before = appScheme();
    m_desktopScheme = scheme;
    if (appScheme() != before) {
        repaintAll();
        Q_EMIT schemeChanged();
    }
}

void Theme::setUserScheme(std::optional<ColorScheme> scheme)
{
    const auto before = appScheme();
    m_userScheme = scheme;
    if (appScheme() != before) {
        repaintAll();
        Q_EMIT schemeChanged();
    }
}

void Theme::setReduceMotion(bool reduce)
{
    if (m_reduceMotion == reduce)
        return;
    m_reduceMotion = reduce;
    Q_EMIT reduceMotionChanged();
}

std::optional<ColorScheme> Theme::schemeFor(const QWidget* widget)
{
    const QHash<const QWidget*, ColorScheme>& pinned = pinnedSchemes();
    if (widget && !pinned.isEmpty()) {
        const auto it = pinned.constFind(widget->window());
        if (it != pinned.cend())
            return *it;
    }
    return instance().appScheme();
}

// Pass a top-level widget: schemeFor() looks pins up by widget->window(), so one set on a child
// isn't found. An empty scheme takes the pin away.
void Theme::setWindowScheme(QWidget* window, std::optional<ColorScheme> scheme)
{
    QHash<const QWidget*, ColorScheme>& pinned = pinnedSchemes();
    if (!scheme) {
        pinned.remove(window);
    } else {
        // The address serves only as a key; dropping it on destruction keeps a later widget at the
        // same address from inheriting the scheme. The check avoids a second connection when a
        // pinned window changes scheme.
        if (!pinned.contains(window))
            QObject::connect(window, &QObject::destroyed, &instance(), [window] { pinnedSchemes().remove(window); });
        pinned.insert(window, *scheme);
    }
    window->update();
}

// Without a QApplication there are no widgets to repaint, so a scheme can be set before one
// exists.
void Theme::repaintAll()
{
    // Colours are resolved while painting, so a repaint is all a switch needs.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    const auto windows = QApplication::topLevelWidgets();
    for (QWidget* window : windows)
        window->update();
}

} // namespace pomarel
