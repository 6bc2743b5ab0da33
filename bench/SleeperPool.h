#pragma once

#include <csignal>
#include <cstddef>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace pomarel::bench {

// Live `sleep` processes, grown or shrunk to the count a benchmark asks for,
// so that a figure can be taken among many more processes than the machine
// runs by itself. The destructor ends them all.
class SleeperPool {
public:
    ~SleeperPool() { resize(0); }

    void resize(std::size_t count)
    {
        while (m_pids.size() > count) {
            const pid_t pid = m_pids.back();
            m_pids.pop_back();
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        char program[] = "/bin/sleep";
        char seconds[] = "3600";
        char* argv[] = {program, seconds, nullptr};
        while (m_pids.size() < count) {
            pid_t pid = -1;
            if (posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0)
                break;
            m_pids.push_back(pid);
        }
    }

private:
    std::vector<pid_t> m_pids;
};

} // namespace pomarel::bench
