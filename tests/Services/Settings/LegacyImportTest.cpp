/*
 * Runs LegacyImport on a temporary home that holds an earlier product's settings and data files,
 * and checks what arrives on Pomarel's side. The fixture opens Pomarel's settings in that home and
 * hands them to the importer; a typical test plants files, calls run() and inspects the copies and
 * the done flag. Covered are merging without overwriting, hostile settings files, a failed copy
 * that is tried again, a copy killed midway and a finished import that is not repeated.
 */
#include "Services/Settings/LegacyImport.h"

#include "Services/Settings/UserDefaults.h"
#include "Support/HostileFiles.h"
#include "Support/TempHome.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <csignal>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pomarel {
namespace {

class LegacyImportTest : public ::testing::Test {
protected:
    LegacyImportTest()
        : defaults(UserDefaults::open(home.file(".config/Pomarel/Pomarel.conf")))
    {
        // The importer records its done flag in the same settings object that done() reads.
        importer.defaults = defaults.get();
    }

    QString legacy(const QString& relative = {}) const
    {
        return home.file(".local/share/Tolvane") + (relative.isEmpty() ? QString() : QLatin1Char('/') + relative);
    }
    QString own(const QString& relative = {}) const
    {
        return home.file(".local/share/Pomarel") + (relative.isEmpty() ? QString() : QLatin1Char('/') + relative);
    }
    // An unreadable file gives a marker text, so a missing copy cannot pass for an empty one.
    static QByteArray read(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    // Returns the permission bits, or -1 when lstat() fails, as it does when nothing has that
    // name.
    static int mode(const QString& path)
    {
        struct stat st { };
        return lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
    }
    bool done() const { return defaults->value("legacyImport.done").toBool(); }

    test::TempHome home;
    // Owns the settings the importer points to, and is declared before it so that it is destroyed
    // after it.
    std::unique_ptr<QSettings> defaults;
    LegacyImport importer; // built after the home, so it reads the home's XDG places
};

TEST_F(LegacyImportTest, WithNothingToImportOnlyTheDoneFlagIsSet)
{
    importer.run();
    EXPECT_TRUE(done());
    EXPECT_EQ(defaults->allKeys(), QStringList {"legacyImport.done"});
    // A run with nothing to copy must not create the data folder either.
    EXPECT_FALSE(QFileInfo::exists(own()));
}

TEST_F(LegacyImportTest, SettingsAreCopiedWithoutReplacingPomarelsOwn)
{
    // The settings format escapes a space in a key as %20, and an unquoted comma makes the last
    // value a list of two.
    home.write(".config/Tolvane/Tolvane.conf",
        "[General]\n"
        "NSWindow%20Frame%20TolvaneHistory=10 20 300 400\n"
        "NSWindow%20Frame%20Settings=1 2 3 4\n"
        "ramWarnGB=12\n"
        "badgeMode=ram\n"
        "customAgentCommands=a, b\n");
    defaults->setValue("badgeMode", "both");
    importer.run();
    EXPECT_TRUE(done());
    // A key that carries the earlier product's window name is renamed on the way; the Settings
    // window's key stays as it is.
    EXPECT_EQ(defaults->value("NSWindow Frame PomarelHistory").toString(), "10 20 300 400");
    EXPECT_FALSE(defaults->contains("NSWindow Frame TolvaneHistory"));
    EXPECT_EQ(defaults->value("NSWindow Frame Settings").toString(), "1 2 3 4");
    EXPECT_EQ(defaults->value("ramWarnGB").toString(), "12");
    EXPECT_EQ(defaults->value("badgeMode").toString(), "both");
    EXPECT_EQ(defaults->value("customAgentCommands").toStringList(), (QStringList {"a", "b"}));
}

TEST_F(LegacyImportTest, AHostileEarlierSettingsFileImportsNothing)
{
    for (const test::Hostile kind : test::allHostile()) {
        SCOPED_TRACE(test::hostileName(kind));
        const QString path = home.file(".config/Tolvane/Tolvane.conf");
        test::makeHostile(path, kind);
        // Calling legacySettings() directly shows whether the file was accepted at all, since no
        // value differs from an empty map.
        std::optional<QVariantMap> read;
        ASSERT_TRUE(test::returnsInTime([&] { read = importer.legacySettings(); }, path));
        // Only the small file is taken, for what its bytes are worth.
        EXPECT_EQ(bool(read), kind == test::Hostile::noLineEnd || kind == test::Hostile::invalidUtf8);
    }
}

TEST_F(LegacyImportTest, FilesAreCopiedIntoPlaceWithoutOverwriting)
{
    home.write(".local/share/Tolvane/history/2026-12-01.json", "old day");
    home.write(".local/share/Tolvane/history/2026-12-02.json", "second day");
    home.write(".local/share/Tolvane/deep/er/.hidden", "hidden");
    home.write(".local/share/Pomarel/history/2026-12-01.json", "pomarel day");
    QDir().mkpath(legacy("empty/folder"));
    // Both links lead to real data, so an import that followed them would create copies under the
    // link names.
    ASSERT_TRUE(QFile::link(legacy("history/2026-12-02.json"), legacy("link.json")));
    ASSERT_TRUE(QFile::link(legacy("history"), legacy("linked-folder")));

    importer.run();
    EXPECT_TRUE(done());
    EXPECT_EQ(read(own("history/2026-12-01.json")), "pomarel day");
    EXPECT_EQ(read(own("history/2026-12-02.json")), "second day");
    EXPECT_EQ(read(own("deep/er/.hidden")), "hidden");
    // Copied folders and files are open to their owner alone.
    EXPECT_EQ(mode(own("deep")), 0700);
    EXPECT_EQ(mode(own("deep/er")), 0700);
    EXPECT_EQ(mode(own("deep/er/.hidden")), 0600);
    // Folders are made only for files that go into them.
    EXPECT_FALSE(QFileInfo::exists(own("empty")));
    // mode() sees a link itself, while QFileInfo::exists() follows it and would overlook a
    // dangling one.
    EXPECT_EQ(mode(own("link.json")), -1);
    EXPECT_EQ(mode(own("linked-folder")), -1);
    // The earlier product's files are only read.
    EXPECT_EQ(read(legacy("history/2026-12-01.json")), "old day");
}

TEST_F(LegacyImportTest, AFailedCopyLeavesTheImportUndoneUntilItSucceeds)
{
    home.write(".local/share/Tolvane/history/2026-12-01.json", "day");
    home.write(".local/share/Tolvane/pairing.json", "other");
    // A file where the history folder should go makes that copy fail.
    home.write(".local/share/Pomarel/history", "not a folder");

    importer.run();
    EXPECT_FALSE(done());
    // One failed file does not stop the others in the same run.
    EXPECT_EQ(read(own("pairing.json")), "other");

    QFile::remove(own("history"));
    importer.run();
    EXPECT_TRUE(done());
    EXPECT_EQ(read(own("history/2026-12-01.json")), "day");
}

// The program starts itself as a child to do the copying, since SIGKILL has to hit a separate
// process. The parent kills it as soon as big.bin appears in Pomarel's folder; a copy written
// directly under its final name would then be caught incomplete.
TEST_F(LegacyImportTest, AnImportKilledMidCopyLeavesNoPartOfAFile)
{
    constexpr char marker[] = "POMAREL_TEST_IMPORT_CHILD";
    // Only the child has this variable. Its fixture has made a home of its own, so the importer is
    // pointed at the parent's folders.
    if (const QString parentHome = qEnvironmentVariable(marker); !parentHome.isEmpty()) {
        // The copy of this program that the parent kills.
        importer.legacyDirectory = parentHome + QStringLiteral("/.local/share/Tolvane");
        importer.directory = parentHome + QStringLiteral("/.local/share/Pomarel");
        importer.copyMissingFiles();
        return;
    }
    // 32 MiB of varying bytes take a while to write, and a missing or zeroed stretch shows up in
    // the comparison.
    QByteArray big(32 << 20, Qt::Uninitialized);
    for (qsizetype i = 0; i < big.size(); ++i)
        big[i] = char((i * 2654435761u) >> 13);
    home.write(".local/share/Tolvane/big.bin", big);
    // The folder must exist before it can be watched, and the watch must stand before the child
    // starts, or the event could be missed.
    ASSERT_TRUE(QDir().mkpath(own()));
    const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    // IN_CREATE reports a file created or hard-linked under a name, IN_MOVED_TO one renamed to it.
    ASSERT_GE(inotify_add_watch(watch, QFile::encodeName(own()).constData(), IN_CREATE | IN_MOVED_TO), 0);

    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(marker), home.path());
    QProcess child;
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(),
        {QStringLiteral("--gtest_filter=%1.%2").arg(info->test_suite_name(), info->name())});
    ASSERT_TRUE(child.waitForStarted());

    // Kill the copy the moment the file's name appears in Pomarel's folder.
    bool killed = false;
    const QDeadlineTimer deadline(60'000);
    while (!killed && !deadline.hasExpired()) {
        pollfd ready {watch, POLLIN, 0};
        // Waking after 200 ms at the latest lets the loop check its deadline; a timeout or an
        // error just goes round again.
        if (poll(&ready, 1, 200) <= 0)
            continue;
        alignas(inotify_event) char events[4096];
        const ssize_t length = ::read(watch, events, sizeof events);
        // One read can return several records, each a header followed by len bytes of name. A
        // failed read gives -1 and skips the loop.
        for (ssize_t at = 0; at < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            // The name is padded with null bytes, so it is compared as a C string and not by len.
            if (event->len > 0 && QByteArray(event->name) == "big.bin") {
                ::kill(pid_t(child.processId()), SIGKILL);
                killed = true;
            }
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
    ::close(watch);
    // Once the child has ended it can no longer change the folder inspected below.
    child.waitForFinished();
    ASSERT_TRUE(killed) << child.readAll().toStdString();

    // The name appeared only for the whole file, and nothing else was left.
    EXPECT_TRUE(read(own("big.bin")) == big) << "a part of the file was left";
    // Hidden entries count too, so a leftover temporary dot file would fail this.
    EXPECT_EQ(QDir(own()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
        QStringList {"big.bin"});
    importer.run();
    EXPECT_TRUE(done());
}

TEST_F(LegacyImportTest, ADoneImportReadsNothingAgain)
{
    int reads = 0;
    const auto original = importer.legacySettings;
    // Counts the calls and still returns the real settings.
    importer.legacySettings = [&] {
        ++reads;
        return original();
    };
    importer.run();
    ASSERT_TRUE(done());
    ASSERT_EQ(reads, 1);

    // Both files are new since the first run, so a run that ignored the done flag would import
    // them.
    home.write(".config/Tolvane/Tolvane.conf", "[General]\nidleHours=5\n");
    home.write(".local/share/Tolvane/late.json", "late");
    importer.run();
    EXPECT_EQ(reads, 1);
    EXPECT_FALSE(defaults->contains("idleHours"));
    EXPECT_FALSE(QFileInfo::exists(own("late.json")));
}

} // namespace
} // namespace pomarel
