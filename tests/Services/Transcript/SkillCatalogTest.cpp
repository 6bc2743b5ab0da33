/*
 * Checks how SkillCatalog turns folders of skill and command files into one ordered list: the
 * built-ins first, then the project's, the user's and the plugins' entries, sorted by name within
 * each source. Each test builds a home folder of its own, lists it and compares names, sources,
 * descriptions and hints. The front matter parser is also tested by itself on short texts. The
 * later tests set the limits: the length of the list, how much of a file is read, and what happens
 * with FIFOs, links and other awkward files.
 */
#include "Services/Transcript/SkillCatalog.h"

#include "Support/RelayRecordPrint.h"
#include "Support/HostileFiles.h"
#include "Support/TempHome.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace pomarel;
using Skill = RelayMessage::Skill;

namespace {

// Puts the two "---" lines around the given text, so callers pass bare "key: value" lines without
// a final newline.
QByteArray skillFile(const QByteArray& frontMatter)
{
    return "---\n" + frontMatter + "\n---\nBody text.\n";
}

// The skills of `list` other than the built-ins.
QList<Skill> own(const QList<Skill>& list)
{
    QList<Skill> made;
    for (const Skill& skill : list) {
        if (skill.source != u"builtin")
            made.append(skill);
    }
    return made;
}

// The pointer leads into the caller's list, so that list must outlive it and stay unchanged. Gives
// the first match, or null when the name is absent.
const Skill* named(const QList<Skill>& list, const QString& name)
{
    for (const Skill& skill : list) {
        if (skill.name == name)
            return &skill;
    }
    return nullptr;
}

} // namespace

TEST(SkillCatalogTest, BuiltInsAloneWithoutFolders)
{
    test::TempHome home;
    // No project and an empty project path must give the same result.
    EXPECT_EQ(SkillCatalog::list(std::nullopt, home.path()), Skill::builtins());
    EXPECT_EQ(SkillCatalog::list(QString(), home.path()), Skill::builtins());
    EXPECT_EQ(Skill::builtins().size(), 7);
}

TEST(SkillCatalogTest, FrontMatterForms)
{
    struct Case {
        const char* text;
        QMap<QString, QString> pairs;
    };
    const Case cases[] = {
        {"no front matter\nname: x", {}},
        {"  ---\t\nname: x\n---\nname: y", {{"name", "x"}}},
        {"---\r\nname: x\r\n---\r\n", {}}, // a carriage return is not a blank
        {"---\ndescription: \"Quoted: yes\"\nhint: 'single'\nkey: \"'both'\"\n---",
            {{"description", "Quoted: yes"}, {"hint", "single"}, {"key", "both"}}},
        {"---\ndescription: |\n  line one\n  line two\nname: x\n---", {{"name", "x"}}},
        {"---\n# comment: no\n indented: no\nno colon\n: empty key\nempty:\nk: >-\nname: a\nname: b",
            {{"name", "b"}}}, // never closed: read to the end
        {"---\nurl: http://x:80/\n---", {{"url", "http://x:80/"}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SkillCatalog::frontMatter(QString::fromUtf8(c.text)), c.pairs) << c.text;
}

TEST(SkillCatalogTest, SourcesNamesAndPrecedence)
{
    test::TempHome home;
    const QString project = home.file("work/app");
    // The project's skills and commands.
    home.write("work/app/.claude/skills/review/SKILL.md", skillFile("description: not the built-in"));
    // The hint is kept as plain text, brackets included; it is not read as a YAML list.
    home.write("work/app/.claude/skills/deploy/SKILL.md", skillFile("description: \"Ship it\"\nargument-hint: [env]"));
    // Without front matter the skill is still listed, under its folder's name and with no
    // description.
    home.write("work/app/.claude/skills/plain/SKILL.md", "Just a body, no front matter.\n");
    home.write("work/app/.claude/skills/hidden/SKILL.md", skillFile("user-invocable: false"));
    // Just the exact word "false" hides a skill, so "False" leaves this one in the list.
    home.write("work/app/.claude/skills/shown/SKILL.md", skillFile("user-invocable: False"));
    home.write("work/app/.claude/skills/.dot/SKILL.md", skillFile("description: hidden folder"));
    home.write("work/app/.claude/skills/_under/SKILL.md", "x");
    // A name of 81 characters drops the skill altogether; it does not fall back to the folder's
    // name "long".
    home.write("work/app/.claude/skills/long/SKILL.md", skillFile("name: " + QByteArray(81, 'n')));
    home.write("work/app/.claude/skills/multi/SKILL.md", skillFile("description: |\n  folded\n  text"));
    // Both texts are cut to 120 characters. The hint's é takes two bytes in UTF-8, so a cut by
    // bytes would leave 60 of them and fail the comparison below.
    home.write("work/app/.claude/skills/wide/SKILL.md",
        skillFile("description: " + QByteArray(130, 'd') + "\nargument-hint: " + QString(125, u'é').toUtf8()));
    // The user's: "deploy" again (the project's wins), a nested command.
    home.write(".claude/skills/deploy/SKILL.md", skillFile("description: user deploy"));
    // The path below the commands folder becomes the name, with a colon for each slash:
    // git/commit.md is listed as git:commit.
    home.write(".claude/commands/git/commit.md", skillFile("description: Commit"));
    home.write(".claude/commands/.secret/x.md", "hidden folder");
    home.write(".claude/commands/notes.txt", "not a command");
    // A plugin "tools", installed inside the plugins folder.
    home.write(".claude/plugins/cache/tools/commands/git/commit.md", "x");
    // A plugin's entries get its name in front, so this is tools:deploy and does not clash with
    // the project's or the user's deploy.
    home.write(".claude/plugins/cache/tools/skills/deploy/SKILL.md", skillFile("name: deploy"));
    // The name already starts with "tools:", and the prefix is not added twice.
    home.write(".claude/plugins/cache/tools/skills/own/SKILL.md", skillFile("name: tools:own"));
    // The folder's name gives tools:git:commit, the same as the plugin's command above, which
    // forces a choice between the two.
    home.write(".claude/plugins/cache/tools/skills/git:commit/SKILL.md", skillFile("description: second of a name"));
    // One installed outside, one linked outside, and bad records.
    home.write("elsewhere/skills/outside/SKILL.md", "x");
    // The link's own path lies inside the plugins folder but its target does not, so a check on
    // the unresolved path would let it through.
    ASSERT_TRUE(QFile::link(home.file("elsewhere"), home.file(".claude/plugins/link")));
    // Of these records just "tools@market" adds entries. The others lead outside, have no name
    // before the "@", or hold a value of the wrong type, and none of them may spoil the good one.
    home.write(".claude/plugins/installed_plugins.json", R"({"version":2,"plugins":{
        "tools@market":[{"installPath":")"
            + home.file(".claude/plugins/cache/tools").toUtf8() + R"("}],
        "out@market":[{"installPath":")"
            + home.file("elsewhere").toUtf8() + R"("}],
        "linked@market":{"installPath":")"
            + home.file(".claude/plugins/link").toUtf8() + R"("},
        "@@@":[{"installPath":")"
            + home.file(".claude/plugins/cache/tools").toUtf8() + R"("}],
        "bad":[{"installPath":7}], "worse":"x"}})");

    const QList<Skill> list = SkillCatalog::list(project, home.path());
    ASSERT_GE(list.size(), 7);
    EXPECT_EQ(list.mid(0, 7), Skill::builtins());
    // Puts the source before the optional fields, so that entries without a description or hint
    // can leave them out.
    const auto expect = [](const QString& name, const QString& source, std::optional<QString> description = {},
                            std::optional<QString> hint = {}) { return Skill {name, description, hint, source}; };
    const QList<Skill> expected {
        expect("deploy", "project", "Ship it", "[env]"),
        expect("multi", "project"),
        expect("plain", "project"),
        expect("shown", "project"),
        expect("wide", "project", QString(120, u'd'), QString(120, u'é')),
        expect("git:commit", "user", "Commit"),
        expect("tools:deploy", "plugin"),
        expect("tools:git:commit", "plugin", "second of a name"), // the skill before the command
        expect("tools:own", "plugin"),
    };
    EXPECT_EQ(own(list), expected);
    // The project has a "review" too, but the built-in keeps the name; the comparison above shows
    // that no second one is listed.
    EXPECT_EQ(named(list, "review")->source, "builtin");
}

TEST(SkillCatalogTest, OnlyTheFirst300)
{
    test::TempHome home;
    // The zero padding makes the order by name the same as the order by number, so the cut falls
    // at a known file.
    for (int i = 0; i < 350; ++i)
        home.write(QStringLiteral(".claude/commands/c%1.md").arg(i, 3, 10, QLatin1Char('0')), "x");
    const QList<Skill> list = SkillCatalog::list(std::nullopt, home.path());
    ASSERT_EQ(list.size(), 300);
    EXPECT_EQ(list.last().name, "c292"); // 7 built-ins, then c000 to c292
}

TEST(SkillCatalogTest, FifosHugeFilesAndLinksOutNeverBlockOrLeak)
{
    test::TempHome home;
    QDir().mkpath(home.file(".claude/skills/fifo"));
    // Opening a FIFO for reading normally waits for a writer, and none ever comes here.
    ASSERT_EQ(::mkfifo(QFile::encodeName(home.file(".claude/skills/fifo/SKILL.md")).constData(), 0600), 0);
    QDir().mkpath(home.file(".claude/commands"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(home.file(".claude/commands/pipe.md")).constData(), 0600), 0);
    // A huge file: its first 64 KiB are read.
    home.write(".claude/skills/huge/SKILL.md", skillFile("description: big") + QByteArray(10 * 1024 * 1024, 'x'));
    // A front matter that never closes, with a key beyond the first 64 KiB.
    home.write(".claude/skills/open/SKILL.md",
        "---\ndescription: early\n" + QByteArray(70000, '#') + "\nargument-hint: late\n");
    // A SKILL.md that leads out of the skills folder, and a command likewise.
    home.write("secret/SKILL.md", skillFile("description: outside"));
    QDir().mkpath(home.file(".claude/skills/out"));
    ASSERT_TRUE(QFile::link(home.file("secret/SKILL.md"), home.file(".claude/skills/out/SKILL.md")));
    ASSERT_TRUE(QFile::link(home.file("secret/SKILL.md"), home.file(".claude/commands/away.md")));
    // A link that stays inside is read.
    home.write(".claude/skills/real/SKILL.md", skillFile("description: real"));
    // The folder is real and just its SKILL.md is a link; the skill is listed as "alias", after
    // its folder and not after the link's target.
    QDir().mkpath(home.file(".claude/skills/alias"));
    ASSERT_TRUE(QFile::link(home.file(".claude/skills/real/SKILL.md"), home.file(".claude/skills/alias/SKILL.md")));

    QElapsedTimer timer;
    timer.start();
    const QList<Skill> list = own(SkillCatalog::list(std::nullopt, home.path()));
    EXPECT_LT(timer.elapsed(), 10000); // a FIFO would have blocked for good
    QStringList names;
    for (const Skill& skill : list)
        names.append(skill.name);
    // The FIFOs and both links to the secret file leave no entry at all, not even one without a
    // description.
    EXPECT_EQ(names, QStringList({"alias", "huge", "open", "real"}));
    EXPECT_EQ(named(list, "huge")->description, "big");
    EXPECT_EQ(named(list, "open")->description, "early");
    // The line of 70000 "#" pushes this key past the first 65536 bytes, so it is not seen, while
    // the description before it is.
    EXPECT_EQ(named(list, "open")->hint, std::nullopt);
}

TEST(SkillCatalogTest, HostileSkillAndCommandFilesNeverBlockOrCostMuch)
{
    for (const test::Hostile kind : test::allHostile()) {
        SCOPED_TRACE(test::hostileName(kind));
        // A new home for each kind keeps one bad file from affecting the next round.
        test::TempHome home;
        test::makeHostile(home.file(".claude/skills/bad/SKILL.md"), kind);
        test::makeHostile(home.file(".claude/commands/bad.md"), kind);
        home.write(".claude/skills/good/SKILL.md", skillFile("description: good"));
        QList<Skill> list;
        // Taken as a difference, because the counter already holds what was read before the
        // listing.
        const qint64 before = test::bytesRead();
        ASSERT_TRUE(test::returnsInTime(
            [&] { list = own(SkillCatalog::list(std::nullopt, home.path())); }, home.file(".claude/skills/bad/SKILL.md")));
        // The good skill beside the bad files must still be listed; whether a bad one appears is
        // left open.
        EXPECT_TRUE(named(list, "good"));
        EXPECT_LT(test::bytesRead() - before, 16 * 1024 * 1024);
    }
}
