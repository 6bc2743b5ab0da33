/*
 * Learns what changed below a folder from an inotify queue that is read only when since() is
 * called. The first call arms watches on the folders within the depth limit; later calls stamp
 * what drain() reads with a growing generation number, which callers hand back as their point.
 * When the events can no longer be relied on, the watches are dropped and armed afresh, and points
 * given out before then get a "look at everything" answer. The private methods take no lock
 * themselves: since() holds the mutex around them.
 */
#include "Platform/TreeWatch.h"

#include <QFile>
#include <QLoggingCategory>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcTreeWatch, "pomarel.files")

namespace pomarel {

namespace {

// Writes and truncations, entries made or moved in, and the events that make
// the watch's own folder paths wrong.
constexpr uint32_t watchedEvents = IN_MODIFY | IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_MOVE_SELF
    | IN_DELETE_SELF | IN_ONLYDIR;

// Changes nobody asked about are not kept without end: past this many
// changed paths the next caller looks at everything.
constexpr qsizetype maxRemembered = 65536;

} // namespace

TreeWatch::TreeWatch(QString root, int maxDepth)
    : m_root(std::move(root))
    , m_maxDepth(maxDepth)
{ }

TreeWatch::~TreeWatch()
{
    disarm();
}

TreeWatch::Changes TreeWatch::since(quint64 point)
{
    const QMutexLocker lock(&m_mutex);
    Changes changes;
    if (m_fd < 0) {
        if (arm())
            changes.point = m_generation;
        return changes;
    }
    // Raised before draining, so changes read now count as newer than any point handed out
    // earlier.
    const quint64 now = ++m_generation;
    if (!drain() || m_files.size() + m_newFolders.size() > maxRemembered) {
        disarm();
        if (arm())
            changes.point = m_generation;
        return changes;
    }
    changes.point = now;
    // Points from before the last arming, 0 among them, reach back to a time of which nothing was
    // recorded.
    if (point < m_knownFrom)
        return changes;
    changes.whole = false;
    // If arming gave point 1, a file written afterwards is stamped 2 by the next call: since(1)
    // lists it because 2 > 1 and returns point 2, and since(2) leaves it out. Entries stay after
    // an answer because another caller may still hold an older point.
    for (auto it = m_files.cbegin(); it != m_files.cend(); ++it) {
        if (it.value() > point)
            changes.files.append(it.key());
    }
    for (auto it = m_newFolders.cbegin(); it != m_newFolders.cend(); ++it) {
        if (it.value() > point)
            changes.folders.append(it.key());
    }
    return changes;
}

int TreeWatch::descriptor()
{
    const QMutexLocker lock(&m_mutex);
    return m_fd;
}

bool TreeWatch::arm()
{
    if (m_unwatchable)
        return false;
    m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0) {
        // Once set, this is not cleared: later calls answer "whole" without trying again.
        m_unwatchable = errno == EMFILE || errno == ENOSPC;
        return false;
    }
    if (!watchTree(m_root, 0) || m_folders.isEmpty()) {
        disarm();
        return false;
    }
    m_files.clear();
    m_newFolders.clear();
    m_knownFrom = ++m_generation;
    return true;
}

void TreeWatch::disarm()
{
    if (m_fd >= 0)
        ::close(m_fd);
    // Closing the descriptor ends its watches in the kernel too, so the numbers in m_folders mean
    // nothing any more.
    m_fd = -1;
    m_folders.clear();
}

bool TreeWatch::watchTree(const QString& path, int depth)
{
    const QByteArray name = QFile::encodeName(path);
    // The root may be a link to the real folder; below it, links are passed over.
    const int wd = ::inotify_add_watch(m_fd, name.constData(), watchedEvents | (depth > 0 ? IN_DONT_FOLLOW : 0));
    if (wd < 0) {
        if (errno == ENOSPC || errno == ENOMEM) {
            qCInfo(lcTreeWatch) << "no inotify watch left for" << path << "- its files are listed on every look";
            m_unwatchable = errno == ENOSPC;
            return false;
        }
        return true; // gone, or not a folder we may read: nothing to watch there
    }
    // The watch is set before the folder is listed, so a subfolder made meanwhile is found by the
    // listing or reported as an event, perhaps both.
    m_folders.insert(wd, {path, depth});
    if (depth >= m_maxDepth)
        return true;
    const int fd = ::open(name.constData(), O_RDONLY | O_DIRECTORY | (depth > 0 ? O_NOFOLLOW : 0) | O_CLOEXEC);
    if (fd < 0)
        return true;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return true;
    }
    bool ok = true;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        bool folder = entry->d_type == DT_DIR;
        // Some file systems do not fill in d_type; the entry itself is then asked, without
        // following a link.
        if (entry->d_type == DT_UNKNOWN) {
            struct stat info {};
            folder = ::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
        }
        if (folder && !watchTree(path + u'/' + QFile::decodeName(entry->d_name), depth + 1)) {
            ok = false;
            break;
        }
    }
    ::closedir(dir);
    return ok;
}

bool TreeWatch::drain()
{
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
        // EAGAIN means the queue is empty; after EINTR the rest stays queued for the next call.
        if (got < 0)
            return errno == EAGAIN || errno == EINTR;
        if (got == 0)
            return true;
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += ssize_t(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW)
                return false;
            if (event->mask & IN_IGNORED) {
                m_folders.remove(event->wd);
                continue;
            }
            const auto folder = m_folders.constFind(event->wd);
            if (folder == m_folders.cend())
                continue;
            // A folder that moved leaves its watches with the wrong paths.
            if (event->mask & IN_MOVE_SELF)
                return false;
            if (event->mask & IN_DELETE_SELF) {
                if (folder->second == 0)
                    return false;
                continue;
            }
            if (event->len == 0 || event->name[0] == '.' || event->name[0] == '\0')
                continue;
            const QString path = folder->first + u'/' + QFile::decodeName(event->name);
            if (!(event->mask & IN_ISDIR)) {
                if (event->mask & (IN_MODIFY | IN_CREATE | IN_MOVED_TO))
                    m_files.insert(path, m_generation);
                continue;
            }
            if (event->mask & IN_MOVED_FROM)
                return false;
            // With m_maxDepth 2, a folder made inside one at depth 1 is watched at depth 2, and a
            // folder made inside that is ignored. watchTree() inserts into m_folders, so `folder`
            // must not be used after it.
            if ((event->mask & (IN_CREATE | IN_MOVED_TO)) && folder->second < m_maxDepth) {
                const int depth = folder->second + 1;
                if (!watchTree(path, depth))
                    return false;
                // Files put in before the watch was set gave no event, so the folder as a whole is
                // reported.
                m_newFolders.insert(path, m_generation);
            }
        }
    }
}

} // namespace pomarel
