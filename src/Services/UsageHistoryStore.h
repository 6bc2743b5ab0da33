#pragma once

#include <QString>

namespace pomarel {

// The folder of daily history files.
class UsageHistoryStore {
public:
    explicit UsageHistoryStore(QString folder)
        : m_folder(std::move(folder))
    { }

    // The store in the user's data folder: <data>/Pomarel/history.
    static UsageHistoryStore standard();

    QString folder() const { return m_folder; }

private:
    QString m_folder;
};

} // namespace pomarel
