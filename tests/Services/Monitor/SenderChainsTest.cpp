#include "Services/Monitor/SenderChains.h"

#include "Support/SpawnedGroup.h"

#include <QCoreApplication>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace pomarel;
using test::eventually;

// Lookups of every cost (a whole chain, one cut short at an agent, none, a
// gone process) overlap on the background threads; their answers still come
// back in the order they were asked for.
TEST(SenderChainsTest, AnswersComeBackInTheOrderAsked)
{
    test::SpawnedGroup sleeper({QStringLiteral("/bin/sleep"), QStringLiteral("300")});
    ASSERT_TRUE(sleeper.started());
    const QList<ProcessKey> full = ProcessTable::chainOf(sleeper.pid()).links;
    ASSERT_GE(full.size(), 2);
    AgentRow agent;
    agent.pid = full.at(1).pid; // this test's process
    agent.startSec = full.at(1).startSec;

    SenderChains chains;
    std::vector<int> order;
    std::vector<QList<ProcessKey>> answers;
    constexpr int lookups = 400;
    for (int i = 0; i < lookups; ++i) {
        std::optional<qint32> pid;
        QList<AgentRow> agents;
        switch (i % 4) {
        case 0:
            pid = sleeper.pid();
            break;
        case 1:
            pid = sleeper.pid();
            agents = {agent};
            break;
        case 2:
            break; // no sender
        case 3:
            pid = 0; // no such process
            break;
        }
        chains.lookUp(pid, agents, [&order, &answers, i](const ProcessTable::Chain& chain) {
            order.push_back(i);
            answers.push_back(chain.links);
        });
    }
    ASSERT_TRUE(eventually([&] { return order.size() == std::size_t(lookups); }, 20000));
    for (int i = 0; i < lookups; ++i) {
        ASSERT_EQ(order[std::size_t(i)], i);
        const QList<ProcessKey>& answer = answers[std::size_t(i)];
        switch (i % 4) {
        case 0:
            EXPECT_EQ(answer, full);
            break;
        case 1:
            EXPECT_EQ(answer, full.mid(0, 2));
            break;
        default:
            EXPECT_TRUE(answer.isEmpty());
        }
    }
}

TEST(SenderChainsTest, LookupsOfAnOwnerThatWentAreDropped)
{
    int answered = 0;
    {
        SenderChains chains;
        for (int i = 0; i < 50; ++i)
            chains.lookUp(::getpid(), {}, [&answered](const ProcessTable::Chain&) { ++answered; });
    }
    // Whatever the threads still finish after the owner went is never handed back.
    QCoreApplication::processEvents();
    SenderChains later;
    bool done = false;
    later.lookUp(::getpid(), {}, [&done](const ProcessTable::Chain&) { done = true; });
    ASSERT_TRUE(eventually([&] { return done; }));
    EXPECT_EQ(answered, 0);
}
