#pragma once

#include "Model/ProcessKey.h"

#include <QList>
#include <QString>
#include <optional>

namespace pomarel {

// Which of the Codex terminals of one folder runs a session, told by what
// their screens show. The app server doesn't say which client opened a
// thread; the terminal that runs it is the one that draws its running turn,
// or its approval, where Codex draws them. Text anywhere else on a screen
// (what an agent printed, a command's output) tells nothing, and neither
// does one look: a session is tied to a terminal only when the same single
// screen shows the sign on two looks in a row.
class CodexScreenAttribution {
public:
    // What the screens are looked at for.
    enum class Sign {
        // Codex's status line of a running turn, as in "• Working (7s • esc
        // to interrupt)", right above its prompt box.
        turnRunning,
        // Codex's approval dialog at the foot of the screen.
        approval,
    };

    // The screen of one agent that may run the session; nothing when it
    // can't be read.
    struct Seen {
        ProcessKey agent;
        std::optional<QString> screen;
    };

    explicit CodexScreenAttribution(Sign sign)
        : m_sign(sign)
    { }

    // One look at the screens of the agents that may run the session.
    void look(const QList<Seen>& screens);
    // The agent whose screen alone showed the sign on the last two looks.
    std::optional<ProcessKey> tied() const { return m_tied; }
    // Whether another look may tell more: the last one read some screen and
    // tied nothing yet.
    bool worthAnotherLook() const { return !m_tied && m_readable; }

    static bool shows(Sign sign, const QString& screen);
    // Whether the screen shows Codex's status line of a running turn at the
    // place Codex draws it: the last line above the box of its prompt, with
    // at most one blank line between.
    static bool showsTurnRunning(const QString& screen);
    // Whether the screen shows Codex's approval dialog, its last line the
    // screen's last.
    static bool showsApproval(const QString& screen);

private:
    Sign m_sign;
    // The one agent whose screen showed the sign on the last look.
    std::optional<ProcessKey> m_alone;
    std::optional<ProcessKey> m_tied;
    bool m_readable = true;
};

} // namespace pomarel
