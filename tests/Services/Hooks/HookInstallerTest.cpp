/*
 * Runs HookInstaller::state and HookInstaller::apply on real files in throwaway home folders and
 * checks what ends up on disk. A test takes a row from the fixed hook table, puts a starting file
 * at the path filePath gives, calls apply, then looks at the contents, mode, backup and state. Two
 * rules run through the checks: after a successful apply the state is installed, and a refused
 * apply leaves the user's file as it was. Each test makes its own TempHome, so no settings file is
 * shared between tests.
 */
#include "Services/Hooks/HookInstaller.h"
#include "Support/TestPaths.h"

#include "Services/Hooks/AgentEventURL.h"
#include "Services/Hooks/AgentPlugin.h"
#include "Shared/JSONValue.h"
#include "Support/HostileFiles.h"
#include "Support/OddSettingsFiles.h"
#include "Support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace pomarel;
using HookInstaller::InstallError;
using HookInstaller::Method;
using HookInstaller::State;
using pomarel::test::TempHome;

namespace {

// The hook table as on a machine with Pomarel at /usr/bin/pomarel and the
// socket in the default data folder.
QList<AgentEventURL::Hook> table()
{
    // The socket path keeps its shell quotes and an unexpanded $HOME, so the commands come out the
    // same whatever the temporary home is called. The golden files rely on that.
    return AgentEventURL::hooks({"/usr/bin/pomarel", "\"$HOME/.local/share/Pomarel/hooks.sock\"",
        [](const QString& source) { return AgentPlugin::script(source, std::nullopt); }});
}

// Looks a row up by its exact name. A miss is recorded as a failure but does not stop the test,
// which goes on with an empty hook.
AgentEventURL::Hook row(const QString& name)
{
    for (const AgentEventURL::Hook& hook : table()) {
        if (hook.name == name)
            return hook;
    }
    ADD_FAILURE() << "no row " << name.toStdString();
    return {};
}

// A file that cannot be opened gives "<missing>" instead of an empty array, so a comparison can
// tell a file that is gone from one that was emptied.
QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Follows links, so for a linked file this is the target's mode. The mask drops the file type
// bits: a regular file with st_mode 0100640 gives 0640. A failed stat gives 0, which fails the
// comparisons with the modes expected in these tests.
mode_t modeOf(const QString& path)
{
    struct stat info { };
    return stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Follows links like modeOf. The ASSERT returns from this helper alone, so after a failed chmod
// the calling test is marked as failed but keeps running.
void setMode(const QString& path, mode_t mode)
{
    ASSERT_EQ(chmod(QFile::encodeName(path).constData(), mode), 0);
}

// Drops the message from apply's error, so a test can compare the result with an InstallError
// directly. No value means that apply succeeded.
std::optional<InstallError> applyError(const AgentEventURL::Hook& hook, const QString& home)
{
    const std::optional<HookInstaller::ApplyError> error = HookInstaller::apply(hook, home);
    return error ? std::optional(error->error) : std::nullopt;
}

// A user's settings: their own hooks, Pomarel hooks of an earlier version
// (a URL hook next to a user's hook, a socket hook alone in its group, one
// for an event no snippet names), an empty group, other settings and a URL
// with slashes.
const QByteArray userSettings = R"({
  "model": "opus", "url": "https://example.com/a/b", "numbers": [1, 2.5, -0],
  "hooks": {
    "Stop": [{"hooks": [{"type": "command", "command": "say done"},
                        {"type": "command", "command": "/old/pomarel \"pomarel://agent-event?e=stop&pid=$PPID\""}]}],
    "Notification": [{"matcher": "mine", "hooks": [{"type": "command", "command": "/usr/bin/nc -U \"$HOME/.local/share/Pomarel/hooks.sock\""}]},
                     {"matcher": "empty", "hooks": []}],
    "SessionStart": [{"hooks": [{"type": "command", "command": "echo \"$HOME/.local/share/Pomarel/hooks.sock\""}]}]
  }
}
)";

} // namespace

// Installs every non-manual row over a file that already holds something older, then compares the
// result byte for byte with a stored file. With POMAREL_UPDATE_GOLDEN set, the stored files are
// rewritten from the current output instead, so their differences have to be read before they are
// kept.
TEST(HookInstaller, WrittenFilesMatchTheirGoldenFiles)
{
    const QDir golden(pomarel::test::sourceDir() + QStringLiteral("/tests/Services/Hooks/golden/installer"));
    const bool update = qEnvironmentVariableIsSet("POMAREL_UPDATE_GOLDEN");
    int written = 0;
    for (const AgentEventURL::Hook& hook : table()) {
        if (hook.method == Method::manual)
            continue;
        SCOPED_TRACE(hook.name.toStdString());
        TempHome home;
        const QString path = HookInstaller::filePath(hook, home.path());
        // TempHome::write takes a path relative to the home folder, so the two-character prefix of
        // hook.file is cut off.
        const QString relative = hook.file.sliced(2);
        QByteArray original;
        // The starting text has to suit the method: JSON with groups per event, JSON with a named
        // "pomarel" entry whose content is outdated, or plain text for a file that is replaced
        // whole. None of them matches the snippet, which is why the state below is notInstalled.
        if (hook.method == Method::mergeJSON)
            original = userSettings;
        else if (hook.method == Method::mergeNamed)
            original = R"({"other": {"keep": true}, "pomarel": {"Stop": []}, "version": 2})";
        else
            original = "// an older plugin\n";
        home.write(relative, original);
        // 0640 differs from the 0600 a newly created file gets, so the mode checks below can tell
        // a kept mode from a default one.
        setMode(path, 0640);
        EXPECT_EQ(HookInstaller::state(hook, home.path()), State::notInstalled);

        ASSERT_EQ(HookInstaller::apply(hook, home.path()), std::nullopt);
        const QByteArray first = contents(path);
        EXPECT_EQ(HookInstaller::state(hook, home.path()), State::installed);
        // Applying again changes nothing and keeps the first backup.
        ASSERT_EQ(HookInstaller::apply(hook, home.path()), std::nullopt);
        EXPECT_EQ(contents(path), first);
        // Had the second apply made a new backup, it would hold the installed text and the user's
        // original would be lost.
        EXPECT_EQ(contents(path + ".pomarel-backup"), original);
        EXPECT_EQ(modeOf(path + ".pomarel-backup"), 0640u);
        EXPECT_EQ(modeOf(path), 0640u);
        // Exactly one newline at the end, whatever the starting file or the snippet ended with.
        EXPECT_TRUE(first.endsWith("\n") && !first.endsWith("\n\n"));

        // The name is the row's name in lower case with dashes and the suffix of the installed
        // file: "Claude Code" with settings.json becomes claude-code.json.
        const QString file
            = golden.filePath(hook.name.toLower().replace(' ', '-') + "." + QFileInfo(hook.file).suffix());
        // Counted before the update branch leaves the loop body, so the total below holds in both
        // modes.
        ++written;
        if (update) {
            QDir().mkpath(golden.path());
            QFile out(file);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
            out.write(first);
            continue;
        }
        EXPECT_EQ(first.toStdString(), contents(file).toStdString()) << file.toStdString();
    }
    // Catches a row that drops out of the table or turns manual, which the loop would skip without
    // a word. Adding an installable row means raising this number and adding its golden file.
    EXPECT_EQ(written, 11);
}

// Covers rows with different ways of writing, since each has to make its own folders when the home
// is still empty.
TEST(HookInstaller, CreatesAMissingFileWithItsFoldersAndNoBackup)
{
    TempHome home;
    for (const QString name : {"Claude Code", "Antigravity", "Copilot CLI", "Kilo Code"}) {
        SCOPED_TRACE(name.toStdString());
        const AgentEventURL::Hook hook = row(name);
        const QString path = HookInstaller::filePath(hook, home.path());
        // Makes sure the parent folder really is absent, or the test would not show that apply
        // creates it.
        ASSERT_FALSE(QFileInfo::exists(QFileInfo(path).absolutePath()));
        ASSERT_EQ(HookInstaller::apply(hook, home.path()), std::nullopt);
        EXPECT_EQ(HookInstaller::state(hook, home.path()), State::installed);
        EXPECT_FALSE(QFileInfo::exists(path + ".pomarel-backup"));
        // A new file is readable by its owner alone. There is no earlier mode to take over in this
        // case.
        EXPECT_EQ(modeOf(path), 0600u);
        if (hook.method == Method::mergeJSON) {
            // Only "hooks", the snippet's groups as they are.
            EXPECT_EQ(contents(path), hook.snippet.toUtf8() + "\n");
        }
    }
}

// Each case is a whole settings file. The two expectations go together: what state calls
// unreadable, apply refuses, and what it calls notInstalled, apply can complete.
TEST(HookInstaller, ReadsAndMergesEdgeCases)
{
    const AgentEventURL::Hook claude = row("Claude Code");
    // Takes a correctly installed file and changes just a number in it. The state must then be
    // notInstalled, so finding the right command is not enough: the rest of the hook has to match
    // the snippet too.
    const QByteArray installedTimeoutChanged = [&] {
        TempHome home;
        HookInstaller::apply(claude, home.path());
        return contents(HookInstaller::filePath(claude, home.path())).replace("86400", "60");
    }();
    // The shape is checked where the merge has to work: the top level, "hooks" and the events the
    // snippet names. "Stop" holding an object is refused, while "Other" holding 7 passes because
    // the merge has no business there.
    const struct {
        const char* name;
        QByteArray file;
        State state;
        bool applies;
    } cases[] = {
        {"blank file counts as empty", " \n\t\n", State::notInstalled, true},
        {"user's hooks", userSettings, State::notInstalled, true},
        {"changed timeout", installedTimeoutChanged, State::notInstalled, true},
        {"JSON list", "[{\"hooks\": {}}]\n", State::unreadable, false},
        {"not JSON", "{\"hooks\": ", State::unreadable, false},
        {"JSON string", "\"hooks\"", State::unreadable, false},
        {"hooks not an object", R"({"hooks": [], "keep": 1})", State::unreadable, false},
        {"event not a list", R"({"hooks": {"Stop": {"command": "mine"}}})", State::unreadable, false},
        {"event list of non-objects", R"({"hooks": {"Stop": ["mine"]}})", State::unreadable, false},
        {"unnamed event of any shape", R"({"hooks": {"Other": 7}})", State::notInstalled, true},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        TempHome home;
        const QString path = HookInstaller::filePath(claude, home.path());
        home.write(".claude/settings.json", test.file);
        EXPECT_EQ(HookInstaller::state(claude, home.path()), test.state);
        const std::optional<HookInstaller::ApplyError> error = HookInstaller::apply(claude, home.path());
        if (test.applies) {
            EXPECT_EQ(error, std::nullopt);
            EXPECT_EQ(HookInstaller::state(claude, home.path()), State::installed);
            // The backup holds the exact bytes found, even for the blank file, whose spaces and
            // newlines carry no JSON.
            EXPECT_EQ(contents(path + ".pomarel-backup"), test.file);
        } else {
            // A refusal leaves no trace: the file keeps its bytes and no backup appears. The
            // message has to name the path so that the user knows which file to mend.
            ASSERT_TRUE(error);
            EXPECT_EQ(error->error, InstallError::unreadable);
            EXPECT_TRUE(error->message.contains(path)) << error->message.toStdString();
            EXPECT_EQ(contents(path), test.file);
            EXPECT_FALSE(QFileInfo::exists(path + ".pomarel-backup"));
        }
    }
}

// Checks the merge on parsed values instead of text, so indentation and key order play no part in
// it.
TEST(HookInstaller, MergeKeepsUsersHooksAndReplacesOwnOnes)
{
    TempHome home;
    const AgentEventURL::Hook claude = row("Claude Code");
    home.write(".claude/settings.json", userSettings);
    ASSERT_EQ(HookInstaller::apply(claude, home.path()), std::nullopt);
    const std::optional<JSONValue> file = JSONValue::parse(contents(HookInstaller::filePath(claude, home.path())));
    ASSERT_TRUE(file);
    const JSONValue hooks = *(*file)[u"hooks"];
    // The expected groups come from the row's own snippet, so a changed snippet needs no change in
    // the comparison for Stop.
    const JSONValue snippetHooks = *(*JSONValue::parse(claude.snippet.toUtf8()))[u"hooks"];
    // Stop: the user's hook stays in its group, the old own hook goes.
    const JSONValue stop = *hooks[u"Stop"];
    // One group came in with two hooks. It stays with the user's hook alone and the snippet's
    // group is added after it, which makes two.
    ASSERT_EQ(stop.arrayValue()->size(), 2u);
    EXPECT_EQ(
        stop.arrayValue()->front(), *JSONValue::parse(R"({"hooks": [{"type": "command", "command": "say done"}]})"));
    EXPECT_EQ(stop.arrayValue()->back(), snippetHooks[u"Stop"]->arrayValue()->front());
    // Notification: the own-only group is removed, the empty group stays.
    const JSONValue notification = *hooks[u"Notification"];
    // Two groups came in, the own-only one is dropped and the snippet's is added: 2 - 1 + 1 = 2. A
    // group is removed when taking out own hooks empties it, not because it is empty.
    ASSERT_EQ(notification.arrayValue()->size(), 2u);
    EXPECT_EQ(notification.arrayValue()->front(), *JSONValue::parse(R"({"matcher": "empty", "hooks": []})"));
    // Pomarel's notification hook runs for dialogs only, never for an agent
    // at rest at its prompt.
    EXPECT_EQ(notification.arrayValue()->back()[u"matcher"],
        std::optional(JSONValue("permission_prompt|elicitation_dialog")));
    // An event the snippet does not name keeps even an own hook.
    EXPECT_EQ(hooks[u"SessionStart"], (*JSONValue::parse(userSettings))[u"hooks"]->operator[](u"SessionStart"));
    EXPECT_EQ((*file)[u"url"], JSONValue("https://example.com/a/b"));
}

TEST(HookInstaller, OwnFilesAndManualRows)
{
    TempHome home;
    const AgentEventURL::Hook copilot = row("Copilot CLI");
    // Extra newlines at the end do not count as a difference, so a file that an editor has touched
    // this way still reads as installed.
    home.write(".copilot/hooks/pomarel.json", copilot.snippet.toUtf8() + "\n\n\n");
    EXPECT_EQ(HookInstaller::state(copilot, home.path()), State::installed);
    // Bytes that are not valid UTF-8 give notInstalled for an own file, where a settings file that
    // cannot be parsed gives unreadable. An own file has no user settings to merge with.
    home.write(".copilot/hooks/pomarel.json", "\xff\xfe not text");
    EXPECT_EQ(HookInstaller::state(copilot, home.path()), State::notInstalled);

    // An own-file row with nothing to write never empties the file.
    AgentEventURL::Hook empty = row("opencode");
    // A snippet of nothing but whitespace counts as none. The check has to come before the file is
    // opened for writing, or the plugin already there would be lost.
    empty.snippet = " \n";
    const QString plugin = HookInstaller::filePath(empty, home.path());
    home.write(".config/opencode/plugins/pomarel.js", "// kept\n");
    EXPECT_EQ(applyError(empty, home.path()), InstallError::noSnippet);
    EXPECT_EQ(contents(plugin), "// kept\n");

    // Manual rows are set up by the user. apply reports that as an error of its own kind and
    // creates nothing, and state has no file to judge, so it stays at notInstalled.
    for (const QString name : {"Hermes", "Kiro CLI", "Aider"}) {
        const AgentEventURL::Hook manual = row(name);
        EXPECT_EQ(HookInstaller::state(manual, home.path()), State::notInstalled);
        EXPECT_EQ(applyError(manual, home.path()), InstallError::manual);
        EXPECT_FALSE(QFileInfo::exists(HookInstaller::filePath(manual, home.path())));
    }
    // The path is built from the text of the home folder alone, so that folder need not exist.
    EXPECT_EQ(HookInstaller::filePath(copilot, "/h"), "/h/.copilot/hooks/pomarel.json");
}

// Works through one home in three stages, so the order counts: each stage removes what the one
// before left at the names it needs.
TEST(HookInstaller, KeepsModesLinksAndExistingBackups)
{
    TempHome home;
    const AgentEventURL::Hook claude = row("Claude Code");
    const QString path = HookInstaller::filePath(claude, home.path());

    // A private file stays private.
    home.write(".claude/settings.json", "{}");
    setMode(path, 0600);
    ASSERT_EQ(HookInstaller::apply(claude, home.path()), std::nullopt);
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(modeOf(path + ".pomarel-backup"), 0600u);

    // A linked settings file (as dotfile managers keep them) stays a link and
    // its target gets the change; the backup beside the link holds the
    // target's old contents.
    QFile::remove(path);
    // An existing backup is never replaced, so the old one has to go before the next apply can
    // save the link target's contents.
    QFile::remove(path + ".pomarel-backup");
    home.write("dotfiles/claude/settings.json", R"({"theme": "dark"})");
    const QString target = home.file("dotfiles/claude/settings.json");
    setMode(target, 0644);
    // The link is relative and resolves from its own folder, .claude, so ".." is the home folder.
    // symLinkTarget gives the absolute path, which is why it can be compared with target below.
    ASSERT_TRUE(QFile::link("../dotfiles/claude/settings.json", path));
    ASSERT_EQ(HookInstaller::apply(claude, home.path()), std::nullopt);
    EXPECT_TRUE(QFileInfo(path).isSymLink());
    EXPECT_EQ(QFileInfo(path).symLinkTarget(), target);
    EXPECT_EQ(HookInstaller::state(claude, home.path()), State::installed);
    EXPECT_TRUE(contents(target).contains("\"theme\": \"dark\""));
    EXPECT_TRUE(contents(target).contains("agent-event"));
    // The mode is that of the target, 0644. Writing a new file over the link's name would break
    // the link and leave the target without the hooks.
    EXPECT_EQ(modeOf(target), 0644u);
    EXPECT_EQ(contents(path + ".pomarel-backup"), R"({"theme": "dark"})");
    // The backup is a file of its own. A copied link would lead to the changed target and save
    // nothing.
    EXPECT_FALSE(QFileInfo(path + ".pomarel-backup").isSymLink());

    // Whatever already stands at the backup's name, a link included, is left
    // alone and not followed.
    QFile::remove(path + ".pomarel-backup");
    home.write("elsewhere", "precious");
    ASSERT_TRUE(QFile::link(home.file("elsewhere"), path + ".pomarel-backup"));
    ASSERT_EQ(HookInstaller::apply(claude, home.path()), std::nullopt);
    EXPECT_EQ(contents(home.file("elsewhere")), "precious");
}

// Puts a folder, then a link to itself, where the settings file belongs. Both have to be reported
// and left standing, not replaced by a new file.
TEST(HookInstaller, AnythingButARegularFileIsUnreadable)
{
    TempHome home;
    const AgentEventURL::Hook claude = row("Claude Code");
    const QString path = HookInstaller::filePath(claude, home.path());
    ASSERT_TRUE(QDir().mkpath(path));
    EXPECT_EQ(HookInstaller::state(claude, home.path()), State::unreadable);
    EXPECT_EQ(applyError(claude, home.path()), InstallError::unreadable);
    EXPECT_TRUE(QFileInfo(path).isDir());

    // A link loop cannot be followed.
    QDir().rmdir(path);
    // The link can be made only if the folder before it was removed, and that needs the folder to
    // be still empty after apply. Following a link to itself fails with ELOOP.
    ASSERT_TRUE(QFile::link(path, path));
    EXPECT_EQ(HookInstaller::state(claude, home.path()), State::unreadable);
    EXPECT_EQ(applyError(claude, home.path()), InstallError::unreadable);
    // isSymLink looks at the link itself, so the loop does not get in its way.
    EXPECT_TRUE(QFileInfo(path).isSymLink());
}

// Runs state and apply on every kind of file that makeHostile can put at the path. Both have to
// come back in time, with an answer and without touching the file.
TEST(HookInstaller, HostileSettingsFilesAreUnreadableAndLeftAlone)
{
    for (const test::Hostile kind : test::allHostile()) {
        SCOPED_TRACE(test::hostileName(kind));
        TempHome home;
        const AgentEventURL::Hook claude = row("Claude Code");
        const QString path = HookInstaller::filePath(claude, home.path());
        test::makeHostile(path, kind);
        struct stat before { };
        // lstat and not stat, so that what stands at the path is recorded itself and a link is not
        // followed.
        ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &before), 0);
        std::optional<State> state;
        std::optional<HookInstaller::ApplyError> error;
        // Both calls run under a time limit, since reading some kinds of file can block for good.
        // Their results are kept outside the lambda, and an empty state would mean that the call
        // never finished.
        ASSERT_TRUE(test::returnsInTime(
            [&] {
                state = HookInstaller::state(claude, home.path());
                error = HookInstaller::apply(claude, home.path());
            },
            path));
        EXPECT_EQ(state, State::unreadable);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->error, InstallError::unreadable);
        struct stat after { };
        ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &after), 0);
        // The same inode shows that the file was not swapped for a new one, the same size that
        // nothing was cut off or added.
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_size, before.st_size);
        EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".pomarel-backup")));
    }
}

TEST(HookInstaller, NeverWritesAFileTooLargeToReadBack)
{
    // Deep nesting: small as written, far larger once indented.
    TempHome home;
    const AgentEventURL::Hook claude = row("Claude Code");
    const QString path = HookInstaller::filePath(claude, home.path());
    const int depth = 100;
    // The starting file is 700,212 bytes: 700,001 for the numbers, 200 for the brackets and 11 for
    // the rest. Once indented, each of the 350,001 numbers has a line of its own at least 100
    // levels deep, so even one space per level adds over 35 million bytes.
    const QByteArray leaves = QByteArray("1,").repeated(350'000) + "1";
    const QByteArray original = "{\"deep\": " + QByteArray("[").repeated(depth) + leaves + QByteArray("]").repeated(depth) + "}\n";
    ASSERT_LT(original.size(), 1024 * 1024);
    home.write(claude.file.sliced(2), original);
    const std::optional<HookInstaller::ApplyError> error = HookInstaller::apply(claude, home.path());
    ASSERT_TRUE(error);
    // The error is fileSystem and not unreadable: the file was read and merged without trouble,
    // and it is the result that is refused. Writing it would leave a settings file that state
    // could no longer read.
    EXPECT_EQ(error->error, InstallError::fileSystem);
    EXPECT_TRUE(error->message.contains(path)) << error->message.toStdString();
    EXPECT_EQ(contents(path), original);
    // So it can still tell its hooks are not there, and put them in once the file is smaller.
    EXPECT_EQ(HookInstaller::state(claude, home.path()), State::notInstalled);
}

// The third argument of apply is called between reading the file and putting the new one in place.
// The test uses it to play another program that saves the same file at that moment.
TEST(HookInstaller, AnEditMadeWhileApplyingIsKept)
{
    TempHome home;
    const AgentEventURL::Hook claude = row("Claude Code");
    const QString path = HookInstaller::filePath(claude, home.path());
    home.write(claude.file.sliced(2), R"({"model": "opus"})");
    int reads = 0;
    const auto userEdits = [&] {
        // Edits on the first call only. The first attempt is then out of date and has to be thrown
        // away, and the second one finds the file at rest.
        if (++reads == 1)
            home.write(claude.file.sliced(2), R"({"model": "sonnet", "theme": "dark"})");
    };
    EXPECT_EQ(HookInstaller::apply(claude, home.path(), userEdits), std::nullopt);
    // Two calls mean two attempts. A count of 1 would mean that the edit went unnoticed and was
    // overwritten with the "opus" text read before it.
    EXPECT_EQ(reads, 2);
    const QByteArray written = contents(path);
    EXPECT_TRUE(written.contains("\"sonnet\"")) << written.toStdString();
    EXPECT_TRUE(written.contains("\"theme\"")) << written.toStdString();
    EXPECT_EQ(HookInstaller::state(claude, home.path()), State::installed);

    // A file that changes on every attempt is given up on, as the other program left it.
    int edits = 0;
    // Each call writes a new number, so no attempt ever finds the file as it read it. apply has to
    // stop at some point instead of trying forever; how many attempts it makes is left open.
    const auto restless = [&] { home.write(claude.file.sliced(2), "{\"edit\": " + QByteArray::number(++edits) + "}"); };
    const std::optional<HookInstaller::ApplyError> error = HookInstaller::apply(claude, home.path(), restless);
    ASSERT_TRUE(error);
    // edits holds the number written last, so this shows that the other program's latest save
    // survives and not an earlier one.
    EXPECT_EQ(contents(path), "{\"edit\": " + QByteArray::number(edits) + "}");
}

// Accepts either outcome for each kind of file: the hooks are put in, or apply gives an error.
// What must be kept in each case is for OddSettingsFile to check.
TEST(HookInstaller, OddSettingsFilesAreChangedAsTheirOwnerExpectsOrNotAtAll)
{
    for (const test::OddSettings kind : test::allOddSettings()) {
        SCOPED_TRACE(test::oddSettingsName(kind));
        TempHome home;
        const AgentEventURL::Hook claude = row("Claude Code");
        const QString path = HookInstaller::filePath(claude, home.path());
        const test::OddSettingsFile odd(kind, path);
        std::optional<HookInstaller::ApplyError> error;
        // The same object makes the edit during apply and does the checking afterwards, so it
        // knows which contents to expect.
        ASSERT_TRUE(test::returnsInTime(
            [&] { error = HookInstaller::apply(claude, home.path(), [&] { odd.userEdits(); }); }, path));
        // The first argument says whether apply succeeded, the second is the text that tells an
        // installed file from an untouched one.
        odd.expectKept(!error, "\"hooks\"");
    }
}

// A file written anew by root belongs to root, and the user could then lose access to their own
// settings. The owner and group therefore have to be carried over to the new file.
TEST(HookInstaller, RunAsRootTheFileKeepsItsOwner)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can make a file someone else's";
    TempHome home;
    const AgentEventURL::Hook claude = row("Claude Code");
    const QString path = HookInstaller::filePath(claude, home.path());
    home.write(claude.file.sliced(2), R"({"model": "opus"})");
    // User and group get different numbers, so that mixing them up or setting just one of them
    // fails the checks below.
    ASSERT_EQ(chown(QFile::encodeName(path).constData(), 12345, 12346), 0);
    setMode(path, 0644);
    ASSERT_EQ(HookInstaller::apply(claude, home.path()), std::nullopt);
    struct stat info { };
    ASSERT_EQ(stat(QFile::encodeName(path).constData(), &info), 0);
    EXPECT_EQ(info.st_uid, 12345u);
    EXPECT_EQ(info.st_gid, 12346u);
    EXPECT_TRUE(contents(path).contains("\"hooks\""));
}

// A number read into a double and written back would change: 1.50 would lose its zero and
// 12345678901234567890 its last digits. The test runs one row for each of the two JSON merge
// methods.
TEST(HookInstaller, KeepsTheUsersNumbersAsWritten)
{
    // Integers of any size and number texts as written survive a merge and
    // a named-key change; the snippet's own numbers are written as always.
    const QByteArray numbers = R"("big": 12345678901234567890, "huge": -123456789012345678901234567890,
        "hundred": 1e2, "price": 1.50, "tiny": 2.5E-7, "count": 7)";
    for (const QString name : {"Claude Code", "Antigravity"}) {
        SCOPED_TRACE(name.toStdString());
        TempHome home;
        const AgentEventURL::Hook hook = row(name);
        const QString path = HookInstaller::filePath(hook, home.path());
        // The list puts numbers below the top level as well. 18446744073709551616 is 2^64, one
        // more than an unsigned 64-bit integer can hold.
        home.write(hook.file.sliced(2), "{" + numbers + R"(, "nested": {"list": [1e2, 18446744073709551616]}})");
        ASSERT_EQ(HookInstaller::apply(hook, home.path()), std::nullopt);
        const QByteArray written = contents(path);
        // The character after a number is part of most of these texts, so "7," does not match 7.0
        // and "1.50," does not match 1.500. The last number in the list has no comma and ends its
        // line.
        for (const char* text : {"\"big\": 12345678901234567890,", "\"huge\": -123456789012345678901234567890,",
                 "\"hundred\": 1e2,", "\"price\": 1.50,", "\"tiny\": 2.5E-7", "\"count\": 7,", "1e2,",
                 "18446744073709551616\n"}) {
            EXPECT_TRUE(written.contains(text)) << text << "\n" << written.toStdString();
        }
        EXPECT_EQ(HookInstaller::state(hook, home.path()), State::installed);
        // The snippet's values are unchanged by the round trip.
        ASSERT_EQ(HookInstaller::apply(hook, home.path()), std::nullopt);
        // The second apply parses what the first one wrote. Equal bytes show that numbers do not
        // drift with repeated runs.
        EXPECT_EQ(contents(path), written);
    }
}

// Goes through all three ways of writing a file with each case, since each has to refuse before it
// makes a backup or touches the file.
TEST(HookInstaller, LeavesReadOnlyAndHardLinkedFilesAlone)
{
    // Pomarel runs as root in some setups, where the system would let it
    // write anything: the file's own mode still decides.
    const struct {
        const char* name;
        mode_t mode;
        bool hardLink;
    } cases[] = {
        {"read-only for everyone", 0444, false},
        {"read-only for its owner", 0466, false},
        {"hard link", 0644, true},
    };
    for (const QString name : {"Claude Code", "Antigravity", "Copilot CLI"}) {
        for (const auto& test : cases) {
            SCOPED_TRACE(name.toStdString() + ": " + test.name);
            TempHome home;
            const AgentEventURL::Hook hook = row(name);
            const QString path = HookInstaller::filePath(hook, home.path());
            const QByteArray original = hook.method == Method::ownFile ? "// mine\n" : R"({"mine": 1})";
            home.write(hook.file.sliced(2), original);
            const QString other = home.file("other-name");
            if (test.hardLink) {
                ASSERT_EQ(link(QFile::encodeName(path).constData(), QFile::encodeName(other).constData()), 0);
            }
            // Set last, because a read-only file could not be written by home.write when the tests
            // run as an ordinary user.
            setMode(path, test.mode);
            // state reports this ahead of time, so a caller can learn that apply would be refused
            // without trying it.
            EXPECT_EQ(HookInstaller::state(hook, home.path()), State::notWritable);
            const std::optional<HookInstaller::ApplyError> error = HookInstaller::apply(hook, home.path());
            ASSERT_TRUE(error);
            EXPECT_EQ(error->error, InstallError::notWritable);
            EXPECT_TRUE(error->message.contains(path)) << error->message.toStdString();
            EXPECT_EQ(contents(path), original);
            EXPECT_EQ(modeOf(path), test.mode);
            EXPECT_FALSE(QFileInfo::exists(path + ".pomarel-backup"));
            // Replacing the file by a rename would give path a new inode and leave the other name
            // with the old contents. Equal inode numbers show that both names still lead to one
            // file.
            if (test.hardLink) {
                struct stat a { }, b { };
                ASSERT_EQ(stat(QFile::encodeName(path).constData(), &a), 0);
                ASSERT_EQ(stat(QFile::encodeName(other).constData(), &b), 0);
                EXPECT_EQ(a.st_ino, b.st_ino);
            }
        }
    }

    // Hooks already in a read-only file read as installed.
    TempHome home;
    const AgentEventURL::Hook claude = row("Claude Code");
    ASSERT_EQ(HookInstaller::apply(claude, home.path()), std::nullopt);
    // The same mode made state answer notWritable above. The hooks are compared first, and whether
    // the file can be written matters only when something is left to write.
    setMode(HookInstaller::filePath(claude, home.path()), 0444);
    EXPECT_EQ(HookInstaller::state(claude, home.path()), State::installed);
}
