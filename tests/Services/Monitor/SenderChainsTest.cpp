#include "Services/Monitor/SenderChains.h"

#include "Support/SpawnedGroup.h"

#include <QCoreApplication>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace pomarel;
using test::eventually;

// Lookups of every cost (a whole chain, one cut short at an agent, none, a
// gone process) are read in the background in batches; their answers still
// come back in the order they were asked for.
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

// A sender met before whose processes all still run (a plugin inside its
// agent) is answered within the call, with the chain a fresh read gives; one
// asked while an earlier lookup is on its way still waits its turn.
TEST(SenderChainsTest, AKeptSenderIsAnsweredAtOnceUnlessAnEarlierLookupWaits)
{
    const QList<ProcessKey> full = ProcessTable::chainOf(::getpid()).links;
    SenderChains chains;
    std::vector<int> order;
    chains.lookUp(::getpid(), {}, [&order](const ProcessTable::Chain&) { order.push_back(0); });
    ASSERT_TRUE(eventually([&] { return order.size() == 1; }));

    QList<ProcessKey> answer;
    chains.lookUp(::getpid(), {}, [&](const ProcessTable::Chain& chain) {
        order.push_back(1);
        answer = chain.links;
    });
    EXPECT_EQ(order.size(), 2u);
    EXPECT_EQ(answer, full);

    test::SpawnedGroup sleeper({QStringLiteral("/bin/sleep"), QStringLiteral("300")});
    ASSERT_TRUE(sleeper.started());
    chains.lookUp(sleeper.pid(), {}, [&order](const ProcessTable::Chain&) { order.push_back(2); });
    chains.lookUp(::getpid(), {}, [&order](const ProcessTable::Chain&) { order.push_back(3); });
    ASSERT_TRUE(eventually([&] { return order.size() == 4; }));
    EXPECT_EQ(order, (std::vector<int> {0, 1, 2, 3}));
}
