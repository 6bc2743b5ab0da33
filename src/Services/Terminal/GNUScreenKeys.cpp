/*
 * Drives one window of a GNU screen session by running the screen program with "-X" commands.
 * Reading has screen write a hardcopy into a fresh folder, waits until the file stops changing,
 * decodes it with GNUScreenText and removes the folder. Typing passes the text to "stuff". Both
 * first check that the agent still holds its terminal, and both go through command().
 */
#include "Services/Terminal/GNUScreenKeys.h"

#include "Model/TerminalLocator.h"
#include "Platform/ForeignFile.h"
#include "Platform/XdgPaths.h"
#include "Services/Terminal/GNUScreenText.h"
#include "Services/Terminal/KeyTerminals.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

#include <cstdlib>

namespace pomarel {

GNUScreenKeys::GNUScreenKeys(QStringList screens, QString session, QString window, std::optional<QString> tty,
    ProcessKey agent, CommandRunner run, QString folder, std::chrono::milliseconds wait)
    : m_screens(std::move(screens))
    , m_session(std::move(session))
    , m_window(std::move(window))
    , m_tty(std::move(tty))
    , m_agent(agent)
    , m_run(std::move(run))
    , m_folder(std::move(folder))
    , m_wait(wait)
{ }

QString GNUScreenKeys::defaultFolder()
{
    const QString runtime = XdgPaths::runtimeDir();
    return runtime.isEmpty() ? QDir::tempPath() : runtime;
}

bool GNUScreenKeys::command(const QStringList& arguments) const
{
    // Session and window are checked on each call, before they become arguments; a missing runner
    // also counts as failure.
    if (!m_run || !TerminalLocator::isValidScreenSession(m_session) || !TerminalLocator::isValidNumber(m_window))
        return false;
    // "-p" names the window the command is meant for; without it, the command would go to
    // whichever window the session has current.
    const QStringList full = QStringList {QStringLiteral("-S"), m_session, QStringLiteral("-p"), m_window,
                                 QStringLiteral("-X")}
        + arguments;
    // The loop stops at the first success, so a text is not typed a second time by the next
    // program.
    for (const QString& screen : m_screens) {
        if (KeyTerminals::succeeded(m_run(screen, full, std::nullopt)))
            return true;
    }
    return false;
}

bool GNUScreenKeys::ready() const
{
    return KeyTerminals::agentHolds(m_agent, m_tty);
}

std::optional<QString> GNUScreenKeys::screen()
{
    if (!ready())
        return std::nullopt;
    // A fresh folder only this user can enter, so nobody can put a file or a
    // link where screen writes.
    QByteArray pattern = QFile::encodeName(m_folder + QStringLiteral("/pomarel-screen-XXXXXX"));
    // mkdtemp() writes the real name over the X's in the buffer, so `pattern` holds the created
    // path from here on.
    if (!::mkdtemp(pattern.data()))
        return std::nullopt;
    const QString folder = QFile::decodeName(pattern);
    const QString rows = folder + QStringLiteral("/rows");
    std::optional<QString> text;
    if (command({QStringLiteral("hardcopy"), rows})) {
        const QDeadlineTimer deadline(m_wait);
        const auto read = [&rows]() -> std::optional<QByteArray> {
            return ForeignFile::readRegularFile(rows, 16 * 1024 * 1024);
        };
        // The command can return before the file is complete, so a reading counts only when it is
        // not empty and a second one, 50 ms later, is identical. If 2000 bytes are followed by
        // 4000, the round starts again. The deadline is checked between rounds; once it passes,
        // `text` stays unset, and the folder is still removed.
        while (!deadline.hasExpired()) {
            const std::optional<QByteArray> first = read();
            QThread::msleep(50);
            if (!first || first->isEmpty())
                continue;
            const std::optional<QByteArray> second = read();
            if (second && *second == *first) {
                text = GNUScreenText::decode(*first);
                break;
            }
        }
    }
    // Screen writes the hardcopy on its own time, so a late write can land
    // while the folder goes; it is tried again until it is gone.
    for (int attempt = 0; attempt < 20 && !QDir(folder).removeRecursively(); ++attempt)
        QThread::msleep(10);
    return text;
}

bool GNUScreenKeys::send(const QString& text)
{
    // takesText() is false here, so typable() judges the text under the rule for terminals that
    // take keys only.
    const std::optional<QString> typed = KeyTerminals::typable(text, takesText());
    if (!typed || !ready())
        return false;
    return command({QStringLiteral("stuff"), *typed});
}

} // namespace pomarel
