/*
 * Keeps, per row widget, a description for assistive technologies and answers accessibility
 * queries from it. Descriptions arrive whole through apply or as a builder through follow, and
 * both go through store into one shared registry. A factory hands out an AccessibleRow for
 * registered widgets, and that interface looks its row up again through specOf on each query,
 * which runs the builder if no description is kept. An entry goes when its row is destroyed or
 * forgotten.
 */
#include "UI/kit/RowAccessibility.h"

#include "UI/kit/AccessibleRole.h"

#include <QAccessibleWidget>
#include <QHash>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <mutex>

namespace pomarel {

namespace {

// What a row presents: given whole, or built by its builder when first
// asked for after a change.
struct Entry {
    // Null while a builder's result is not yet made or was dropped by refresh. It is shared so
    // that a query or action in progress keeps its description when the entry is replaced.
    std::shared_ptr<RowAccessibility> spec;
    std::function<RowAccessibility()> build;
};

QHash<const QWidget*, Entry>& registry()
{
    static QHash<const QWidget*, Entry> rows;
    return rows;
}

// Returns null for a widget that was never registered. A built description is kept in the entry,
// so a series of queries runs the builder once until refresh drops or replaces the result.
std::shared_ptr<RowAccessibility> specOf(const QWidget* row)
{
    const auto found = registry().find(row);
    if (found == registry().end())
        return nullptr;
    if (!found->spec && found->build)
        found->spec = std::make_shared<RowAccessibility>(found->build());
    return found->spec;
}

void installFactory();

// Keeps `spec` for `row`, telling a listening assistive technology when the
// label or the selection changed.
void store(QWidget* row, std::shared_ptr<RowAccessibility> spec, std::function<RowAccessibility()> build)
{
    installFactory();
    auto& rows = registry();
    const auto found = rows.constFind(row);
    const bool first = found == rows.cend();
    // The pointer serves only as a key here: by the time destroyed is emitted the widget part of
    // the row is already gone, so it must not be used as one.
    if (first)
        QObject::connect(row, &QObject::destroyed, [row] { registry().remove(row); });
    const std::shared_ptr<RowAccessibility> before = first ? nullptr : found->spec;
    // With no earlier description to compare, as on the first call or after refresh dropped it,
    // the row counts as changed.
    const bool changed = !spec || !before || before->label != spec->label || before->isSelected != spec->isSelected;
    // The entry must be in place before the interface is renewed, because rowFactory makes a row
    // interface only for widgets it finds in the registry.
    rows.insert(row, Entry {spec, std::move(build)});
    // The row may have been given a plain interface already (its tooltip,
    // set first, became its description): from now on it is read as a row.
    if (first)
        AccessibleRole::renew(row);
    // A row nobody can see (the panel is hidden) tells nobody.
    if (spec && changed && QAccessible::isActive() && row->isVisible()) {
        QAccessibleEvent event(row, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    }
}

// Holds no copy of the description, so a replaced one shows in the next query. Once the row is
// forgotten, an interface that still exists falls back to the plain widget's answers, with the
// role of a list item.
class AccessibleRow : public QAccessibleWidget {
public:
    explicit AccessibleRow(QWidget* row)
        : QAccessibleWidget(row, QAccessible::ListItem)
    { }

    std::shared_ptr<RowAccessibility> spec() const { return specOf(widget()); }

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

    // This, child and indexOfChild must test the same condition: a row that does not contain its
    // controls reports 0 children, no child at any index and -1 for any lookup.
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
        // The press action exists only for a row with a target and comes first; the row's own
        // commands follow in their given order.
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
        // The local shared pointer keeps the description, and the callback in it, alive if opening
        // the row replaces its entry. Among commands with equal names the first one runs.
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

// Returning null leaves the object to the other accessibility factories and to the toolkit's own
// interfaces.
QAccessibleInterface* rowFactory(const QString&, QObject* object)
{
    auto* widget = qobject_cast<QWidget*>(object);
    if (widget && registry().contains(widget))
        return new AccessibleRow(widget);
    return nullptr;
}

void installFactory()
{
    static std::once_flag installed;
    std::call_once(installed, [] { QAccessible::installFactory(rowFactory); });
}

} // namespace

void RowAccessibility::apply(QWidget* row, RowAccessibility accessibility)
{
    store(row, std::make_shared<RowAccessibility>(std::move(accessibility)), {});
}

// Storing a null description first drops whatever the row had and registers the builder. The
// refresh then builds at once if a technology is listening; otherwise the first query does.
void RowAccessibility::follow(QWidget* row, std::function<RowAccessibility()> build)
{
    store(row, nullptr, std::move(build));
    refresh(row);
}

void RowAccessibility::refresh(QWidget* row)
{
    const auto found = registry().find(row);
    // A row set up with apply has no builder, so refreshing it changes nothing.
    if (found == registry().end() || !found->build)
        return;
    // Nobody listens: nothing is built until someone asks.
    if (!QAccessible::isActive()) {
        found->spec.reset();
        return;
    }
    // The builder is passed by value: store overwrites the very entry it is read from.
    store(row, std::make_shared<RowAccessibility>(found->build()), found->build);
}

void RowAccessibility::forget(QWidget* row)
{
    registry().remove(row);
}

// The pointer is borrowed from the registry entry, so it must not be kept across a later apply,
// follow, refresh or forget for the same row, nor past the row's destruction.
const RowAccessibility* RowAccessibility::of(const QWidget* row)
{
    return specOf(row).get();
}

} // namespace pomarel
