/*
 * Shows the current choice on a custom-painted button and builds a new QMenu for each opening. A
 * click runs open, which pops up the menu from makeMenu; picking an item goes through setSelection
 * and then emits chosen. Texts on the button and in the menu come from the label function, which
 * must be callable and must accept an invalid QVariant, since the selection is one until it is
 * first set.
 */
#include "UI/settings/SettingsMenu.h"

#include "UI/kit/Shapes.h"
#include "UI/kit/MenuTheme.h"
#include "UI/kit/Theme.h"
#include "UI/kit/FocusRing.h"

#include <QActionGroup>
#include <QFontMetricsF>
#include <QMenu>
#include <QPainter>

namespace pomarel {

namespace {

// sizeHint and paintEvent both use these insets, so a change here moves the drawing and the
// requested width together.
constexpr qreal leading = 8;
constexpr qreal trailing = 4;
constexpr qreal chevronBox = 14;

// A menu item's text as written: "&" would otherwise mark a shortcut letter.
QString literalMenuText(QString text)
{
    // "R&D" becomes "R&&D", which the menu shows as "R&D" again.
    return text.replace(u'&', QStringLiteral("&&"));
}

} // namespace

SettingsMenu::SettingsMenu(const QString& title, QVariantList options, Label label, QWidget* parent)
    : KitButton(HoverTracking::plain, parent)
    , m_options(std::move(options))
    , m_label(std::move(label))
{
    setFocusPolicy(Qt::StrongFocus);
    FocusRing::showForKeyboardOnly(this);
    setFont(Typography::value());
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(title);
    connect(this, &QAbstractButton::clicked, this, &SettingsMenu::open);
}

void SettingsMenu::setSelection(const QVariant& option)
{
    m_selection = option;
    setAccessibleDescription(currentLabel());
    // The width follows the label and the size policy is fixed, so the layout has to ask for the
    // new hint or a longer label would be cut short.
    updateGeometry();
    update();
}

void SettingsMenu::setOptions(const QVariantList& options)
{
    m_options = options;
    // Setting the same selection again refreshes the description, size and drawing, as the label
    // function may now give another text for it. The selection is not checked against the new
    // list; if it is missing there, no menu item is checked.
    setSelection(m_selection);
}

QString SettingsMenu::currentLabel() const
{
    const QString text = m_label(m_selection);
    return text.isEmpty() ? QString(QChar(0x2014)) : text;
}

QMenu* SettingsMenu::makeMenu(QWidget* parent)
{
    // The menu belongs to the given parent, and the action group belongs to the menu and goes with
    // it. With a null parent the caller has to delete the menu.
    auto* menu = new QMenu(parent);
    menu->setAccessibleName(accessibleName());
    MenuTheme::apply(menu, this);
    auto* group = new QActionGroup(menu);
    group->setExclusive(true);
    for (const QVariant& option : std::as_const(m_options)) {
        QAction* action = menu->addAction(literalMenuText(m_label(option)));
        action->setCheckable(true);
        action->setChecked(option == m_selection);
        group->addAction(action);
        // The option is captured by value, so an open menu still reports the right one after
        // setOptions has replaced the list.
        connect(action, &QAction::triggered, this, [this, option] {
            // The selection changes before the signal, so a handler already reads the new value
            // and may set another one, which then stays.
            setSelection(option);
            Q_EMIT chosen(option);
        });
    }
    return menu;
}

void SettingsMenu::open()
{
    QMenu* menu = makeMenu(this);
    // Each click makes a new menu; without this attribute closed ones would pile up as children of
    // the button. popup returns at once, so nothing here waits for the choice.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(mapToGlobal(QPoint(0, height())));
}

QSize SettingsMenu::sizeHint() const
{
    const QFontMetricsF m(Typography::value());
    // A label 40.2 wide gives 8 + 40.2 + 6 + 14 + 4 = 72.2, rounded up to 73. For the height, a
    // font 15 high gives 21, which is raised to 22.
    const qreal w = leading + m.horizontalAdvance(currentLabel()) + 6 + chevronBox + trailing;
    return {int(std::ceil(w)), std::max(22, int(std::ceil(m.height())) + 6)};
}

void SettingsMenu::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    applyChrome(painter);
    const QRectF box = QRectF(rect());
    const QPainterPath shape = Shapes::continuousRect(box, 6);
    painter.fillPath(shape, Palette::button.resolve(this));
    if (const qreal veil = activeHover(); veil > 0)
        painter.fillPath(shape, scaledAlpha(Palette::hover.resolve(this), veil));
    const QColor ink = Palette::ink.resolve(this);
    painter.setFont(Typography::value());
    painter.setPen(ink);
    // The text gets the width less 30, while the hint adds 32 to the label. The 2 to spare keep a
    // button of the hinted size from eliding its label.
    const QRectF text = box.adjusted(leading, 0, -(trailing + chevronBox + 4), 0);
    painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
        QFontMetricsF(Typography::value()).elidedText(currentLabel(), Qt::ElideRight, text.width()));
    // The menu indicator: a small chevron pair, up over down.
    const QPointF c(box.right() - trailing - chevronBox / 2, box.center().y());
    painter.setPen(QPen(Palette::muted.resolve(this), 1.3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPolyline(QPolygonF({c + QPointF(-3, -1.5), c + QPointF(0, -4.5), c + QPointF(3, -1.5)}));
    painter.drawPolyline(QPolygonF({c + QPointF(-3, 1.5), c + QPointF(0, 4.5), c + QPointF(3, 1.5)}));
    FocusRing::paint(painter, Shapes::continuousRect(box.adjusted(1, 1, -1, -1), 5), this);
}

} // namespace pomarel
