#pragma once

#include "Model/DayAggregate.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace pomarel {

// The folder of daily history files, one "<YYYY-MM-DD>.json" per day holding
// that day's record. A plain value: any thread may read and write through it.
class UsageHistoryStore {
public:
    explicit UsageHistoryStore(QString folder)
        : m_folder(std::move(folder))
    { }

    // The store in the user's data folder: <data>/Pomarel/history.
    static UsageHistoryStore standard();

    QString folder() const { return m_folder; }

    // The file of the day `key` names, built from the key written afresh;
    // nothing for a text that is not exactly a day key ("YYYY-MM-DD" of a
    // real date), so no caller's text ever reaches a path.
    std::optional<QString> path(const QString& key) const;

    // Writes the record into its day's file: the folder is made private
    // (0700) when needed, the file is replaced atomically and created 0600.
    // A file that already holds exactly these bytes is left alone. False with
    // the reason in `error` when the day key is not one, a number cannot be
    // written, or the folder or file cannot be written.
    bool write(const DayAggregate& record, QString* error = nullptr) const;

    // The record stored for the day, or nothing when there is none, the file
    // cannot be read, or it holds no valid record (logged).
    std::optional<DayAggregate> read(const QString& key) const;
    // The records of the days `keys` names, in that order. A day without a
    // file, with a damaged one or with one holding another day's record is
    // left out (logged).
    QList<DayAggregate> records(const QStringList& keys) const;

private:
    QString m_folder;
};

} // namespace pomarel
