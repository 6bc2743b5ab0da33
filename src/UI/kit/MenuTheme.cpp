/*
 * Writes the theme's palette into a Qt style sheet for a QMenu and keeps that sheet current. The
 * colours become plain text when the sheet is built, so a change of appearance reaches a menu only
 * when apply()'s handler builds it again on aboutToShow. popup() leaves the look alone and only
 * opens the menu and picks the entry the keyboard starts on.
 */
#include "UI/kit/MenuTheme.h"

#include <QMenu>
#include <QPointer>

namespace pomarel::MenuTheme {

namespace {

QString colorName(const DynamicColor& color, std::optional<ColorScheme> scheme)
{
    // HexArgb gives #AARRGGBB, so a translucent colour keeps its alpha; the default form of name()
    // would drop it.
    return color.resolve(scheme).name(QColor::HexArgb);
}

} // namespace

QString styleSheet(std::optional<ColorScheme> scheme)
{
    return QStringLiteral("QMenu { background: %1; border: 1px solid %2; border-radius: 6px; padding: 4px; }"
                          "QMenu::item { color: %3; padding: 4px 16px 4px 22px; border-radius: 4px; }"
                          "QMenu::item:selected { background: %4; }"
                          "QMenu::item:disabled { color: %5; background: transparent; }"
                          "QMenu::separator { height: 1px; background: %2; margin: 4px 6px; }")
        .arg(colorName(Palette::tooltip, scheme), colorName(Palette::line, scheme), colorName(Palette::ink, scheme),
            colorName(Palette::selection, scheme), colorName(Palette::faint, scheme));
}

void apply(QMenu* menu, const QWidget* source)
{
    // The handler lives as long as the menu, which may outlast the source; the pointer then reads
    // null and the menu itself decides the scheme.
    const QPointer<QWidget> from(const_cast<QWidget*>(source));
    const auto restyle = [menu, from] {
        const QString sheet = styleSheet(Theme::schemeFor(from ? from.data() : menu));
        if (menu->styleSheet() != sheet)
            menu->setStyleSheet(sheet);
    };
    restyle();
    menu->setFont(Typography::body());
    QObject::connect(menu, &QMenu::aboutToShow, menu, restyle);
}

void popup(QMenu* menu, const QPoint& at, bool fromKeyboard)
{
    menu->popup(at);
    if (!fromKeyboard)
        return;
    for (QAction* action : menu->actions()) {
        if (action->isEnabled() && action->isVisible() && !action->isSeparator()) {
            menu->setActiveAction(action);
            break;
        }
    }
}

} // namespace pomarel::MenuTheme
