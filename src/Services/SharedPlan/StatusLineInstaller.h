#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <optional>

namespace pomarel {

// Puts this computer's cost reporter into Claude Code's status line, takes it
// out again, and tells how the reporter on disk stands. Installing and
// removing run the install script among the program's resources with
// /bin/sh; the state check reads the settings and the reporter folder
// (<Claude folder>/pomarel-reporter/) itself.
namespace StatusLineInstaller {

inline constexpr char reporterName[] = "statusline-reporter.sh";
inline constexpr char installerName[] = "install.sh";
inline constexpr char ownerAccountName[] = "owner-account";
inline constexpr char folderName[] = "pomarel-reporter";
inline constexpr std::chrono::milliseconds timeout {20000};

enum class State { Installed, Outdated, OtherAccount, NotInstalled, Unreadable };

struct Failure {
    enum class Kind {
        Failed,             // an exit status without a case of its own (0: the owner file)
        Unreadable,         // 3: the settings file is not a JSON object; left untouched
        BadToken,           // 5
        NotSignedInToClaude, // 6
        NoJSONTool,         // 8
        TimedOut,           // 15 or 143: ended at the time-out
        CannotRun,          // the script is missing or the shell cannot start
    };
    Kind kind = Kind::Failed;
    int status = 0;                 // for Failed
    std::optional<QString> message; // for Failed: the script's own explanation

    bool operator==(const Failure&) const = default;
};

// "/bin/sh '<Claude folder>/pomarel-reporter/statusline-reporter.sh'", the
// path single-quoted for the shell.
QString expectedCommand(const QString& claudeDir);
QString reporterFolder(const QString& claudeDir);

// Never fails: every read problem folds into a state. `ownerID` is the
// signed-in account's user id, when there is one.
State state(const QString& claudeDir, const QString& bundle, const std::optional<QString>& ownerID);
// curl.cfg is there and the server has not refused its token.
bool hasWorkingToken(const QString& claudeDir);
// The account that installed the reporter; nothing when unreadable or blank.
std::optional<QString> ownerAccount(const QString& claudeDir);

// A new reporter with `token` (sent on standard input only), or without one a
// re-install keeping the token curl.cfg holds; then records `ownerID`.
// Blocks for at most about `timeout`: never call it on the main thread.
std::optional<Failure> install(const std::optional<QString>& token, const QString& baseURL, const QString& claudeDir,
    const QString& bundle, const QString& ownerID);
// As above, calling `afterRead` between each read of the settings file and
// its replacement (where another program's edit would fall).
std::optional<Failure> install(const std::optional<QString>& token, const QString& baseURL, const QString& claudeDir,
    const QString& bundle, const QString& ownerID, const std::function<void()>& afterRead);
std::optional<Failure> uninstall(const QString& claudeDir, const QString& bundle);

// The failure an exit status and the script's standard error stand for, or
// the time-out when the script was still running at it; nothing for success.
std::optional<Failure> failure(int status, const QByteArray& error, bool timedOut = false);
// The rest of the last standard-error line beginning "pomarel: ".
std::optional<QString> message(const QByteArray& error);
// Letters, digits, "-" and "_" only, and at least one.
bool isToken(const QString& token);
// A path without trailing slashes ("/" stays "/").
QString path(const QString& file);

} // namespace StatusLineInstaller

} // namespace pomarel
