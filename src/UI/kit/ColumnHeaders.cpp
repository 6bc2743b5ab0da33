/*
 * Builds two fixed-width columns, each a title followed by a value label that the class keeps so
 * it can refill it later. The constructor lays out both columns and then passes the first totals
 * to setTotals(), the one place that changes the value texts, their visibility and the spoken
 * name, so these stay in step.
 */
#include "UI/kit/ColumnHeaders.h"

#include "Model/Formatters.h"
#include "UI/kit/ThemeLabel.h"

#include <QHBoxLayout>
#include <QLocale>

namespace pomarel {

namespace {
QWidget* column(const QString& title, ThemeLabel* value)
{
    auto* box = new QWidget;
    box->setFixedWidth(52);
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    // The stretch takes the spare width, which pushes title and value to the trailing edge.
    layout->addStretch(1);
    auto* titleLabel = new ThemeLabel(title, Typography::label(), Palette::muted);
    titleLabel->setFixedToIdeal(true);
    layout->addWidget(titleLabel, 0, Qt::AlignVCenter);
    value->setFixedToIdeal(true);
    layout->addWidget(value, 0, Qt::AlignVCenter);
    // Fixed in both directions: a new total re-lays this column only, not
    // the list header (and the list) around it.
    box->setFixedHeight(std::max(titleLabel->sizeHint().height(), value->sizeHint().height()));
    return box;
}
} // namespace

ColumnHeaders::ColumnHeaders(std::optional<ColumnTotals> totals, QWidget* parent)
    : QWidget(parent)
    , m_cpuValue(new ThemeLabel({}, Typography::key(), Palette::muted))
    , m_ramValue(new ThemeLabel({}, Typography::key(), Palette::muted))
{
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(column(tr("CPU"), m_cpuValue));
    layout->addWidget(column(tr("RAM"), m_ramValue));
    // Comes after the layout: by now the value labels have parents, and showing a label without
    // one would open it as a window.
    setTotals(totals);
}

void ColumnHeaders::setTotals(std::optional<ColumnTotals> totals)
{
    m_cpuValue->setText(totals ? cpuValue(totals->cpuPercent) : QString());
    m_ramValue->setText(totals ? Formatters::compactMemory(totals->memoryBytes) : QString());
    // A hidden label takes no room in the layout, so without totals the title alone sits at the
    // trailing edge.
    m_cpuValue->setVisible(totals.has_value());
    m_ramValue->setVisible(totals.has_value());
    setAccessibleName(accessibilityText(totals));
}

QString ColumnHeaders::cpuValue(double percent)
{
    return Formatters::percent(percent, 0);
}

QString ColumnHeaders::memoryCount(quint64 bytes)
{
    return Formatters::dataSize(bytes, 1);
}

QString ColumnHeaders::accessibilityText(std::optional<ColumnTotals> totals)
{
    if (!totals)
        return {};
    const double cpu = totals->cpuPercent;
    // 9.6 is spoken with one decimal and 12.3 with none, while the visible value has none in
    // either case.
    const QString cpuText = Formatters::percent(cpu, cpu >= 10 ? 0 : 1);
    return tr("Total CPU %1, RAM %2").arg(cpuText, memoryCount(totals->memoryBytes));
}

} // namespace pomarel
