/*
 * Checks how a process's name, path and owner decide its group, and which paths count as
 * interpreters. One table drives the grouping test: each row goes through the classifier with the
 * same user id and home folder, and the result is compared with the row's group. Nothing is
 * started or read from the system, so the rows hold on a machine without these programs.
 */
#include "Services/Processes/ProcessClassifier.h"

#include <gtest/gtest.h>

using namespace pomarel;

TEST(ProcessClassifier, SortsProcessesIntoGroups)
{
    const QString home = QStringLiteral("/home/ann");
    const quint32 me = 1000;
    // An empty path or owner stands for a value that could not be read. Rows with no path show
    // that the name alone can decide: "my-docker-thing" still lands in the data group, while
    // "mystery" falls through to system.
    struct Case {
        const char* name;
        std::optional<QString> path;
        std::optional<quint32> uid;
        ProcessGroup group;
    };
    const auto s = [](const char* text) { return std::optional<QString>(QString::fromUtf8(text)); };
    // Many rows come in pairs that differ in one input, so a changed rule shows up as one failing
    // half. For example, "redis-server" is system under /usr/bin but data under the home folder,
    // and "worker" has a plain name, so its group comes from "MongoDB" in the path, whatever the
    // case of the letters.
    const QList<Case> cases {
        // The owner test comes first.
        {"postgres", s("/usr/lib/postgresql/15/bin/postgres"), 0, ProcessGroup::system},
        {"node", s("/home/ann/app/node"), 1001, ProcessGroup::system},
        // Programs of the system are system...
        {"sshd", s("/usr/sbin/sshd"), me, ProcessGroup::system},
        {"systemd-resolved", s("/usr/lib/systemd/systemd-resolved"), me, ProcessGroup::system},
        {"cupsd", s("/usr/bin/cupsd"), me, ProcessGroup::system},
        // ...but Debian's interpreters run dev servers.
        {"node", s("/usr/bin/node"), me, ProcessGroup::dev},
        {"python3", s("/usr/bin/python3.11"), me, ProcessGroup::dev},
        {"Python3", s("/usr/bin/python3"), me, ProcessGroup::dev},
        {"ruby", s("/usr/bin/ruby3.1"), me, ProcessGroup::dev},
        {"java", s("/usr/lib/jvm/java-17-openjdk-amd64/bin/java"), me, ProcessGroup::dev},
        // A data service in a system folder is still system; elsewhere it is data.
        {"redis-server", s("/usr/bin/redis-server"), me, ProcessGroup::system},
        {"redis-server", s("/home/ann/.local/bin/redis-server"), me, ProcessGroup::dataContainer},
        {"my-docker-thing", std::nullopt, me, ProcessGroup::dataContainer},
        {"worker", s("/opt/MongoDB/bin/worker"), me, ProcessGroup::dataContainer},
        {"vite", s("/opt/tools/vite"), me, ProcessGroup::dev},
        {"node", s("/usr/local/bin/node"), me, ProcessGroup::dev},
        {"mytool", s("/usr/local/bin/mytool"), me, ProcessGroup::dev},
        {"mytool", s("/home/linuxbrew/.linuxbrew/bin/mytool"), me, ProcessGroup::dev},
        {"mytool", s("/home/ann/code/bin/mytool"), me, ProcessGroup::dev},
        {"helper", s("/home/ann/.local/share/JetBrains/Toolbox/bin/helper"), me, ProcessGroup::system},
        {"helper", s("/home/ann/Applications/Thing.AppImage"), me, ProcessGroup::system},
        {"helper", s("/opt/google/chrome/chrome"), me, ProcessGroup::system},
        // Nothing known falls to system.
        {"mystery", std::nullopt, std::nullopt, ProcessGroup::system},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ProcessClassifier::group(QString::fromUtf8(c.name), c.path, c.uid, me, home), c.group)
            << c.name << " " << c.path.value_or(QString()).toStdString();
    }
}

TEST(ProcessClassifier, KnowsInterpreters)
{
    for (const char* path :
        {"/usr/bin/node", "/usr/bin/nodejs", "/usr/bin/python3", "/usr/bin/python3.11", "/usr/bin/python",
            "/usr/bin/ruby", "/usr/bin/ruby3.1", "/usr/bin/bun", "/usr/bin/deno", "/usr/lib/jvm/x/bin/java"})
        EXPECT_TRUE(ProcessClassifier::isInterpreter(QString::fromUtf8(path))) << path;
    // Near misses: a version may follow the name, as in python3.11 or ruby3.1, but other trailing
    // text such as "-config" or "x" must not match. An empty path matches nothing.
    for (const char* path : {"/usr/bin/python3-config", "/usr/bin/rubyx", "/usr/bin/nodes", "/usr/sbin/sshd", ""})
        EXPECT_FALSE(ProcessClassifier::isInterpreter(QString::fromUtf8(path))) << path;
}
