/*
 * Exercises the per-user folder lookup, the creation of private folders and the search for
 * external tools, each inside a temporary home. The folder tests change XDG variables and file
 * modes and check the resulting paths and permissions. The tool test swaps in override candidates,
 * then clears them to check the ordinary search.
 */
#include "Platform/ToolPaths.h"
#include "Platform/XdgPaths.h"
#include "Support/TempHome.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

using namespace pomarel;
using pomarel::test::TempHome;

namespace {
mode_t modeOf(const QString& path)
{
    // lstat reports on a link itself rather than its target. The mask drops the file type but
    // keeps the setuid, setgid and sticky bits, so a comparison with 0700 notices those too.
    struct stat st {};
    EXPECT_EQ(lstat(QFile::encodeName(path).constData(), &st), 0);
    return st.st_mode & 07777;
}
} // namespace

TEST(XdgPaths, FollowsTheEnvironmentAndIgnoresRelativeValues)
{
    TempHome home;
    EXPECT_EQ(XdgPaths::appSupport(), home.path() + QStringLiteral("/.local/share/Pomarel"));
    EXPECT_EQ(XdgPaths::appConfig(), home.path() + QStringLiteral("/.config/Pomarel"));
    // A relative value counts as unset, so the default under the home folder comes back.
    qputenv("XDG_DATA_HOME", "relative/data");
    EXPECT_EQ(XdgPaths::dataHome(), home.path() + QStringLiteral("/.local/share"));
    qunsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(XdgPaths::configHome(), home.path() + QStringLiteral("/.config"));
}

TEST(XdgPaths, PrivateDirIsCreatedTightenedAndLinksRefused)
{
    TempHome home;
    const QString dir = home.file(QStringLiteral("a/b/Pomarel"));
    QString error;
    ASSERT_TRUE(XdgPaths::ensurePrivateDir(dir, &error)) << error.toStdString();
    EXPECT_EQ(modeOf(dir), 0700u);

    // An existing folder that is too open must be narrowed from 0755 to 0700, not merely accepted.
    chmod(QFile::encodeName(dir).constData(), 0755);
    ASSERT_TRUE(XdgPaths::ensurePrivateDir(dir));
    EXPECT_EQ(modeOf(dir), 0700u);

    const QString link = home.file(QStringLiteral("link"));
    // The target is the folder that just passed, so the refusal can only come from the link.
    ASSERT_TRUE(QFile::link(dir, link));
    EXPECT_FALSE(XdgPaths::ensurePrivateDir(link, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("not a folder")));

    home.write(QStringLiteral("plain"), "x");
    EXPECT_FALSE(XdgPaths::ensurePrivateDir(home.file(QStringLiteral("plain"))));
}

TEST(ToolPaths, FindsOnlyExecutableFilesAndHonoursOverrides)
{
    TempHome home;
    home.write(QStringLiteral("fake-lsof"), "#!/bin/sh\n");
    const QString fake = home.file(QStringLiteral("fake-lsof"));
    ToolPaths::setOverride(Tool::Lsof, {fake});
    EXPECT_FALSE(ToolPaths::find(Tool::Lsof).has_value()); // not executable yet
    QFile::setPermissions(fake, QFile::permissions(fake) | QFileDevice::ExeOwner);
    EXPECT_EQ(ToolPaths::find(Tool::Lsof), fake);
    // Folders normally carry execute bits too, so testing those alone would let this one through.
    ToolPaths::setOverride(Tool::Lsof, {home.path()}); // a folder is not a tool
    EXPECT_FALSE(ToolPaths::find(Tool::Lsof).has_value());
    // Overrides outlast the calls that set them; left in place, they would affect later lookups in
    // this process.
    ToolPaths::clearOverrides();
    EXPECT_FALSE(ToolPaths::find(Tool::Osascript).has_value());
    EXPECT_EQ(ToolPaths::find(Tool::Sh), QStringLiteral("/bin/sh"));
}
