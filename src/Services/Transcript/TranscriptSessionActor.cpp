/*
 * Turns calls on a transcript session into jobs for the actor's executor and hands back each job's
 * future at once; after the constructor has made the session, it is used only inside those jobs.
 */
#include "Services/Transcript/TranscriptSessionActor.h"

#include "Platform/BackgroundTask.h"

namespace pomarel {

namespace {

QThreadPool* transcriptPool()
{
    return sharedPool("transcripts", 4, QThread::LowPriority);
}

} // namespace

TranscriptSessionActor::TranscriptSessionActor(const QString& path)
    : m_session(std::make_shared<TranscriptSession>(path))
    , m_executor(transcriptPool())
{ }

QFuture<TranscriptSession::Page> TranscriptSessionActor::latest()
{
    // The lambda holds its own shared_ptr, here and in the calls below, so a job still running
    // when the actor goes keeps the session alive.
    return m_executor.run([session = m_session] { return session->latest(); });
}

QFuture<TranscriptSession::Page> TranscriptSessionActor::page(quint64 before)
{
    return m_executor.run([session = m_session, before] { return session->page(before); });
}

QFuture<std::optional<QList<RelayMessage::Entry>>> TranscriptSessionActor::added(qint64 since)
{
    return m_executor.run([session = m_session, since] { return session->added(since); });
}

QFuture<TranscriptSession::Update> TranscriptSessionActor::poll()
{
    return m_executor.run([session = m_session] { return session->poll(); });
}

QFuture<std::optional<QList<RelayMessage::Subagent>>> TranscriptSessionActor::working()
{
    return m_executor.run([session = m_session] { return session->working(); });
}

} // namespace pomarel
