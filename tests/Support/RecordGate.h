#pragma once

#include "Services/Phone/DefaultPairingStore.h"

#include <QMutex>
#include <QWaitCondition>
#include <atomic>
#include <memory>

namespace pomarel::test {

// A keyring that hangs on demand: while closed, every write of the pairing
// record waits (up to a backstop of 20 s, so that a fault shows as a failed
// test rather than a hang). Counts the writes made on the main thread.
class RecordGate {
public:
    void close();
    void open();
    // Called by each record write, on the thread that writes.
    void pass();
    int mainThreadWrites() const { return m_mainThreadWrites; }
    int writes() const { return m_writes; }

    // `store` whose record writes pass this gate first.
    static std::unique_ptr<PairingStore> gated(std::unique_ptr<DefaultPairingStore> store, std::shared_ptr<RecordGate> gate);

private:
    QMutex m_lock;
    QWaitCondition m_opened;
    bool m_closed = false;
    std::atomic<int> m_mainThreadWrites {0};
    std::atomic<int> m_writes {0};
};

} // namespace pomarel::test
