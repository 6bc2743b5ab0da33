#include "UI/kit/AccessibleRole.h"

#include <QAccessibleWidget>
#include <QWidget>
#include <mutex>

namespace pomarel::AccessibleRole {

namespace {
constexpr const char* roleProperty = "pomarelAccessibleRole";

QAccessibleInterface* roleFactory(const QString&, QObject* object)
{
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget)
        return nullptr;
    const QVariant role = widget->property(roleProperty);
    if (!role.isValid())
        return nullptr;
    return new QAccessibleWidget(widget, QAccessible::Role(role.toInt()));
}
} // namespace

void set(QWidget* widget, QAccessible::Role role)
{
    static std::once_flag installed;
    std::call_once(installed, [] { QAccessible::installFactory(roleFactory); });
    widget->setProperty(roleProperty, int(role));
}

} // namespace pomarel::AccessibleRole
