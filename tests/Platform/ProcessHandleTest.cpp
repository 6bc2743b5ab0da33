/*
 * Forks real children, opens a handle on each and checks that asking about the whole set notices
 * when a single one ends. The answer has to hold both while the dead child is a zombie and after
 * it has been reaped.
 */
#include "Platform/ProcessHandle.h"

#include "Support/SpawnedGroup.h"

#include <csignal>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace pomarel {
namespace {

// A child that waits until it is killed.
pid_t startChild()
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        // pause() returns after a handled signal, so the loop keeps the child from running on into
        // the test code.
        for (;;)
            ::pause();
    }
    return pid;
}

TEST(ProcessHandleTest, AnyExitedTellsWhetherOneOfManyHasEnded)
{
    std::vector<pid_t> children;
    std::vector<ProcessHandle> handles;
    for (int i = 0; i < 3; ++i) {
        children.push_back(startChild());
        ASSERT_GT(children.back(), 0);
        std::optional<ProcessHandle> handle = ProcessHandle::open(children.back());
        ASSERT_TRUE(handle);
        handles.push_back(std::move(*handle));
    }
    // The pointers are taken only once `handles` is full, because a growing vector may move its
    // elements and leave them dangling.
    std::vector<const ProcessHandle*> all;
    for (const ProcessHandle& handle : handles)
        all.push_back(&handle);

    // An empty set has no member that could have ended.
    EXPECT_FALSE(ProcessHandle::anyExited({}));
    EXPECT_FALSE(ProcessHandle::anyExited(all));
    // The middle one ends; until it is collected it is a zombie, which has
    // ended all the same.
    ::kill(children[1], SIGKILL);
    EXPECT_TRUE(test::eventually([&] { return ProcessHandle::anyExited(all); }, 10000));
    EXPECT_TRUE(handles[1].hasExited());
    ::waitpid(children[1], nullptr, 0);
    EXPECT_TRUE(ProcessHandle::anyExited(all));
    EXPECT_FALSE(ProcessHandle::anyExited(std::vector<const ProcessHandle*> {all[0], all[2]}));

    for (const pid_t child : {children[0], children[2]}) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
}

} // namespace
} // namespace pomarel
