/*
 * Carries the settings and files of an earlier product over to this one. run() takes the settings
 * first, then the files, and sets its done flag only when the file step succeeds. Until then a
 * later run repeats both steps, which works because settings and files already present are
 * skipped.
 */
#include "Services/LegacyImport.h"

#include "Platform/XdgPaths.h"
#include "Services/SecretStores.h"
#include "Services/UserDefaults.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcImport, "pomarel.import")

namespace pomarel {

namespace {

constexpr char kDoneKey[] = "legacyImport.done";
const QString kLegacyFramePrefix = QStringLiteral("NSWindow Frame Tolvane");
const QString kFramePrefix = QStringLiteral("NSWindow Frame Pomarel");

bool exists(const QByteArray& path)
{
    // lstat() does not follow links, so even a dangling symbolic link counts as existing and keeps
    // its place.
    struct stat st { };
    return lstat(path.constData(), &st) == 0;
}

// Creates `path` and every missing folder above it with mode 0700; folders
// that exist are left as they are.
bool makeFolders(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st { };
    // stat() follows links, so a link to a folder is accepted as a folder.
    if (stat(native.constData(), &st) == 0)
        return S_ISDIR(st.st_mode);
    const QString parent = QFileInfo(path).absolutePath();
    // The root folder is its own parent, which ends the recursion.
    if (parent != path && !makeFolders(parent))
        return false;
    // EEXIST covers a folder that something else created after the stat() above.
    return mkdir(native.constData(), 0700) == 0 || errno == EEXIST;
}

// Copies the regular file `from` to the new file `to` (mode 0600), never
// replacing an existing one; a partial copy is removed.
bool copyFile(const QByteArray& from, const QByteArray& to)
{
    const int in = ::open(from.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0)
        return false;
    // O_EXCL makes this fail when the target has appeared since the caller's check. That failure
    // returns before the unlink() below, so a file made by someone else is not removed.
    const int out = ::open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        ::close(in);
        return false;
    }
    bool ok = true;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(in, buffer, sizeof buffer);
        if (got == 0)
            break;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        // write() may take fewer bytes than asked: if 40000 of 65536 are written, the next round
        // starts at offset 40000 with 25536 left.
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(out, buffer + done, size_t(got - done));
            if (put < 0 && errno == EINTR)
                continue;
            if (put < 0) {
                ok = false;
                break;
            }
            done += put;
        }
        if (!ok)
            break;
    }
    // close() stands first so that it runs even after a failed copy. Its own result counts too,
    // because a write error may be reported only on closing.
    ok = ::close(out) == 0 && ok;
    ::close(in);
    if (!ok)
        unlink(to.constData());
    return ok;
}

} // namespace

// The settings path is fixed here, but the file is read only when run() calls the function. No
// value means that there is no such file, which run() treats as nothing to import.
LegacyImport::LegacyImport()
    : legacySettings(
        [path = XdgPaths::configHome() + QStringLiteral("/Tolvane/Tolvane.conf")]() -> std::optional<QVariantMap> {
            if (!QFileInfo(path).isFile())
                return std::nullopt;
            const QSettings legacy(path, QSettings::IniFormat);
            QVariantMap values;
            const QStringList keys = legacy.allKeys();
            for (const QString& key : keys)
                values.insert(key, legacy.value(key));
            return values;
        })
    // Inert mode imports nothing and must not even create the settings file.
    , defaults(SecretStores::isTestHost() ? nullptr : UserDefaults::standard())
    , legacyDirectory(XdgPaths::dataHome() + QStringLiteral("/Tolvane"))
    , directory(XdgPaths::appSupport())
{ }

void LegacyImport::run() const
{
    // This test has to come before any use of defaults, which is null in a test host.
    if (SecretStores::isTestHost())
        return;
    const QString doneKey = QString::fromLatin1(kDoneKey);
    if (defaults->value(doneKey).toBool())
        return;
    if (const auto settings = legacySettings()) {
        for (auto it = settings->begin(); it != settings->end(); ++it) {
            QString key = it.key();
            // Saved window frames follow the windows' new names.
            if (key.startsWith(kLegacyFramePrefix))
                key = kFramePrefix + key.mid(kLegacyFramePrefix.size());
            // A value already set here wins over the imported one, so a repeated run does not undo
            // the user's later changes.
            if (!defaults->contains(key))
                defaults->setValue(key, it.value());
        }
    }
    // After a partial failure the next run tries again, and the files copied this time are passed
    // over because their targets exist.
    if (copyMissingFiles())
        defaults->setValue(doneKey, true);
    else
        qCWarning(lcImport) << "Pomarel: some files of the earlier product could not be copied; retrying at next start";
}

bool LegacyImport::copyMissingFiles() const
{
    const QByteArray legacyNative = QFile::encodeName(legacyDirectory);
    struct stat st { };
    if (stat(legacyNative.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return true; // nothing to copy
    // QDirIterator reports no error for a folder it cannot open and just yields nothing. Without
    // this probe an unreadable folder would look empty and the import would be marked done.
    if (DIR* dir = opendir(legacyNative.constData()))
        closedir(dir);
    else
        return false;

    const QString base = QFileInfo(legacyDirectory).absoluteFilePath();
    bool result = true;
    QDirIterator it(
        base, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString item = it.next();
        const QByteArray itemNative = QFile::encodeName(item);
        // Folders, links and sockets are skipped. Target folders are made only when a file needs
        // them, so empty ones are not carried over.
        if (lstat(itemNative.constData(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        const QString target = directory + item.mid(base.size());
        const QByteArray targetNative = QFile::encodeName(target);
        if (exists(targetNative))
            continue; // Pomarel's own file wins
        if (!makeFolders(QFileInfo(target).absolutePath())) {
            // One failure does not stop the loop; the remaining files are still tried.
            result = false;
            continue;
        }
        if (!copyFile(itemNative, targetNative))
            result = false;
    }
    return result;
}

} // namespace pomarel
