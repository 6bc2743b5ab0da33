/*
 * Lists the settings sections and derives their numbers and neighbours from that one list. A new
 * section needs a place in all() as well as a title, because number() and moved() look tabs up
 * there.
 */
#include "Model/SettingsTab.h"

#include <QCoreApplication>
#include <algorithm>

namespace pomarel::SettingsTabs {

QList<SettingsTab> all()
{
    return {SettingsTab::general, SettingsTab::ports, SettingsTab::agents, SettingsTab::usage, SettingsTab::phone,
        SettingsTab::team, SettingsTab::account};
}

QString title(SettingsTab tab)
{
    switch (tab) {
    case SettingsTab::general:
        return QCoreApplication::translate("SettingsTab", "General");
    case SettingsTab::ports:
        return QCoreApplication::translate("SettingsTab", "Ports");
    case SettingsTab::agents:
        return QCoreApplication::translate("SettingsTab", "Agents");
    case SettingsTab::usage:
        return QCoreApplication::translate("SettingsTab", "Usage");
    case SettingsTab::phone:
        return QCoreApplication::translate("SettingsTab", "Phone");
    case SettingsTab::team:
        return QCoreApplication::translate("SettingsTab", "Team");
    case SettingsTab::account:
        return QCoreApplication::translate("SettingsTab", "Account");
    }
    return {};
}

int number(SettingsTab tab)
{
    // The index starts at 0, so general gives 1 and account gives 7.
    return int(all().indexOf(tab)) + 1;
}

SettingsTab moved(SettingsTab tab, int offset)
{
    const QList<SettingsTab> tabs = all();
    // The sum is made in 64 bits so a large offset cannot overflow. From account, 6 + 1 = 7 is
    // held at 6.
    const qint64 at = std::clamp<qint64>(qint64(tabs.indexOf(tab)) + offset, 0, tabs.size() - 1);
    return tabs[at];
}

} // namespace pomarel::SettingsTabs
