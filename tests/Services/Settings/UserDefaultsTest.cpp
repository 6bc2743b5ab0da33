#include "Services/Settings/UserDefaults.h"

#include "Support/HostileFiles.h"
#include "Support/TempHome.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace pomarel;
using pomarel::test::TempHome;

namespace {

// What a path is, without following a link at it: its type and size, or
// the link's target.
QString describe(const QString& path)
{
    struct stat st { };
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return QStringLiteral("missing");
    if (S_ISLNK(st.st_mode))
        return QStringLiteral("link to ") + QFileInfo(path).symLinkTarget();
    return QStringLiteral("mode %1 size %2").arg(st.st_mode, 0, 8).arg(qint64(st.st_size));
}

} // namespace

TEST(UserDefaults, AHostileSettingsFileIsNeitherReadNorReplaced)
{
    for (const test::Hostile kind : {test::Hostile::fifo, test::Hostile::deviceLink, test::Hostile::linkLoop,
             test::Hostile::sparseHuge}) {
        SCOPED_TRACE(test::hostileName(kind));
        TempHome home;
        const QString path = home.file(QStringLiteral("Pomarel/Pomarel.conf"));
        test::makeHostile(path, kind);
        const QString before = describe(path);
        std::unique_ptr<QSettings> settings;
        ASSERT_TRUE(test::returnsInTime([&] { settings = UserDefaults::open(path); }, path));
        EXPECT_TRUE(settings->allKeys().isEmpty());
        // Saving goes on without error, but never to what is at the path.
        settings->setValue(QStringLiteral("a"), 1);
        ASSERT_TRUE(test::returnsInTime([&] { UserDefaults::save(settings.get()); }, path));
        EXPECT_EQ(settings->status(), QSettings::NoError);
        EXPECT_EQ(settings->value(QStringLiteral("a")).toInt(), 1);
        EXPECT_EQ(describe(path), before);
    }
}

TEST(UserDefaults, ALinkToASettingsFileIsWrittenThroughAndKept)
{
    TempHome home;
    home.write(QStringLiteral("dotfiles/Pomarel.conf"), "[General]\nkept=yes\n");
    const QString target = home.file(QStringLiteral("dotfiles/Pomarel.conf"));
    const QString path = home.file(QStringLiteral("Pomarel/Pomarel.conf"));
    home.write(QStringLiteral("Pomarel/other"), "");
    ASSERT_TRUE(QFile::link(target, path));

    auto settings = UserDefaults::open(path);
    EXPECT_EQ(settings->value(QStringLiteral("kept")).toString(), QStringLiteral("yes"));
    settings->setValue(QStringLiteral("added"), 2);
    UserDefaults::save(settings.get());
    EXPECT_EQ(settings->status(), QSettings::NoError);
    EXPECT_EQ(QFileInfo(path).symLinkTarget(), target);
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains("added=2"));

    // A link to nothing is not followed to make a file somewhere else.
    const QString dangling = home.file(QStringLiteral("Pomarel/dangling.conf"));
    ASSERT_TRUE(QFile::link(home.file(QStringLiteral("elsewhere/made.conf")), dangling));
    settings = UserDefaults::open(dangling);
    settings->setValue(QStringLiteral("a"), 1);
    UserDefaults::save(settings.get());
    EXPECT_FALSE(QFileInfo::exists(home.file(QStringLiteral("elsewhere/made.conf"))));
}

TEST(UserDefaults, AMissingFileIsMadeOwnerOnly)
{
    TempHome home;
    const QString path = home.file(QStringLiteral("Pomarel/Pomarel.conf"));
    auto settings = UserDefaults::open(path);
    settings->setValue(QStringLiteral("a"), 1);
    UserDefaults::save(settings.get());
    EXPECT_EQ(describe(path).section(u' ', 1, 1), QStringLiteral("100600"));
    EXPECT_EQ(UserDefaults::open(path)->value(QStringLiteral("a")).toInt(), 1);
}

TEST(UserDefaults, AFileTurnedHostileWhileInUseIsNeitherReadNorReplaced)
{
    // Saved soon after a change, on request, and at the end: each time the
    // file is looked at again, and read only through the foreign-file reader.
    for (const test::Hostile kind : test::allHostile()) {
        SCOPED_TRACE(test::hostileName(kind));
        TempHome home;
        const QString path = home.file(QStringLiteral("Pomarel/Pomarel.conf"));
        home.write(QStringLiteral("Pomarel/Pomarel.conf"), "[General]\nkept=yes\n");
        std::unique_ptr<QSettings> settings = UserDefaults::open(path);
        ASSERT_EQ(settings->value(QStringLiteral("kept")).toString(), QStringLiteral("yes"));
        test::makeHostile(path, kind);
        const QString before = describe(path);
        const bool regular = kind == test::Hostile::noLineEnd || kind == test::Hostile::invalidUtf8;
        ASSERT_TRUE(test::returnsInTime(
            [&] {
                settings->setValue(QStringLiteral("added"), 2);
                UserDefaults::save(settings.get());
            },
            path));
        settings->setValue(QStringLiteral("later"), 3);
        ASSERT_TRUE(test::returnsInTime([] { QCoreApplication::processEvents(); }, path));
        EXPECT_EQ(settings->value(QStringLiteral("later")).toInt(), 3);
        if (!regular) {
            // What was read stays, in memory.
            EXPECT_EQ(settings->value(QStringLiteral("kept")).toString(), QStringLiteral("yes"));
        }
        ASSERT_TRUE(test::returnsInTime([&] { settings.reset(); }, path));
        if (!regular) {
            EXPECT_EQ(describe(path), before);
            continue;
        }
        // A regular file of a settings file's size is one: what another
        // program wrote there replaces what was read, and ours joins it.
        const std::unique_ptr<QSettings> again = UserDefaults::open(path);
        EXPECT_EQ(again->value(QStringLiteral("added")).toInt(), 2);
        EXPECT_EQ(again->value(QStringLiteral("later")).toInt(), 3);
    }
}

TEST(UserDefaults, AnotherProgramsEditJoinsOurs)
{
    TempHome home;
    const QString path = home.file(QStringLiteral("Pomarel/Pomarel.conf"));
    home.write(QStringLiteral("Pomarel/Pomarel.conf"), "[General]\nmine=1\n");
    const std::unique_ptr<QSettings> settings = UserDefaults::open(path);
    settings->setValue(QStringLiteral("ours"), 2);
    UserDefaults::save(settings.get());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray saved = file.readAll();
    file.close();
    ASSERT_TRUE(saved.contains("ours=2")) << saved.constData();

    home.write(QStringLiteral("Pomarel/Pomarel.conf"), saved + "theirs=three\n");
    settings->setValue(QStringLiteral("ours"), 4);
    UserDefaults::save(settings.get());
    EXPECT_EQ(settings->value(QStringLiteral("theirs")).toString(), QStringLiteral("three"));
    const std::unique_ptr<QSettings> reread = UserDefaults::open(path);
    EXPECT_EQ(reread->value(QStringLiteral("mine")).toInt(), 1);
    EXPECT_EQ(reread->value(QStringLiteral("ours")).toInt(), 4);
    EXPECT_EQ(reread->value(QStringLiteral("theirs")).toString(), QStringLiteral("three"));
}

TEST(UserDefaults, NothingIsLostWhenACleanerOfTemporaryFilesTakesTheWorkingCopy)
{
    TempHome home;
    const QString path = home.file(QStringLiteral("Pomarel/Pomarel.conf"));
    home.write(QStringLiteral("Pomarel/Pomarel.conf"), "[General]\nmine=1\n");
    const std::unique_ptr<QSettings> settings = UserDefaults::open(path);
    ASSERT_NE(settings->fileName(), path);
    ASSERT_TRUE(QDir(QFileInfo(settings->fileName()).absolutePath()).removeRecursively());
    settings->setValue(QStringLiteral("ours"), 2);
    UserDefaults::save(settings.get());
    const std::unique_ptr<QSettings> reread = UserDefaults::open(path);
    EXPECT_EQ(reread->value(QStringLiteral("mine")).toInt(), 1);
    EXPECT_EQ(reread->value(QStringLiteral("ours")).toInt(), 2);
}
