#pragma once

#include <QList>
#include <QString>

namespace pomarel {

// The sections of the settings window, in the order of its rail.
enum class SettingsTab { general, ports, agents, usage, phone, team, account };

namespace SettingsTabs {
QList<SettingsTab> all();
// "General", "Ports", … localized.
QString title(SettingsTab tab);
// 1 … 7: the position in the rail, for the Ctrl+1 … Ctrl+7 shortcuts.
int number(SettingsTab tab);
// The section `offset` places further along the rail, held at the first and
// the last (no wrapping round).
SettingsTab moved(SettingsTab tab, int offset);
} // namespace SettingsTabs

} // namespace pomarel
