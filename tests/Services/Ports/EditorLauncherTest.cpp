/*
 * Checks how installed editors are found, chosen and started, inside a home folder made for each
 * test. The editors are small scripts in .local/bin that write their arguments to a file, which
 * the test waits for after open(). Some are found by their command name and others through a
 * desktop entry, and the launcher remembers what it found until its cache is cleared. The last
 * test needs no files and turns Exec lines into argument lists.
 */
#include "Services/Ports/EditorLauncher.h"

#include "Support/PortsFakeTool.h"
#include "Support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <gtest/gtest.h>

using namespace pomarel;
using pomarel::test::TempHome;
using pomarel::test::writeFakeTool;

namespace {

const Editor cursor {QStringLiteral("com.todesktop.230313mzl4w4u92"), QStringLiteral("Cursor")};
const Editor vsCode {QStringLiteral("com.microsoft.VSCode"), QStringLiteral("VS Code")};
const Editor xcode {QStringLiteral("com.apple.dt.Xcode"), QStringLiteral("Xcode")};

// A home whose only application folders are its own, so the machine's real
// editors do not count.
class EditorLauncherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_savedDataDirs = qgetenv("XDG_DATA_DIRS");
        // Desktop entries of the system are found through this variable. It now names a folder
        // that the fixture does not create, which hides them.
        qputenv("XDG_DATA_DIRS", QFile::encodeName(m_home.file(QStringLiteral("system-share"))));
        QDir().mkpath(m_home.file(QStringLiteral(".local/bin")));
        QDir().mkpath(m_home.file(QStringLiteral(".local/share/applications")));
        // The cache outlives a single test, so it is emptied here to forget earlier answers and
        // again in TearDown, so that scripts from this home are not offered to later tests.
        EditorLauncher::clearCache();
    }
    void TearDown() override
    {
        qputenv("XDG_DATA_DIRS", m_savedDataDirs);
        EditorLauncher::clearCache();
    }

    // An editor program that writes each argument it got on a line of its own.
    QString recorder(const QString& name)
    {
        // recorded() builds the same path from the same name, so both must be called with the name
        // of the script. Writing one argument per line keeps the boundaries between arguments
        // visible.
        const QByteArray out = QFile::encodeName(m_home.file(name + QStringLiteral(".args")));
        return writeFakeTool(m_home.file(QStringLiteral(".local/bin")), name,
            "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + out + "'");
    }

    QStringList recorded(const QString& name)
    {
        QFile file(m_home.file(name + QStringLiteral(".args")));
        // The editor is a separate process, so its file may appear only after open() has returned.
        // The size is checked too, because the shell creates the file empty before printf fills
        // it.
        if (!QTest::qWaitFor([&] { return file.exists() && file.size() > 0; }, 5000) || !file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    TempHome m_home;
    QByteArray m_savedDataDirs;
};

} // namespace

TEST_F(EditorLauncherTest, NothingInstalledMeansNoChoice)
{
    // These absolute paths lie outside the temporary home, so the fixture cannot hide an editor
    // installed there.
    if (QFileInfo::exists(QStringLiteral("/usr/bin/code")) || QFileInfo::exists(QStringLiteral("/usr/bin/cursor")))
        GTEST_SKIP() << "an editor is installed system-wide";
    EXPECT_TRUE(EditorLauncher::installed().isEmpty());
    EXPECT_FALSE(EditorLauncher::preferred(vsCode.bundleID));
    EXPECT_EQ(EditorLauncher::known().last(), xcode);
}

TEST_F(EditorLauncherTest, FindsEditorsByCommandAndDesktopEntryAndCachesTheAnswer)
{
    // The command name alone is enough to find VS Code; no desktop entry is written for it.
    recorder(QStringLiteral("code"));
    EXPECT_EQ(EditorLauncher::installed(), QList<Editor> {vsCode});

    // A desktop entry that appears later is not seen until the cache expires.
    const QString cursorProgram = recorder(QStringLiteral("cursor-app"));
    // The program is called cursor-app, so only this entry leads to it. The second Exec belongs to
    // an action group and not to the main entry.
    m_home.write(QStringLiteral(".local/share/applications/cursor.desktop"),
        "[Desktop Entry]\nType=Application\nName=Cursor\nExec=\"" + QFile::encodeName(cursorProgram)
            + "\" --new-window %F\n[Desktop Action new]\nExec=/bin/false\n");
    EXPECT_EQ(EditorLauncher::installed(), QList<Editor> {vsCode});
    EditorLauncher::clearCache();
    // Cursor comes first although it appeared later, so the order is not that of discovery. The
    // first entry is also what preferred() falls back to below.
    EXPECT_EQ(EditorLauncher::installed(), (QList<Editor> {cursor, vsCode}));

    EXPECT_EQ(EditorLauncher::preferred(vsCode.bundleID), vsCode);
    EXPECT_EQ(EditorLauncher::preferred(xcode.bundleID), cursor) << "a stored choice that is not installed";
    EXPECT_EQ(EditorLauncher::preferred(std::nullopt), cursor);
}

TEST_F(EditorLauncherTest, OpensTheFolderAsOneArgument)
{
    recorder(QStringLiteral("code"));
    // Passed through a shell, this name would be split at the space and the semicolon and would
    // run touch. It has to arrive as one unchanged argument.
    const QString folder = m_home.file(QStringLiteral("my project; $(touch pwned) 'x'"));
    QDir().mkpath(folder);
    EditorLauncher::open(folder, vsCode);
    EXPECT_EQ(recorded(QStringLiteral("code")), QStringList {folder});

    const QString cursorProgram = recorder(QStringLiteral("cursor-app"));
    m_home.write(QStringLiteral(".local/share/applications/cursor.desktop"),
        "[Desktop Entry]\nExec=" + QFile::encodeName(cursorProgram) + " --new-window %F %i\n");
    EditorLauncher::open(folder, cursor);
    EXPECT_EQ(recorded(QStringLiteral("cursor-app")), (QStringList {QStringLiteral("--new-window"), folder}));
    EXPECT_FALSE(QFileInfo::exists(m_home.file(QStringLiteral("pwned"))));

    EditorLauncher::open(folder, xcode); // not installed: nothing happens
}

TEST(EditorExec, SplitsDesktopEntryCommands)
{
    const QString folder = QStringLiteral("/home/ann/a b");
    // A line without a folder code gets the folder appended. %i, %c and %k disappear, %% becomes
    // one percent sign, and %u gives the plain path. Where both %f and %F occur the folder is
    // still passed once, and an unclosed quote or a blank line gives no command.
    const QList<std::pair<const char*, std::optional<QStringList>>> cases {
        {"code %F", QStringList {QStringLiteral("code"), folder}},
        {"code", QStringList {QStringLiteral("code"), folder}},
        {"/opt/x/bin/ed --open=%u --icon %i %c %k",
            QStringList {
                QStringLiteral("/opt/x/bin/ed"), QStringLiteral("--open=") + folder, QStringLiteral("--icon")}},
        {"\"/opt/my editor/ed\" \"quoted \\\"arg\\\"\" 100%% %f %F",
            QStringList {
                QStringLiteral("/opt/my editor/ed"), QStringLiteral("quoted \"arg\""), QStringLiteral("100%"), folder}},
        {"\"unterminated", std::nullopt},
        {"   ", std::nullopt},
    };
    for (const auto& [exec, expected] : cases)
        EXPECT_EQ(EditorLauncher::execCommand(QString::fromUtf8(exec), folder), expected) << exec;
}
