#include "UI/agents/AgentsHeader.h"

#include "UI/kit/AccessibleRole.h"
#include "UI/kit/DisplayText.h"
#include "UI/kit/FadeIn.h"
#include "UI/kit/KitButton.h"
#include "UI/agents/RosterBar.h"
#include "UI/kit/Shapes.h"
#include "UI/kit/Symbol.h"
#include "UI/kit/Theme.h"
#include "UI/kit/RollingNumber.h"
#include "UI/kit/ViewTransition.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>
#include <cmath>

namespace pomarel {

namespace {

DynamicColor chipColor(AgentBucket bucket)
{
    return bucket == AgentBucket::waiting ? Palette::amber
        : bucket == AgentBucket::working  ? Palette::green
                                          : Palette::idle;
}

// Whether a count's digits may roll from `before` to `now`: only where the
// words around them stay the same ("2 agents" to "3 agents"), so that no
// frame reads "2 agent" or "1 agents"; a change of words swaps at once.
bool mayRoll(const QString& before, qint64 previous, const QString& now, qint64 count)
{
    if (before.isEmpty() || previous == count)
        return false;
    QString expected = before;
    expected.replace(QString::number(previous), QString::number(count));
    return expected == now;
}

} // namespace

// One line of text of which a middle part (the placeholder's value, a count
// with its words) has a colour of its own; one line, shrinking to 80 % of its
// font before it is cut. When the count changes its digits roll to the new
// number with Motion::count (at once under Reduce Motion).
class HeadlineText : public QWidget {
public:
    HeadlineText(const QFont& font, qreal tracking, DynamicColor color, DynamicColor accent, QWidget* parent)
        : QWidget(parent)
        , m_font(font)
        , m_color(color)
        , m_accent(accent)
    {
        m_font.setLetterSpacing(QFont::AbsoluteSpacing, tracking);
        setAttribute(Qt::WA_TranslucentBackground);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        AccessibleRole::set(this, QAccessible::Heading);
        connect(&m_roll, &MotionValue::changed, this, qOverload<>(&QWidget::update));
    }
    // `pattern` holds "%1" where `value` stands; `value` holds `count` in digits.
    void setText(const QString& pattern, const QString& value, qint64 count)
    {
        const qsizetype at = pattern.indexOf(QStringLiteral("%1"));
        const QString before = text();
        const QString newBefore = at < 0 ? pattern : pattern.left(at);
        const QString newValue = at < 0 ? QString() : value;
        const QString newAfter = at < 0 ? QString() : pattern.mid(at + 2);
        // The same line lays out and draws nothing anew.
        if (m_count == count && newBefore == m_before && newValue == m_value && newAfter == m_after)
            return;
        m_before = newBefore;
        m_value = newValue;
        m_after = newAfter;
        m_size.reset();
        if (m_count && mayRoll(before, *m_count, text(), count)) {
            m_previous = *m_count;
            m_roll.setValue(0);
            m_roll.animateTo(1, Motion::count);
        } else if (m_count && *m_count != count) {
            m_roll.setValue(1);
        }
        m_count = count;
        setAccessibleName(text());
        updateGeometry();
        update();
    }
    QString text() const { return m_before + m_value + m_after; }
    bool isRolling() const { return m_roll.isAnimating(); }
    QSize sizeHint() const override
    {
        // Measured once per text: the header is laid out on every change of
        // the list below it.
        if (!m_size) {
            const QFontMetricsF fm(m_font);
            m_size = QSize(int(std::ceil(fm.horizontalAdvance(text()))), int(std::ceil(fm.height())));
        }
        return *m_size;
    }
    QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::TextAntialiasing);
        QFont font = m_font;
        const qreal natural = QFontMetricsF(font).horizontalAdvance(text());
        if (natural > width() && natural > 0) {
            const qreal factor = std::max(0.8, width() / natural);
            font.setPointSizeF(font.pointSizeF() > 0 ? font.pointSizeF() * factor : -1);
            if (font.pixelSize() > 0)
                font.setPixelSize(std::max(1, int(std::floor(font.pixelSize() * factor))));
        }
        const QFontMetricsF fm(font);
        painter.setFont(font);
        qreal x = 0;
        const qreal top = (height() - fm.height()) / 2;
        const qreal baseline = top + fm.ascent();
        const QString all = fm.elidedText(text(), Qt::ElideRight, width());
        if (all != text()) {
            painter.setPen(m_color.resolve(this));
            painter.drawText(QPointF(0, baseline), all);
            return;
        }
        auto draw = [&](const QString& part, const QColor& colour) {
            painter.setPen(colour);
            painter.drawText(QPointF(x, baseline), part);
            x += fm.horizontalAdvance(part);
        };
        draw(m_before, m_color.resolve(this));
        const QColor accent = m_accent.resolve(this);
        const QString digits = m_count ? QString::number(*m_count) : QString();
        const qsizetype at = digits.isEmpty() ? -1 : m_value.indexOf(digits);
        if (at < 0 || m_roll.value() >= 1) {
            draw(m_value, accent);
        } else {
            draw(m_value.left(at), accent);
            x += RollingNumber::paintRoll(painter, QRectF(x, top, width() - x, fm.height()), digits,
                QString::number(m_previous), *m_count > m_previous, m_roll.value(), accent);
            draw(m_value.mid(at + digits.size()), accent);
        }
        draw(m_after, m_color.resolve(this));
    }

private:
    QFont m_font;
    DynamicColor m_color;
    DynamicColor m_accent;
    mutable std::optional<QSize> m_size;
    QString m_before;
    QString m_value;
    QString m_after;
    std::optional<qint64> m_count;
    qint64 m_previous = 0;
    MotionValue m_roll {1};
};

namespace {

// A legend chip: a 7 pt dot of the bucket's colour, the count label and, when
// its filter is on, an "xmark". The waiting chip is only a label.
class LegendChip : public KitButton {
    Q_DECLARE_TR_FUNCTIONS(LegendChip)

public:
    LegendChip(AgentBucket bucket, QWidget* parent)
        : KitButton(HoverTracking::pointer, parent)
        , m_bucket(bucket)
    {
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        if (bucket == AgentBucket::waiting) {
            setEnabled(true);
            setAttribute(Qt::WA_TransparentForMouseEvents);
            setFocusPolicy(Qt::NoFocus); // a label, not a control
            AccessibleRole::set(this, QAccessible::StaticText);
        } else {
            setCheckable(true);
        }
        connect(&m_roll, &MotionValue::changed, this, qOverload<>(&QWidget::update));
    }
    AgentBucket bucket() const { return m_bucket; }
    // The count (its digits roll to a new one) and whether its filter is on.
    void setState(int count, bool isOn)
    {
        const QString label = countLabel(m_bucket, count);
        if (m_count && mayRoll(text(), *m_count, label, count)) {
            m_previous = *m_count;
            m_roll.setValue(0);
            m_roll.animateTo(1, Motion::count);
        } else if (m_count && *m_count != count) {
            m_roll.setValue(1);
        }
        m_count = count;
        m_isOn = isOn;
        setText(label);
        if (m_bucket == AgentBucket::waiting) {
            setAccessibleName(text());
        } else {
            setToolTip(DisplayText::tooltip(isOn ? tr("Show all agents") : tr("Show only these agents")));
            setAccessibleName(tr("%1, filter").arg(text()));
            setChecked(isOn);
        }
        updateGeometry();
        update();
    }
    QSize sizeHint() const override
    {
        const QFontMetricsF fm(Typography::meta());
        qreal w = 7 + 4 + fm.horizontalAdvance(text());
        if (m_isOn)
            w += 4 + Symbol::size(u"xmark", Typography::glyphBold()).width();
        return {int(std::ceil(w + 14)), int(std::ceil(fm.height() + 4))};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF bounds(rect());
        const QPainterPath capsule = Shapes::capsule(bounds);
        if (m_isOn)
            painter.fillPath(capsule, Palette::surface.resolve(this));
        else if (const qreal hover = activeHover(); hover > 0 && m_bucket != AgentBucket::waiting)
            painter.fillPath(capsule, scaledAlpha(Palette::hover.resolve(this), hover));
        if (m_isOn) {
            painter.setPen(QPen(Palette::line.resolve(this), 1));
            painter.drawPath(Shapes::capsule(Shapes::strokeInside(bounds, 1)));
        }
        const QColor ink = (m_isOn ? Palette::ink : Palette::muted).resolve(this);
        qreal x = 7;
        painter.setPen(Qt::NoPen);
        painter.setBrush(chipColor(m_bucket).resolve(this));
        painter.drawEllipse(QRectF(x, (height() - 7) / 2.0, 7, 7));
        x += 7 + 4;
        const QFontMetricsF fm(Typography::meta());
        painter.setFont(Typography::meta());
        painter.setPen(ink);
        const QString digits = m_count ? QString::number(*m_count) : QString();
        const qsizetype at = digits.isEmpty() ? -1 : text().indexOf(digits);
        if (at < 0 || m_roll.value() >= 1) {
            painter.drawText(QRectF(x, 0, fm.horizontalAdvance(text()) + 1, height()), Qt::AlignVCenter, text());
        } else {
            // The count's digits roll to the new number; the words stay.
            const QString before = text().left(at);
            const QString after = text().mid(at + digits.size());
            painter.drawText(QRectF(x, 0, fm.horizontalAdvance(before) + 1, height()), Qt::AlignVCenter, before);
            qreal dx = x + fm.horizontalAdvance(before);
            dx += RollingNumber::paintRoll(painter, QRectF(dx, (height() - fm.height()) / 2, width() - dx, fm.height()),
                digits, QString::number(m_previous), *m_count > m_previous, m_roll.value(), ink);
            painter.setPen(ink);
            painter.drawText(QRectF(dx, 0, fm.horizontalAdvance(after) + 1, height()), Qt::AlignVCenter, after);
        }
        x += fm.horizontalAdvance(text()) + 4;
        if (m_isOn) {
            const QSizeF s = Symbol::size(u"xmark", Typography::glyphBold());
            Symbol::draw(
                painter, u"xmark", QRectF(QPointF(x, (height() - s.height()) / 2), s), Typography::glyphBold(), ink);
        }
    }

private:
    AgentBucket m_bucket;
    bool m_isOn = false;
    std::optional<int> m_count;
    int m_previous = 0;
    MotionValue m_roll {1};
};

} // namespace

AgentsHeader::AgentsHeader(QWidget* parent)
    : QWidget(parent)
    , m_urgentLine(new HeadlineText(Typography::title(), -0.44, Palette::ink, Palette::amberText, this))
    , m_calmLine(new HeadlineText(Typography::calmTitle(), -0.15, Palette::ink2, Palette::green, this))
    , m_bar(new RosterBar(5, [this](AgentBucket bucket) { toggle(bucket); }, this))
    , m_legend(new QWidget(this))
    , m_legendRow(new QHBoxLayout(m_legend))
    , m_stack(new QVBoxLayout(this))
{
    // Every part has its parent from the start: a part shown before it has
    // one would be mapped as a window of its own.
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_legend->setAttribute(Qt::WA_TranslucentBackground);
    m_legendRow->setContentsMargins(0, 0, 0, 0);
    m_legendRow->setSpacing(6);
    // One chip per bucket, kept (their counts roll), shown while in the legend.
    for (std::size_t i = 0; i < std::size(allAgentBuckets); ++i) {
        const AgentBucket bucket = allAgentBuckets[i];
        auto* chip = new LegendChip(bucket, m_legend);
        connect(chip, &QAbstractButton::clicked, this, [this, bucket] { toggle(bucket); });
        m_legendRow->addWidget(chip);
        m_chips[i] = chip;
    }
    m_legendRow->addStretch(1);
    m_stack->setSpacing(0);
    m_stack->addWidget(m_urgentLine);
    m_stack->addWidget(m_calmLine);
    m_stack->addItem(m_lineGap = new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Fixed));
    m_stack->addWidget(m_bar);
    m_stack->addItem(m_legendGap = new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Fixed));
    m_stack->addWidget(m_legend);
    rebuild();
}

void AgentsHeader::setCounts(const AgentCounts& counts)
{
    if (counts == m_counts)
        return;
    m_counts = counts;
    rebuild();
}

void AgentsHeader::setFilter(std::optional<AgentFilter> filter)
{
    if (filter == m_filter)
        return;
    m_filter = filter;
    rebuild();
    Q_EMIT filterChanged(m_filter);
}

void AgentsHeader::toggle(AgentBucket bucket)
{
    if (bucket == AgentBucket::waiting)
        return;
    const AgentFilter f = bucket == AgentBucket::working ? AgentFilter::working : AgentFilter::idle;
    setFilter(m_filter == f ? std::nullopt : std::optional<AgentFilter>(f));
}

QString AgentsHeader::lineText() const
{
    return line()->text();
}

HeadlineText* AgentsHeader::line() const
{
    return isUrgent() ? m_urgentLine : m_calmLine;
}

QWidget* AgentsHeader::lineView() const
{
    return line();
}

bool AgentsHeader::isRolling() const
{
    return line()->isRolling();
}

QList<QWidget*> AgentsHeader::legendChips() const
{
    QList<QWidget*> chips;
    for (QWidget* chip : m_chips) {
        if (!chip->isHidden())
            chips.append(chip);
    }
    return chips;
}

void AgentsHeader::rebuild()
{
    const bool urgent = isUrgent();
    m_urgentLine->setText(tr("%1 waiting for you"), m_counts.waiting == 1 ? tr("%n agent", nullptr, 1) : tr("%n agents", nullptr, m_counts.waiting), m_counts.waiting);
    m_calmLine->setText(
        tr("Nobody is waiting for you · %1"), tr("%n working", nullptr, m_counts.working), m_counts.working);
    m_urgentLine->setVisible(urgent);
    m_calmLine->setVisible(!urgent);
    // Between urgent and calm the incoming line slides in (the urgent one
    // from above, the calm one from below) while fading, and the legend fades in.
    const bool modeChanged = m_built && urgent != m_wasUrgent;
    if (modeChanged && !Theme::instance().reduceMotion()) {
        ViewTransition::of(line())->run({0, QPointF(0, urgent ? -6 : 6), 1}, {}, Motion::fade);
        if (urgent)
            fadeIn(m_legend, Motion::fade);
    }
    m_built = true;
    m_wasUrgent = urgent;

    // The legend: buckets with agents, and the filtered one even when empty.
    for (std::size_t i = 0; i < std::size(allAgentBuckets); ++i) {
        const AgentBucket bucket = allAgentBuckets[i];
        const int count = bucketCount(m_counts, bucket);
        auto* chip = static_cast<LegendChip*>(m_chips[i]);
        chip->setState(count, bucketMatches(bucket, m_filter));
        chip->setVisible(urgent && (count >= 1 || bucketMatches(bucket, m_filter)));
    }

    // The bar's widget is as tall as its tap areas, so the padding above the
    // drawn bar takes that into account.
    const qreal barHeight = urgent ? 8 : 5;
    m_bar->setBarHeight(barHeight);
    m_bar->setCounts(m_counts);
    m_bar->setFilter(m_filter);
    const int overhang = int(std::round((m_bar->tapHeight() - barHeight) / 2));
    m_stack->setContentsMargins(12, 10, 12, (urgent ? 12 : 10) - (urgent ? 0 : overhang));
    m_lineGap->changeSize(0, (urgent ? 10 : 8) - overhang, QSizePolicy::Minimum, QSizePolicy::Fixed);
    m_legendGap->changeSize(0, urgent ? 8 - overhang : 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
    m_legend->setVisible(urgent);
    m_stack->invalidate();
    updateGeometry();
}

} // namespace pomarel
