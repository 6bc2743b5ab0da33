/*
 * Checks how the root and the branch of a repository are worked out from its .git files, with git
 * itself setting up real repositories and supplying the expected answers. A lookup climbs from the
 * given folder to the nearest .git it can use, which may be a folder or a file linking to one, and
 * reads HEAD there. Other tests write these files by hand for odd cases, try the two text parsers
 * alone, and drive the cache with times they pass in.
 */
#include "Services/Ports/GitBranch.h"

#include "Support/PortsGit.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace pomarel;
using pomarel::test::initRepository;
using pomarel::test::runGit;

namespace {

// The path must contain a slash, since the part before the last one is created as a folder. A
// failed ASSERT leaves only this helper: the failure is recorded, but the calling test goes on.
void writeFile(const QString& path, const QByteArray& contents)
{
    QDir().mkpath(path.left(path.lastIndexOf(QLatin1Char('/'))));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(contents);
}

} // namespace

TEST(GitBranch, ReadsWhatGitReports)
{
    QTemporaryDir dir;
    const QString repo = dir.filePath(QStringLiteral("web-app"));
    // rev-parse and worktree need a commit to work from, so initRepository has to leave one
    // behind.
    initRepository(repo);
    QDir().mkpath(repo + QStringLiteral("/src/components"));

    runGit(repo, {QStringLiteral("checkout"), QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("feature/x")});
    // The lookup starts two levels below the root and must report the root, not the folder it was
    // asked about.
    auto found = GitBranch::repository(repo + QStringLiteral("/src/components"));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->root, repo);
    EXPECT_EQ(found->branch,
        runGit(repo, {QStringLiteral("rev-parse"), QStringLiteral("--abbrev-ref"), QStringLiteral("HEAD")}));
    EXPECT_EQ(found->branch, QStringLiteral("feature/x"));

    // A linked worktree: its .git is a file pointing (absolutely) into the
    // main repository.
    const QString worktree = dir.filePath(QStringLiteral("web-app-other"));
    runGit(repo,
        {QStringLiteral("worktree"), QStringLiteral("add"), QStringLiteral("-q"), QStringLiteral("-b"),
            QStringLiteral("other"), worktree});
    // If git had made a folder here, the lookup below would pass without ever following a link.
    ASSERT_TRUE(QFileInfo(worktree + QStringLiteral("/.git")).isFile());
    found = GitBranch::repository(worktree);
    ASSERT_TRUE(found);
    // The root is the worktree itself, although its HEAD is read from inside the main repository.
    EXPECT_EQ(found->root, worktree);
    EXPECT_EQ(found->branch,
        runGit(worktree, {QStringLiteral("rev-parse"), QStringLiteral("--abbrev-ref"), QStringLiteral("HEAD")}));

    // A detached HEAD holds a commit id instead of a ref, and its first seven digits are shown in
    // place of a branch.
    runGit(repo, {QStringLiteral("checkout"), QStringLiteral("-q"), QStringLiteral("--detach")});
    found = GitBranch::repository(repo);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->branch,
        runGit(repo, {QStringLiteral("rev-parse"), QStringLiteral("--short=7"), QStringLiteral("HEAD")}));
    EXPECT_EQ(found->branch->size(), 7);

    // Neither climb finds anything, so both must stop at the file system root. This relies on no
    // folder above the temporary one holding a .git.
    EXPECT_FALSE(GitBranch::repository(dir.path()));
    EXPECT_FALSE(GitBranch::repository(QStringLiteral("/")));
}

TEST(GitBranch, FollowsRelativeGitdirAndSkipsWhatCannotBeRead)
{
    QTemporaryDir dir;
    const QString root = dir.path();
    // A submodule-style link relative to the folder that holds it.
    writeFile(root + QStringLiteral("/outer/.git/modules/lib/HEAD"), "ref: refs/heads/vendor\n");
    // Taken from /outer/lib, which holds the link, the path leads to /outer/.git/modules/lib.
    // Taken from the working directory of the test it would lead nowhere useful.
    writeFile(root + QStringLiteral("/outer/lib/.git"), "gitdir: ../.git/modules/lib\n");
    auto found = GitBranch::repository(root + QStringLiteral("/outer/lib"));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->root, root + QStringLiteral("/outer/lib"));
    EXPECT_EQ(found->branch, QStringLiteral("vendor"));

    // A HEAD naming nothing known still gives the repository.
    writeFile(root + QStringLiteral("/odd/.git/HEAD"), "garbage");
    found = GitBranch::repository(root + QStringLiteral("/odd"));
    ASSERT_TRUE(found);
    EXPECT_FALSE(found->branch);

    // A .git that is a FIFO, a HEAD that is too large or not UTF-8: the walk
    // goes on upward instead of blocking or reading them.
    writeFile(root + QStringLiteral("/top/.git/HEAD"), "ref: refs/heads/main\n");
    // The unusable cases are nested, so one lookup meets them all on its way up: bad with invalid
    // UTF-8, big with an oversized HEAD, fifo with a pipe, and at last top, which answers main.
    QDir().mkpath(root + QStringLiteral("/top/fifo/big/bad"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(root + QStringLiteral("/top/fifo/.git")).constData(), 0600), 0);
    // The text is 20 bytes long, so the padding takes the file 20 bytes over the limit. Once
    // trimmed it would be a good ref, which leaves the size as the only reason to pass it over.
    writeFile(root + QStringLiteral("/top/fifo/big/.git/HEAD"),
        "ref: refs/heads/huge" + QByteArray(GitBranch::maxFileBytes, ' '));
    writeFile(root + QStringLiteral("/top/fifo/big/bad/.git/HEAD"), "ref: refs/heads/\xff\xfe");
    found = GitBranch::repository(root + QStringLiteral("/top/fifo/big/bad"));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->root, root + QStringLiteral("/top"));
    EXPECT_EQ(found->branch, QStringLiteral("main"));
}

TEST(GitBranch, ParsesHeadAndGitFiles)
{
    // White space around the text is dropped and refs/heads/ is cut off, while other refs keep
    // their full name. Without "ref:" the text must be a hex id of at least seven digits:
    // "ABCDEF1" just qualifies, "abc123" has six, and the next one ends in a "g".
    const QList<std::pair<const char*, std::optional<QString>>> heads {
        {"ref: refs/heads/main\n", QStringLiteral("main")},
        {"  ref: refs/heads/feature/x  \n", QStringLiteral("feature/x")},
        {"ref: refs/remotes/origin/x", QStringLiteral("refs/remotes/origin/x")},
        {"ref: ", QStringLiteral("")},
        {"0123456789abcdef0123456789abcdef01234567\n", QStringLiteral("0123456")},
        {"ABCDEF1", QStringLiteral("ABCDEF1")},
        {"abc123", std::nullopt},
        {"0123456789abcdefg", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : heads)
        EXPECT_EQ(GitBranch::branch(QString::fromUtf8(text)), expected) << text;

    // The parser only removes the prefix and the white space around the path. A relative path
    // comes back as written, and repository() resolves it.
    const QList<std::pair<const char*, std::optional<QString>>> links {
        {"gitdir: /a/b/.git/worktrees/x\n", QStringLiteral("/a/b/.git/worktrees/x")},
        {"gitdir:\t../.git/modules/m \n", QStringLiteral("../.git/modules/m")},
        {"something else", std::nullopt},
    };
    for (const auto& [text, expected] : links)
        EXPECT_EQ(GitBranch::gitDirPath(QString::fromUtf8(text)), expected) << text;
}

TEST(GitBranch, CacheReusesAnswersForTenSeconds)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("later"));
    QDir().mkpath(folder);
    GitBranch::Cache cache;
    const quint64 t0 = 1'000'000'000'000ULL;
    // This miss is stored as well, so the next lookup repeats it although HEAD exists by then.
    EXPECT_FALSE(cache.lookup(folder, t0));

    writeFile(folder + QStringLiteral("/.git/HEAD"), "ref: refs/heads/main\n");
    // One nanosecond short of ten seconds the stored answer still stands. At an age of exactly
    // maxAgeNs it is read afresh.
    EXPECT_FALSE(cache.lookup(folder, t0 + 9'999'999'999ULL)) << "cached absent answer reused";
    const auto fresh = cache.lookup(folder, t0 + GitBranch::Cache::maxAgeNs);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->branch, QStringLiteral("main"));

    // Adds a second entry, so that prune, which keeps only the folders it is given, has one to
    // drop.
    cache.lookup(dir.path(), t0);
    cache.prune({folder});
    EXPECT_EQ(cache.entries.keys(), QList<QString> {folder});
}
