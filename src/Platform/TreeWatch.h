#pragma once

#include <QHash>
#include <QMutex>
#include <QString>
#include <QStringList>

namespace pomarel {

// Which files changed below a folder, as inotify tells: written, created,
// moved in, or in a folder that appeared. Hidden entries and folders deeper
// than a limit are left out, and links are not followed.
//
// A caller keeps the point the last answer gave and asks what changed since
// it. Several callers (copies of one value, each with its own point) may
// share a watch from any thread. Whenever the watch cannot tell (the folder
// is not there or cannot be watched, the kernel's queue overflowed, a folder
// moved away, or too many changes piled up unasked), the answer is "look at
// everything", and the point it gives is good from then on.
class TreeWatch {
public:
    struct Changes {
        bool whole = true; // what changed is not known: look at the whole tree
        QStringList files; // changed entries, when not `whole`
        QStringList folders; // folders that appeared: everything in them is new
        quint64 point = 0; // what to ask with next time
    };

    TreeWatch(QString root, int maxDepth);
    ~TreeWatch();
    TreeWatch(const TreeWatch&) = delete;
    TreeWatch& operator=(const TreeWatch&) = delete;

    const QString& root() const { return m_root; }
    // What changed since `point` (0 before the first answer).
    Changes since(quint64 point);
    // The descriptor that turns readable when a change is waiting to be
    // asked about, or -1 while nothing is watched (before the first call of
    // since(), or when the folder cannot be watched). Each call of since()
    // may replace it.
    int descriptor();

private:
    bool arm();
    void disarm();
    bool watchTree(const QString& path, int depth);
    bool drain();

    const QString m_root;
    const int m_maxDepth;
    QMutex m_mutex;
    int m_fd = -1;
    bool m_unwatchable = false; // the system has no watches left for us
    QHash<int, std::pair<QString, int>> m_folders; // watch → folder path and depth
    quint64 m_generation = 0;
    quint64 m_knownFrom = 0; // points before this one get `whole`
    QHash<QString, quint64> m_files; // changed file → the generation it last changed in
    QHash<QString, quint64> m_newFolders; // the same for folders that appeared
};

} // namespace pomarel
