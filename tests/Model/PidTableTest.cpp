#include "Model/PidTable.h"

#include <QHash>
#include <gtest/gtest.h>

using namespace pomarel;

TEST(PidTable, AnswersAsAHashOfThePidsWould)
{
    // Pids close together, far apart, negative and colliding in the low
    // bits, through several growths: every pid answers as a hash given the
    // same inserts and sets would.
    struct Case {
        const char* what;
        QList<qint32> pids;
    };
    QList<qint32> many;
    for (qint32 i = 0; i < 3000; ++i)
        many.append(i % 3 == 0 ? 4'000'000 - i * 4096 : 300 + i * 7);
    const Case cases[] = {
        {"none", {}},
        {"one", {1}},
        {"0, 1 and negatives", {0, 1, -1, -42, 2}},
        {"the same low bits", {1 << 16, 2 << 16, 3 << 16, 4 << 16, 5 << 16, 6 << 16, 7 << 16, 8 << 16, 9 << 16}},
        {"many, with repeats", many + many.mid(100, 50)},
    };
    for (const Case& c : cases) {
        PidTable table;
        QHash<qint32, qint32> first;
        QHash<qint32, qint32> last;
        PidTable overwritten;
        for (qsizetype i = 0; i < c.pids.size(); ++i) {
            const qint32 pid = c.pids[i];
            EXPECT_EQ(table.insert(pid, qint32(i)), !first.contains(pid)) << c.what << " pid " << pid;
            EXPECT_EQ(overwritten.set(pid, qint32(i)), !last.contains(pid)) << c.what << " pid " << pid;
            if (!first.contains(pid))
                first.insert(pid, qint32(i));
            last.insert(pid, qint32(i));
        }
        EXPECT_EQ(table.size(), first.size()) << c.what;
        EXPECT_EQ(overwritten.size(), last.size()) << c.what;
        for (auto it = first.cbegin(); it != first.cend(); ++it) {
            EXPECT_TRUE(table.contains(it.key())) << c.what;
            EXPECT_EQ(table.value(it.key(), -7), *it) << c.what << " pid " << it.key();
            EXPECT_EQ(overwritten.value(it.key(), -7), last.value(it.key())) << c.what << " pid " << it.key();
        }
        for (const qint32 absent : {5, 99'999, -5, 3 << 16})
            if (!first.contains(absent)) {
                EXPECT_FALSE(table.contains(absent)) << c.what;
                EXPECT_EQ(table.value(absent, -7), -7) << c.what;
            }
    }
}

TEST(PidTable, RemovingKeepsEveryOtherPidFound)
{
    // Runs of colliding pids lose members at their start, middle and end,
    // around the end of the array too, and are filled again: after each step
    // every pid answers as a hash given the same changes would.
    QList<qint32> pids;
    for (qint32 i = 0; i < 600; ++i)
        pids.append(i % 2 ? i << 16 : 1000 + i * 3);
    PidTable table;
    QHash<qint32, qint32> expected;
    auto check = [&](const char* step) {
        ASSERT_EQ(table.size(), expected.size()) << step;
        for (const qint32 pid : std::as_const(pids))
            ASSERT_EQ(table.value(pid, -7), expected.value(pid, -7)) << step << " pid " << pid;
    };
    for (const qint32 pid : std::as_const(pids)) {
        table.set(pid, pid / 2);
        expected.insert(pid, pid / 2);
    }
    check("filled");
    EXPECT_FALSE(table.remove(12345)) << "a pid never added";
    for (qsizetype i = 0; i < pids.size(); i += 3) {
        EXPECT_TRUE(table.remove(pids[i]));
        expected.remove(pids[i]);
    }
    check("every third removed");
    EXPECT_FALSE(table.remove(pids[0])) << "a pid removed twice";
    for (qsizetype i = 0; i < pids.size(); i += 2) {
        table.set(pids[i], -pids[i]);
        expected.insert(pids[i], -pids[i]);
    }
    check("half set again");
    for (const qint32 pid : std::as_const(pids)) {
        table.remove(pid);
        expected.remove(pid);
    }
    check("all removed");
    EXPECT_TRUE(table.isEmpty());
}
