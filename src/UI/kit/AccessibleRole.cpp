#include "UI/kit/AccessibleRole.h"

#include <QAccessibleWidget>
#include <QWidget>
#include <mutex>

namespace pomarel::AccessibleRole {

namespace {
constexpr const char* roleProperty = "pomarelAccessibleRole";
constexpr const char* hiddenProperty = "pomarelAccessibleHidden";

// A widget that may be taken out of the accessible tree: while hidden it
// reads as invisible and has no children.
class HidableWidget : public QAccessibleWidget {
public:
    HidableWidget(QWidget* widget, QAccessible::Role role)
        : QAccessibleWidget(widget, role)
    { }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        if (hidden())
            s.invisible = true;
        return s;
    }
    int childCount() const override { return hidden() ? 0 : QAccessibleWidget::childCount(); }
    QAccessibleInterface* child(int index) const override
    {
        return hidden() ? nullptr : QAccessibleWidget::child(index);
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        return hidden() ? -1 : QAccessibleWidget::indexOfChild(child);
    }

private:
    bool hidden() const { return widget()->property(hiddenProperty).toBool(); }
};

QAccessibleInterface* roleFactory(const QString&, QObject* object)
{
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget)
        return nullptr;
    const QVariant role = widget->property(roleProperty);
    if (widget->property(hiddenProperty).isValid())
        return new HidableWidget(widget, role.isValid() ? QAccessible::Role(role.toInt()) : QAccessible::Client);
    if (!role.isValid())
        return nullptr;
    return new QAccessibleWidget(widget, QAccessible::Role(role.toInt()));
}

void installFactory()
{
    static std::once_flag installed;
    std::call_once(installed, [] { QAccessible::installFactory(roleFactory); });
}
} // namespace

void set(QWidget* widget, QAccessible::Role role)
{
    installFactory();
    widget->setProperty(roleProperty, int(role));
}

void makeHidable(QWidget* widget)
{
    installFactory();
    if (!widget->property(hiddenProperty).isValid())
        widget->setProperty(hiddenProperty, false);
}

void setHidden(QWidget* widget, bool hidden)
{
    makeHidable(widget);
    if (widget->property(hiddenProperty).toBool() == hidden)
        return;
    widget->setProperty(hiddenProperty, hidden);
    QAccessible::State changed;
    changed.invisible = true;
    QAccessibleStateChangeEvent stateEvent(widget, changed);
    QAccessible::updateAccessibility(&stateEvent);
    QAccessibleEvent treeEvent(widget, QAccessible::ObjectReorder);
    QAccessible::updateAccessibility(&treeEvent);
}

bool isHidden(const QWidget* widget)
{
    return widget->property(hiddenProperty).toBool();
}

} // namespace pomarel::AccessibleRole
