#include "Services/Settings/UserDefaults.h"

#include "Platform/AtomicFile.h"
#include "Platform/Descriptor.h"
#include "Platform/ForeignFile.h"
#include "Platform/TrustedPath.h"
#include "Platform/XdgPaths.h"
#include "Services/Settings/SecretStores.h"

#include <QFile>
#include <QEvent>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTimer>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcDefaults, "pomarel.settings")

namespace pomarel::UserDefaults {

QString standardPath()
{
    return XdgPaths::appConfig() + QStringLiteral("/Pomarel.conf");
}

QString testHostPath()
{
    return XdgPaths::appConfig() + QStringLiteral("/com.tesrok.pomarel.testhost.conf");
}

namespace {

// Why what is at `path` is not a settings file Pomarel may read and replace,
// or nothing when it is: a regular file of a settings file's size, a link to
// one (written through, keeping the link), or nothing at all (made anew).
// Only looked at, never opened.
std::optional<QString> refusal(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st { };
    if (::stat(native.constData(), &st) != 0) {
        if (errno != ENOENT)
            return QString::fromLocal8Bit(std::strerror(errno));
        struct stat link { };
        if (::lstat(native.constData(), &link) == 0)
            return QStringLiteral("a symbolic link to nothing");
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode))
        return QStringLiteral("not a regular file");
    if (st.st_size > maxFileBytes)
        return QStringLiteral("larger than %1 bytes").arg(maxFileBytes);
    return std::nullopt;
}

// Why root must not use the settings file at `path`: run as root, Pomarel
// works only in folders that are root's own, since the owner of any other
// could swap a link in between two steps and have root write or remove what
// it names.
std::optional<QString> rootRefusal(const QString& path)
{
    if (::geteuid() != 0)
        return std::nullopt;
    return TrustedPath::whyNotRootsOwn(path);
}

// A private working folder beside the settings file at `path`, in
// Pomarel's own folder (never a shared temporary folder, where a copy of the
// settings would be open to others and outlive a killed run): made owner-only,
// held while it exists so that a start never takes it for a killed run's
// leftover, and removed with it through descriptors, never by a path that
// could have been swapped for a link meanwhile. A killed run's folder is
// removed at the next start (AtomicFile::removeStaleTemporaries).
class WorkFolder {
public:
    explicit WorkFolder(const QString& path)
    {
        const QFileInfo settings(path);
        m_parent = ::open(QFile::encodeName(settings.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (int attempt = 0; m_parent >= 0 && attempt < 100 && m_name.isEmpty(); ++attempt) {
            const QString candidate = AtomicFile::privateFolderName(settings.fileName());
            if (::mkdirat(m_parent, QFile::encodeName(candidate).constData(), 0700) == 0)
                m_name = candidate;
            else if (errno != EEXIST)
                break;
        }
        if (!m_name.isEmpty()) {
            m_path = settings.absolutePath() + u'/' + m_name;
            m_hold = AtomicFile::holdFolderAt(m_parent, m_name);
        }
    }
    ~WorkFolder()
    {
        if (!m_name.isEmpty())
            AtomicFile::removeFolderAt(m_parent, m_name, m_hold);
        for (const int fd : {m_hold, m_parent}) {
            if (fd >= 0)
                ::close(fd);
        }
    }
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;
    bool isValid() const { return m_hold >= 0; }
    // The folder, made again when something (a cleaner of temporary files)
    // removed it; -1 when it cannot be had.
    int descriptor()
    {
        struct stat there { };
        struct stat held { };
        if (m_hold >= 0 && ::fstatat(m_parent, QFile::encodeName(m_name).constData(), &there, AT_SYMLINK_NOFOLLOW) == 0
            && ::fstat(m_hold, &held) == 0 && there.st_dev == held.st_dev && there.st_ino == held.st_ino)
            return m_hold;
        if (m_name.isEmpty() || errno != ENOENT || ::mkdirat(m_parent, QFile::encodeName(m_name).constData(), 0700) != 0)
            return -1;
        if (m_hold >= 0)
            ::close(m_hold);
        m_hold = AtomicFile::holdFolderAt(m_parent, m_name);
        return m_hold;
    }
    QString path() const { return m_path; }
    QString filePath(const QString& name) const { return m_path + u'/' + name; }

private:
    int m_parent = -1;
    QString m_name;
    QString m_path;
    int m_hold = -1;
};

// Settings that start empty and are kept where no one else looks, for a
// run whose own file at `path` was refused.
std::unique_ptr<QSettings> scratch(const QString& path)
{
    static std::vector<std::unique_ptr<WorkFolder>> folders;
    static QTemporaryDir fallback;
    static int made = 0;
    // Root makes nothing in a folder that is not its own.
    auto folder = rootRefusal(QFileInfo(path).absolutePath()) ? nullptr : std::make_unique<WorkFolder>(path);
    const QString name = QStringLiteral("refused-%1.conf").arg(++made);
    const bool own = folder && folder->isValid();
    const QString file = own ? folder->filePath(name) : fallback.filePath(name);
    if (own)
        folders.push_back(std::move(folder));
    return std::make_unique<QSettings>(file, QSettings::IniFormat);
}

// Settings kept in a private copy of the file at `path`. The settings library
// opens and reads its file blocking, and reads it again whenever it changed,
// so it is never given the file itself, which the user or another program
// may replace at any time: the file is read only through the foreign-file
// reader, when it changed (its edits then join ours), and written whole,
// through a link and keeping it, when the copy changed. Anything that is no
// longer a regular file of a settings file's size is neither read nor
// replaced; the settings go on in memory.
//
// What this program set is kept as changes (keys and values, and keys
// removed) until a write of the file holds them: an edit another program
// makes meanwhile is taken in and the changes are made again on top of it,
// however often that happens, so nothing set here is lost to another writer.
class MirroredSettings final : public QSettings {
public:
    // `copy` is the settings file's `contents` in `folder`, a private folder.
    MirroredSettings(const QString& path, std::unique_ptr<WorkFolder> folder, const QString& copy,
        const QByteArray& contents)
        : QSettings(copy, QSettings::IniFormat)
        , m_path(path)
        , m_folder(std::move(folder))
        , m_copy(copy)
        , m_seen(ForeignFile::stamp(path))
        , m_written(contents)
        , m_base(values())
    { }
    ~MirroredSettings() override
    {
        save();
        if (!m_pending.isEmpty()) {
            qCWarning(lcDefaults).noquote() << "Pomarel: could not save" << m_pending.size() << "changed settings to"
                                            << m_path << "before quitting:" << m_pending.keys().join(QLatin1String(", "));
        }
    }

    void save()
    {
        takeOutsideEdits();
        QSettings::sync();
        writeBack();
    }

protected:
    bool event(QEvent* event) override
    {
        // The library's own save, soon after a change.
        if (event->type() != QEvent::UpdateRequest)
            return QSettings::event(event);
        takeOutsideEdits();
        const bool handled = QSettings::event(event);
        writeBack();
        return handled;
    }

private:
    using Values = QMap<QString, QVariant>;

    Values values() const { return valuesOf(*this); }

    static Values valuesOf(const QSettings& settings)
    {
        Values all;
        for (const QString& key : settings.allKeys())
            all.insert(key, settings.value(key));
        return all;
    }

    // The file as the user or another program left it, into the copy, when
    // it changed since it was last read or written; our pending changes are
    // made again on top of it.
    void takeOutsideEdits()
    {
        const std::optional<ForeignFile::Stamp> now = ForeignFile::stamp(m_path);
        if (!now || now == m_seen || refused()) {
            // A cleaner of temporary files took the copy: without it the
            // library would start from nothing.
            if (!QFileInfo::exists(m_copy))
                rebase(m_written);
            return;
        }
        const std::optional<QByteArray> contents
            = ForeignFile::readRegularFile(m_path, maxFileBytes, ForeignFile::Links::follow);
        if (!contents)
            return;
        m_seen = now;
        rebase(*contents);
    }

    // Makes `contents` (the file as now known) the base of the settings, with
    // every change of ours not yet written made again on top of it.
    void rebase(const QByteArray& contents)
    {
        rememberChanges();
        m_written = contents;
        // Without a copy the settings go on as they are, in memory.
        if (!writeCopy(contents))
            return;
        // Read by a second reader of the copy: the library shares what it
        // read of a file among them, so these settings see it too, while
        // nothing is written yet.
        m_base = valuesOf(QSettings(m_copy, QSettings::IniFormat));
        for (auto it = m_pending.cbegin(); it != m_pending.cend(); ++it) {
            if (it.value())
                setValue(it.key(), *it.value());
            else
                remove(it.key());
        }
    }

    // Adds what was set or removed since the settings last matched the file
    // to the changes not yet written, each key with its latest value.
    void rememberChanges()
    {
        const Values now = values();
        for (auto it = now.cbegin(); it != now.cend(); ++it) {
            const auto base = m_base.constFind(it.key());
            if (base == m_base.cend() || base.value() != it.value() || m_pending.contains(it.key()))
                m_pending.insert(it.key(), it.value());
        }
        for (auto it = m_base.cbegin(); it != m_base.cend(); ++it) {
            if (!now.contains(it.key()))
                m_pending.insert(it.key(), std::nullopt);
        }
        for (auto it = m_pending.begin(); it != m_pending.end(); ++it) {
            if (!now.contains(it.key()))
                it.value() = std::nullopt;
        }
    }

    bool writeCopy(const QByteArray& contents)
    {
        const int folder = m_folder->descriptor();
        const Descriptor copy(folder < 0 ? -1
                                         : ::openat(folder, QFile::encodeName(QFileInfo(m_copy).fileName()).constData(),
                                               O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (copy.get() < 0 || ::write(copy.get(), contents.constData(), size_t(contents.size())) != contents.size()) {
            qCWarning(lcDefaults).noquote() << "Pomarel: cannot copy the settings from" << m_path
                                            << QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
        // The library tells a changed file by its size and modification
        // time, to the millisecond: the copy gets a time of its own, unlike
        // any the library saw on it, so an edit of the same size made within
        // the same millisecond is not missed.
        const timespec times[2] {{0, UTIME_OMIT}, {++m_copyEdits, 0}};
        ::futimens(copy.get(), times);
        return true;
    }

    // The copy into the file, when the library changed it. The file must
    // still be as it was last read or written when the new one is complete
    // and about to take its name; an edit that landed meanwhile is taken in
    // first, with ours made again on top of it.
    void writeBack()
    {
        constexpr int attempts = 3;
        for (int attempt = 1; attempt <= attempts; ++attempt) {
            QFile copy(m_copy);
            if (!copy.open(QIODevice::ReadOnly))
                return;
            const QByteArray contents = copy.readAll();
            copy.close();
            if (refused())
                return;
            if (contents == m_written) {
                settled();
                return;
            }
            QString why;
            const AtomicFile::WriteOutcome outcome = replaceFile(contents, &why);
            if (outcome == AtomicFile::WriteOutcome::written) {
                settled();
                return;
            }
            if (outcome == AtomicFile::WriteOutcome::failed) {
                qCWarning(lcDefaults).noquote() << "Pomarel: cannot save the settings to" << m_path << why;
                m_behind = true;
                return;
            }
            takeOutsideEdits();
            QSettings::sync();
        }
        qCWarning(lcDefaults).noquote() << "Pomarel: the settings file" << m_path << "changed during each of"
                                        << attempts << "attempts to save it; Pomarel keeps its" << m_pending.size()
                                        << "changed settings and saves them again in a second";
        m_behind = true;
        if (!m_retrying) {
            m_retrying = true;
            QTimer::singleShot(std::chrono::seconds(1), this, [this] {
                m_retrying = false;
                save();
            });
        }
    }

    // The file holds the settings as they are now.
    void settled()
    {
        if (m_behind && !m_pending.isEmpty())
            qCInfo(lcDefaults).noquote() << "Pomarel: saved the settings to" << m_path;
        m_behind = false;
        m_pending.clear();
        m_base = values();
    }

    // Writes `contents` over the file, through a link and keeping it, when
    // the file is still as last read or written.
    AtomicFile::WriteOutcome replaceFile(const QByteArray& contents, QString* why)
    {
        const std::optional<QString> target = AtomicFile::linkTarget(m_path, why);
        if (!target)
            return AtomicFile::WriteOutcome::failed;
        const QFileInfo place(*target);
        if (const std::optional<QString> unsafe = rootRefusal(place.absolutePath())) {
            *why = QStringLiteral("(run as root, Pomarel writes only in root's own folders: %1)").arg(*unsafe);
            return AtomicFile::WriteOutcome::failed;
        }
        const Descriptor folder(
            ::open(QFile::encodeName(place.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (folder.get() < 0) {
            *why = QString::fromLocal8Bit(std::strerror(errno));
            return AtomicFile::WriteOutcome::failed;
        }
        struct stat st { };
        AtomicFile::Replacement how;
        how.mode = ::fstatat(folder.get(), QFile::encodeName(place.fileName()).constData(), &st, 0) == 0
            ? st.st_mode & 07777
            : 0600;
        // A file removed meanwhile is made again, as before.
        how.stillCurrent = [this] {
            const std::optional<ForeignFile::Stamp> now = ForeignFile::stamp(m_path);
            return !now || now == m_seen;
        };
        ForeignFile::Stamp written;
        const AtomicFile::WriteOutcome outcome
            = AtomicFile::replaceAt(folder.get(), place.fileName(), contents, how, m_path, why, &written);
        if (outcome == AtomicFile::WriteOutcome::written) {
            m_written = contents;
            // The stamp of the file written, not of whatever is there by
            // now: an edit that landed since is read at the next look.
            m_seen = written;
        }
        return outcome;
    }

    // Whether what is at the path now is no settings file, logged once for
    // each new reason.
    bool refused()
    {
        const std::optional<QString> why = refusal(m_path);
        if (why && why != m_refusal) {
            qCWarning(lcDefaults).noquote() << "Pomarel: not reading or saving the settings file" << m_path
                                            << '(' + *why + ')' << "- the settings go on in memory";
        }
        m_refusal = why;
        return why.has_value();
    }

    const QString m_path;
    const std::unique_ptr<WorkFolder> m_folder;
    const QString m_copy;
    std::optional<ForeignFile::Stamp> m_seen; // the file's stamp when last read or written
    QByteArray m_written; // its contents then
    Values m_base; // the settings as they were then
    // Set or removed (no value) here and not yet in the file.
    QMap<QString, std::optional<QVariant>> m_pending;
    std::optional<QString> m_refusal;
    time_t m_copyEdits = 0;
    bool m_behind = false; // a save was logged as not done
    bool m_retrying = false;
};

} // namespace

std::unique_ptr<QSettings> open(const QString& path)
{
    const auto refuse = [&path](const QString& why) {
        qCWarning(lcDefaults).noquote() << "Pomarel: not using the settings file" << path << '(' + why + ')'
                                        << "- running on default settings, which are not saved";
        return scratch(path);
    };
    // Root makes, reads and writes nothing in a folder others could change.
    if (const std::optional<QString> unsafe = rootRefusal(QFileInfo(path).absolutePath()))
        return refuse(QStringLiteral("run as root, Pomarel uses only root's own folders: %1").arg(*unsafe));
    QString error;
    if (!XdgPaths::ensurePrivateDir(QFileInfo(path).absolutePath(), &error))
        qCWarning(lcDefaults).noquote() << "Pomarel: settings folder:" << error;
    if (const std::optional<QString> why = refusal(path))
        return refuse(*why);
    // A missing file is made at once, owner-only.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0)
        ::close(fd);
    else if (errno != EEXIST)
        qCWarning(lcDefaults).noquote() << "Pomarel: cannot create settings file" << path;
    const std::optional<QByteArray> read = ForeignFile::readRegularFile(path, maxFileBytes, ForeignFile::Links::follow);
    if (!read && ForeignFile::kind(path) != ForeignFile::Kind::missing)
        return refuse(refusal(path).value_or(QStringLiteral("unreadable")));
    const QByteArray contents = read.value_or(QByteArray());
    AtomicFile::removeStaleTemporaries(QFileInfo(path).absolutePath());
    auto folder = std::make_unique<WorkFolder>(path);
    const QString copy = folder->filePath(QFileInfo(path).fileName());
    QFile file(copy);
    if (!folder->isValid() || !file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size()) {
        qCWarning(lcDefaults).noquote() << "Pomarel: cannot keep the settings:" << file.errorString();
        return scratch(path);
    }
    file.close();
    return std::make_unique<MirroredSettings>(path, std::move(folder), copy, contents);
}

void save(QSettings* settings)
{
    if (auto* mirrored = dynamic_cast<MirroredSettings*>(settings))
        mirrored->save();
    else
        settings->sync();
}

QSettings* standard()
{
    static const std::unique_ptr<QSettings> settings = open(standardPath());
    return settings.get();
}

QSettings* app()
{
    static QSettings* const settings = [] {
        if (!SecretStores::isTestHost())
            return standard();
        static std::unique_ptr<QSettings> suite;
        QFile::remove(testHostPath());
        suite = open(testHostPath());
        suite->clear();
        return suite.get();
    }();
    return settings;
}

} // namespace pomarel::UserDefaults
