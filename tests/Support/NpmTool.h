#pragma once

#include <QString>
#include <chrono>
#include <string>

namespace pomarel::test {

// A command-line tool from npm, installed pinned for tests into a cache folder
// of the build by one of the install scripts in tests/Support (which share
// npm-tool-install.sh).
namespace NpmTool {

struct Installed {
    QString program; // absolute path of the tool; empty when the install failed
    QString problem; // why it failed, in plain words
};

// Runs tests/Support/`script` for `version` with the cache folder `folder`
// under the build folder (once; later calls are quick) and says where the
// program is or why it is not there. Gives up after `timeout`.
Installed install(const QString& script, const QString& folder, const QString& version,
    std::chrono::milliseconds timeout);

// The tool for a test that runs it: `program` is its path, or empty when it
// cannot be had, and then `skipReason` says why, for GTEST_SKIP. `name` names
// the tool in that reason.
struct ForTest {
    QString program;
    std::string skipReason;
};
ForTest installForTest(const QString& script, const QString& folder, const QString& version, const QString& name);

} // namespace NpmTool

} // namespace pomarel::test
