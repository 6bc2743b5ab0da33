#pragma once

#include "Model/ProcessKey.h"
#include "Model/StartClock.h"
#include "Model/TokenUsage.h"
#include "Model/UsageKey.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

namespace pomarel {

// One day's usage and waits as the day's history file holds them.
struct DayAggregate {
    // One (project, agent, model) with usage that day.
    struct Usage {
        QString project;
        QString agent;
        QString model;
        qint64 input = 0;
        qint64 output = 0;
        qint64 cacheWrite = 0;
        qint64 cacheRead = 0;
        double costUSD = 0;

        friend bool operator==(const Usage&, const Usage&) = default;
    };
    // One agent that waited for its user that day.
    struct Wait {
        QString label;
        double seconds = 0;
        // The agent's process, so that a copy started again the same day
        // adds on to the agent's own row; absent in older records.
        std::optional<ProcessKey> agent = std::nullopt;

        friend bool operator==(const Wait&, const Wait&) = default;
    };

    int version = 1;
    QString day; // "YYYY-MM-DD"
    QList<Usage> usage; // by project, then agent, then model
    QList<Wait> waits; // longest first
    double waitTotalSec = 0;
    // What the waits' agents' start seconds were counted on; absent in older
    // records (and one unreadable), whose seconds are taken as they are.
    std::optional<StartClock> waitsClock;
    // Rebuilt from whole transcripts after the day, as opposed to written from
    // the running totals of the day itself.
    bool complete = false;

    DayAggregate() = default;
    DayAggregate(QString day, const QHash<UsageKey, TokenUsage>& usage, QList<Wait> waits, bool complete);

    // Replaces the waits (longest first, equal ones in the given order) and
    // their total.
    void setWaits(QList<Wait> waits);
    // Input, output, cache-write and cache-read tokens over all rows.
    qint64 tokens() const;

    friend bool operator==(const DayAggregate&, const DayAggregate&) = default;

    QJsonObject toJson() const;
    // Nothing unless every member of the record and of each row is present
    // with its type (whole numbers for the token counts); unknown members are
    // ignored.
    static std::optional<DayAggregate> fromJson(const QJsonObject& object);
    // The compact JSON text with sorted keys: the same record always gives
    // the same bytes. Nothing when a number cannot be written (not finite).
    std::optional<QByteArray> encoded() const;
    static std::optional<DayAggregate> decode(const QByteArray& bytes);
};

} // namespace pomarel
