#pragma once

#include "Model/KillState.h"

#include <QDateTime>
#include <QString>
#include <QUuid>
#include <optional>

namespace pomarel {

// One stop the user made from the panel and how it ended: an agent (named by
// its label) or a port process (named by its row's name).
struct RecentAction {
    class Outcome {
    public:
        enum class Kind {
            Failed, // the stop failed; message() says why, as the row showed it
            Stopped, // no failure and no forced stop needed
            StillRunning, // alive after the grace period: a forced stop is needed
        };

        static Outcome failed(QString message) { return Outcome(Kind::Failed, std::move(message)); }
        static Outcome stopped() { return Outcome(Kind::Stopped, {}); }
        static Outcome stillRunning() { return Outcome(Kind::StillRunning, {}); }
        // How a stop ended, from the kill state the row holds right after it:
        // none or terminating is stopped, needing force is still running, a
        // failure keeps the row's text.
        static Outcome from(const std::optional<KillState>& state);

        Kind kind() const { return m_kind; }
        const QString& message() const { return m_message; }
        bool operator==(const Outcome&) const = default;

    private:
        Outcome(Kind kind, QString message)
            : m_kind(kind)
            , m_message(std::move(message))
        { }
        Kind m_kind;
        QString m_message;
    };

    QUuid id;
    QDateTime at;
    QString name;
    qint32 pid = 0;
    std::optional<QString> project;
    Outcome outcome = Outcome::stopped();

    // An entry with a fresh id, recorded at `at`.
    static RecentAction make(QDateTime at, QString name, qint32 pid, std::optional<QString> project, Outcome outcome);

    bool operator==(const RecentAction&) const = default;
};

} // namespace pomarel
