/*
 * Wraps a pairing store so that access to its record first goes through a gate that a test can
 * close and open. Direct calls and the function objects handed out for later use take the same
 * path: count, wait while closed, then call the inner store. The test and the store share the gate
 * through a shared_ptr. One mutex guards the closed flag, while the counters are atomic and can be
 * read without it.
 */
#include "Support/RecordGate.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

namespace pomarel::test {

namespace {

class GatedStore final : public PairingStore {
public:
    GatedStore(std::unique_ptr<DefaultPairingStore> inner, std::shared_ptr<RecordGate> gate)
        : m_inner(std::move(inner))
        , m_gate(std::move(gate))
    { }
    std::optional<PairRecord> loadRecord() override
    {
        m_gate->passRead();
        return m_inner->loadRecord();
    }
    std::function<RecordRead()> recordReader() const override
    {
        // Captures the inner reader and its own share of the gate rather than this, so the
        // function does not depend on the wrapper staying alive and can run on another thread.
        return [read = m_inner->recordReader(), gate = m_gate] {
            gate->passRead();
            return read();
        };
    }
    bool saveRecord(const PairRecord& record) override
    {
        m_gate->pass();
        return m_inner->saveRecord(record);
    }
    std::function<bool(const PairRecord&)> recordWriter() const override
    {
        return [write = m_inner->recordWriter(), gate = m_gate](const PairRecord& record) {
            gate->pass();
            return write(record);
        };
    }
    // Counters bypass the gate, so they are neither held up nor counted.
    std::optional<FrameCounters> loadCounters() override { return m_inner->loadCounters(); }
    bool saveCounters(const FrameCounters& counters) override { return m_inner->saveCounters(counters); }
    void wipe() override
    {
        // Uses pass(), so a wipe raises the write count.
        m_gate->pass();
        m_inner->wipe();
    }
    std::function<void()> wiper() const override
    {
        return [wipe = m_inner->wiper(), gate = m_gate] {
            gate->pass();
            wipe();
        };
    }

private:
    std::unique_ptr<DefaultPairingStore> m_inner;
    std::shared_ptr<RecordGate> m_gate;
};

} // namespace

void RecordGate::close()
{
    const QMutexLocker locker(&m_lock);
    m_closed = true;
}

void RecordGate::open()
{
    const QMutexLocker locker(&m_lock);
    m_closed = false;
    // Several threads may be waiting, so all are woken.
    m_opened.wakeAll();
}

void RecordGate::pass()
{
    wait(m_writes, m_mainThreadWrites);
}

void RecordGate::passRead()
{
    wait(m_reads, m_mainThreadReads);
}

void RecordGate::wait(std::atomic<int>& all, std::atomic<int>& onMainThread)
{
    // Counted before the wait, so a test can see that a call has arrived while it is still held.
    ++all;
    // Needs a living QCoreApplication; its thread is taken as the main thread.
    if (QThread::currentThread() == QCoreApplication::instance()->thread())
        ++onMainThread;
    // One deadline for the whole wait: waking up early does not start a new 20 s. Once it has
    // passed, the call goes through although the gate is still closed.
    const QDeadlineTimer backstop(20000);
    const QMutexLocker locker(&m_lock);
    // The wait releases the mutex, which lets open() take it. The loop checks the flag again,
    // because a wait can end without the gate being open.
    while (m_closed && !backstop.hasExpired())
        m_opened.wait(&m_lock, backstop);
}

std::unique_ptr<PairingStore> RecordGate::gated(std::unique_ptr<DefaultPairingStore> store, std::shared_ptr<RecordGate> gate)
{
    return std::make_unique<GatedStore>(std::move(store), std::move(gate));
}

} // namespace pomarel::test
