/*
 * Fills an ordinary settings page with a single group: one card row holding the tab's description,
 * and a footer note below it. The description comes from a static lookup, so it can be read
 * without building a page.
 */
#include "UI/settings/SettingsPlaceholderPage.h"

#include "UI/settings/SettingsCardRow.h"
#include "UI/settings/SettingsGroup.h"
#include "UI/settings/SettingsNote.h"

namespace pomarel {

QString SettingsPlaceholderPage::description(SettingsTab tab)
{
    // There is no default case, so a compiler with switch warnings on can point out a tab added
    // without a text. A value outside the enum falls through to an empty string.
    switch (tab) {
    case SettingsTab::general:
        return tr("Language, appearance, launch at login, the panel's shortcut and what the tray icon shows.");
    case SettingsTab::ports:
        return tr("The editor that opens project folders and when a dev server counts as idle.");
    case SettingsTab::agents:
        return tr("Keeping the computer awake, notices when an agent finishes, the jump shortcut, custom agents and hooks.");
    case SettingsTab::usage:
        return tr("Daily budgets per project and the usage history.");
    case SettingsTab::phone:
        return tr("Pairing your phone, and what it may see and answer.");
    case SettingsTab::team:
        return tr("Sharing daily totals with your team, and a shared Claude plan.");
    case SettingsTab::account:
        return tr("Signing in to your account.");
    }
    return {};
}

SettingsPlaceholderPage::SettingsPlaceholderPage(SettingsTab tab, QWidget* parent)
    : SettingsPage(tab, std::nullopt, parent)
{
    // Created without a parent; addContent puts it in the page's layout, which makes the page's
    // body its owner.
    auto* group = new SettingsGroup;
    group->addRow(new SettingsCardRow(new SettingsNote(description(tab))));
    group->setFooter(new SettingsNote(tr("These settings are not in this version yet.")));
    addContent(group);
}

} // namespace pomarel
