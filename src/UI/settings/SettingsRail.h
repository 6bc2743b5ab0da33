#pragma once

#include "Model/SettingsHeadline.h"
#include "Model/SettingsTab.h"

#include <QList>
#include <QPointer>
#include <QWidget>
#include <optional>

namespace pomarel {

class PhoneHeadlineSource;
class RailItem;

// The settings window's list of sections: the product's mark and name, then
// one item per section. It takes keyboard focus; Up and Down then move the
// selection (held at the ends). The Phone item shows the phone link's tone.
// Assistive technologies see a radio group named "Settings sections".
class SettingsRail : public QWidget {
    Q_OBJECT
public:
    explicit SettingsRail(PhoneHeadlineSource* phone, QWidget* parent = nullptr);

    SettingsTab selection() const { return m_selection; }
    void setSelection(SettingsTab tab);
    QList<RailItem*> items() const { return m_items; }
    RailItem* item(SettingsTab tab) const;
    // The tone dot and spoken name of a section's item.
    void setHeadline(SettingsTab tab, const std::optional<SettingsHeadline>& headline);

    // "Phone", or "Phone, <the headline as plain text>".
    static QString spokenName(SettingsTab tab, const std::optional<SettingsHeadline>& headline);

Q_SIGNALS:
    // The user asked for `tab` (click or arrow key).
    void selected(pomarel::SettingsTab tab);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void refreshPhone();
    void refreshFocus();

    QPointer<PhoneHeadlineSource> m_phone;
    SettingsTab m_selection = SettingsTab::general;
    QList<RailItem*> m_items;
};

} // namespace pomarel
