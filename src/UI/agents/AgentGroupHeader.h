#pragma once

#include "Model/AgentListPlan.h"
#include "UI/kit/KitButton.h"

#include <functional>

namespace pomarel {

// The header of one project's group in the Agents list: a chevron (right when
// collapsed, down when expanded), the project name, the number of its agents
// and a dot per agent in its status colour (the first ten, then "+N"). A
// click anywhere on it collapses or expands the group.
class AgentGroupHeader : public KitButton {
    Q_OBJECT
public:
    static constexpr int maxDots = 10;

    AgentGroupHeader(const AgentGroupSummary& summary, std::function<void()> toggle, QWidget* parent = nullptr);

    const AgentGroupSummary& summary() const { return m_summary; }
    // Shows another state of the same group (its hover stays).
    void setSummary(const AgentGroupSummary& summary);
    // "+N" beyond ten agents; empty otherwise.
    QString overflowText() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void describe();

    AgentGroupSummary m_summary;
};

} // namespace pomarel
