#include "Platform/BackgroundTask.h"

#include <QCoreApplication>
#include <QHash>
#include <QMutex>

namespace pomarel {

namespace {

struct Pools {
    QMutex mutex;
    QHash<QByteArray, QThreadPool*> byName;
};

Pools& pools()
{
    // Never destroyed: the pools outlive every user, and draining them must
    // not depend on the order in which static data is torn down.
    static Pools* all = new Pools;
    return *all;
}

void drainPools()
{
    QList<QThreadPool*> all;
    {
        QMutexLocker lock(&pools().mutex);
        all = pools().byName.values();
    }
    for (QThreadPool* pool : all)
        pool->waitForDone();
}

} // namespace

QThreadPool* sharedPool(const char* name, int maxThreads, QThread::Priority priority)
{
    Pools& all = pools();
    QMutexLocker lock(&all.mutex);
    QThreadPool*& pool = all.byName[QByteArray(name)];
    if (!pool) {
        if (all.byName.size() == 1)
            qAddPostRoutine(drainPools);
        pool = new QThreadPool;
        pool->setMaxThreadCount(maxThreads);
        pool->setThreadPriority(priority);
    }
    return pool;
}

} // namespace pomarel
