#include "UI/ports/PortsHeaderView.h"

#include "UI/kit/ColumnHeaders.h"
#include "UI/kit/DisplayText.h"
#include "UI/kit/RollingNumber.h"
#include "UI/kit/PanelButton.h"
#include "UI/kit/StatusDot.h"
#include "UI/kit/Theme.h"
#include "UI/kit/ThemeLabel.h"
#include "UI/kit/ViewTransition.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace pomarel {

namespace {

QFont tracked(const QFont& base, qreal spacing)
{
    QFont font = base;
    font.setLetterSpacing(QFont::AbsoluteSpacing, spacing);
    return font;
}

ThemeLabel* fixedLabel(const QString& text, const QFont& font, const DynamicColor& color)
{
    auto* label = new ThemeLabel(text, font, color);
    label->setFixedToIdeal(true);
    return label;
}

QString devServers(int count)
{
    // English needs its singular even where no translation is installed.
    return count == 1 ? QCoreApplication::translate("PortsHeaderView", "%n dev server", nullptr, count)
                      : QCoreApplication::translate("PortsHeaderView", "%n dev servers", nullptr, count);
}

QString cleanupHelp()
{
    return QCoreApplication::translate("PortsHeaderView", "Stop orphaned or long-idle dev servers");
}

QString idleHelp()
{
    return QCoreApplication::translate("PortsHeaderView", "No connections and no CPU for hours");
}

} // namespace

// A count in its sentence ("3 dev servers"): the number rolls to a new value
// (Motion::count; at once under Reduce Motion), the words around it are set
// as they are.
class CountText : public QWidget, public ForegroundSource {
public:
    CountText(const QFont& font, const DynamicColor& color)
        : m_color(color)
        , m_before(fixedLabel({}, font, color))
        , m_number(new RollingNumber)
        , m_after(fixedLabel({}, font, color))
    {
        setAttribute(Qt::WA_TranslucentBackground);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        m_number->setFont(font);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        row->addWidget(m_before);
        row->addWidget(m_number);
        row->addWidget(m_after);
    }

    // `text` holds `count` once, written in decimal digits.
    void setText(const QString& text, qint64 count)
    {
        const QString digits = QString::number(count);
        const qsizetype at = text.indexOf(digits);
        m_text = text;
        m_before->setText(at < 0 ? text : text.left(at));
        m_after->setText(at < 0 ? QString() : text.mid(at + digits.size()));
        m_number->setVisible(at >= 0);
        m_number->setValue(count);
    }
    QString text() const { return m_text; }
    RollingNumber* number() const { return m_number; }
    QColor foreground() const override { return m_color.resolve(this); }

private:
    DynamicColor m_color;
    ThemeLabel* m_before;
    RollingNumber* m_number;
    ThemeLabel* m_after;
    QString m_text;
};

PortsHeaderView::PortsHeaderView(std::function<void()> requestCleanup, QWidget* parent)
    : QWidget(parent)
    , m_requestCleanup(std::move(requestCleanup))
{
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    rebuild();
    showNumbers();
}

void PortsHeaderView::setSummary(const PortsSummary& summary)
{
    if (summary == m_summary)
        return;
    const bool reshaped = isUrgent() != (summary.orphaned >= 1) || (m_summary.idle >= 1) != (summary.idle >= 1);
    m_summary = summary;
    // The look is built anew only when it changes shape; its numbers and
    // texts change in place.
    if (reshaped)
        rebuild();
    showNumbers();
}

QString PortsHeaderView::headline() const
{
    return m_count ? m_count->text() + (m_rest ? m_rest->text() : QString()) : QString();
}

QWidget* PortsHeaderView::countView() const
{
    return m_count ? m_count->number() : nullptr;
}

QStringList PortsHeaderView::details() const
{
    QStringList texts;
    for (const ThemeLabel* label : m_details)
        texts.append(label->text());
    return texts;
}

void PortsHeaderView::showNumbers()
{
    const int total = m_summary.orphaned + m_summary.idle;
    const QString cleanupText = tr("Clean up (%1)").arg(total);
    if (!isUrgent()) {
        m_count->setText(devServers(m_summary.devServers), m_summary.devServers);
        m_rest->setText(tr(" · %1 RAM").arg(ColumnHeaders::memoryCount(m_summary.devMemoryBytes)));
        if (m_idle)
            m_idle->setText(QStringLiteral("· ") + tr("%n idle", nullptr, m_summary.idle));
    } else {
        m_count->setText(devServers(m_summary.orphaned), m_summary.orphaned);
        m_orphanedLegend->setText(tr("%n orphaned", nullptr, m_summary.orphaned));
        m_orphanedLegend->parentWidget()->setAccessibleName(m_orphanedLegend->text());
        if (m_idle) {
            m_idle->setText(tr("%n idle", nullptr, m_summary.idle));
            m_idle->parentWidget()->setAccessibleName(m_idle->text());
        }
    }
    m_look->setAccessibleName(headline());
    if (m_cleanup) {
        m_cleanup->setText(cleanupText);
        m_cleanup->setAccessibleName(cleanupText);
    }
}

void PortsHeaderView::rebuild()
{
    auto* layout = static_cast<QVBoxLayout*>(this->layout());
    if (m_look) {
        layout->removeWidget(m_look);
        m_look->deleteLater();
    }
    m_details.clear();
    m_idle = nullptr;
    m_orphanedLegend = nullptr;
    m_look = new QWidget;
    m_look->setAttribute(Qt::WA_TranslucentBackground);
    layout->setContentsMargins(12, 10, 12, isUrgent() ? 12 : 10);
    layout->addWidget(m_look);

    if (!isUrgent()) {
        // "<n dev servers> · <memory> RAM" on one line, then the idle count.
        auto* row = new QHBoxLayout(m_look);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(4);
        const QFont font = tracked(Typography::calmTitle(), -0.15);
        m_count = new CountText(font, Palette::ink);
        m_rest = fixedLabel({}, font, Palette::ink2);
        auto* pair = new QHBoxLayout;
        pair->setSpacing(0);
        pair->addWidget(m_count);
        pair->addWidget(m_rest);
        row->addLayout(pair);
        if (m_summary.idle >= 1) {
            m_idle = fixedLabel({}, font, Palette::muted);
            m_idle->setToolTip(DisplayText::tooltip(idleHelp()));
            row->addWidget(m_idle);
            m_details.append(m_idle);
            row->addStretch(1);
            row->addSpacing(8);
            m_cleanup = new PanelButton(QString(), {PanelButtonStyle::Kind::compact, std::nullopt, std::nullopt});
        } else {
            row->addStretch(1);
            m_cleanup = nullptr;
        }
        if (m_cleanup)
            row->addWidget(m_cleanup, 0, Qt::AlignVCenter);
    } else {
        auto* column = new QVBoxLayout(m_look);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(8);
        const QFont font = tracked(Typography::title(), -0.44);
        m_count = new CountText(font, Palette::orange);
        m_rest = fixedLabel(tr(" left behind"), font, Palette::ink);
        auto* line = new QHBoxLayout;
        line->setSpacing(0);
        line->addWidget(m_count);
        line->addWidget(m_rest);
        line->addStretch(1);
        column->addLayout(line);

        auto* legends = new QHBoxLayout;
        legends->setSpacing(12);
        const auto legend = [&](const DynamicColor& color, const QString& help) {
            auto* box = new QWidget;
            auto* row = new QHBoxLayout(box);
            row->setContentsMargins(0, 0, 0, 0);
            row->setSpacing(4);
            row->addWidget(new StatusDot(color, false, 7), 0, Qt::AlignVCenter);
            auto* label = fixedLabel({}, Typography::meta(), Palette::muted);
            row->addWidget(label, 0, Qt::AlignVCenter);
            box->setToolTip(DisplayText::tooltip(help));
            legends->addWidget(box, 0, Qt::AlignVCenter);
            m_details.append(label);
            return label;
        };
        m_orphanedLegend = legend(Palette::orange, tr("Their terminal, agent or folder is gone"));
        if (m_summary.idle >= 1)
            m_idle = legend(Palette::idle, idleHelp());
        legends->addStretch(1);
        legends->addSpacing(8);
        m_cleanup = new PanelButton(QString(), {PanelButtonStyle::Kind::primary, std::nullopt, Palette::orangeFill});
        legends->addWidget(m_cleanup, 0, Qt::AlignVCenter);
        column->addLayout(legends);
    }
    if (m_cleanup) {
        m_cleanup->setHelp(cleanupHelp());
        m_cleanup->setToolTip(DisplayText::tooltip(cleanupHelp()));
        connect(m_cleanup, &QAbstractButton::clicked, this, [this] { m_requestCleanup(); });
    }
    m_look->show();
    // The other look comes in with a fade, the calm one rising from 6 pt
    // below, the urgent one coming down from 6 pt above.
    if (m_shownUrgent && *m_shownUrgent != isUrgent() && !Theme::instance().reduceMotion())
        ViewTransition::of(m_look)->run({0, QPointF(0, isUrgent() ? -6 : 6), 1}, {}, Motion::fade);
    m_shownUrgent = isUrgent();
}

} // namespace pomarel
