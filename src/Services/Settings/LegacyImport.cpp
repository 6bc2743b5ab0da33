#include "Services/Settings/LegacyImport.h"

#include "Platform/AtomicFile.h"
#include "Platform/ForeignFile.h"
#include "Platform/XdgPaths.h"
#include "Services/Settings/SecretStores.h"
#include "Services/Settings/UserDefaults.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QTemporaryFile>
#include <cerrno>
#include <dirent.h>
#include <sys/stat.h>

Q_LOGGING_CATEGORY(lcImport, "pomarel.import")

namespace pomarel {

namespace {

constexpr char kDoneKey[] = "legacyImport.done";
const QString kLegacyFramePrefix = QStringLiteral("NSWindow Frame Tolvane");
const QString kFramePrefix = QStringLiteral("NSWindow Frame Pomarel");

bool exists(const QByteArray& path)
{
    struct stat st { };
    return lstat(path.constData(), &st) == 0;
}

// Creates `path` and every missing folder above it with mode 0700; folders
// that exist are left as they are.
bool makeFolders(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st { };
    if (stat(native.constData(), &st) == 0)
        return S_ISDIR(st.st_mode);
    const QString parent = QFileInfo(path).absolutePath();
    if (parent != path && !makeFolders(parent))
        return false;
    return mkdir(native.constData(), 0700) == 0 || errno == EEXIST;
}

} // namespace

LegacyImport::LegacyImport()
    : legacySettings(
        [path = XdgPaths::configHome() + QStringLiteral("/Tolvane/Tolvane.conf")]() -> std::optional<QVariantMap> {
            // Read safely, then parsed from a private copy: the settings
            // library itself would open whatever is there, blocking.
            const std::optional<QByteArray> bytes = ForeignFile::readRegularFile(path, UserDefaults::maxFileBytes);
            if (!bytes)
                return std::nullopt;
            QTemporaryFile copy;
            if (!copy.open() || copy.write(*bytes) != bytes->size() || !copy.flush())
                return std::nullopt;
            const QSettings legacy(copy.fileName(), QSettings::IniFormat);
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
            if (!defaults->contains(key))
                defaults->setValue(key, it.value());
        }
    }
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
        if (lstat(itemNative.constData(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        const QString target = directory + item.mid(base.size());
        const QByteArray targetNative = QFile::encodeName(target);
        if (exists(targetNative))
            continue; // Pomarel's own file wins
        if (!makeFolders(QFileInfo(target).absolutePath())) {
            result = false;
            continue;
        }
        // The copy appears whole or not at all, so an import cut short
        // leaves no truncated file that a later one would keep.
        QString why;
        if (AtomicFile::copyNew(item, target, 0600, &why) == AtomicFile::CreateOutcome::failed) {
            qCWarning(lcImport).noquote() << why;
            result = false;
        }
    }
    return result;
}

} // namespace pomarel
