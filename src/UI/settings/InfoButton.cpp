#include "UI/settings/InfoButton.h"

#include "UI/kit/Symbol.h"
#include "UI/kit/Theme.h"
#include "UI/kit/FocusRing.h"
#include "UI/settings/InfoPopover.h"
#include "UI/settings/InfoPopoverContent.h"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QPainter>

namespace pomarel {

InfoButton::InfoButton(const QString& topic, std::optional<QString> title, bool monospaced,
    std::function<QString()> text, QWidget* parent)
    : KitButton(HoverTracking::plain, parent)
    , m_topic(topic)
    , m_title(std::move(title))
    , m_monospaced(monospaced)
    , m_text(std::move(text))
{
    setFocusPolicy(Qt::StrongFocus);
    FocusRing::showForKeyboardOnly(this);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    const QString about = QCoreApplication::translate("InfoButton", "About %1").arg(topic);
    setToolTip(about);
    setAccessibleName(m_title ? *m_title : about);
    connect(this, &QAbstractButton::clicked, this, &InfoButton::toggle);
}

InfoButton::InfoButton(const QString& label, std::function<QWidget*()> content, QWidget* parent)
    : KitButton(HoverTracking::plain, parent)
    , m_topic(label)
    , m_monospaced(false)
    , m_content(std::move(content))
{
    setFocusPolicy(Qt::StrongFocus);
    FocusRing::showForKeyboardOnly(this);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setToolTip(label);
    setAccessibleName(label);
    connect(this, &QAbstractButton::clicked, this, &InfoButton::toggle);
}

bool InfoButton::isShown() const
{
    return m_popover && m_popover->isVisible();
}

void InfoButton::toggle()
{
    if (isShown()) {
        m_popover->close();
        return;
    }
    QWidget* content = m_content
        ? m_content()
        : new InfoPopoverContent(m_topic, m_title.has_value(), m_monospaced, m_text ? m_text() : QString());
    m_popover = new InfoPopover(content, this);
    connect(m_popover, &InfoPopover::closed, this, [this] {
        if (hasFocus() || !window()->focusWidget())
            setFocus(Qt::PopupFocusReason);
    });
    m_popover->popUp(this);
}

QSize InfoButton::sizeHint() const
{
    if (m_title) {
        const QFontMetricsF m(Typography::small());
        return {int(std::ceil(m.horizontalAdvance(*m_title))) + 2, int(std::ceil(m.height())) + 2};
    }
    const QSizeF s = Symbol::size(u"info.circle", Typography::glyphLarge());
    return {int(std::ceil(s.width())) + 4, int(std::ceil(s.height())) + 4};
}

void InfoButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    applyChrome(painter);
    if (m_title) {
        QFont font = Typography::small();
        font.setUnderline(true);
        painter.setFont(font);
        painter.setPen(Palette::ink2.resolve(this));
        painter.drawText(QRectF(rect()), Qt::AlignCenter, *m_title);
    } else {
        Symbol::draw(painter, u"info.circle", QRectF(rect()), Typography::glyphLarge(),
            mixColors(Palette::muted.resolve(this), Palette::ink.resolve(this), activeHover()));
    }
    QPainterPath ring;
    ring.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 4, 4);
    FocusRing::paint(painter, ring, this);
}

} // namespace pomarel
