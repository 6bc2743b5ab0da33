#pragma once

#include "Model/SettingsStatus.h"
#include "UI/settings/SettingsCard.h"

#include <QList>
#include <optional>

namespace pomarel {

class Pill;
class StatusDot;
class ThemeLabel;

// The card at the head of a settings page that says how its feature stands:
// a dot in the tone's colour, the title (at most two lines) with an optional
// badge, an optional detail and extra line, and optionally a row of buttons
// lined up with the title. The status row is read as one element.
class SettingsStatusCard : public SettingsCard {
    Q_OBJECT
public:
    SettingsStatusCard(const SettingsStatus& status, std::optional<QString> meta = std::nullopt,
        bool monospacedTitle = false, QList<QWidget*> actions = {}, QWidget* parent = nullptr);

    StatusDot* dot() const { return m_dot; }
    ThemeLabel* title() const { return m_title; }
    Pill* pill() const { return m_pill; }
    ThemeLabel* detail() const { return m_detail; }
    ThemeLabel* meta() const { return m_meta; }
    QWidget* actionsRow() const { return m_actions; }

    static DynamicColor dotColor(SettingsTone tone);
    static std::optional<DynamicColor> badgeTint(SettingsTone tone);
    static DynamicColor metaColor(SettingsTone tone);

private:
    StatusDot* m_dot;
    ThemeLabel* m_title;
    Pill* m_pill = nullptr;
    ThemeLabel* m_detail = nullptr;
    ThemeLabel* m_meta = nullptr;
    QWidget* m_actions = nullptr;
};

} // namespace pomarel
