#include "UI/kit/TooltipTheme.h"

#include "UI/kit/AccessibleRole.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QScreen>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <QToolTip>
#include <QWidget>

namespace pomarel {

namespace {

// The appearance of the tooltip shown last.
std::optional<ColorScheme> shownScheme;

// The description a widget was given from its tooltip (one it was given
// otherwise is its own, and kept).
constexpr const char* describedProperty = "pomarelTooltipDescription";

// A reader takes a widget's tooltip for its description, markup and all
// (tooltips are written as markup to show as written): the widget is given
// the tooltip's plain text as its description instead.
void describe(QWidget* widget)
{
    const QString own = widget->accessibleDescription();
    if (!own.isEmpty() && own != widget->property(describedProperty).toString())
        return;
    const QString plain = AccessibleRole::plainText(widget->toolTip());
    widget->setProperty(describedProperty, plain);
    widget->setAccessibleDescription(plain);
}

class TooltipStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override
    {
        // The tooltip's margin around its text is one more than this.
        if (metric == PM_ToolTipLabelFrameWidth)
            return 4;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }

    void drawPrimitive(
        PrimitiveElement element, const QStyleOption* option, QPainter* painter, const QWidget* widget) const override
    {
        if (element != PE_PanelTipLabel) {
            QProxyStyle::drawPrimitive(element, option, painter, widget);
            return;
        }
        painter->save();
        painter->fillRect(option->rect, option->palette.toolTipBase());
        painter->setPen(QPen(Palette::line.resolve(shownScheme), 1));
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5));
        painter->restore();
    }
};

} // namespace

void TooltipTheme::install()
{
    static TooltipTheme* installed = nullptr;
    if (installed || !qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    installed = new TooltipTheme;
    installed->setParent(QCoreApplication::instance());
    QApplication::setStyle(new TooltipStyle(QStyleFactory::create(QApplication::style()->name())));
    QCoreApplication::instance()->installEventFilter(installed);
    installed->apply(Theme::instance().appScheme());
    connect(&Theme::instance(), &Theme::schemeChanged, installed,
        [] { installed->apply(Theme::instance().appScheme()); });
}

QPalette TooltipTheme::palette(std::optional<ColorScheme> scheme)
{
    QPalette palette = QToolTip::palette();
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::ToolTipBase, Palette::tooltip.resolve(scheme));
        palette.setColor(group, QPalette::ToolTipText, Palette::ink.resolve(scheme));
        // A tooltip's label draws its text in the window text role.
        palette.setColor(group, QPalette::WindowText, Palette::ink.resolve(scheme));
        palette.setColor(group, QPalette::Text, Palette::ink.resolve(scheme));
    }
    return palette;
}

void TooltipTheme::apply(std::optional<ColorScheme> scheme)
{
    if (scheme == shownScheme && QToolTip::palette() == palette(scheme))
        return;
    shownScheme = scheme;
    QToolTip::setPalette(palette(scheme));
}

bool TooltipTheme::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::ToolTipChange && watched->isWidgetType())
        describe(static_cast<QWidget*>(watched));
    // A tooltip is about to be asked for: it takes the appearance of the
    // window it belongs to.
    if (event->type() == QEvent::ToolTip && watched->isWidgetType()) {
        // The small font is set for the first tooltip, not at start: finding
        // its family reads the whole font database, which would hold up the
        // tray icon.
        if (!m_fontSet) {
            QToolTip::setFont(Typography::small());
            m_fontSet = true;
        }
        apply(Theme::schemeFor(static_cast<QWidget*>(watched)));
    }
    // The tooltip window word-wraps formatted text to a narrow width of its
    // own choosing, which cuts the lines of a path or a URL; its lines are
    // kept whole instead, as long as they fit on the screen.
    if ((event->type() == QEvent::Show || event->type() == QEvent::Resize) && watched->inherits("QTipLabel")) {
        auto* tip = static_cast<QLabel*>(watched);
        if (tip->wordWrap()) {
            tip->setWordWrap(false);
            // A little room at the end: the formatted text's measured width
            // rounds below what its last glyph draws.
            const QSize whole = tip->sizeHint() + QSize(4, 0);
            const QScreen* screen = tip->screen();
            if (screen && whole.width() > screen->availableGeometry().width())
                tip->setWordWrap(true);
            else
                tip->resize(whole.width(), std::max(whole.height(), tip->height() - 1));
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace pomarel
