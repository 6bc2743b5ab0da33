#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <functional>

namespace pomarel {

class AccountManager;

// The shared Claude plan of the account's team. Lives on the main thread.
class SharedPlanStore : public QObject {
    Q_OBJECT

public:
    SharedPlanStore(AccountManager& account, std::function<QString()> claudeDir, QObject* parent = nullptr);

    // Called after each visible refresh; fetches when due.
    void tick(const QDateTime& now);

    QString claudeDir() const { return m_claudeDir(); }

private:
    AccountManager& m_account;
    std::function<QString()> m_claudeDir;
};

} // namespace pomarel
