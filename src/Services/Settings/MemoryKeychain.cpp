/*
 * Keeps secrets in one hash table shared by the whole process, where each function holds the
 * table's lock for its entire lookup or change.
 */
#include "Services/Settings/MemoryKeychain.h"

#include <QHash>
#include <QMutex>
#include <QMutexLocker>

namespace pomarel::MemoryKeychain {

namespace {

struct Table {
    QMutex lock;
    QHash<QString, QByteArray> items;
};

Table& table()
{
    // Built on the first call; C++ makes this initialisation safe when several threads arrive
    // together.
    static Table instance;
    return instance;
}

QString itemKey(const QString& service, const QString& account)
{
    return service + QChar(0x1F) + account;
}

} // namespace

std::optional<QByteArray> data(const QString& service, const QString& account)
{
    Table& t = table();
    const QMutexLocker locker(&t.lock);
    const auto it = t.items.constFind(itemKey(service, account));
    if (it == t.items.constEnd())
        return std::nullopt;
    // The result is copied out before the lock is released, so later changes to the table do not
    // affect it.
    return *it;
}

void setData(const QString& service, const QString& account, const QByteArray& bytes)
{
    Table& t = table();
    const QMutexLocker locker(&t.lock);
    t.items.insert(itemKey(service, account), bytes);
}

void remove(const QString& service, const QString& account)
{
    Table& t = table();
    const QMutexLocker locker(&t.lock);
    t.items.remove(itemKey(service, account));
}

} // namespace pomarel::MemoryKeychain
