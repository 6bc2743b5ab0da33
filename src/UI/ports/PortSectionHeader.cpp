#include "UI/ports/PortSectionHeader.h"

#include "UI/kit/AccessibleRole.h"
#include "UI/kit/ColumnHeaders.h"
#include "UI/kit/FocusRing.h"
#include "UI/kit/MotionValue.h"
#include "UI/kit/PointerHover.h"
#include "UI/kit/Shapes.h"
#include "UI/kit/Symbol.h"
#include "UI/kit/Theme.h"
#include "UI/kit/ThemeLabel.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace pomarel {

namespace {

// The chevron, turned by the header's turn value (0 right, 1 down).
class Chevron : public QWidget {
public:
    explicit Chevron(const MotionValue* turn)
        : m_turn(turn)
    {
        setFixedSize(10, 14);
        setAttribute(Qt::WA_TranslucentBackground);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const QRectF box(rect());
        painter.translate(box.center());
        painter.rotate(90 * m_turn->value());
        painter.translate(-box.center());
        Symbol::draw(painter, u"chevron.right", box, Typography::glyphBold(), Palette::faint.resolve(this));
    }

private:
    const MotionValue* m_turn;
};

} // namespace

PortSectionHeader::PortSectionHeader(const QString& title, int count, bool isExpanded,
    std::optional<ColumnTotals> totals, std::function<void()> toggle, QWidget* parent)
    : QWidget(parent)
    , m_title(title)
    , m_toggle(std::move(toggle))
    , m_expanded(isExpanded)
    , m_hover(new MotionValue(0, this))
    , m_turn(new MotionValue(isExpanded ? 1 : 0, this))
{
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::TabFocus);
    FocusRing::showForKeyboardOnly(this);
    AccessibleRole::set(this, QAccessible::Button);
    setFixedHeight(28);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_chevron = new Chevron(m_turn);
    QFont titleFont = Typography::label();
    titleFont.setLetterSpacing(QFont::AbsoluteSpacing, 1);
    auto* titleLabel = new ThemeLabel(title.toUpper(), titleFont, Palette::muted);
    titleLabel->setFixedToIdeal(true);
    m_count = new ThemeLabel(QString::number(count), Typography::meta(), Palette::faint);
    m_count->setFixedToIdeal(true);
    m_columns = new ColumnHeaders(totals);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 0, 12, 0);
    row->setSpacing(8);
    row->addWidget(m_chevron, 0, Qt::AlignVCenter);
    row->addWidget(titleLabel, 0, Qt::AlignVCenter);
    row->addWidget(m_count, 0, Qt::AlignVCenter);
    row->addStretch(1);
    row->addSpacing(8);
    row->addWidget(m_columns, 0, Qt::AlignVCenter);
    setState(count, isExpanded, totals);

    connect(m_hover, &MotionValue::changed, this, qOverload<>(&QWidget::update));
    connect(m_turn, &MotionValue::changed, m_chevron, qOverload<>(&QWidget::update));
    onPointerHover(this, [this](bool hovering) {
        m_hovering = hovering;
        m_hover->animateTo(hovering ? 1 : 0, Motion::hover);
    });
}

void PortSectionHeader::setState(int count, bool isExpanded, std::optional<ColumnTotals> totals)
{
    m_count->setText(QString::number(count));
    m_expanded = isExpanded;
    m_turn->animateTo(isExpanded ? 1 : 0, Motion::resize);
    m_columns->setVisible(totals.has_value());
    m_columns->setTotals(totals);
    setAccessibleName(m_title + QStringLiteral(", ") + QString::number(count));
    setAccessibleDescription(isExpanded ? tr("Expanded") : tr("Collapsed"));
}

void PortSectionHeader::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (m_hover->value() > 0)
        painter.fillRect(rect(), scaledAlpha(Palette::hover.resolve(this), m_hover->value()));
    FocusRing::paint(painter, Shapes::continuousRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), 6), this);
}

void PortSectionHeader::keyPressEvent(QKeyEvent* event)
{
    if ((event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        && !event->isAutoRepeat()) {
        m_toggle();
        return;
    }
    QWidget::keyPressEvent(event);
}

void PortSectionHeader::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        m_toggle();
    QWidget::mouseReleaseEvent(event);
}

} // namespace pomarel
