/*
 * Builds the summary view anew each time usage is set, inside one permanent card row, and hides
 * the whole group when there is nothing to show.
 */
#include "UI/settings/UsageTodayGroup.h"

#include "Model/UsageSnapshot.h"
#include "UI/agents/UsageSummaryView.h"
#include "UI/settings/SettingsCardRow.h"

#include <QDateTime>
#include <QHBoxLayout>

namespace pomarel {

UsageTodayGroup::UsageTodayGroup(QWidget* parent)
    : SettingsGroup(tr("Today"), std::nullopt, parent)
    , m_row(new SettingsCardRow)
{
    addRow(m_row);
    hide();
}

void UsageTodayGroup::setUsage(const std::shared_ptr<const UsageSnapshot>& usage)
{
    // Deleting the view also takes it out of the row's layout. The pointer is cleared because the
    // early return leaves no summary.
    delete m_summary;
    m_summary = nullptr;
    if (!usage || !UsageSummaryView::hasUsage(*usage)) {
        hide();
        return;
    }
    m_summary = new UsageSummaryView(*usage, true, QDateTime::currentDateTime());
    static_cast<SettingsCardRow*>(m_row)->rowLayout()->addWidget(m_summary, 1);
    show();
}

} // namespace pomarel
