#include "Platform/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace pomarel;
using AtomicFile::CreateOutcome;

namespace {

QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

mode_t modeOf(const QString& path)
{
    struct stat info { };
    return lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

} // namespace

TEST(AtomicFile, CreatesNewFilesWholeAndNeverReplacesAnything)
{
    // Both ways of making a new file: from bytes and as a copy of a file.
    using Create = std::function<CreateOutcome(const QString& path, QString* error)>;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray data = QByteArray(200'000, 'x') + "end";
    const QString source = dir.filePath("source");
    QFile out(source);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(data);
    out.close();
    const struct {
        const char* name;
        Create create;
    } ways[] = {
        {"bytes", [&](const QString& path, QString* error) { return AtomicFile::createNew(path, data, 0640, error); }},
        {"copy", [&](const QString& path, QString* error) { return AtomicFile::copyNew(source, path, 0640, error); }},
    };
    const mode_t umaskBefore = umask(0077);
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        QTemporaryDir folder;
        const QString path = folder.filePath("file");
        QString error;
        EXPECT_EQ(way.create(path, &error), CreateOutcome::created) << error.toStdString();
        EXPECT_EQ(contents(path), data);
        EXPECT_EQ(modeOf(path), 0640u);

        // Whatever stands at the name, a dangling link included, stays.
        const QString other = folder.filePath("other");
        ASSERT_TRUE(QFile::link(folder.filePath("nowhere"), other));
        EXPECT_EQ(way.create(other, &error), CreateOutcome::exists);
        EXPECT_TRUE(QFileInfo(other).isSymLink());
        EXPECT_FALSE(QFileInfo::exists(folder.filePath("nowhere")));
        QFile(path).setPermissions(QFileDevice::ReadOwner);
        EXPECT_EQ(way.create(path, &error), CreateOutcome::exists);

        // No temporary file is left beside them.
        EXPECT_EQ(QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
            (QStringList {"file", "other"}));
    }
    umask(umaskBefore);

    // A copy never follows a link at its source, and a missing folder fails.
    const QString link = dir.filePath("link");
    ASSERT_TRUE(QFile::link(source, link));
    QString error;
    EXPECT_EQ(AtomicFile::copyNew(link, dir.filePath("from-link"), 0600, &error), CreateOutcome::failed);
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("from-link")));
    EXPECT_EQ(AtomicFile::createNew(dir.filePath("no/such/file"), data, 0600, &error), CreateOutcome::failed);
    EXPECT_TRUE(error.contains("no/such/file")) << error.toStdString();
}
