#pragma once

#include "Services/Phone/DefaultPairingStore.h"

#include <QMutex>
#include <QWaitCondition>
#include <atomic>
#include <memory>

namespace pomarel::test {

// A keyring that hangs on demand: while closed, every read and write (a wipe
// counts as a write) of the pairing record waits (up to a backstop of 20 s, so that a fault shows as a
// failed test rather than a hang). Counts the reads and writes, and those
// made on the main thread.
class RecordGate {
public:
    void close();
    void open();
    // Called by each record write, on the thread that writes.
    void pass();
    // Called by each record read, on the thread that reads.
    void passRead();
    int mainThreadWrites() const { return m_mainThreadWrites; }
    int writes() const { return m_writes; }
    int mainThreadReads() const { return m_mainThreadReads; }
    int reads() const { return m_reads; }

    // `store` whose record writes pass this gate first.
    static std::unique_ptr<PairingStore> gated(std::unique_ptr<DefaultPairingStore> store, std::shared_ptr<RecordGate> gate);

private:
    // Waits while the gate is closed; counts into `all` and, on the main
    // thread, into `onMainThread`.
    void wait(std::atomic<int>& all, std::atomic<int>& onMainThread);

    QMutex m_lock;
    QWaitCondition m_opened;
    bool m_closed = false;
    std::atomic<int> m_mainThreadWrites {0};
    std::atomic<int> m_writes {0};
    std::atomic<int> m_mainThreadReads {0};
    std::atomic<int> m_reads {0};
};

} // namespace pomarel::test
