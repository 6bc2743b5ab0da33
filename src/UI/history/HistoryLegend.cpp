/*
 * Builds a row of dot and name for each item and hands the rows to a FlowLayout, which breaks them
 * into lines.
 */
#include "UI/history/HistoryLegend.h"

#include "UI/history/ChartColors.h"
#include "UI/history/FlowLayout.h"
#include "UI/kit/ThemeLabel.h"

#include <QHBoxLayout>
#include <QPainter>

namespace pomarel {

namespace {

class Dot : public QWidget {
public:
    explicit Dot(ChartColor color)
        : m_color(color)
    {
        setFixedSize(6, 6);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        // The colour is resolved at each paint, against this widget, rather than stored as a fixed
        // value.
        p.setBrush(ChartColors::resolve(m_color, this));
        p.drawEllipse(QRectF(rect()));
    }

private:
    ChartColor m_color;
};

} // namespace

HistoryLegend::HistoryLegend(const QList<HistoryLegendItem>& items, QWidget* parent)
    : QWidget(parent)
{
    auto* flow = new FlowLayout(12, 4, this);
    for (const HistoryLegendItem& item : items) {
        auto* entry = new QWidget;
        auto* row = new QHBoxLayout(entry);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(4);
        row->addWidget(new Dot(item.color), 0, Qt::AlignVCenter);
        auto* name = new ThemeLabel(item.name, Typography::meta(), Palette::muted);
        name->setElideMode(Qt::ElideMiddle);
        // The name takes the stretch, so when the layout narrows an entry the name is shortened
        // and the dot keeps its size.
        row->addWidget(name, 1);
        entry->setAccessibleName(item.name);
        flow->addWidget(entry);
        m_entries.append(entry);
    }
}

} // namespace pomarel
