#pragma once

#include <QSettings>
#include <QString>
#include <memory>

namespace pomarel::UserDefaults {

// The program's settings file: $XDG_CONFIG_HOME/Pomarel/Pomarel.conf.
QString standardPath();
// The inert suite: a separate file beside it, emptied at each inert start.
QString testHostPath();

// A settings file larger than this is not one we wrote.
constexpr qint64 maxFileBytes = 16 * 1024 * 1024;

// Opens the INI settings file at `path`. Its folder is made private (0700)
// and the file is created empty with mode 0600 when missing. A link to a
// regular file is read and written through, the link kept. Anything else
// there (a FIFO, a device or a link to one, a link loop or to nothing, a
// folder, a file larger than maxFileBytes) is refused with a log line: the
// settings returned start empty, so the program runs on its defaults, and
// what is at `path` is never opened or replaced.
//
// The settings library works on a private copy: the file is read only
// through the foreign-file reader, again whenever it changed (another
// program's edits join ours), and written whole when the copy changed, soon
// after each change, at save() and when the settings are destroyed. What is
// no longer a settings file by then is neither read nor replaced (one log
// line); the settings go on in memory.
std::unique_ptr<QSettings> open(const QString& path);

// Writes pending changes of `settings` to their file now (sync() alone
// writes only the private copy of settings from open()).
void save(QSettings* settings);

// The program's standard settings (the file at standardPath()), created on
// first use and kept for the life of the process. Main thread only.
QSettings* standard();

// The settings the application uses: standard() normally; in inert mode the
// test-host suite, emptied on first use, so every inert start begins with
// empty settings and never reads or writes the user's file.
QSettings* app();

} // namespace pomarel::UserDefaults
