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

// Settings that start empty and are kept where no one else looks, for a
// run whose own file was refused.
std::unique_ptr<QSettings> scratch()
{
    static QTemporaryDir folder;
    static int made = 0;
    return std::make_unique<QSettings>(folder.filePath(QStringLiteral("refused-%1.conf").arg(++made)), QSettings::IniFormat);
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
    MirroredSettings(const QString& path, std::unique_ptr<QTemporaryDir> folder, const QString& copy,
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

    // The copy into the file, when the library changed it.
    void writeBack()
    {
        QFile copy(m_copy);
        if (!copy.open(QIODevice::ReadOnly))
            return;
        const QByteArray contents = copy.readAll();
        if (contents == m_written || refused())
            return;
        QString why;
        const std::optional<QString> target = AtomicFile::linkTarget(m_path, &why);
        struct stat st { };
        const mode_t mode = target && ::stat(QFile::encodeName(*target).constData(), &st) == 0 ? st.st_mode & 07777 : 0600;
        if (!target || !AtomicFile::write(*target, contents, &why, mode)) {
            qCWarning(lcDefaults).noquote() << "Pomarel: cannot save the settings to" << m_path << why;
            return;
        }
        m_written = contents;
        m_seen = ForeignFile::stamp(m_path);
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
    const std::unique_ptr<QTemporaryDir> m_folder;
    const QString m_copy;
    std::optional<ForeignFile::Stamp> m_seen; // the file's stamp when last read or written
    QByteArray m_written; // its contents then
    std::optional<QString> m_refusal;
    time_t m_copyEdits = 0;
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
        return scratch();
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
    auto folder = std::make_unique<QTemporaryDir>();
    const QString copy = folder->filePath(QFileInfo(path).fileName());
    QFile file(copy);
    if (!folder->isValid() || !file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size()) {
        qCWarning(lcDefaults).noquote() << "Pomarel: cannot keep the settings:" << file.errorString();
        return scratch();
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
