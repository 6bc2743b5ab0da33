/*
 * Reads JSON log lines into either a context (folder and model) or a token report, and adds the
 * reports up per file. parseCodexLine() looks at one line alone, while ingestCodex() keeps state
 * for each path in m_codexFiles and credits the growth of a file's running total to the folder and
 * model last named in it. The lines of one file therefore have to be fed in the order they were
 * written.
 */
#include "Services/Usage/UsageTracker.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>
#include <cmath>

namespace pomarel {

namespace {

// A member that is missing, null or of another type gives nothing, whereas an empty string is
// passed on as a value.
std::optional<QString> stringMember(const QJsonObject& object, const char* key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isString() ? std::optional<QString>(value.toString()) : std::nullopt;
}

// A number taken as a whole count; non-finite, negative and too large
// numbers count as absent.
std::optional<qint64> wholeMember(const QJsonObject& object, const char* key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isDouble())
        return std::nullopt;
    const QVariant exact = value.toVariant();
    // Whole numbers held as 64-bit integers stay exact here. A double would round some of them:
    // 9007199254740993 would become 9007199254740992.
    if (exact.typeId() == QMetaType::LongLong) {
        const qint64 whole = exact.toLongLong();
        return whole < 0 ? std::nullopt : std::optional<qint64>(whole);
    }
    const double number = value.toDouble();
    if (!std::isfinite(number) || number < 0 || number >= 9223372036854775808.0)
        return std::nullopt;
    return qint64(std::trunc(number));
}

// Only a finite used_percent is required. The other two members are taken if usable and otherwise
// left at their defaults, so a window without a reset time still counts.
std::optional<CodexLimits::Window> window(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const QJsonValue used = object.value(QStringLiteral("used_percent"));
    if (!used.isDouble() || !std::isfinite(used.toDouble()))
        return std::nullopt;
    CodexLimits::Window result;
    result.usedPercent = used.toDouble();
    const QJsonValue minutes = object.value(QStringLiteral("window_minutes"));
    if (minutes.isDouble() && std::isfinite(minutes.toDouble()) && std::abs(minutes.toDouble()) < 2147483647.0)
        result.windowMinutes = int(std::trunc(minutes.toDouble()));
    const QJsonValue resets = object.value(QStringLiteral("resets_at"));
    // resets_at is in seconds since 1970, fractions allowed: 1.5 becomes 1500 ms. Below 1e14
    // seconds the product stays under 1e17, which fits a qint64.
    if (resets.isDouble() && std::isfinite(resets.toDouble()) && std::abs(resets.toDouble()) < 1e14)
        result.resetsAt = QDateTime::fromMSecsSinceEpoch(qint64(std::llround(resets.toDouble() * 1000)), QTimeZone::utc());
    return result;
}

} // namespace

// The quotes are part of each text, so a longer word containing one does not match. A hit is only
// a hint, as the text may stand anywhere in a line; parseCodexLine() decides by the type members.
const QList<QByteArray>& UsageTracker::codexNeedles()
{
    static const QList<QByteArray> needles {
        QByteArrayLiteral("\"token_count\""),
        QByteArrayLiteral("\"turn_context\""),
        QByteArrayLiteral("\"session_meta\""),
    };
    return needles;
}

std::optional<UsageTracker::CodexLine> UsageTracker::parseCodexLine(QByteArrayView line)
{
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(line.toByteArray(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue payloadValue = object.value(QStringLiteral("payload"));
    const QJsonValue timestamp = object.value(QStringLiteral("timestamp"));
    if (!payloadValue.isObject() || !timestamp.isString())
        return std::nullopt;
    // Only token reports carry the date on, but context lines need a readable one too.
    const std::optional<QDateTime> at = parseDate(timestamp.toString().toUtf8());
    if (!at)
        return std::nullopt;
    const QJsonObject payload = payloadValue.toObject();
    const QString type = object.value(QStringLiteral("type")).toString();
    // For the two context kinds the type is in the outer object, for token_count in the payload. A
    // session_meta line gives no model, so ingestCodex() keeps the one it has.
    if (type == u"session_meta")
        return CodexContext {stringMember(payload, "cwd"), std::nullopt};
    if (type == u"turn_context")
        return CodexContext {stringMember(payload, "cwd"), stringMember(payload, "model")};
    if (payload.value(QStringLiteral("type")).toString() != u"token_count")
        return std::nullopt;
    // Total and limits are independent: a report may carry one, both or neither, and is returned
    // in each case.
    CodexTokens tokens;
    tokens.at = *at;
    const QJsonValue info = payload.value(QStringLiteral("info"));
    if (info.isObject()) {
        const QJsonValue total = info.toObject().value(QStringLiteral("total_token_usage"));
        if (total.isObject())
            tokens.total = wholeMember(total.toObject(), "total_tokens");
    }
    const QJsonValue limits = payload.value(QStringLiteral("rate_limits"));
    if (limits.isObject()) {
        const QJsonObject windows = limits.toObject();
        tokens.limits = CodexLimits {window(windows.value(QStringLiteral("primary"))),
            window(windows.value(QStringLiteral("secondary")))};
    }
    return tokens;
}

void UsageTracker::ingestCodex(const CodexLine& line, const QString& path, const QDateTime& since)
{
    m_codexChanged = true;
    CodexFile& file = m_codexFiles[path];
    if (const auto* context = std::get_if<CodexContext>(&line)) {
        // A member the context lacks leaves the earlier value in force for the reports that
        // follow.
        if (context->cwd)
            file.cwd = context->cwd;
        if (context->model)
            file.model = *context->model;
        return;
    }
    const CodexTokens& tokens = std::get<CodexTokens>(line);
    const bool today = tokens.at >= since;
    // The total runs on through the file, so only its growth over the highest one seen is added.
    // Totals of 100 before `since`, then 150, 150, 120 and 180 add 50, 0, 0 and 30.
    if (tokens.total) {
        const qint64 total = *tokens.total;
        if (!today) {
            file.totalBeforeToday = std::max(file.totalBeforeToday, total);
        } else if (total > file.highestTotal) {
            const UsageKey key {project(file.cwd), QStringLiteral("codex"), file.model};
            file.byKey[key] += total - file.highestTotal;
        }
        // Raised for early reports too, so that the first one from `since` on does not count what
        // was used before. It has to follow the subtraction above, which would otherwise give 0.
        file.highestTotal = std::max(file.highestTotal, total);
    }
    if (today && tokens.limits) {
        const CodexLimitSample sample {tokens.at, *tokens.limits};
        // Within a file the last sample in line order wins, while m_codexSamples gathers those of
        // all files.
        file.latestLimits = sample;
        m_codexSamples.append(sample);
    }
}

} // namespace pomarel
