#include "UI/kit/RowAccessibility.h"

#include <QAccessibleWidget>
#include <QHash>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <mutex>

namespace pomarel {

namespace {

QHash<const QWidget*, std::shared_ptr<RowAccessibility>>& registry()
{
    static QHash<const QWidget*, std::shared_ptr<RowAccessibility>> rows;
    return rows;
}

class AccessibleRow : public QAccessibleWidget {
public:
    explicit AccessibleRow(QWidget* row)
        : QAccessibleWidget(row, QAccessible::ListItem)
    { }

    std::shared_ptr<RowAccessibility> spec() const { return registry().value(widget()); }

    QString text(QAccessible::Text t) const override
    {
        const auto row = spec();
        if (!row)
            return QAccessibleWidget::text(t);
        switch (t) {
        case QAccessible::Name:
            return row->label;
        case QAccessible::Description:
            return row->open ? row->hint.value_or(QString()) : QString();
        default:
            return QAccessibleWidget::text(t);
        }
    }

    QAccessible::Role role() const override
    {
        const auto row = spec();
        return row && row->open ? QAccessible::Button : QAccessible::ListItem;
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        if (const auto row = spec()) {
            s.selectable = true;
            s.selected = row->isSelected;
        }
        return s;
    }

    int childCount() const override
    {
        const auto row = spec();
        return row && !row->contain ? 0 : QAccessibleWidget::childCount();
    }
    QAccessibleInterface* child(int index) const override
    {
        const auto row = spec();
        return row && !row->contain ? nullptr : QAccessibleWidget::child(index);
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        const auto row = spec();
        return row && !row->contain ? -1 : QAccessibleWidget::indexOfChild(child);
    }

    QStringList actionNames() const override
    {
        QStringList names;
        const auto row = spec();
        if (!row)
            return names;
        if (row->open)
            names.append(pressAction());
        for (const RowAccessibility::Action& action : row->actions)
            names.append(action.name);
        return names;
    }
    void doAction(const QString& name) override
    {
        const auto row = spec();
        if (!row)
            return;
        if (row->open && name == pressAction()) {
            row->open();
            return;
        }
        for (const RowAccessibility::Action& action : row->actions) {
            if (action.name == name) {
                // The row may be rebuilt by the action: keep it alive here.
                const auto keep = row;
                action.perform();
                return;
            }
        }
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }
};

QAccessibleInterface* rowFactory(const QString&, QObject* object)
{
    auto* widget = qobject_cast<QWidget*>(object);
    if (widget && registry().contains(widget))
        return new AccessibleRow(widget);
    return nullptr;
}

} // namespace

void RowAccessibility::apply(QWidget* row, RowAccessibility accessibility)
{
    static std::once_flag installed;
    std::call_once(installed, [] { QAccessible::installFactory(rowFactory); });
    auto& rows = registry();
    if (!rows.contains(row))
        QObject::connect(row, &QObject::destroyed, [row] { registry().remove(row); });
    const bool changed = !rows.contains(row) || rows.value(row)->label != accessibility.label
        || rows.value(row)->isSelected != accessibility.isSelected;
    rows.insert(row, std::make_shared<RowAccessibility>(std::move(accessibility)));
    if (changed && QAccessible::isActive()) {
        QAccessibleEvent event(row, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    }
}

const RowAccessibility* RowAccessibility::of(const QWidget* row)
{
    const auto found = registry().constFind(row);
    return found == registry().cend() ? nullptr : found->get();
}

} // namespace pomarel
