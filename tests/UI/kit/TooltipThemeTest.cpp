#include "UI/kit/TooltipTheme.h"

#include "Support/UiKitRender.h"
#include "UI/kit/DisplayText.h"
#include "UI/kit/Theme.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QLabel>
#include <QTest>
#include <QToolTip>
#include <gtest/gtest.h>

using namespace pomarel;
using namespace pomarel::test;

namespace {

// The tooltip window on screen, if one shows.
QLabel* shownTooltip()
{
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->inherits("QTipLabel") && window->isVisible())
            return static_cast<QLabel*>(window);
    }
    return nullptr;
}

} // namespace

// Tooltips take the theme's tooltip colours in both appearances (not the
// toolkit's yellow), and a line holding a path and a URL is shown whole.
TEST(TooltipTheme, ThemedInBothAppearancesAndPathsStayWhole)
{
    TooltipTheme::install();
    const QString path = QStringLiteral("/home/dev/projects/shop-frontend/node_modules/.bin/vite");
    const QString url = QStringLiteral("http://localhost:5173/route?q=1");
    const QString text = path + u' ' + url + QStringLiteral("\nPID 4242");
    for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        Theme::instance().setUserScheme(scheme);
        QWidget owner;
        owner.setToolTip(DisplayText::tooltip(text));
        owner.resize(200, 60);
        owner.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));
        // The way the desktop asks: a tooltip event at the pointer.
        QHelpEvent ask(QEvent::ToolTip, QPoint(20, 20), owner.mapToGlobal(QPoint(20, 20)));
        QApplication::sendEvent(&owner, &ask);
        QLabel* tip = nullptr;
        ASSERT_TRUE(QTest::qWaitFor([&] { return (tip = shownTooltip()) != nullptr; }, 3000));
        const QImage image = renderWidget(tip);
        saveToGallery(image, QStringLiteral("tooltip-") + (scheme == ColorScheme::dark ? "dark" : "light"));
        EXPECT_TRUE(near(pixelAt(image, 2, tip->height() / 2), Palette::tooltip.resolve(scheme), 3))
            << describe(pixelAt(image, 2, tip->height() / 2)).toStdString();
        EXPECT_TRUE(near(pixelAt(image, 0, tip->height() / 2), Palette::line.resolve(scheme), 3))
            << describe(pixelAt(image, 0, tip->height() / 2)).toStdString();
        EXPECT_EQ(tip->palette().color(QPalette::WindowText), Palette::ink.resolve(scheme));
        // In the theme's small font, set when the first tooltip is asked for.
        EXPECT_EQ(tip->font().family(), Typography::small().family());
        EXPECT_EQ(tip->font().pointSizeF(), Typography::small().pointSizeF());
        // Two lines of text, the first one whole: as wide as the path and URL.
        const QFontMetrics metrics(tip->font());
        EXPECT_GE(tip->width(), metrics.horizontalAdvance(path + u' ' + url));
        EXPECT_LT(tip->height(), 3 * metrics.lineSpacing() + 12);
        QToolTip::hideText();
        EXPECT_TRUE(QTest::qWaitFor([] { return shownTooltip() == nullptr; }, 3000));
    }
    Theme::instance().setUserScheme(std::nullopt);
}

// Long lines are broken at spaces, never inside a path or a URL.
TEST(TooltipTheme, LongLinesBreakAtSpacesOnly)
{
    const QString longPath = QStringLiteral("/srv/") + QString(120, u'a') + QStringLiteral("/b");
    const QString words = QStringList(30, QStringLiteral("word")).join(u' ');
    const QString tip = DisplayText::tooltip(longPath + u'\n' + words);
    EXPECT_TRUE(tip.contains(longPath));
    EXPECT_TRUE(tip.contains(QStringLiteral("white-space:pre'")));
    const QString body = tip.section(u'>', 1).section(u'<', 0, 0);
    for (const QString& line : body.split(u'\n')) {
        if (line != longPath) {
            EXPECT_LE(line.size(), 100);
        }
    }
    EXPECT_EQ(body.split(u'\n').size(), 3);
}
