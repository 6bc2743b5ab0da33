#pragma once

#include "Platform/SerialExecutor.h"
#include "Services/Transcript/TranscriptSession.h"

#include <QFuture>
#include <memory>

namespace pomarel {

// A TranscriptSession that runs off the main thread: each call is queued on
// the session's own serial executor (calls run one at a time, in order) and
// answers with a future; the owner takes the result on the main thread with
// whenFinished() through a watcher it holds, and never waits for it. Calls
// still queued when the actor goes are dropped.
class TranscriptSessionActor {
public:
    using Entry = RelayMessage::Entry;

    explicit TranscriptSessionActor(const QString& path);

    QFuture<TranscriptSession::Page> latest();
    QFuture<TranscriptSession::Page> page(quint64 before);
    QFuture<std::optional<QList<Entry>>> added(qint64 since);
    QFuture<TranscriptSession::Update> poll();
    QFuture<std::optional<QList<RelayMessage::Subagent>>> working();

private:
    std::shared_ptr<TranscriptSession> m_session;
    SerialExecutor m_executor;
};

} // namespace pomarel
