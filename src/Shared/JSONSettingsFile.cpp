#include "Shared/JSONSettingsFile.h"

#include "Platform/AtomicFile.h"
#include "Platform/ForeignFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace pomarel::JSONSettingsFile {

namespace {

// This file's texts, translated under the context "JSONSettingsFile".
struct Tr {
    Q_DECLARE_TR_FUNCTIONS(JSONSettingsFile)
};

// Why replacing the existing file `target` (shown as `path`) would do what its
// owner did not ask for, or an empty text. A file without its owner's write
// permission is read-only even to a user whom the system would let write it;
// a file with other names keeps its old contents under them after a rename.
QString whyNotWritable(const QString& path, const QString& target, const struct stat& info)
{
    const bool writable = info.st_uid == geteuid() ? (info.st_mode & S_IWUSR) != 0
                                                   : access(QFile::encodeName(target).constData(), W_OK) == 0;
    if (!writable)
        return Tr::tr("%1 is read-only; Pomarel leaves it unchanged. Make it writable to change it.").arg(path);
    if (info.st_nlink > 1) {
        return Tr::tr("%1 has other names (hard links) that would keep the old contents; Pomarel leaves it "
                      "unchanged. Make the change by hand.")
            .arg(path);
    }
    return {};
}

} // namespace

std::optional<Snapshot> read(const QString& path, QString* error)
{
    Snapshot snapshot;
    const std::optional<QString> target = AtomicFile::linkTarget(path, error);
    if (!target)
        return std::nullopt;
    snapshot.target = *target;
    struct stat info { };
    if (stat(QFile::encodeName(*target).constData(), &info) != 0) {
        if (errno == ENOENT)
            return snapshot;
        *error = Tr::tr("Cannot read %1: %2").arg(path, QString::fromLocal8Bit(strerror(errno)));
        return std::nullopt;
    }
    if (!S_ISREG(info.st_mode)) {
        *error = Tr::tr("%1 is not a regular file.").arg(path);
        return std::nullopt;
    }
    const std::optional<QByteArray> bytes = ForeignFile::readRegularFile(*target, maxBytes);
    if (!bytes) {
        *error = Tr::tr("Cannot read %1.").arg(path);
        return std::nullopt;
    }
    snapshot.exists = true;
    snapshot.bytes = *bytes;
    snapshot.mode = info.st_mode & 07777;
    snapshot.owner = info.st_uid;
    snapshot.group = info.st_gid;
    snapshot.notWritable = whyNotWritable(path, *target, info);
    return snapshot;
}

std::optional<JSONValue::Object> object(const QString& path, const Snapshot& snapshot, QString* error)
{
    if (!snapshot.exists || QString::fromUtf8(snapshot.bytes).trimmed().isEmpty())
        return JSONValue::Object {};
    QString why;
    const std::optional<JSONValue> value = JSONValue::parse(snapshot.bytes, &why);
    if (!value) {
        *error = Tr::tr("%1 is not valid JSON (%2).").arg(path, why);
        return std::nullopt;
    }
    if (!value->isObject()) {
        *error = Tr::tr("%1 does not hold a JSON object.").arg(path);
        return std::nullopt;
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
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        return WriteError {WriteError::Kind::fileSystem, Tr::tr("Cannot create the folder %1.").arg(folder)};
    QString why;
    if (snapshot.exists && !backup.isEmpty()
        && AtomicFile::createNew(backup, snapshot.bytes, snapshot.mode, &why) == AtomicFile::CreateOutcome::failed)
        return WriteError {WriteError::Kind::fileSystem, why};
    // The last look before the rename: what is there now must be what was read.
    const bool unchanged = snapshot.exists
        ? ForeignFile::readRegularFile(snapshot.target, maxBytes) == snapshot.bytes
        : ForeignFile::kind(snapshot.target) == ForeignFile::Kind::missing;
    if (!unchanged) {
        return WriteError {WriteError::Kind::changed,
            Tr::tr("%1 was changed by another program while Pomarel was changing it; it is left as that program "
                   "wrote it.")
                .arg(path)};
    }
    if (!AtomicFile::write(snapshot.target, contents, &why, snapshot.exists ? snapshot.mode : 0600))
        return WriteError {WriteError::Kind::fileSystem, why};
    // Run as root, the replacement is root's until it is given back to the
    // file's owner (anyone else can only write files of their own).
    if (snapshot.exists && geteuid() == 0
        && ::chown(QFile::encodeName(snapshot.target).constData(), snapshot.owner, snapshot.group) != 0) {
        return WriteError {WriteError::Kind::fileSystem,
            Tr::tr("Cannot give %1 back to its owner: %2").arg(path, QString::fromLocal8Bit(strerror(errno)))};
    }
    return std::nullopt;
}

} // namespace pomarel::JSONSettingsFile
