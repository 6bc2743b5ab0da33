#include "UI/panel/BadgeLabel.h"

#include "UI/kit/Formatters.h"

#include <QApplication>
#include <QCoreApplication>
#include <QIconEngine>
#include <QLocale>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <cmath>

namespace pomarel {

namespace {

// This file's texts, translated under the context "BadgeLabel".
struct Tr {
    Q_DECLARE_TR_FUNCTIONS(BadgeLabel)
};

constexpr double gib = 1024.0 * 1024.0 * 1024.0;

// The mark drawn at the size asked for, when it is asked for: the tray takes
// one size, and drawing every size up front would hold up the icon at start.
class MarkIconEngine final : public QIconEngine {
public:
    explicit MarkIconEngine(const QColor& color)
        : m_color(color)
    { }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State) override
    {
        const int side = std::min(size.width(), size.height());
        if (side <= 0)
            return {};
        QPixmap pixmap = QPixmap::fromImage(BadgeLabel::outlinedMark(side, m_color));
        if (mode != QIcon::Normal) {
            if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
                QStyleOption option;
                option.palette = QGuiApplication::palette();
                pixmap = app->style()->generatedIconPixmap(mode, pixmap, &option);
            }
        }
        return pixmap;
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        const qreal scale = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        QPixmap drawn = pixmap(rect.size() * scale, mode, state);
        drawn.setDevicePixelRatio(scale);
        const QSizeF shown = drawn.deviceIndependentSize();
        painter->drawPixmap(QPointF(rect.center()) - QPointF(shown.width(), shown.height()) / 2 + QPointF(0.5, 0.5), drawn);
    }

    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override
    {
        const int side = std::min(size.width(), size.height());
        return {side, side};
    }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override
    {
        QList<QSize> sizes;
        for (const int side : {16, 22, 24, 32, 48, 64})
            sizes.append(QSize(side, side));
        return sizes;
    }

    QString key() const override { return QStringLiteral("pomarel-mark"); }
    QIconEngine* clone() const override { return new MarkIconEngine(m_color); }

private:
    QColor m_color;
};

} // namespace

BadgeLabel::Tint BadgeLabel::tint() const
{
    if (waiting >= 1)
        return Tint::waiting;
    if (warnGB > 0 && double(memoryBytes) >= warnGB * gib)
        return Tint::warning;
    return Tint::plain;
}

QString BadgeLabel::compactMemory(quint64 bytes)
{
    const double g = double(bytes) / gib;
    if (g >= 1)
        return Formatters::fixed(g, 1) + u'G';
    // Whole mebibytes, halves away from zero.
    return QString::number(qint64(std::round(double(bytes) / (1024.0 * 1024.0)))) + u'M';
}

std::optional<QString> BadgeLabel::text(int count, quint64 memoryBytes, BadgeMode mode, int waiting)
{
    const std::optional<QString> memory
        = memoryBytes > 0 ? std::optional<QString>(compactMemory(memoryBytes)) : std::nullopt;
    const std::optional<QString> devs = count >= 1 ? std::optional<QString>(QString::number(count)) : std::nullopt;
    QStringList pieces;
    if (waiting > 0)
        pieces.append(Tr::tr("%n waiting", nullptr, waiting));
    if ((mode == BadgeMode::devCount || mode == BadgeMode::both) && devs)
        pieces.append(*devs);
    if ((mode == BadgeMode::ram || mode == BadgeMode::both) && memory)
        pieces.append(*memory);
    if (pieces.isEmpty())
        return std::nullopt;
    return pieces.join(QStringLiteral(" · "));
}

QString BadgeLabel::accessibilityLabel() const
{
    const QString memory = Formatters::dataSize(memoryBytes, 1);
    const QString devs = count == 1 ? Tr::tr("%n dev port", nullptr, 1) : Tr::tr("%n dev ports", nullptr, count);
    if (waiting < 1)
        return Tr::tr("Pomarel, %1, %2").arg(devs, memory);
    const QString agents
        = waiting == 1 ? Tr::tr("%n agent waiting for you", nullptr, 1) : Tr::tr("%n agents waiting for you", nullptr, waiting);
    return Tr::tr("Pomarel, %1, %2, %3").arg(agents, devs, memory);
}

QString BadgeLabel::toolTip() const
{
    // A tray shows no text beside its icon: the tooltip carries the label's
    // figures, each with the word for what it counts.
    QStringList pieces {QStringLiteral("Pomarel")};
    if (waiting > 0)
        pieces.append(Tr::tr("%n waiting", nullptr, waiting));
    if ((mode == BadgeMode::devCount || mode == BadgeMode::both) && count >= 1)
        pieces.append(count == 1 ? Tr::tr("%n dev server", nullptr, 1) : Tr::tr("%n dev servers", nullptr, count));
    if ((mode == BadgeMode::ram || mode == BadgeMode::both) && memoryBytes > 0)
        pieces.append(Tr::tr("%1 RAM").arg(compactMemory(memoryBytes)));
    return pieces.join(QStringLiteral(" · "));
}

QColor BadgeLabel::markColor(std::optional<ColorScheme> scheme) const
{
    switch (tint()) {
    case Tint::waiting:
        return Palette::amber.resolve(scheme);
    case Tint::warning:
        return Palette::orangeFill.resolve(scheme);
    case Tint::plain:
        break;
    }
    // As a tray draws its own icons: light on a dark desktop (and where the
    // desktop says nothing, as most trays are dark), dark on a light one.
    return scheme == ColorScheme::light ? QColor(0x2b, 0x2d, 0x31) : QColor(0xec, 0xec, 0xee);
}

QImage BadgeLabel::mark(int side, const QColor& color)
{
    // The application's mark (three roster bars, each with its dot) in one
    // colour on a clear ground. Its parts are laid on whole pixels, so that it
    // stays crisp from 16 pixels up: the bars' height, the distance between
    // them and their ends are rounded to the pixel grid of this size.
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    // The design space is 474 × 424; the mark fills the width less a pixel
    // on each side.
    const qreal scale = (side - 2) / 474.0;
    const int bar = std::max(2, int(std::lround(96 * scale)));
    const int pitch = std::max(bar + 1, int(std::lround(164 * scale)));
    const int top = (side - (2 * pitch + bar)) / 2;
    const qreal lengths[] = {330, 250, 170};
    // Bars too thin to show a round end are drawn square, without blurred edges.
    const bool round = bar >= 4;
    painter.setRenderHint(QPainter::Antialiasing, round);
    for (int i = 0; i < 3; ++i) {
        const int y = top + i * pitch;
        const int length = int(std::lround(lengths[i] * scale));
        const int dot = 1 + int(std::lround((lengths[i] + 48) * scale));
        if (round) {
            painter.drawRoundedRect(QRectF(1, y, length, bar), bar / 2.0, bar / 2.0);
            painter.drawEllipse(QRectF(dot, y, bar, bar));
        } else {
            painter.drawRect(QRect(1, y, length, bar));
            painter.drawRect(QRect(dot, y, bar, bar));
        }
    }
    return image;
}

QImage BadgeLabel::outlinedMark(int side, const QColor& color)
{
    // A tray's panel may be light or dark whatever the desktop's scheme says:
    // a one-pixel ring of the opposite lightness keeps the mark in sight on
    // either (a dark one around the amber and orange tints too).
    const QColor ring = qGray(color.rgb()) > 100 ? QColor(0x1d, 0x1e, 0x21, 230) : QColor(0xf4, 0xf4, 0xf6, 230);
    const QImage halo = mark(side, ring);
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    for (int dx = -1; dx <= 1; ++dx) {
        for (int dy = -1; dy <= 1; ++dy) {
            if (dx != 0 || dy != 0)
                painter.drawImage(QPoint(dx, dy), halo);
        }
    }
    painter.drawImage(QPoint(0, 0), mark(side, color));
    return image;
}

QIcon BadgeLabel::icon(std::optional<ColorScheme> scheme) const
{
    return QIcon(new MarkIconEngine(markColor(scheme)));
}

} // namespace pomarel
