/*
 * Checks the badge beside the tray icon in two parts: the words and tints worked out from counts
 * and memory, and the pixels of the mark drawn in those tints. The first part runs a table of
 * figures through the badge and then probes the rounding limits of its memory form and its spoken
 * label. The second measures coverage and colour at several sizes, then lays the icon over light
 * and dark panels and counts the pixels that contrast. It also saves two picture sheets to the
 * gallery for inspection by eye.
 */
#include "UI/panel/BadgeLabel.h"

#include "Support/UiKitRender.h"

#include <QLocale>
#include <QPainter>
#include <gtest/gtest.h>

using namespace pomarel;
using namespace pomarel::test;

namespace {

// Unsigned 64-bit factors keep the products below exact: 20 * gib no longer fits in 32 bits.
constexpr quint64 mib = 1024ULL * 1024;
constexpr quint64 gib = 1024ULL * mib;

} // namespace

TEST(BadgeLabel, TintAndTextForEveryModeCountAndMemory)
{
    using T = BadgeLabel::Tint;
    struct Case {
        int count;
        quint64 memory;
        // The mode picks the figures that are shown, not the tint: 8 GiB under devCount reads just
        // "2" and still warns.
        BadgeMode mode;
        // The threshold counts in GiB and is inclusive: with 8, exactly 8 * gib warns and one byte
        // less stays plain. Zero turns the warning off, so 20 GiB against 0 is plain.
        double warnGB;
        // Anyone waiting outranks the memory warning and leads the text in whatever mode is set.
        int waiting;
        T tint;
        // No value means no text at all, which is expected when the figures the mode shows are
        // zero and nobody waits.
        std::optional<QString> text;
        QString toolTip; // the tray's: each figure with its word
    };
    const QList<Case> cases {
        {3, 0, BadgeMode::devCount, 8, 0, T::plain, QStringLiteral("3"), QStringLiteral("Pomarel · 3 dev servers")},
        {0, 0, BadgeMode::devCount, 8, 0, T::plain, std::nullopt, QStringLiteral("Pomarel")},
        {3, 512 * mib, BadgeMode::ram, 8, 0, T::plain, QStringLiteral("512M"), QStringLiteral("Pomarel · 512M RAM")},
        {3, gib + gib / 2, BadgeMode::both, 8, 0, T::plain, QStringLiteral("3 · 1.5G"),
            QStringLiteral("Pomarel · 3 dev servers · 1.5G RAM")},
        {3, gib + gib / 2, BadgeMode::both, 8, 2, T::waiting, QStringLiteral("2 waiting · 3 · 1.5G"),
            QStringLiteral("Pomarel · 2 waiting · 3 dev servers · 1.5G RAM")},
        {0, 0, BadgeMode::ram, 8, 1, T::waiting, QStringLiteral("1 waiting"), QStringLiteral("Pomarel · 1 waiting")},
        {2, 8 * gib, BadgeMode::devCount, 8, 0, T::warning, QStringLiteral("2"), QStringLiteral("Pomarel · 2 dev servers")},
        {2, 8 * gib, BadgeMode::devCount, 8, 1, T::waiting, QStringLiteral("1 waiting · 2"),
            QStringLiteral("Pomarel · 1 waiting · 2 dev servers")},
        {2, 20 * gib, BadgeMode::ram, 0, 0, T::plain, QStringLiteral("20.0G"), QStringLiteral("Pomarel · 20.0G RAM")},
        {2, 8 * gib - 1, BadgeMode::devCount, 8, 0, T::plain, QStringLiteral("2"), QStringLiteral("Pomarel · 2 dev servers")},
        {0, 700 * mib, BadgeMode::both, 8, 0, T::plain, QStringLiteral("700M"), QStringLiteral("Pomarel · 700M RAM")},
        {5, 0, BadgeMode::ram, 8, 0, T::plain, std::nullopt, QStringLiteral("Pomarel")},
        {1, 0, BadgeMode::both, 8, 0, T::plain, QStringLiteral("1"), QStringLiteral("Pomarel · 1 dev server")},
    };
    for (const Case& c : cases) {
        const BadgeLabel badge {c.count, c.memory, c.mode, c.warnGB, c.waiting};
        SCOPED_TRACE(c.text.value_or(QStringLiteral("(none)")).toStdString());
        EXPECT_EQ(badge.tint(), c.tint);
        EXPECT_EQ(badge.text(), c.text);
        EXPECT_EQ(badge.toolTip(), c.toolTip);
    }
    // The label's own memory form: mebibytes rounded, halves away from zero.
    EXPECT_EQ(BadgeLabel::compactMemory(1073217536), QStringLiteral("1024M"));
    // The unit is chosen before rounding: the 1073217536 bytes above are 1023.5 MiB, which round
    // up to 1024M but stay in M, and G starts at a full gibibyte.
    EXPECT_EQ(BadgeLabel::compactMemory(gib), QStringLiteral("1.0G"));
    EXPECT_EQ(BadgeLabel::compactMemory(mib / 2), QStringLiteral("1M"));
    EXPECT_EQ(BadgeLabel::compactMemory(mib / 2 - 1), QStringLiteral("0M"));
    // The largest 64-bit value is one byte short of 2^64, and 2^64 / 2^30 is 17179869184, so the
    // rounding must not overflow.
    EXPECT_EQ(BadgeLabel::compactMemory(0xFFFFFFFFFFFFFFFFULL), QStringLiteral("17179869184.0G"));

    // The spoken label gives the memory even under devCount, where the text leaves it out. The
    // outer parentheses keep the macro from splitting its arguments at the commas inside the
    // braces.
    EXPECT_EQ((BadgeLabel {3, 0, BadgeMode::devCount, 8, 0}.accessibilityLabel()),
        QStringLiteral("Pomarel, 3 dev ports, 0 kB"));
    EXPECT_EQ((BadgeLabel {1, 512 * mib, BadgeMode::devCount, 8, 2}.accessibilityLabel()),
        QStringLiteral("Pomarel, 2 agents waiting for you, 1 dev port, %1")
            .arg(QLocale().formattedDataSize(512 * mib, 1, QLocale::DataSizeTraditionalFormat)));
}

// The mark: a clear ground, the shape in one colour, whole at every tray
// size; amber while someone waits, orange over the threshold, and for the
// plain icon light on a dark desktop, dark on a light one.
TEST(BadgeLabel, TheMarkIsCrispOnAClearGroundInTheTintsColour)
{
    const BadgeLabel plain {1, 0, BadgeMode::devCount, 8, 0};
    const BadgeLabel waiting {1, 0, BadgeMode::devCount, 8, 1};
    const BadgeLabel warning {1, 9 * gib, BadgeMode::devCount, 8, 0};
    EXPECT_EQ(waiting.markColor(ColorScheme::dark), Palette::amber.resolve(ColorScheme::dark));
    EXPECT_EQ(warning.markColor(ColorScheme::light), Palette::orangeFill.resolve(ColorScheme::light));
    EXPECT_GT(plain.markColor(ColorScheme::dark).lightness(), 200);
    // An unknown scheme gets the light mark, as a dark desktop does.
    EXPECT_GT(plain.markColor(std::nullopt).lightness(), 200);
    EXPECT_LT(plain.markColor(ColorScheme::light).lightness(), 60);

    for (const int side : {16, 22, 24, 32}) {
        const QImage mark = BadgeLabel::mark(side, QColor(255, 176, 32));
        // Stops here on a wrong size, since the pixel reads below count on side by side pixels.
        ASSERT_EQ(mark.size(), QSize(side, side));
        // The corners stay clear.
        EXPECT_EQ(mark.pixelColor(0, side - 1).alpha(), 0);
        EXPECT_EQ(mark.pixelColor(side - 1, 0).alpha(), 0);
        // Crisp: most covered pixels are fully covered, few are half.
        int solid = 0;
        int partial = 0;
        for (int y = 0; y < side; ++y) {
            for (int x = 0; x < side; ++x) {
                const int a = mark.pixelColor(x, y).alpha();
                solid += a == 255;
                partial += a > 0 && a < 255;
            }
        }
        EXPECT_GT(solid, partial) << side;
        // A floor on the shape's size, because a single solid dot would pass the comparison above.
        // At side 16 it asks for more than 256 / 6 = 42 solid pixels.
        EXPECT_GT(solid, side * side / 6) << side;
        // Nothing but the colour: the tint replaces the shape's pixels.
        for (int y = 0; y < side; ++y) {
            for (int x = 0; x < side; ++x) {
                const QColor p = mark.pixelColor(x, y);
                if (p.alpha() == 255) {
                    EXPECT_TRUE(near(p, QColor(255, 176, 32), 1));
                }
            }
        }
    }
    // The icons at the tray's sizes, shown side by side on a dark and a light tray.
    QImage sheet(6 * 40, 2 * 40, QImage::Format_ARGB32);
    QPainter painter(&sheet);
    // The two fills cover the whole sheet, whose pixels start out uninitialised.
    painter.fillRect(QRect(0, 0, sheet.width(), 40), QColor(0x1e, 0x1e, 0x22));
    painter.fillRect(QRect(0, 40, sheet.width(), 40), QColor(0xf2, 0xf2, 0xf4));
    int column = 0;
    for (const BadgeLabel& badge : {plain, waiting, warning}) {
        for (const int side : {22, 32}) {
            const int x = 4 + column * 40;
            // Centres the mark vertically in its 40-pixel cell: side 22 starts at 4 + 5 = 9, side
            // 32 at 4.
            painter.drawImage(QPoint(x, 4 + (32 - side) / 2), BadgeLabel::mark(side, badge.markColor(ColorScheme::dark)));
            painter.drawImage(
                QPoint(x, 44 + (32 - side) / 2), BadgeLabel::mark(side, badge.markColor(ColorScheme::light)));
            ++column;
        }
    }
    // The painter must let go of the sheet before it is scaled and saved.
    painter.end();
    saveToGallery(
        sheet.scaled(sheet.size() * 4, Qt::KeepAspectRatio, Qt::FastTransformation), QStringLiteral("tray-icon-marks"));

    // The tray icon stands out on a light panel and on a dark one, whatever
    // the desktop says of its scheme (it may say nothing, or the wrong thing
    // for the panel).
    QImage trays(6 * 40, 2 * 40, QImage::Format_ARGB32);
    QPainter trayPainter(&trays);
    const QColor panels[] = {QColor(0xf2, 0xf2, 0xf4), QColor(0x1e, 0x1e, 0x22)};
    column = 0;
    for (const std::optional<ColorScheme> scheme :
        {std::optional<ColorScheme>(), std::optional(ColorScheme::light), std::optional(ColorScheme::dark)}) {
        for (const BadgeLabel& badge : {plain, waiting}) {
            const QPixmap icon = badge.icon(scheme).pixmap(22, 22);
            for (int row = 0; row < 2; ++row) {
                // The icon is blended onto the panel's colour first, so translucent pixels count
                // by what they look like there.
                QImage tray(22, 22, QImage::Format_ARGB32);
                tray.fill(panels[row]);
                QPainter p(&tray);
                p.drawPixmap(0, 0, icon);
                p.end();
                trayPainter.fillRect(QRect(column * 40, row * 40, 40, 40), panels[row]);
                trayPainter.drawImage(QPoint(column * 40 + 9, row * 40 + 9), tray);
                // Some of the icon's pixels differ strongly from the panel.
                int standOut = 0;
                for (int y = 0; y < 22; ++y) {
                    for (int x = 0; x < 22; ++x)
                        standOut += std::abs(qGray(tray.pixel(x, y)) - qGray(panels[row].rgb())) > 100;
                }
                // More than 48 of the 484 pixels must lie over 100 grey levels from the panel. In
                // the message, -1 stands for no scheme given.
                EXPECT_GT(standOut, 22 * 22 / 10)
                    << (scheme ? int(*scheme) : -1) << " on the " << (row == 0 ? "light" : "dark") << " panel";
            }
            ++column;
        }
    }
    trayPainter.end();
    saveToGallery(trays.scaled(trays.size() * 4, Qt::KeepAspectRatio, Qt::FastTransformation),
        QStringLiteral("tray-icons-on-panels"));
}
