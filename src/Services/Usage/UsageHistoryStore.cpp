#include "Services/Usage/UsageHistoryStore.h"

#include "Model/DayKey.h"
#include "Platform/AtomicFile.h"
#include "Platform/ForeignFile.h"
#include "Platform/XdgPaths.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcHistory, "pomarel.history")

namespace pomarel {

namespace {

// Day files are a few kilobytes; anything far larger is not one of ours.
constexpr qint64 maxDayFileBytes = 16 * 1024 * 1024;

} // namespace

UsageHistoryStore UsageHistoryStore::standard()
{
    return UsageHistoryStore(XdgPaths::appSupport() + QStringLiteral("/history"));
}

std::optional<QString> UsageHistoryStore::path(const QString& key) const
{
    const std::optional<QString> day = DayKey::canonical(key);
    if (!day)
        return std::nullopt;
    return m_folder + u'/' + *day + QStringLiteral(".json");
}

bool UsageHistoryStore::write(const DayAggregate& record, QString* error) const
{
    const std::optional<QString> file = path(record.day);
    if (!file) {
        if (error)
            *error = QStringLiteral("\"%1\" is not a day").arg(record.day);
        return false;
    }
    const std::optional<QByteArray> bytes = record.encoded();
    if (!bytes) {
        if (error)
            *error = QStringLiteral("The record of %1 holds a number that cannot be written").arg(record.day);
        return false;
    }
    if (!XdgPaths::ensurePrivateDir(m_folder, error))
        return false;
    // The file is the record already when its first bytes are the record's
    // and nothing follows them. A longer file is simply a different one, so
    // it is read as a prefix: it is replaced, not refused.
    if (ForeignFile::readRegularPrefix(*file, bytes->size() + 1) == *bytes)
        return true;
    return AtomicFile::write(*file, *bytes, error, 0600);
}

std::optional<DayAggregate> UsageHistoryStore::read(const QString& key) const
{
    const std::optional<QString> file = path(key);
    if (!file)
        return std::nullopt;
    // Anyone may have put anything here: a FIFO, a link to a device, a huge
    // file. Those are passed over (and logged) like a damaged record.
    const std::optional<QByteArray> bytes = ForeignFile::readRegularFile(*file, maxDayFileBytes);
    if (!bytes)
        return std::nullopt;
    std::optional<DayAggregate> record = DayAggregate::decode(*bytes);
    if (!record) {
        qCWarning(lcHistory) << "history file" << *file << "holds no valid day record; skipped";
        return std::nullopt;
    }
    return record;
}

QList<DayAggregate> UsageHistoryStore::records(const QStringList& keys) const
{
    QList<DayAggregate> records;
    for (const QString& key : keys) {
        std::optional<DayAggregate> record = read(key);
        if (!record)
            continue;
        if (record->day != key) {
            qCWarning(lcHistory) << "skipped the day file" << key << "that holds the record of" << record->day;
            continue;
        }
        records.append(std::move(*record));
    }
    return records;
}

} // namespace pomarel
