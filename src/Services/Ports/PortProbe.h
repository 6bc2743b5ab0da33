#pragma once

#include "Model/ProbeResult.h"

#include <QDateTime>
#include <QFuture>
#include <QHash>
#include <QObject>
#include <chrono>
#include <functional>
#include <optional>

class QNetworkAccessManager;

namespace pomarel {

// Asks "http://localhost:<port>/" what answers there: the status and page
// title, with tight time-outs, no redirects followed and at most 64 KiB of
// body read. Answers are remembered for 30 s per port, and probes of a port
// that is being fetched share that fetch. Used from the thread it lives on
// (the main thread); the request itself never blocks it.
class PortProbe : public QObject {
    Q_OBJECT
public:
    struct Environment {
        std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); };
        // Bounds the whole request, from connecting to the last byte read.
        std::chrono::milliseconds timeout {1500};
        std::chrono::seconds cacheLifetime {30};
        qint64 maxBodyBytes = 65536;
    };

    explicit PortProbe(QObject* parent = nullptr);
    explicit PortProbe(Environment environment, QObject* parent = nullptr);
    ~PortProbe() override;

    // The instance the application shares.
    static PortProbe& shared();

    // The answer for `port`: from the cache when younger than 30 s, else from
    // the fetch in flight for it, else from a new fetch. Never fails.
    QFuture<ProbeResult> probe(qint64 port);

    // The page title in an HTML text: the first <title> element's content
    // with whitespace collapsed and five entities decoded, cut to 80
    // characters. Found by a linear scan.
    static std::optional<QString> title(QStringView html);

private:
    struct CacheEntry {
        QDateTime at;
        ProbeResult result;
    };

    QFuture<ProbeResult> fetch(qint64 port);

    Environment m_environment;
    QNetworkAccessManager* m_network = nullptr;
    QHash<qint64, CacheEntry> m_cache;
    QHash<qint64, QFuture<ProbeResult>> m_inFlight;
};

} // namespace pomarel
