#include "UI/kit/AccessibleRole.h"

#include <QAbstractButton>
#include <QAccessibleObject>
#include <QAccessibleWidget>
#include <QApplication>
#include <QKeyEvent>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QWidget>
#include <QWindow>
#include <mutex>

namespace pomarel::AccessibleRole {

namespace {
constexpr const char* roleProperty = "pomarelAccessibleRole";
constexpr const char* hiddenProperty = "pomarelAccessibleHidden";
constexpr const char* valueProperty = "pomarelAccessibleValue";
constexpr const char* keptProperty = "pomarelAccessibleKept";
// The role of a button read as a push button, or as a check box while it is
// checkable.
constexpr int buttonByState = -1;

// A widget with the role it was given, taken out of the accessible tree while
// it is hidden (it then reads as invisible and has no children). A button
// keeps what a button tells: whether it is on, and that it can be pressed.
class RoleWidget : public QAccessibleWidget {
public:
    RoleWidget(QWidget* widget, QAccessible::Role role, bool byState = false)
        : QAccessibleWidget(widget, role)
        , m_byState(byState)
    { }

    QAccessible::Role role() const override
    {
        if (!m_byState)
            return QAccessibleWidget::role();
        const QAbstractButton* b = button();
        return b && b->isCheckable() ? QAccessible::CheckBox : QAccessible::Button;
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        if (hidden())
            s.invisible = true;
        if (const QAbstractButton* b = button(); b && b->isDown())
            s.pressed = true;
        if (const QAbstractButton* b = button(); b && b->isCheckable()) {
            if (role() == QAccessible::PageTab || role() == QAccessible::ListItem) {
                s.selectable = true;
                s.selected = b->isChecked();
            } else {
                s.checkable = true;
                s.checked = b->isChecked();
            }
        }
        return s;
    }
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value) {
            const QVariant value = widget()->property(valueProperty);
            if (value.isValid())
                return value.toString();
        }
        if (t == QAccessible::Name) {
            const QString name = QAccessibleWidget::text(t);
            const QAbstractButton* b = button();
            return name.isEmpty() && b ? plainText(QString(b->text()).remove(QLatin1Char('&'))) : plainText(name);
        }
        const QString told = plainText(QAccessibleWidget::text(t));
        // A tooltip that says only what the name says (an icon button's) is
        // no description: a reader would say it twice.
        if (t == QAccessible::Description && told == text(QAccessible::Name))
            return {};
        return told;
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
    QStringList actionNames() const override
    {
        if (!pressable())
            return QAccessibleWidget::actionNames();
        return QStringList {m_byState && button()->isCheckable() ? toggleAction() : pressAction()};
    }
    void doAction(const QString& name) override
    {
        if (!actionNames().contains(name) || !pressable() || !widget()->isEnabled()) {
            QAccessibleWidget::doAction(name);
            return;
        }
        if (QAbstractButton* b = button()) {
            b->click();
            return;
        }
        // A widget read as a button that is not one (a section header)
        // is pressed as the keyboard presses it.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
        QCoreApplication::sendEvent(widget(), &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
        QCoreApplication::sendEvent(widget(), &release);
    }

private:
    bool hidden() const { return widget()->property(hiddenProperty).toBool(); }
    QAbstractButton* button() const { return qobject_cast<QAbstractButton*>(widget()); }
    bool pressable() const { return button() || (role() == QAccessible::Button && widget()->focusPolicy() != Qt::NoFocus); }

    bool m_byState;
};

// The application as assistive technologies see it: its windows, and also a
// popup that holds a whole view (the toolkit leaves popups out, taking them
// for menus), so that a reader can walk it like any window.
class ApplicationWithViews : public QAccessibleApplication {
public:
    int childCount() const override { return int(windows().size()); }
    QAccessibleInterface* child(int index) const override
    {
        const QObjectList all = windows();
        return index >= 0 && index < all.size() ? QAccessible::queryAccessibleInterface(all.at(index)) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        return child ? int(windows().indexOf(child->object())) : -1;
    }

private:
    static QObjectList windows()
    {
        QObjectList list;
        for (QWindow* window : QGuiApplication::topLevelWindows()) {
            if (window->type() == Qt::Desktop)
                continue;
            QAccessibleInterface* root = window->accessibleRoot();
            QObject* object = root ? root->object() : nullptr;
            if (!object)
                continue;
            const bool kept = object->property(keptProperty).toBool();
            if (window->type() == Qt::Popup && !(kept && window->isVisible()))
                continue;
            list.append(object);
        }
        return list;
    }
};

QAccessibleInterface* roleFactory(const QString&, QObject* object)
{
    if (object && object == QCoreApplication::instance())
        return new ApplicationWithViews;
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget)
        return nullptr;
    const QVariant role = widget->property(roleProperty);
    if (!role.isValid() && !widget->property(hiddenProperty).isValid())
        return nullptr;
    if (role.isValid() && role.toInt() == buttonByState)
        return new RoleWidget(widget, QAccessible::Button, true);
    return new RoleWidget(widget, role.isValid() ? QAccessible::Role(role.toInt()) : QAccessible::Client);
}

void installFactory()
{
    static std::once_flag installed;
    std::call_once(installed, [] {
        QAccessible::installFactory(roleFactory);
        renew(QCoreApplication::instance());
    });
}
} // namespace

void renew(QObject* object)
{
    if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(object))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

void install()
{
    installFactory();
}

QString plainText(const QString& text)
{
    if (!Qt::mightBeRichText(text))
        return text;
    return QTextDocumentFragment::fromHtml(text).toPlainText();
}

void set(QWidget* widget, QAccessible::Role role)
{
    installFactory();
    if (widget->property(roleProperty).toInt() == int(role) && widget->property(roleProperty).isValid())
        return;
    widget->setProperty(roleProperty, int(role));
    renew(widget);
}

void readAsButton(QAbstractButton* button)
{
    installFactory();
    if (button->property(roleProperty).isValid())
        return;
    button->setProperty(roleProperty, buttonByState);
    // Nothing has asked for the button's interface yet unless a reader
    // listens: only then may one have been made before.
    if (QAccessible::isActive())
        renew(button);
}

void setValue(QWidget* widget, const QString& value)
{
    if (widget->property(valueProperty).toString() == value && widget->property(valueProperty).isValid())
        return;
    widget->setProperty(valueProperty, value);
    QAccessibleValueChangeEvent changed(widget, value);
    QAccessible::updateAccessibility(&changed);
}

void keepInApplication(QWidget* window)
{
    installFactory();
    window->setProperty(keptProperty, true);
}

void makeHidable(QWidget* widget)
{
    installFactory();
    if (!widget->property(hiddenProperty).isValid()) {
        widget->setProperty(hiddenProperty, false);
        renew(widget);
    }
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
