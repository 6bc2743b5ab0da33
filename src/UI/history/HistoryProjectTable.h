#pragma once

#include "Model/HistoryModel.h"
#include "UI/settings/SettingsCard.h"

namespace pomarel {

// The largest projects of the shown days in a card: project, cost, tokens and
// share of the cost, at most 15 rows, largest cost first. Tab stops at it:
// a reader hears it as the table "Projects" and walks its cells.
class HistoryProjectTable : public SettingsCard {
    Q_OBJECT
public:
    explicit HistoryProjectTable(const HistoryModel& model, QWidget* parent = nullptr);

    int rowCount() const { return m_rows; }
    // The texts of a row's four cells.
    QStringList rowTexts(int row) const;

    static constexpr int maximumRows = 15;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_rows = 0;
    QList<QStringList> m_texts;
};

} // namespace pomarel
