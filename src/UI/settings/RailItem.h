#pragma once

#include "Model/SettingsTab.h"
#include "Model/SettingsTone.h"
#include "UI/kit/KitButton.h"

#include <optional>

namespace pomarel {

// One section of the settings rail: its symbol and title, a tone dot where
// the section reports a status, on a Palette::line background when selected
// and Palette::hover under the pointer; 28 pt high, the whole row clickable.
// The selected item carries the rail's focus ring while the rail has focus.
class RailItem : public KitButton {
    Q_OBJECT
public:
    explicit RailItem(SettingsTab tab, QWidget* parent = nullptr);

    SettingsTab tab() const { return m_tab; }
    bool isOn() const { return isChecked(); }
    void setOn(bool on);
    std::optional<SettingsTone> tone() const { return m_tone; }
    void setTone(std::optional<SettingsTone> tone);
    void setShowsFocus(bool shows);
    bool showsFocus() const { return m_showsFocus; }

    // The rail symbol of a section.
    static QString symbol(SettingsTab tab);

    QSize sizeHint() const override { return {168, 28}; }
    QSize minimumSizeHint() const override { return {60, 28}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void nextCheckState() override;

private:
    SettingsTab m_tab;
    std::optional<SettingsTone> m_tone;
    bool m_showsFocus = false;
};

} // namespace pomarel
