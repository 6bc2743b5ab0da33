#pragma once

#include <QList>
#include <QString>

namespace pomarel {

// The panel's tabs, in the order the tab bar shows them.
enum class PanelTab { ports, agents };

inline const QList<PanelTab> allPanelTabs {PanelTab::ports, PanelTab::agents};

// "ports", "agents".
QString rawValue(PanelTab tab);
// The tab's localized title: "Ports", "Agents".
QString title(PanelTab tab);

inline size_t qHash(PanelTab tab, size_t seed = 0) noexcept
{
    return ::qHash(int(tab), seed);
}

} // namespace pomarel
