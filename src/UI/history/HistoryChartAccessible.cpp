/*
 * Presents a chart to assistive technology as an element whose children stand for its bars. The
 * children are made when first asked for, registered with Qt's accessibility cache and remembered
 * by id in a table keyed by chart. A scene change or the chart's destruction takes the ids out of
 * the table and deletes the elements, and the next query after a scene change makes new ones.
 */
#include "UI/history/HistoryChartAccessible.h"

#include "UI/history/HistoryBarChart.h"

#include <QAccessibleWidget>
#include <QCoreApplication>
#include <QHash>
#include <QPointer>
#include <mutex>

namespace pomarel::HistoryChartAccessible {

namespace {

// One bar, held as a guarded chart pointer and an index and read afresh on each call. It has no
// QObject of its own, and it turns invalid once the chart is gone or the index lies past the
// scene's bars.
class BarElement : public QAccessibleInterface {
public:
    BarElement(HistoryBarChart* chart, int index)
        : m_chart(chart)
        , m_index(index)
    {
    }
    bool isValid() const override { return m_chart && m_index < m_chart->scene().bars.size(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return m_chart ? m_chart->window()->windowHandle() : nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(m_chart); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text t) const override
    {
        if (!isValid())
            return {};
        const HistoryBar& bar = m_chart->scene().bars[m_index];
        // The name says it all: a reader names an image by its name alone.
        if (t == QAccessible::Name)
            return QCoreApplication::translate("HistoryBarChart", "%1, %2, %3")
                .arg(bar.seriesName, bar.valueText, bar.dayText);
        if (t == QAccessible::Value)
            return QCoreApplication::translate("HistoryBarChart", "%1, %2").arg(bar.valueText, bar.dayText);
        return {};
    }
    void setText(QAccessible::Text, const QString&) override { }
    QRect rect() const override
    {
        if (!isValid())
            return {};
        const auto r = m_chart->barRect(m_index);
        // Accessible rectangles are in screen coordinates. A bar that cannot be drawn gets an
        // empty one, so childAt() never finds it.
        return r ? QRect(m_chart->mapToGlobal(r->topLeft().toPoint()), r->size().toSize()) : QRect();
    }
    QAccessible::Role role() const override { return QAccessible::Graphic; }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        s.readOnly = true;
        return s;
    }

private:
    QPointer<HistoryBarChart> m_chart;
    int m_index;
};

// The bar elements of each chart, registered with the accessibility cache.
QHash<const HistoryBarChart*, QList<QAccessible::Id>>& elements()
{
    // The key is a plain address, so an entry must not outlive its chart: a later chart at the
    // same address would inherit it.
    static QHash<const HistoryBarChart*, QList<QAccessible::Id>> table;
    return table;
}

class ChartElement : public QAccessibleWidget {
public:
    explicit ChartElement(HistoryBarChart* chart)
        : QAccessibleWidget(chart, QAccessible::Chart)
    {
    }
    HistoryBarChart* chart() const { return static_cast<HistoryBarChart*>(widget()); }
    int childCount() const override { return int(ids().size()); }
    QAccessibleInterface* child(int index) const override
    {
        const auto& list = ids();
        return index >= 0 && index < list.size() ? QAccessible::accessibleInterface(list[index]) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        const auto& list = ids();
        for (int i = 0; i < list.size(); ++i)
            if (QAccessible::accessibleInterface(list[i]) == child)
                return i;
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override
    {
        for (int i = 0; i < childCount(); ++i)
            if (QAccessibleInterface* c = child(i); c && c->rect().contains(x, y))
                return c;
        return nullptr;
    }

private:
    QList<QAccessible::Id> ids() const
    {
        // The test is for an entry, not for a non-empty list, so a chart without bars is not built
        // again on each query. Even childCount() can therefore create the elements.
        auto& table = elements();
        if (!table.contains(chart()))
            makeElements(chart());
        return table.value(chart());
    }
};

QAccessibleInterface* factory(const QString&, QObject* object)
{
    if (auto* chart = qobject_cast<HistoryBarChart*>(object))
        return new ChartElement(chart);
    // Null tells Qt that this factory does not handle the object, and it goes on to others.
    return nullptr;
}

} // namespace

void install()
{
    static std::once_flag installed;
    // Each chart's constructor and each scene change come through here, but the factory must be
    // registered just once.
    std::call_once(installed, [] { QAccessible::installFactory(factory); });
}

void sceneChanged(HistoryBarChart* chart)
{
    install();
    // take() removes the entry as it hands over the ids, so the next query finds none and builds
    // elements for the new scene.
    for (const QAccessible::Id id : elements().take(chart))
        QAccessible::deleteAccessibleInterface(id);
}

void makeElements(HistoryBarChart* chart)
{
    QList<QAccessible::Id> ids;
    // Registering hands the element to the cache, which frees it when its id is deleted.
    for (int i = 0; i < chart->scene().bars.size(); ++i)
        ids.append(QAccessible::registerAccessibleInterface(new BarElement(chart, i)));
    elements().insert(chart, ids);
    // This runs again for each new scene, so a property on the chart records that the clean-up is
    // already connected. By the time destroyed is emitted the chart is no longer a whole
    // HistoryBarChart, and the lambda uses its address merely as a key.
    if (!chart->property("pomarelBarElements").toBool()) {
        chart->setProperty("pomarelBarElements", true);
        QObject::connect(chart, &QObject::destroyed, [chart] {
            for (const QAccessible::Id id : elements().take(chart))
                QAccessible::deleteAccessibleInterface(id);
        });
    }
}

} // namespace pomarel::HistoryChartAccessible
