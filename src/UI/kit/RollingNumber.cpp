#include "UI/kit/RollingNumber.h"

#include "UI/kit/ThemeLabel.h"

#include <QFontMetricsF>
#include <QHash>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <map>

namespace pomarel {

namespace {

// Every count draws the same few characters in one or two fonts, frame after
// frame of a roll: each is shaped once per font and kept, so a frame only
// places glyphs. A handful of fonts at most are in use; should more come
// (a change of the system's font), the kept ones are let go.
const ShapedText& shapedCharacter(QChar character, const QFont& font)
{
    constexpr std::size_t keptFonts = 8;
    static std::map<QFont, std::map<char16_t, ShapedText>> kept;
    auto fontIt = kept.find(font);
    if (fontIt == kept.end()) {
        if (kept.size() >= keptFonts)
            kept.clear();
        fontIt = kept.try_emplace(font).first;
    }
    auto [it, added] = fontIt->second.try_emplace(character.unicode());
    if (added)
        it->second.set(QString(character), font);
    return it->second;
}

// The counts rolling now, with the pixel rows each one's digits travel.
// Counts that change in the same refresh (a tab's count and the same count
// in the list's headline) roll on the same spring from the same moment:
// stepping on the same grid, they draw their steps in the same frames.
QHash<const RollingNumber*, qreal>& rollingNow()
{
    static QHash<const RollingNumber*, qreal> rolling;
    return rolling;
}

} // namespace

RollingNumber::RollingNumber(qint64 value, QWidget* parent)
    : QWidget(parent)
    , m_value(value)
    , m_previous(value)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(&m_progress, &MotionValue::changed, this, &RollingNumber::progressed);
    connect(&m_progress, &MotionValue::arrived, this, [this] { rollingNow().remove(this); });
}

RollingNumber::~RollingNumber()
{
    rollingNow().remove(this);
}

qreal RollingNumber::rows() const
{
    return QFontMetricsF(font()).height() * 0.8 * devicePixelRatioF();
}

int RollingNumber::frameAt(qreal progress) const
{
    // As paintRoll moves and fades a changed digit. Its glyphs land on whole
    // pixel rows, so a frame between two rows would draw what the last one
    // drew: a roll is drawn in as many steps as the rows it travels (the fade
    // going along, by 1/12 for a count of the usual size), and in six at
    // least for a tiny count. Counts rolling at the same time step as the
    // one that travels furthest, so that their steps fall in the same frames.
    qreal rows = this->rows();
    for (const qreal other : std::as_const(rollingNow()))
        rows = std::max(rows, other);
    const int steps = std::max(6, int(std::lround(rows)));
    return int(std::lround(std::clamp(progress, 0.0, 1.0) * steps));
}

void RollingNumber::progressed()
{
    const int frame = frameAt(m_progress.value());
    if (frame == m_drawn && m_progress.value() < 1)
        return;
    m_drawn = frame;
    update();
}

void RollingNumber::setValue(qint64 value)
{
    if (value == m_value)
        return;
    m_previous = m_value;
    m_value = value;
    updateGeometry();
    m_progress.setValue(0);
    m_drawn = frameAt(0);
    m_progress.animateTo(1, Motion::count);
    if (m_progress.isAnimating())
        rollingNow().insert(this, rows());
    else
        rollingNow().remove(this);
    update();
}

QSize RollingNumber::sizeHint() const
{
    const QFontMetricsF fm(font());
    return {int(std::ceil(fm.horizontalAdvance(text()))), int(std::ceil(fm.height()))};
}

void RollingNumber::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font());
    const QColor color = surroundingForeground(this);
    const QString now = text();
    const qreal t = m_progress.value();
    if (t >= 1) {
        painter.setPen(color);
        m_shown.set(now, font());
        m_shown.draw(painter, QRectF(rect()), Qt::AlignLeft | Qt::AlignVCenter);
        return;
    }
    paintRoll(painter, QRectF(rect()), now, QString::number(m_previous), m_value > m_previous, t, color);
}

qreal RollingNumber::paintRoll(QPainter& painter, const QRectF& box, const QString& now, const QString& before,
    bool up, qreal progress, const QColor& color)
{
    // A changed digit slides out as the new one slides in, fading across the roll.
    const qreal h = box.height();
    const qreal direction = up ? 1 : -1;
    const qreal t = std::clamp(progress, 0.0, 1.0);
    painter.save();
    painter.setClipRect(box, Qt::IntersectClip);
    qreal x = box.left();
    for (int i = 0; i < now.size(); ++i) {
        const QChar digit = now.at(i);
        const int fromRight = int(now.size()) - 1 - i;
        const int j = int(before.size()) - 1 - fromRight;
        const QChar old = j >= 0 ? before.at(j) : QChar();
        const ShapedText& shaped = shapedCharacter(digit, painter.font());
        const qreal w = shaped.width();
        const QRectF cell(x, box.top(), w, h);
        if (old == digit || t >= 1) {
            painter.setPen(color);
            shaped.draw(painter, cell, Qt::AlignCenter);
        } else {
            painter.setPen(scaledAlpha(color, t));
            shaped.draw(painter, cell.translated(0, direction * (1 - t) * h * 0.8), Qt::AlignCenter);
            if (!old.isNull()) {
                painter.setPen(scaledAlpha(color, 1 - t));
                shapedCharacter(old, painter.font())
                    .draw(painter, cell.translated(0, -direction * t * h * 0.8), Qt::AlignCenter);
            }
        }
        x += w;
    }
    painter.restore();
    return x - box.left();
}

} // namespace pomarel
