#include "Services/Settings/UserDefaults.h"

#include "Support/HostileFiles.h"
#include "Support/TempHome.h"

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
        ASSERT_TRUE(test::returnsInTime([&] { settings->sync(); }, path));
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
    settings->sync();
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
    settings->sync();
    EXPECT_FALSE(QFileInfo::exists(home.file(QStringLiteral("elsewhere/made.conf"))));
}

TEST(UserDefaults, AMissingFileIsMadeOwnerOnly)
{
    TempHome home;
    const QString path = home.file(QStringLiteral("Pomarel/Pomarel.conf"));
    auto settings = UserDefaults::open(path);
    settings->setValue(QStringLiteral("a"), 1);
    settings->sync();
    EXPECT_EQ(describe(path).section(u' ', 1, 1), QStringLiteral("100600"));
    EXPECT_EQ(UserDefaults::open(path)->value(QStringLiteral("a")).toInt(), 1);
}
