/*
 * Checks the autostart entry from two sides: by switching it on and off in a temporary home and
 * reading the file that results, and by building entries in memory for awkward executable paths.
 * Both tests also run the text through validate() when haveValidator() finds the tool; on a
 * machine without it, the string comparisons alone decide.
 */
#include "Services/Settings/LoginItem.h"

#include "Support/TempHome.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace pomarel {
namespace {

struct Validation {
    int exitCode = -1;
    QString output;
};

// desktop-file-validate prints hints, warnings and errors; only a clean exit
// with no error line is a valid file.
Validation validate(const QString& path)
{
    QProcess process;
    // Merged, so that readAll() returns stderr too and the callers' search for "error" covers both
    // streams.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("/usr/bin/desktop-file-validate"), {path});
    // A tool that hangs is killed after 30 seconds, then waited for so that it has ended before
    // its QProcess goes out of scope.
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
    }
    return {process.exitCode(), QString::fromUtf8(process.readAll())};
}

bool haveValidator()
{
    return QFileInfo(QStringLiteral("/usr/bin/desktop-file-validate")).isExecutable();
}

TEST(LoginItemTest, EnablingWritesAValidAutostartEntryAndDisablingRemovesIt)
{
    test::TempHome home;
    const QString path = home.file(".config/autostart/pomarel.desktop");
    EXPECT_EQ(LoginItem::desktopFilePath(), path);
    EXPECT_FALSE(LoginItem::isEnabled());

    QString error;
    ASSERT_TRUE(LoginItem::setEnabled(true, &error)) << error.toStdString();
    // The second call finds the entry already there and must succeed as well.
    ASSERT_TRUE(LoginItem::setEnabled(true, &error)) << error.toStdString();
    EXPECT_TRUE(LoginItem::isEnabled());
    QFile file(path);
    // Qt keeps owner, user, group and other in separate hex digits. The mask drops the owner
    // digit: mode 0600 reads as 0x6600, and 0x0600 is left to compare.
    EXPECT_EQ(file.permissions() & 0x0777, QFileDevice::ReadUser | QFileDevice::WriteUser);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    // The link resolves to the test binary itself, which is the running program that the entry has
    // to start. It is compared unquoted, so the build path must hold no reserved characters.
    const QString executable = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    EXPECT_TRUE(text.contains(QStringLiteral("\nExec=") + executable + QLatin1Char('\n'))) << text.toStdString();
    if (haveValidator()) {
        const Validation result = validate(path);
        EXPECT_EQ(result.exitCode, 0) << result.output.toStdString();
        EXPECT_FALSE(result.output.contains(QStringLiteral("error"))) << result.output.toStdString();
    }

    ASSERT_TRUE(LoginItem::setEnabled(false, &error)) << error.toStdString();
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_FALSE(LoginItem::isEnabled());
    EXPECT_TRUE(LoginItem::setEnabled(false, &error)) << "removing a missing entry is not an error";
}

TEST(LoginItemTest, ExecLineQuotesPathsWithReservedCharacters)
{
    struct Case {
        QString executable;
        QString exec;
    };
    // Two escapes stack up. Quoting puts a backslash before a dollar, quote, backtick or
    // backslash, then each backslash is doubled: $ becomes \\$ in the file, and one backslash
    // becomes four. A percent sign is doubled, and a space needs only the quotes.
    const Case cases[] = {
        {"/usr/bin/pomarel", "/usr/bin/pomarel"},
        {"/opt/My Apps/pomarel", "\"/opt/My Apps/pomarel\""},
        {"/opt/a$b/100%/pomarel", "\"/opt/a\\\\$b/100%%/pomarel\""},
        {"/opt/say \"hi\"/back\\slash/`x`", "\"/opt/say \\\\\"hi\\\\\"/back\\\\\\\\slash/\\\\`x\\\\`\""},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.executable.toStdString());
        const QString entry = LoginItem::desktopEntry(c.executable);
        EXPECT_TRUE(entry.contains(QStringLiteral("\nExec=") + c.exec + QLatin1Char('\n'))) << entry.toStdString();
        if (haveValidator()) {
            QFile file(dir.filePath(QStringLiteral("pomarel.desktop")));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(entry.toUtf8());
            // Closed first, so that the buffered text is on disk when the other process reads it.
            file.close();
            const Validation result = validate(file.fileName());
            EXPECT_EQ(result.exitCode, 0) << result.output.toStdString();
            EXPECT_FALSE(result.output.contains(QStringLiteral("error"))) << result.output.toStdString();
        }
    }
}

} // namespace
} // namespace pomarel
