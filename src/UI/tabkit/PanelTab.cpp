/*
 * Maps a tab to a fixed, untranslated identifier and to a translated title; a value other than
 * ports is taken as agents.
 */
#include "UI/tabkit/PanelTab.h"

#include <QCoreApplication>

namespace pomarel {

QString rawValue(PanelTab tab)
{
    return tab == PanelTab::ports ? QStringLiteral("ports") : QStringLiteral("agents");
}

QString title(PanelTab tab)
{
    return tab == PanelTab::ports ? QCoreApplication::translate("PanelTab", "Ports")
                                  : QCoreApplication::translate("PanelTab", "Agents");
}

} // namespace pomarel
