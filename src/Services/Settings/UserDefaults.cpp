#include "Services/Settings/UserDefaults.h"

#include "Platform/AtomicFile.h"
#include "Platform/ForeignFile.h"
#include "Platform/XdgPaths.h"
#include "Services/Settings/SecretStores.h"

#include <QFile>
#include <QEvent>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QTemporaryDir>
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

// A private working folder beside the settings file at `path`, in
// Pomarel's own folder (never a shared temporary folder, where a copy of the
// settings would be open to others and outlive a killed run): made owner-only,
// held while it exists so that a start never takes it for a killed run's
// leftover, and removed with it. A killed run's folder is removed at the next
// start (AtomicFile::removeStaleTemporaries).
class WorkFolder {
public:
    explicit WorkFolder(const QString& path)
    {
        const QFileInfo settings(path);
        for (int attempt = 0; attempt < 100 && m_path.isEmpty(); ++attempt) {
            const QString candidate
                = settings.absolutePath() + u'/' + AtomicFile::privateFolderName(settings.fileName());
            if (::mkdir(QFile::encodeName(candidate).constData(), 0700) == 0)
                m_path = candidate;
            else if (errno != EEXIST)
                break;
        }
        if (!m_path.isEmpty())
            m_hold = AtomicFile::holdFolder(m_path);
    }
    ~WorkFolder()
    {
        if (!m_path.isEmpty())
            QDir(m_path).removeRecursively();
        if (m_hold >= 0)
            ::close(m_hold);
    }
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;
    bool isValid() const { return m_hold >= 0; }
    QString path() const { return m_path; }
    QString filePath(const QString& name) const { return m_path + u'/' + name; }

private:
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
    auto folder = std::make_unique<WorkFolder>(path);
    const QString name = QStringLiteral("refused-%1.conf").arg(++made);
    const QString file = folder->isValid() ? folder->filePath(name) : fallback.filePath(name);
    if (folder->isValid())
        folders.push_back(std::move(folder));
    return std::make_unique<QSettings>(file, QSettings::IniFormat);
}

// Settings kept in a private copy of the file at `path`. The settings library
// opens and reads its file blocking, and reads it again whenever it changed,
// so it is never given the file itself, which the user or another program
// may replace at any time: the file is read only through the foreign-file
// reader, when it changed (its edits then join ours as the library joins
// them), and written whole, through a link and keeping it, when the copy
// changed. Anything that is no longer a regular file of a settings file's
// size is neither read nor replaced; the settings go on in memory.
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
    { }
    ~MirroredSettings() override { save(); }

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
    // The file as the user or another program left it, into the copy, when
    // it changed since it was last read or written.
    void takeOutsideEdits()
    {
        const std::optional<ForeignFile::Stamp> now = ForeignFile::stamp(m_path);
        if (!now || now == m_seen || refused()) {
            // A cleaner of temporary files took the copy: without it the
            // library would start from nothing.
            if (!QFileInfo::exists(m_copy))
                writeCopy(m_written);
            return;
        }
        const std::optional<QByteArray> contents
            = ForeignFile::readRegularFile(m_path, maxFileBytes, ForeignFile::Links::follow);
        if (!contents)
            return;
        m_seen = now;
        m_written = *contents;
        writeCopy(*contents);
    }

    void writeCopy(const QByteArray& contents)
    {
        QString why;
        QFile copy(m_copy);
        if (!XdgPaths::ensurePrivateDir(m_folder->path(), &why) || !copy.open(QIODevice::WriteOnly | QIODevice::Truncate)
            || copy.write(contents) != contents.size()) {
            qCWarning(lcDefaults).noquote() << "Pomarel: cannot copy the settings from" << m_path << why
                                            << copy.errorString();
            return;
        }
        copy.close();
        // The library tells a changed file by its size and modification
        // time, to the millisecond: the copy gets a time of its own, unlike
        // any the library saw on it, so an edit of the same size made within
        // the same millisecond is not missed.
        const timespec times[2] {{0, UTIME_OMIT}, {++m_copyEdits, 0}};
        ::utimensat(AT_FDCWD, QFile::encodeName(m_copy).constData(), times, 0);
    }

    // The copy into the file, when the library changed it. The file must
    // still be as it was last read or written when the new one is complete
    // and about to take its name; an edit that landed meanwhile is taken in
    // first, with ours made again on top of it.
    void writeBack()
    {
        for (int attempt = 1; attempt <= 3; ++attempt) {
            QFile copy(m_copy);
            if (!copy.open(QIODevice::ReadOnly))
                return;
            const QByteArray contents = copy.readAll();
            copy.close();
            if (contents == m_written || refused())
                return;
            QString why;
            const std::optional<QString> target = AtomicFile::linkTarget(m_path, &why);
            struct stat st { };
            const mode_t mode
                = target && ::stat(QFile::encodeName(*target).constData(), &st) == 0 ? st.st_mode & 07777 : 0600;
            const int folder = target ? ::open(QFile::encodeName(QFileInfo(*target).absolutePath()).constData(),
                                            O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                                      : -1;
            AtomicFile::Replacement how;
            how.mode = mode;
            // A file removed meanwhile is made again, as before.
            how.stillCurrent = [this] {
                const std::optional<ForeignFile::Stamp> now = ForeignFile::stamp(m_path);
                return !now || now == m_seen;
            };
            ForeignFile::Stamp written;
            const AtomicFile::WriteOutcome outcome = folder < 0
                ? AtomicFile::WriteOutcome::failed
                : AtomicFile::replaceAt(folder, QFileInfo(*target).fileName(), contents, how, m_path, &why, &written);
            if (folder >= 0)
                ::close(folder);
            if (outcome == AtomicFile::WriteOutcome::written) {
                m_written = contents;
                // The stamp of the file written, not of whatever is there
                // by now: an edit that landed since is read at the next look.
                m_seen = written;
                return;
            }
            if (outcome == AtomicFile::WriteOutcome::failed) {
                qCWarning(lcDefaults).noquote() << "Pomarel: cannot save the settings to" << m_path << why;
                return;
            }
            redoOnOutsideEdit();
        }
        qCWarning(lcDefaults).noquote() << "Pomarel: the settings file" << m_path
                                        << "changes all the time; the settings are saved at the next change";
    }

    // Our changes since the file was last read or written (the settings
    // against m_written), made again on the file as another program has just
    // left it.
    void redoOnOutsideEdit()
    {
        // A name of its own each time: the library keeps what it read of a
        // file by its name.
        const QString basePath = m_folder->filePath(QStringLiteral("base-%1.conf").arg(++m_merges));
        QFile baseFile(basePath);
        if (!baseFile.open(QIODevice::WriteOnly | QIODevice::Truncate) || baseFile.write(m_written) != m_written.size())
            return;
        baseFile.close();
        QVariantMap changed;
        QStringList removed;
        {
            const QSettings base(basePath, QSettings::IniFormat);
            for (const QString& key : allKeys()) {
                const QVariant mine = value(key);
                if (!base.contains(key) || base.value(key) != mine)
                    changed.insert(key, mine);
            }
            for (const QString& key : base.allKeys()) {
                if (!contains(key))
                    removed.append(key);
            }
        }
        QFile::remove(basePath);
        takeOutsideEdits();
        for (auto it = changed.cbegin(); it != changed.cend(); ++it)
            setValue(it.key(), it.value());
        for (const QString& key : removed)
            remove(key);
        QSettings::sync();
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
    std::optional<QString> m_refusal;
    time_t m_copyEdits = 0;
    int m_merges = 0;
};

} // namespace

std::unique_ptr<QSettings> open(const QString& path)
{
    QString error;
    if (!XdgPaths::ensurePrivateDir(QFileInfo(path).absolutePath(), &error))
        qCWarning(lcDefaults).noquote() << "Pomarel: settings folder:" << error;
    const auto refuse = [&path](const QString& why) {
        qCWarning(lcDefaults).noquote() << "Pomarel: not using the settings file" << path << '(' + why + ')'
                                        << "- running on default settings, which are not saved";
        return scratch(path);
    };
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
