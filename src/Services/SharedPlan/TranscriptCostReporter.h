#pragma once

#include "Platform/Task.h"
#include "Services/Account/AccountTransport.h"
#include "Services/Usage/UsageTracker.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QProcessEnvironment>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <optional>

namespace pomarel {


// Posts the cost of each of this computer's Claude Code sessions, at API list
// price, to the shared plan's report endpoint under the token of the reporter
// installed here (<Claude folder>/pomarel-reporter/). It reports only while
// that reporter has a usable configuration, the server has not refused its
// token, and it was set up for the Claude account this computer is signed in
// to. Reports carry each session's total so far, never increments, and a
// session's total is never posted lower than before until the reporter gets
// a new URL or token.
//
// Lives on the main thread; the reading of files runs on a low-priority
// thread of its own and each request waits for its answer before the next.
// Cycles never overlap.
class TranscriptCostReporter : public QObject {
    Q_OBJECT

public:
    struct Config {
        QUrl url;
        QString token;
        bool operator==(const Config&) const = default;
    };

    struct Outcome {
        enum class Kind {
            Reported, // `sent` costs taken by the server, `pending` still to send
            Skipped,  // nothing read or sent: no usable reporter, revoked, another Claude account
            Revoked,  // the server refused the token during this cycle
        };
        Kind kind = Kind::Skipped;
        int sent = 0;
        int pending = 0;
        bool operator==(const Outcome&) const = default;

        static Outcome skipped() { return {}; }
        static Outcome revoked() { return {Kind::Revoked, 0, 0}; }
        static Outcome reported(int sent, int pending) { return {Kind::Reported, sent, pending}; }
    };

    static constexpr char folderName[] = "pomarel-reporter";
    static constexpr char revokedName[] = "revoked";
    static constexpr char anchorName[] = "transcript-since";
    static constexpr char markerName[] = "transcript-costs";
    static constexpr char reportPath[] = "/v1/quota/report";
    // Transcript files modified this long ago or less are read.
    static constexpr qint64 windowSec = 691200;

    TranscriptCostReporter(QString claudeDir, QString accountFile, AccountTransport& transport, QObject* parent = nullptr);
    ~TranscriptCostReporter() override;

    // Claude Code's account file: .claude.json in $CLAUDE_CONFIG_DIR when
    // that is set and not empty, else in the home folder.
    static QString accountFile(const QString& home, const QProcessEnvironment& environment);

    // Runs a cycle now and then one `every` after the previous one ended,
    // until stop() or the reporter goes.
    void start(std::chrono::milliseconds every);
    void stop();
    bool isRunning() const { return m_running; }

    // One pass: read what the transcripts gained, post the totals that changed.
    Task<Outcome> cycle(QDateTime now);

    // ---- The parts, for their tests -----------------------------------------

    // The report URL and token in curl.cfg's text; nothing unless both are
    // there and acceptable.
    static std::optional<Config> config(const QByteArray& curlConfig);
    // https, or http to localhost or 127.0.0.1; the report path exactly; no
    // user, password, query or fragment.
    static bool isReportURL(const QUrl& url);
    // oauthAccount.accountUuid of Claude Code's account file.
    static std::optional<QString> accountUUID(const QString& accountFile);
    // The session as the server knows it: lowercase hexadecimal SHA-256.
    static QByteArray hash(const QString& session);
    // Dollars rounded to six decimal places, never below 0.
    static double rounded(double cost);

private:
    struct FileState {
        UsageTracker::Position position;
        QSet<QString> sessions;
    };
    struct Entry {
        QString session;
        double cost = 0;
    };
    struct AccountRead {
        QDateTime modified;
        std::optional<QString> uuid;
    };
    // Everything a cycle reads and changes: a plain value, handed to the
    // reading thread and back.
    struct Ledger {
        QHash<QString, FileState> files;
        QHash<QByteArray, Entry> entries;
        QHash<QString, double> costs;
        QHash<QString, double> posted; // what the server took or refused last, per session
        std::optional<Config> config;
        std::optional<QByteArray> since;
        std::optional<AccountRead> accountRead;
        // The anchor of the first cycle whose anchor file could not be
        // written: it stays for the life of the process, so counts do not
        // start over every cycle.
        std::optional<QByteArray> heldAnchor;

        void add(const QByteArray& key, const QString& session, double cost);
        // The sessions whose rounded total went up since it was posted (or
        // was never posted), by session id.
        QList<QPair<QString, double>> changed() const;
    };
    struct Prepared {
        Ledger ledger;
        bool skip = false;
        QList<QPair<QString, double>> changed;
    };

    static Prepared prepare(Ledger ledger, const QString& claudeDir, const QString& accountFile, const QDateTime& now);
    static bool accountMatches(Ledger& ledger, const QString& folder, const QString& accountFile);
    static QByteArray anchor(Ledger& ledger, const QString& folder, const QDateTime& now);
    static void readTranscripts(Ledger& ledger, const QString& claudeDir, const QDateTime& now);
    static void touchMarker(const QString& folder, const QDateTime& now);
    static bool writeRevoked(const QString& folder);

    void runCycle();
    Task<Prepared> read(const QDateTime& now);
    Task<AccountTransport::Answer> send(const AccountTransport::Request& request);
    Task<bool> inBackground(std::function<bool()> work);

    QString m_claudeDir;
    QString m_accountFile;
    AccountTransport& m_transport;
    Ledger m_ledger;
    bool m_cycling = false;

    bool m_running = false;
    std::chrono::milliseconds m_every {0};
    QTimer m_next;
};

} // namespace pomarel
