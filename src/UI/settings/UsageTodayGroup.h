#pragma once

#include "UI/settings/SettingsGroup.h"

#include <memory>

namespace pomarel {

class UsageSummaryView;
struct UsageSnapshot;

// The Usage page's "Today" group: one card with today's usage summary, its
// forecasts shown. Hidden while there is no usage worth showing.
class UsageTodayGroup : public SettingsGroup {
    Q_OBJECT
public:
    explicit UsageTodayGroup(QWidget* parent = nullptr);

    // Shows `usage` as of now; hides the group when it is null or shows
    // nothing (no tokens today and no Codex limits).
    void setUsage(const std::shared_ptr<const UsageSnapshot>& usage);
    UsageSummaryView* summary() const { return m_summary; }

private:
    QWidget* m_row;
    UsageSummaryView* m_summary = nullptr;
};

} // namespace pomarel
