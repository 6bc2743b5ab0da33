#include "Services/Settings/UserDefaults.h"

#include "Platform/AtomicFile.h"
#include "Support/HostileFiles.h"
#include "Support/OtherUser.h"
#include "Support/TempHome.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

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

namespace {

// Runs `act` once, when the settings file `name` reaches `at` in a write.
class ActAtStep {
public:
    ActAtStep(AtomicFile::Step at, const QString& name, std::function<void()> act)
    {
        AtomicFile::setStepObserver([=, this](AtomicFile::Step step, const QString& file) {
            if (step == at && file == name && !std::exchange(m_fired, true))
                act();
        });
    }
    ~ActAtStep() { AtomicFile::setStepObserver({}); }
    bool fired() const { return m_fired; }

private:
    bool m_fired = false;
};

QByteArray contentsOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The entries of `folder` that are temporaries of Pomarel's writers.
QStringList temporaries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).filter(QStringLiteral(".pomarel-tmp."));
}

} // namespace

TEST(UserDefaults, AnEditLandingWhileTheSettingsAreSavedIsKept)
{
    const struct {
        const char* how;
        bool inPlace;
    } editors[] = {{"by rename", false}, {"in place", true}};
    for (const AtomicFile::Step at : {AtomicFile::Step::written, AtomicFile::Step::replaced}) {
        for (const auto& editor : editors) {
            SCOPED_TRACE(std::string(editor.how) + (at == AtomicFile::Step::written ? ", before the rename" : ", after it"));
            TempHome home;
            const QString path = home.file(QStringLiteral("Pomarel/Pomarel.conf"));
            home.write(QStringLiteral("Pomarel/Pomarel.conf"), "[General]\nmine=1\n");
            const std::unique_ptr<QSettings> settings = UserDefaults::open(path);
            settings->setValue(QStringLiteral("ours"), 2);
            {
                const ActAtStep edit(at, QStringLiteral("Pomarel.conf"), [&] {
                    const QByteArray theirs = contentsOf(path) + "theirs=three\n";
                    if (editor.inPlace) {
                        QFile file(path);
                        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
                        file.write(theirs);
                    } else {
                        home.write(QStringLiteral("Pomarel/Pomarel.conf.editor"), theirs);
                        ASSERT_EQ(::rename(QFile::encodeName(path + QStringLiteral(".editor")).constData(),
                                      QFile::encodeName(path).constData()),
                            0);
                    }
                });
                UserDefaults::save(settings.get());
                EXPECT_TRUE(edit.fired());
            }
            // A later change of ours is saved on top of theirs, not over it.
            settings->setValue(QStringLiteral("ours"), 4);
            UserDefaults::save(settings.get());
            const std::unique_ptr<QSettings> reread = UserDefaults::open(path);
            EXPECT_EQ(reread->value(QStringLiteral("mine")).toInt(), 1);
            EXPECT_EQ(reread->value(QStringLiteral("ours")).toInt(), 4);
            EXPECT_EQ(reread->value(QStringLiteral("theirs")).toString(), QStringLiteral("three")) << contentsOf(path).constData();
        }
    }
}

TEST(UserDefaults, KilledRunsLeaveNothingBehindOnceTheNextStarts)
{
    // The working copy lives beside the settings, never in the shared
    // temporary folder, and what a run killed while writing leaves there is
    // gone at the next start; a running copy's own is left alone.
    TempHome home;
    const QString sharedTemp = home.file(QStringLiteral("tmp"));
    ASSERT_TRUE(QDir().mkpath(sharedTemp));
    const QByteArray tmpBefore = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(sharedTemp));
    const QString folder = home.file(QStringLiteral("Pomarel"));
    const QString path = folder + QStringLiteral("/Pomarel.conf");
    const QString counters = folder + QStringLiteral("/counters.json");
    home.write(QStringLiteral("Pomarel/Pomarel.conf"), "[General]\nmine=1\n");
    for (int kill = 0; kill < 20; ++kill) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const std::unique_ptr<QSettings> settings = UserDefaults::open(path);
            for (int round = 0;; ++round) {
                settings->setValue(QStringLiteral("round"), round);
                UserDefaults::save(settings.get());
                AtomicFile::write(counters, QByteArray::number(round));
            }
        }
        // Killed once it is well into its writes.
        const int seen = kill % 5 + 2;
        EXPECT_TRUE(QTest::qWaitFor([&] { return contentsOf(counters).toInt() >= seen; }, 30000));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        QFile::remove(counters);
    }
    EXPECT_EQ(QDir(sharedTemp).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());

    const std::unique_ptr<QSettings> running = UserDefaults::open(path);
    const QStringList held = temporaries(folder);
    EXPECT_EQ(held.size(), 1) << held.join(u' ').toStdString();
    EXPECT_TRUE(running->fileName().startsWith(folder + u'/')) << running->fileName().toStdString();
    // A second start leaves the running one's working copy.
    const std::unique_ptr<QSettings> second = UserDefaults::open(path);
    EXPECT_EQ(temporaries(folder).size(), 2);
    EXPECT_TRUE(temporaries(folder).contains(held.value(0)));
    EXPECT_EQ(running->value(QStringLiteral("mine")).toInt(), 1);
    EXPECT_EQ(QDir(sharedTemp).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    if (tmpBefore.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", tmpBefore);
}

TEST(UserDefaults, EverySaveEndsInTheFileWhileAnotherProgramKeepsChangingIt)
{
    // A sync tool changes the file as fast as it can while 400 saves go on: however often a save finds the file changed, what was set here is
    // kept as changes and made again on top of the file as it is, so every
    // one of them ends in the file.
    TempHome home;
    const QString path = home.file(QStringLiteral("Pomarel/Pomarel.conf"));
    home.write(QStringLiteral("Pomarel/Pomarel.conf"), "[General]\nmine=1\n");
    std::unique_ptr<QSettings> settings = UserDefaults::open(path);
    std::atomic<bool> stop = false;
    std::atomic<int> edits = 0;
    std::thread writer([&] {
        // Its own line added while the file is small, else a byte written
        // over with itself: the file changes all the time without growing
        // past what a settings file is.
        const QByteArray native = QFile::encodeName(path);
        while (!stop) {
            const int fd = ::open(native.constData(), O_RDWR | O_CLOEXEC);
            if (fd < 0)
                continue;
            struct stat info { };
            char first = 0;
            if (::fstat(fd, &info) == 0 && info.st_size < 4096) {
                const QByteArray line = "theirs=" + QByteArray::number(edits) + '\n';
                EXPECT_EQ(::pwrite(fd, line.constData(), size_t(line.size()), info.st_size), line.size());
            } else if (::pread(fd, &first, 1, 0) == 1) {
                EXPECT_EQ(::pwrite(fd, &first, 1, 0), 1);
            }
            ++edits;
            ::close(fd);
            // As fast as it can, on a fair share of the machine.
            std::this_thread::yield();
        }
    });
    constexpr int saves = 400;
    for (int save = 0; save < saves; ++save) {
        settings->setValue(QStringLiteral("budgets/b%1").arg(save), save);
        if (save % 7 == 0)
            settings->remove(QStringLiteral("budgets/b%1").arg(save - 1));
        UserDefaults::save(settings.get());
    }
    stop = true;
    writer.join();
    EXPECT_GT(edits, saves);
    UserDefaults::save(settings.get());
    settings.reset();
    const std::unique_ptr<QSettings> reread = UserDefaults::open(path);
    EXPECT_EQ(reread->value(QStringLiteral("mine")).toInt(), 1);
    QStringList lost;
    for (int save = 0; save < saves; ++save) {
        const QString key = QStringLiteral("budgets/b%1").arg(save);
        const bool removed = (save + 1) % 7 == 0 && save + 1 < saves;
        if (reread->contains(key) == removed || (!removed && reread->value(key).toInt() != save))
            lost.append(key);
    }
    EXPECT_EQ(lost, QStringList());
}

TEST(UserDefaults, AsRootAnotherUsersSettingsFolderIsNeitherWrittenNorCleared)
{
    // sudo -E: root finds the user's settings folder, where the user has put
    // a link to a file of root's, and swaps Pomarel's working folder, should
    // there be one, for a link to a folder of root's. Root writes, gives
    // away and removes nothing there.
    if (!test::OtherUser::available())
        GTEST_SKIP() << "needs root and another user";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(test::OtherUser::letThrough(dir.path()));
    const QString roots = dir.filePath(QStringLiteral("roots"));
    ASSERT_TRUE(QDir().mkpath(roots));
    const QByteArray original = "[General]\nroot=own\n";
    QFile precious(roots + QStringLiteral("/precious.conf"));
    ASSERT_TRUE(precious.open(QIODevice::WriteOnly));
    precious.write(original);
    precious.close();
    const QString user = dir.filePath(QStringLiteral("user"));
    ASSERT_TRUE(QDir().mkpath(user));
    ASSERT_TRUE(test::OtherUser::give(user));
    const QString path = user + QStringLiteral("/Pomarel.conf");
    ASSERT_EQ(test::OtherUser::run(QStringLiteral("ln -s '%1' '%2'").arg(precious.fileName(), path)), 0);

    std::unique_ptr<QSettings> settings = UserDefaults::open(path);
    settings->setValue(QStringLiteral("root"), QStringLiteral("overwritten"));
    UserDefaults::save(settings.get());
    for (const QString& name : temporaries(user)) {
        EXPECT_EQ(test::OtherUser::run(
                      QStringLiteral("mv '%1/%2' '%1/away' && ln -s '%3' '%1/%2'").arg(user, name, roots)),
            0);
    }
    settings.reset();
    EXPECT_EQ(contentsOf(precious.fileName()), original);
    EXPECT_TRUE(QFileInfo(path).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(precious.fileName()));
    for (const QString& name : QDir(user).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
        struct stat info { };
        ASSERT_EQ(::lstat(QFile::encodeName(user + u'/' + name).constData(), &info), 0);
        EXPECT_EQ(info.st_uid, test::OtherUser::uid()) << name.toStdString() << " was made by root";
    }
}
