#pragma once

#include "UI/kit/KitButton.h"

#include <QVariant>
#include <functional>

class QMenu;

namespace pomarel {

// A pop-up menu for a settings row: a rounded Palette::button pill showing the
// selected option's label ("—" when that label is empty) and a chevron; it
// opens a menu of every option with the selected one marked. Choosing an item
// reports it; the owner stores it and sets the selection back. Option labels
// come from data and are shown as written.
class SettingsMenu : public KitButton {
    Q_OBJECT
public:
    using Label = std::function<QString(const QVariant&)>;
    SettingsMenu(const QString& title, QVariantList options, Label label, QWidget* parent = nullptr);

    QVariant selection() const { return m_selection; }
    void setSelection(const QVariant& option);
    QVariantList options() const { return m_options; }
    // Replaces the options (a list read afresh); the selection stays.
    void setOptions(const QVariantList& options);
    // What the button shows.
    QString currentLabel() const;
    // The menu as it would open now (made afresh each time).
    QMenu* makeMenu(QWidget* parent);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

Q_SIGNALS:
    void chosen(const QVariant& option);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void open();
    QVariantList m_options;
    Label m_label;
    QVariant m_selection;
};

} // namespace pomarel
