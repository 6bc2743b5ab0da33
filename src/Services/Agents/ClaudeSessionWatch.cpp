/*
 * Ties a TreeWatch to the Qt event loop. A socket notifier on the watch's descriptor calls
 * readable(), which asks what changed since the stored point, moves the point on and emits the
 * pids found. Both arm() and readable() go through follow(), so the notifier is replaced when the
 * descriptor changes.
 */
#include "Services/Agents/ClaudeSessionWatch.h"

#include "Platform/TreeWatch.h"

#include <QFileInfo>
#include <QSocketNotifier>

namespace pomarel {

ClaudeSessionWatch::ClaudeSessionWatch(QString directory, QObject* parent)
    : QObject(parent)
    , m_watch(std::make_unique<TreeWatch>(std::move(directory), 0))
{ }

ClaudeSessionWatch::~ClaudeSessionWatch() = default;

void ClaudeSessionWatch::arm()
{
    if (m_notifier)
        return;
    // Only the point is kept: whatever this first call reports is dropped, and later changes count
    // from here.
    m_point = m_watch->since(0).point;
    follow();
}

void ClaudeSessionWatch::follow()
{
    const int descriptor = m_watch->descriptor();
    if (descriptor == m_descriptor && m_notifier)
        return;
    if (m_notifier) {
        // Perhaps inside its own signal: gone once that returns.
        m_notifier->setEnabled(false);
        m_notifier->deleteLater();
        m_notifier = nullptr;
    }
    m_descriptor = descriptor;
    if (descriptor < 0)
        return;
    m_notifier = new QSocketNotifier(descriptor, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] { readable(); });
}

void ClaudeSessionWatch::readable()
{
    // Session files are a few hundred bytes in one folder: reading what
    // changed is quick enough for the main thread.
    const TreeWatch::Changes changes = m_watch->since(m_point);
    m_point = changes.point;
    follow();
    QList<qint32> pids;
    if (!changes.whole) {
        for (const QString& file : changes.files) {
            if (const qint32 pid = pidOfFile(file); pid > 0 && !pids.contains(pid))
                pids.append(pid);
        }
        // Files without a pid in their name are not announced; an empty list would tell receivers
        // to read every file again.
        if (pids.isEmpty())
            return;
    }
    Q_EMIT changed(pids);
}

qint32 ClaudeSessionWatch::pidOfFile(const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    if (!name.endsWith(QLatin1String(".json")))
        return 0;
    bool ok = false;
    // "4321.json" gives 4321, while "abc.json" and "-5.json" give 0.
    const qint32 pid = name.chopped(5).toInt(&ok);
    return ok && pid > 0 ? pid : 0;
}

} // namespace pomarel
