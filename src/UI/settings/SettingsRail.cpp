/*
 * Lays out one item per tab and keeps their marks, tones and spoken names in step with the
 * selection, the focus and the phone source. Clicks and arrow keys only emit selected; the rail
 * does not move its own selection, so the owner has to answer with setSelection. Keyboard focus
 * stays on the rail as a whole, and refreshFocus passes its look on to the selected item.
 */
#include "UI/settings/SettingsRail.h"

#include "UI/agents/RosterMark.h"
#include "UI/kit/AccessibleRole.h"
#include "UI/kit/ThemeLabel.h"
#include "UI/settings/PhoneHeadlineSource.h"
#include "UI/settings/RailItem.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QTextDocument>
#include <QVBoxLayout>

namespace pomarel {

SettingsRail::SettingsRail(PhoneHeadlineSource* phone, QWidget* parent)
    : QWidget(parent)
    , m_phone(phone)
{
    setFixedWidth(184);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(tr("Settings sections"));
    AccessibleRole::set(this, QAccessible::Grouping);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 0, 8, 0);
    column->setSpacing(2);

    auto* header = new QWidget;
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(8, 12, 8, 12);
    headerRow->setSpacing(8);
    headerRow->addWidget(new RosterMark);
    // The product's name, never translated.
    headerRow->addWidget(new ThemeLabel(QStringLiteral("Pomarel"), Typography::chrome(), Palette::muted));
    headerRow->addStretch(1);
    column->addWidget(header);

    for (const SettingsTab tab : SettingsTabs::all()) {
        auto* item = new RailItem(tab);
        // Items refuse focus, so Tab stops once at the rail and the arrow keys reach
        // keyPressEvent. For the same reason a click has to give the rail focus itself.
        item->setFocusPolicy(Qt::NoFocus);
        AccessibleRole::set(item, QAccessible::RadioButton);
        connect(item, &QAbstractButton::clicked, this, [this, tab] {
            setFocus(Qt::MouseFocusReason);
            Q_EMIT selected(tab);
        });
        column->addWidget(item);
        m_items.append(item);
    }
    column->addStretch(1);
    if (phone)
        connect(phone, &PhoneHeadlineSource::changed, this, &SettingsRail::refreshPhone);
    // Both calls need the finished item list: the first marks the selected item, the second gives
    // the phone item its tone and name.
    setSelection(SettingsTab::general);
    refreshPhone();
}

RailItem* SettingsRail::item(SettingsTab tab) const
{
    for (RailItem* i : m_items)
        if (i->tab() == tab)
            return i;
    // Callers must expect null for a tab that has no item.
    return nullptr;
}

void SettingsRail::setSelection(SettingsTab tab)
{
    m_selection = tab;
    for (RailItem* i : std::as_const(m_items))
        i->setOn(i->tab() == tab);
    // The ring belongs to the selected item, so it has to move along with the selection.
    refreshFocus();
}

QString SettingsRail::spokenName(SettingsTab tab, const std::optional<SettingsHeadline>& headline)
{
    const QString title = SettingsTabs::title(tab);
    if (!headline)
        return title;
    QTextDocument document;
    // The round trip through a document strips the markup: "<b>On</b> now" is read as "On now"
    // after the title and a comma.
    document.setHtml(headline->text());
    return title + QStringLiteral(", ") + document.toPlainText();
}

void SettingsRail::refreshPhone()
{
    // With no source, or one that has since been destroyed, the QPointer is null and the item
    // falls back to the off tone and its bare title.
    setHeadline(SettingsTab::phone, m_phone ? m_phone->headline() : std::nullopt);
}

void SettingsRail::setHeadline(SettingsTab tab, const std::optional<SettingsHeadline>& headline)
{
    if (RailItem* shown = item(tab)) {
        shown->setTone(headline ? headline->tone : SettingsTone::off);
        shown->setAccessibleName(spokenName(tab, headline));
    }
}

void SettingsRail::refreshFocus()
{
    for (RailItem* i : std::as_const(m_items)) {
        i->setShowsFocus(i->isOn() && hasFocus());
        // The keyboard stays on the rail; a reader hears the section it is on.
        if (i->isOn() && hasFocus() && QAccessible::isActive()) {
            QAccessibleEvent focus(i, QAccessible::Focus);
            QAccessible::updateAccessibility(&focus);
        }
    }
}

void SettingsRail::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down) {
        const SettingsTab next = SettingsTabs::moved(m_selection, event->key() == Qt::Key_Up ? -1 : 1);
        // At an end, where moved gives back the same tab, nothing is emitted. The key is accepted
        // all the same, so it does not travel on to the parent widget.
        if (next != m_selection)
            Q_EMIT selected(next);
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void SettingsRail::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    refreshFocus();
}

void SettingsRail::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    // hasFocus() already reports the loss here, so this takes the ring off the selected item.
    refreshFocus();
}

} // namespace pomarel
