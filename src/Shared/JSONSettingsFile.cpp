#include "Shared/JSONSettingsFile.h"

#include "Platform/AtomicFile.h"
#include "Platform/ForeignFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QScopeGuard>
#include <QStringDecoder>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pomarel::JSONSettingsFile {

namespace {

// This file's texts, translated under the context "JSONSettingsFile".
struct Tr {
    Q_DECLARE_TR_FUNCTIONS(JSONSettingsFile)
};

// Whether the caller is in the group `group`.
bool inGroup(gid_t group)
{
    if (group == getegid())
        return true;
    gid_t groups[256];
    const int count = getgroups(256, groups);
    return std::find(groups, groups + std::max(count, 0), group) != groups + std::max(count, 0);
}

// Why replacing the existing file (shown as `path`) would do what its owner
// did not ask for, or an empty text. Decided by the file's mode bits, the same
// for whoever runs this, root included (whom the system lets write anything):
// a file without its owner's write permission is read-only, and one of
// another user's must grant the caller's group or everyone write permission.
// A file with other names keeps its old contents under them after a rename.
QString whyNotWritable(const QString& path, const struct stat& info)
{
    const uid_t self = geteuid();
    const bool writable = (info.st_mode & S_IWUSR) != 0
        && (self == 0 || info.st_uid == self || (info.st_mode & (inGroup(info.st_gid) ? S_IWGRP : S_IWOTH)) != 0);
    if (!writable)
        return Tr::tr("%1 is read-only; Pomarel leaves it unchanged. Make it writable to change it.").arg(path);
    if (info.st_nlink > 1) {
        return Tr::tr("%1 has other names (hard links) that would keep the old contents; Pomarel leaves it "
                      "unchanged. Make the change by hand.")
            .arg(path);
    }
    return {};
}

int openFolder(const QString& folder)
{
    return ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// Closes `fd` when it goes out of scope.
auto closing(int fd)
{
    return qScopeGuard([fd] {
        if (fd >= 0)
            ::close(fd);
    });
}

// Whether the folder open as `folder` belongs to someone else while this
// runs as root: that someone may then swap links in at any moment.
bool othersFolderAsRoot(int folder)
{
    struct stat info { };
    return geteuid() == 0 && fstat(folder, &info) == 0 && info.st_uid != 0;
}

QString changedWhileReading(const QString& path)
{
    return Tr::tr("%1 changed while Pomarel was reading it (another program was writing it); it is left as it is. "
                  "Try again in a moment.")
        .arg(path);
}

bool blank(const QByteArray& bytes)
{
    return QString::fromUtf8(bytes).trimmed().isEmpty();
}

// How long a blank file changed this recently is taken for one being
// rewritten in place, and how long at most its writer is waited for.
constexpr auto rewriteMoment = std::chrono::seconds(2);
constexpr auto rewriteWait = std::chrono::milliseconds(4000);

std::function<void()>& rewriteWaitObserver()
{
    static std::function<void()> observer;
    return observer;
}

bool changedWithin(const struct stat& info, std::chrono::nanoseconds moment)
{
    const auto modified = std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec);
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return now - modified < moment;
}

} // namespace

std::optional<Snapshot> read(const QString& path, QString* error, Problem* problem)
{
    Problem ignored;
    Problem& why = problem ? *problem : ignored;
    why = Problem::cannotRead;
    Snapshot snapshot;
    const std::optional<QString> target = AtomicFile::linkTarget(path, error);
    if (!target)
        return std::nullopt;
    snapshot.target = *target;
    const QFileInfo place(*target);
    const int folder = openFolder(place.absolutePath());
    const auto closeFolder = closing(folder);
    if (folder < 0) {
        if (errno == ENOENT)
            return snapshot;
        *error = Tr::tr("Cannot read %1: %2").arg(path, QString::fromLocal8Bit(strerror(errno)));
        return std::nullopt;
    }
    struct stat folderInfo { };
    if (fstat(folder, &folderInfo) == 0) {
        snapshot.folderDevice = quint64(folderInfo.st_dev);
        snapshot.folderInode = quint64(folderInfo.st_ino);
    }
    if (*target != path && geteuid() == 0) {
        const int linkFolder = openFolder(QFileInfo(path).absolutePath());
        const auto closeLinkFolder = closing(linkFolder);
        if (linkFolder < 0 || othersFolderAsRoot(linkFolder) || othersFolderAsRoot(folder)) {
            why = Problem::linkRefused;
            *error = Tr::tr("%1 is a symbolic link in a folder of another user's; run as root, Pomarel does not "
                            "follow it.")
                         .arg(path);
            return std::nullopt;
        }
    }
    const QByteArray name = QFile::encodeName(place.fileName());
    struct stat info { };
    std::optional<QByteArray> bytes;
    QDeadlineTimer waited(rewriteWait);
    int changes = 0;
    for (auto pause = std::chrono::milliseconds(50);; pause = std::min(pause * 2, std::chrono::milliseconds(400))) {
        if (fstatat(folder, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT)
                return snapshot;
            *error = Tr::tr("Cannot read %1: %2").arg(path, QString::fromLocal8Bit(strerror(errno)));
            return std::nullopt;
        }
        if (!S_ISREG(info.st_mode)) {
            why = Problem::notRegularFile;
            *error = Tr::tr("%1 is not a regular file (it is a FIFO, a device, a folder or a socket); Pomarel "
                            "neither reads nor changes it.")
                         .arg(path);
            return std::nullopt;
        }
        const auto tooLarge = [&] {
            why = Problem::tooLarge;
            *error = Tr::tr("%1 is larger than %2 MiB, too large to be a settings file; Pomarel leaves it unchanged.")
                         .arg(path)
                         .arg(maxBytes / (1024 * 1024));
            return std::nullopt;
        };
        if (info.st_size > maxBytes)
            return tooLarge();
        bytes = ForeignFile::readRegularFileAt(folder, place.fileName(), maxBytes, &info, path);
        if (!bytes) {
            if (info.st_size > maxBytes || (fstatat(folder, name.constData(), &info, 0) == 0 && info.st_size > maxBytes))
                return tooLarge();
            *error = Tr::tr("Cannot read %1.").arg(path);
            return std::nullopt;
        }
        // Another program wrote it while it was read: what was read may be
        // half of its text. Read again, a few times at most.
        struct stat after { };
        const bool changed = fstatat(folder, name.constData(), &after, AT_SYMLINK_NOFOLLOW) != 0
            || after.st_ino != info.st_ino || after.st_size != info.st_size || after.st_size != bytes->size()
            || after.st_mtim.tv_sec != info.st_mtim.tv_sec || after.st_mtim.tv_nsec != info.st_mtim.tv_nsec;
        if (changed) {
            if (++changes < 3)
                continue;
            why = Problem::changedWhileRead;
            *error = changedWhileReading(path);
            return std::nullopt;
        }
        // Emptied a moment ago: its writer is still at work.
        if (!blank(*bytes) || !changedWithin(info, rewriteMoment) || waited.hasExpired())
            break;
        if (const auto& observer = rewriteWaitObserver())
            observer();
        QThread::msleep(static_cast<unsigned long>(pause.count()));
    }
    snapshot.exists = true;
    snapshot.bytes = *bytes;
    snapshot.mode = info.st_mode & 07777;
    snapshot.owner = info.st_uid;
    snapshot.group = info.st_gid;
    snapshot.notWritable = whyNotWritable(path, info);
    return snapshot;
}

void setRewriteWaitObserver(std::function<void()> observer)
{
    rewriteWaitObserver() = std::move(observer);
}

std::optional<JSONValue::Object> object(
    const QString& path, const Snapshot& snapshot, QString* error, Problem* problem)
{
    if (!snapshot.exists || blank(snapshot.bytes))
        return JSONValue::Object {};
    Problem ignored;
    Problem& kind = problem ? *problem : ignored;
    const auto refuse = [&](Problem found, const QString& why) -> std::optional<JSONValue::Object> {
        kind = found;
        *error = why;
        // Text the file no longer holds was caught half written.
        const QFileInfo place(snapshot.target);
        const int folder = openFolder(place.absolutePath());
        const auto closeFolder = closing(folder);
        const std::optional<QByteArray> now = folder < 0
            ? std::nullopt
            : ForeignFile::readRegularFileAt(folder, place.fileName(), maxBytes, nullptr, path);
        if (now && *now != snapshot.bytes) {
            kind = Problem::changedWhileRead;
            *error = changedWhileReading(path);
        }
        return std::nullopt;
    };
    QStringDecoder utf8(QStringDecoder::Utf8);
    [[maybe_unused]] const QString text = utf8.decode(snapshot.bytes);
    if (utf8.hasError())
        return refuse(Problem::notUTF8, Tr::tr("%1 is not UTF-8 text; Pomarel leaves it unchanged.").arg(path));
    QString why;
    const std::optional<JSONValue> value = JSONValue::parse(snapshot.bytes, &why);
    if (!value)
        return refuse(Problem::notJSON, Tr::tr("%1 is not valid JSON (%2).").arg(path, why));
    if (!value->isObject()) {
        return refuse(Problem::notObject,
            Tr::tr("%1 holds valid JSON that is not an object, so it is no settings file; Pomarel leaves it "
                   "unchanged.")
                .arg(path));
    }
    return *value->objectValue();
}

std::optional<QByteArray> encoded(const JSONValue::Object& object)
{
    std::optional<QByteArray> bytes = JSONValue(object).encoded(JSONValue::Format::Pretty);
    if (bytes)
        bytes->append('\n');
    return bytes;
}

std::optional<WriteError> replace(
    const QString& path, const Snapshot& snapshot, const QByteArray& contents, const QString& backup)
{
    if (!snapshot.notWritable.isEmpty())
        return WriteError {WriteError::Kind::notWritable, snapshot.notWritable};
    if (contents.size() > maxBytes) {
        return WriteError {WriteError::Kind::tooLarge,
            Tr::tr("%1 would grow past %2 MB, more than Pomarel reads back; it is left unchanged.")
                .arg(path)
                .arg(maxBytes / (1024 * 1024))};
    }
    const WriteError changed {WriteError::Kind::changed,
        Tr::tr("%1 was changed by another program while Pomarel was changing it; it is left as that program "
               "wrote it.")
            .arg(path)};
    const auto fileSystemError = [](const QString& why) { return WriteError {WriteError::Kind::fileSystem, why}; };
    const QFileInfo place(snapshot.target);
    const QString folderPath = place.absolutePath();
    if (!QDir().mkpath(folderPath))
        return fileSystemError(Tr::tr("Cannot create the folder %1.").arg(folderPath));
    const int folder = openFolder(folderPath);
    const auto closeFolder = closing(folder);
    struct stat folderInfo { };
    if (folder < 0 || fstat(folder, &folderInfo) != 0)
        return fileSystemError(Tr::tr("Cannot write in the folder %1: %2")
                                   .arg(folderPath, QString::fromLocal8Bit(strerror(errno))));
    // A folder put in the place of the one read is not the file's.
    if (snapshot.folderInode != 0
        && (quint64(folderInfo.st_dev) != snapshot.folderDevice || quint64(folderInfo.st_ino) != snapshot.folderInode))
        return changed;
    // Run as root, the new file is its owner's (a new one the folder's owner's)
    // from the start; anyone else can only write files of their own.
    std::optional<AtomicFile::Owner> owner;
    if (geteuid() == 0) {
        if (snapshot.exists)
            owner = AtomicFile::Owner {snapshot.owner, snapshot.group};
        else if (folderInfo.st_uid != 0)
            owner = AtomicFile::Owner {folderInfo.st_uid, folderInfo.st_gid};
    }
    const QString name = place.fileName();
    QString why;
    if (snapshot.exists && !backup.isEmpty() && !snapshot.bytes.isEmpty()) {
        const QFileInfo backupPlace(backup);
        const bool besideTarget = backupPlace.absolutePath() == folderPath;
        const int otherFolder = besideTarget ? -1 : openFolder(backupPlace.absolutePath());
        const auto closeOtherFolder = closing(otherFolder);
        const int backupFolder = besideTarget ? folder : otherFolder;
        if (backupFolder < 0)
            return fileSystemError(Tr::tr("Cannot back up %1 as %2: %3")
                                       .arg(path, backup, QString::fromLocal8Bit(strerror(errno))));
        if (AtomicFile::createNewAt(
                backupFolder, backupPlace.fileName(), snapshot.bytes, snapshot.mode, owner, backup, &why)
            == AtomicFile::CreateOutcome::failed)
            return fileSystemError(why);
    }
    AtomicFile::Replacement how;
    how.mode = snapshot.exists ? snapshot.mode : 0600;
    how.owner = owner;
    // The last look, with the new file complete: what is there now must be
    // what was read.
    how.stillCurrent = [&] {
        if (!snapshot.exists) {
            struct stat info { };
            return fstatat(folder, QFile::encodeName(name).constData(), &info, AT_SYMLINK_NOFOLLOW) != 0
                && errno == ENOENT;
        }
        return ForeignFile::readRegularFileAt(folder, name, maxBytes, nullptr, path) == snapshot.bytes;
    };
    switch (AtomicFile::replaceAt(folder, name, contents, how, path, &why)) {
    case AtomicFile::WriteOutcome::written:
        return std::nullopt;
    case AtomicFile::WriteOutcome::declined:
        return changed;
    case AtomicFile::WriteOutcome::failed:
        break;
    }
    return fileSystemError(why);
}

} // namespace pomarel::JSONSettingsFile
