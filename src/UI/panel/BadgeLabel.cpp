#include "UI/panel/BadgeLabel.h"

#include "UI/kit/Formatters.h"

#include <QCoreApplication>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace pomarel {

namespace {

QString tr(const char* text, int n = -1)
{
    return QCoreApplication::translate("BadgeLabel", text, nullptr, n);
}

constexpr double gib = 1024.0 * 1024.0 * 1024.0;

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
        pieces.append(tr("%n waiting", waiting));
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
    const QString memory = memoryBytes == 0
        ? QStringLiteral("0 KB")
        : QLocale().formattedDataSize(qint64(std::min<quint64>(memoryBytes, quint64(INT64_MAX))), 1,
            QLocale::DataSizeTraditionalFormat);
    const QString devs = tr("%n dev ports", count);
    if (waiting < 1)
        return tr("Pomarel, %1, %2").arg(devs, memory);
    return tr("Pomarel, %1, %2, %3").arg(tr("%n agents waiting for you", waiting), devs, memory);
}

QString BadgeLabel::toolTip() const
{
    const std::optional<QString> shown = text();
    return shown ? QStringLiteral("Pomarel · ") + *shown : QStringLiteral("Pomarel");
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
    // A tomato on a clear ground: a round body and, above it, a leaf apart
    // from it by a clear gap, laid on whole pixels so that it stays crisp
    // from 16 pixels up.
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal unit = side / 16.0;
    QPainterPath body;
    body.addEllipse(QRectF(std::round(unit), std::round(4 * unit), std::round(14 * unit), std::round(11.5 * unit)));
    QPainterPath leaf;
    leaf.moveTo(8 * unit, 4.6 * unit);
    leaf.cubicTo(5.5 * unit, 4.6 * unit, 3.8 * unit, 3.4 * unit, 3.5 * unit, 1.8 * unit);
    leaf.cubicTo(5.4 * unit, 1.4 * unit, 7 * unit, 2 * unit, 8 * unit, 3.2 * unit);
    leaf.cubicTo(9 * unit, 2 * unit, 10.6 * unit, 1.4 * unit, 12.5 * unit, 1.8 * unit);
    leaf.cubicTo(12.2 * unit, 3.4 * unit, 10.5 * unit, 4.6 * unit, 8 * unit, 4.6 * unit);
    leaf.closeSubpath();
    // The gap between leaf and body: the leaf, grown a little, is cut out.
    QPainterPathStroker stroker;
    stroker.setWidth(std::max(1.5, 1.4 * unit));
    const QPainterPath gap = stroker.createStroke(leaf).united(leaf);
    painter.fillPath(body.subtracted(gap), color);
    painter.fillPath(leaf, color);
    return image;
}

QIcon BadgeLabel::icon(std::optional<ColorScheme> scheme) const
{
    const QColor color = markColor(scheme);
    QIcon icon;
    for (const int side : {16, 22, 24, 32, 48, 64})
        icon.addPixmap(QPixmap::fromImage(mark(side, color)));
    return icon;
}

} // namespace pomarel
