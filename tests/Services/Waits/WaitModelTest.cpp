// Random traces of what agents do and of the signs Pomarel gets of it, in any
// order, late or twice, across restarts, checked after every step against
// what really happened: every dialog with a sign is shown and told exactly
// once, nothing is shown that no open dialog backs, and a dialog whose end
// was seen is shown no more.
#include "Services/Hooks/AgentEventCenter.h"

#include "Services/Settings/AppSettings.h"
#include "Support/TempHome.h"

#include <QRandomGenerator>
#include <QSettings>
#include <gtest/gtest.h>
#include <memory>

using namespace pomarel;
using Agent = AgentEventCenter::Agent;
using Member = AgentEventCenter::Member;

namespace {

const QDateTime t0 = QDateTime::fromSecsSinceEpoch(1'750'000'000, Qt::UTC);

QDateTime at(double seconds)
{
    return t0.addMSecs(qint64(seconds * 1000));
}

// One dialog of an agent as it really was.
struct Dialog {
    int id = 0;
    double fileAt = 0; // when the session file took the wait (Claude Code)
    bool over = false; // answered or refused on the agent's side
    bool shownBySign = false; // a sign of it reached the centre while it was open
    bool endSeen = false; // a sign of its end reached the centre
    int notices = 0;
};

// A Claude Code agent: its session file and its dialogs, one at a time.
struct ClaudeAgent {
    Member member;
    enum class File { busy, idle, waiting };
    struct FileState {
        File status = File::idle;
        double at = 0;
    };
    FileState file;
    FileState previousFile;
    bool working = false;
    QList<Dialog> dialogs;
    // Notification hooks on their way, by dialog.
    QList<int> notifications;

    Dialog* current()
    {
        return !dialogs.isEmpty() && !dialogs.last().over ? &dialogs.last() : nullptr;
    }
    void write(File status, double now)
    {
        previousFile = file;
        file = {status, now};
    }
};

// A Codex agent on its app server: requests in parallel, each answered on
// its own, each named.
struct ServerAgent {
    Member member;
    QList<Dialog> requests;
};

class WaitModel {
public:
    explicit WaitModel(quint32 seed)
        : m_random(seed)
    {
        m_defaults = std::make_unique<QSettings>(m_home.file(QStringLiteral("defaults.ini")), QSettings::IniFormat);
        m_settings = std::make_unique<AppSettings>(m_defaults.get());
        m_settings->setNotifyEnabled(true);
        m_settings->setNotifyMinWorkSec(20);
        for (qint32 pid : {42, 43})
            m_claude.append(ClaudeAgent {{pid, 1000}, {}, {}, false, {}, {}});
        m_server.member = {44, 1000};
        startCentre();
    }

    void run(int steps)
    {
        for (m_step = 0; m_step < steps; ++m_step) {
            static constexpr double steps[] = {0.05, 0.3, 1, 4, 9};
            m_now += steps[m_random.bounded(5u)];
            act();
            if (::testing::Test::HasFailure())
                return;
            check();
            if (::testing::Test::HasFailure())
                return;
        }
    }

private:
    bool chance(double p) { return m_random.generateDouble() < p; }

    void startCentre()
    {
        m_centre = std::make_unique<AgentEventCenter>(*m_settings);
        m_startedAt = m_now;
        m_centre->post = [this](const AgentEventCenter::Notice& notice) { noticed(notice); };
    }

    void trace(const QString& what) { m_trace.append(QStringLiteral("%1 @%2: %3").arg(m_step).arg(m_now).arg(what)); }

    // ---- What the centre is given ----------------------------------------------------

    Agent claudeRow(const ClaudeAgent& agent, const ClaudeAgent::FileState& file) const
    {
        Agent row;
        row.member = agent.member;
        row.label = QStringLiteral("Claude Code %1").arg(agent.member.pid);
        row.statusFromClaudeSession = true;
        row.sessionStatusAt = at(file.at);
        row.statusSince = at(file.at);
        switch (file.status) {
        case ClaudeAgent::File::busy:
            row.status = AgentStatus::working;
            break;
        case ClaudeAgent::File::idle:
            row.status = AgentStatus::ready;
            break;
        case ClaudeAgent::File::waiting:
            row.status = AgentStatus::waiting;
            // As the monitor gives it: a wait of the file that is over by
            // what came since shows what came.
            if (const auto after = m_centre->sessionWaitOver(row.member, at(file.at)))
                row.status = *after;
            break;
        }
        return row;
    }

    Agent serverRow() const
    {
        Agent row;
        row.member = m_server.member;
        row.label = QStringLiteral("Codex");
        row.status = AgentStatus::working;
        return row;
    }

    // A pass over every agent, reading each file as it is now or, late, as
    // it was before its last write.
    void pass(bool late)
    {
        QList<Agent> rows;
        for (ClaudeAgent& agent : m_claude) {
            // A pass reads a file as it was since this copy started.
            const bool lateRead = late && agent.file.at > m_startedAt;
            const ClaudeAgent::FileState& file = lateRead ? agent.previousFile : agent.file;
            rows.append(claudeRow(agent, file));
            seenFile(agent, file);
        }
        rows.append(serverRow());
        trace(late ? QStringLiteral("late pass") : QStringLiteral("pass"));
        m_centre->observe(rows, at(m_now));
    }

    // What a read of `file` tells of the agent's dialogs.
    void seenFile(ClaudeAgent& agent, const ClaudeAgent::FileState& file)
    {
        for (Dialog& dialog : agent.dialogs) {
            if (file.status == ClaudeAgent::File::waiting && file.at == dialog.fileAt && !dialog.over)
                dialog.shownBySign = true;
            // A status the file took after the dialog: its end.
            if (dialog.over && file.at > dialog.fileAt)
                dialog.endSeen = true;
        }
    }

    void hook(ClaudeAgent& agent, AgentEventKind kind)
    {
        trace(QStringLiteral("%1 hook of %2").arg(rawValue(kind)).arg(agent.member.pid));
        m_centre->handleHook(kind, claudeRow(agent, agent.file), at(m_now));
        for (Dialog& dialog : agent.dialogs) {
            if (dialog.over)
                dialog.endSeen = true;
        }
    }

    // Claude Code's permission request, read with the session file as it is.
    void permissionRequest(ClaudeAgent& agent, Dialog& dialog)
    {
        WaitSign sign = WaitSign::hookRequest(QStringLiteral("s%1").arg(agent.member.pid), quint64(dialog.id));
        sign.sessionStatusAt = at(agent.file.at);
        sign.sessionWaits = agent.file.status == ClaudeAgent::File::waiting;
        trace(QStringLiteral("permission request %1 of %2").arg(dialog.id).arg(agent.member.pid));
        m_centre->handleHook(AgentEventKind::input, claudeRow(agent, agent.file), at(m_now), sign);
        dialog.shownBySign = true;
    }

    // Claude Code's notification of a dialog, late perhaps, as the URL road
    // gives it: the file read as it comes; one at rest is no dialog.
    void notification(ClaudeAgent& agent, int id)
    {
        trace(QStringLiteral("notification %1 of %2").arg(id).arg(agent.member.pid));
        if (agent.file.status == ClaudeAgent::File::idle)
            return;
        WaitSign sign = WaitSign::unnamed(WaitSign::Source::hook);
        sign.sessionStatusAt = at(agent.file.at);
        sign.sessionWaits = agent.file.status == ClaudeAgent::File::waiting;
        sign.sessionReadNow = true;
        m_centre->handleHook(AgentEventKind::input, claudeRow(agent, agent.file), at(m_now), sign);
        for (Dialog& dialog : agent.dialogs) {
            if (dialog.id == id && !dialog.over)
                dialog.shownBySign = true;
        }
    }

    // ---- What the agents do ----------------------------------------------------------

    void act()
    {
        const int which = int(m_random.bounded(10u));
        if (which == 9) {
            actServer();
            return;
        }
        if (which == 8 && chance(0.3)) {
            restart();
            return;
        }
        ClaudeAgent& agent = m_claude[int(m_random.bounded(quint32(m_claude.size())))];
        Dialog* open = agent.current();
        if (!agent.notifications.isEmpty() && chance(0.3)) {
            const int index = int(m_random.bounded(quint32(agent.notifications.size())));
            const int id = agent.notifications.takeAt(index);
            notification(agent, id);
            return;
        }
        if (chance(0.15)) {
            pass(chance(0.15));
            return;
        }
        if (!agent.working) {
            // A prompt: the turn begins.
            agent.working = true;
            agent.write(ClaudeAgent::File::busy, m_now);
            trace(QStringLiteral("prompt to %1").arg(agent.member.pid));
            if (chance(0.8))
                hook(agent, AgentEventKind::start);
            else if (chance(0.9))
                pass(false);
            return;
        }
        if (!open) {
            if (chance(0.6)) {
                // A dialog opens.
                Dialog dialog;
                dialog.id = ++m_dialogs;
                agent.dialogs.append(dialog);
                Dialog& shown = agent.dialogs.last();
                trace(QStringLiteral("dialog %1 opens on %2").arg(dialog.id).arg(agent.member.pid));
                const bool requested = chance(0.7); // some dialogs send no request
                const bool requestFirst = chance(0.5);
                if (requested && requestFirst)
                    permissionRequest(agent, shown);
                agent.write(ClaudeAgent::File::waiting, m_now);
                shown.fileAt = m_now;
                if (requested && !requestFirst)
                    permissionRequest(agent, shown);
                if (chance(0.6))
                    agent.notifications.append(shown.id);
                if (chance(0.9))
                    pass(false); // the watch saw the file
                return;
            }
            // The turn ends.
            agent.working = false;
            agent.write(ClaudeAgent::File::idle, m_now);
            trace(QStringLiteral("turn of %1 ends").arg(agent.member.pid));
            if (chance(0.9))
                hook(agent, AgentEventKind::stop);
            if (chance(0.8))
                pass(false);
            return;
        }
        // The dialog is answered in the terminal, or refused.
        open->over = true;
        const bool refused = chance(0.2);
        agent.write(refused ? ClaudeAgent::File::idle : ClaudeAgent::File::busy, m_now);
        agent.working = !refused;
        trace(QStringLiteral("dialog %1 of %2 %3").arg(open->id).arg(agent.member.pid)
                  .arg(refused ? QStringLiteral("refused") : QStringLiteral("answered")));
        if (chance(0.9))
            pass(false); // the watch saw the file move on
    }

    void actServer()
    {
        QList<Dialog*> open;
        for (Dialog& request : m_server.requests) {
            if (!request.over)
                open.append(&request);
        }
        const Agent row = serverRow();
        if (open.isEmpty() || (open.size() < 3 && chance(0.5))) {
            Dialog request;
            request.id = ++m_dialogs;
            request.shownBySign = true;
            m_server.requests.append(request);
            trace(QStringLiteral("server request %1").arg(request.id));
            m_centre->handleHook(AgentEventKind::input, row, at(m_now),
                WaitSign::serverRequest(QStringLiteral("thread"), QString::number(request.id)));
            return;
        }
        Dialog* answered = open[int(m_random.bounded(quint32(open.size())))];
        answered->over = true;
        answered->endSeen = true;
        trace(QStringLiteral("server request %1 answered").arg(answered->id));
        m_centre->endWait(
            row, WaitSign::serverRequest(QStringLiteral("thread"), QString::number(answered->id)), at(m_now));
    }

    void restart()
    {
        trace(QStringLiteral("restart"));
        // The server's requests under way across a restart are its client's
        // to name again; here they end with the copy that saw them.
        for (Dialog& request : m_server.requests) {
            if (!request.over) {
                request.over = true;
                request.endSeen = true;
            }
        }
        const std::optional<QByteArray> handed = m_centre->handOver(at(m_now)).encoded();
        ASSERT_TRUE(handed);
        const std::optional<TurnHandover> handover = TurnHandover::decode(*handed);
        ASSERT_TRUE(handover);
        startCentre();
        m_centre->expectHandover();
        m_now += 0.5;
        if (chance(0.5))
            pass(false); // a first pass before the handover is read: told nothing yet
        m_centre->takeOver(*handover);
        pass(false);
    }

    // ---- Checks ------------------------------------------------------------------------------

    void noticed(const AgentEventCenter::Notice& notice)
    {
        if (notice.kind != AgentEventKind::input)
            return;
        trace(QStringLiteral("told: %1").arg(notice.agent.pid));
        if (notice.agent == m_server.member) {
            // The newest open request is the one just asked (the server's
            // requests come one at a time).
            for (auto it = m_server.requests.rbegin(); it != m_server.requests.rend(); ++it) {
                if (!it->over) {
                    ++it->notices;
                    return;
                }
            }
            ADD_FAILURE() << "told a Codex wait with no request open\n" << history();
            return;
        }
        for (ClaudeAgent& agent : m_claude) {
            if (agent.member != notice.agent)
                continue;
            if (Dialog* open = agent.current()) {
                ++open->notices;
                return;
            }
            ADD_FAILURE() << "told a wait of " << notice.agent.pid << " with no dialog open\n" << history();
        }
    }

    void checkDialogs(const Member& member, const QList<Dialog>& dialogs)
    {
        bool backed = false;
        for (const Dialog& dialog : dialogs) {
            EXPECT_LE(dialog.notices, 1) << "dialog " << dialog.id << " told twice\n" << history();
            const bool shown = dialog.shownBySign && !dialog.endSeen;
            if (shown) {
                EXPECT_EQ(dialog.notices, 1) << "dialog " << dialog.id << " shown but not told\n" << history();
            }
            backed = backed || shown;
            // Open, perhaps with no sign yet, or over without its end seen.
            if (!dialog.endSeen && (dialog.shownBySign || !dialog.over))
                backed = true;
        }
        const bool waits = m_centre->awaitingInput().contains(member);
        const bool mustWait = std::any_of(
            dialogs.cbegin(), dialogs.cend(), [](const Dialog& d) { return d.shownBySign && !d.endSeen; });
        if (mustWait) {
            EXPECT_TRUE(waits) << "agent " << member.pid << " not shown waiting\n" << history();
        }
        if (!backed) {
            EXPECT_FALSE(waits) << "agent " << member.pid << " shown waiting for no dialog\n" << history();
        }
    }

    void check()
    {
        // A first pass before the handover came tells nothing yet.
        if (m_centre->handoverDue())
            return;
        for (const ClaudeAgent& agent : std::as_const(m_claude))
            checkDialogs(agent.member, agent.dialogs);
        checkDialogs(m_server.member, m_server.requests);
    }

    std::string history() const
    {
        const qsizetype from = std::max<qsizetype>(0, m_trace.size() - 40);
        return m_trace.mid(from).join(u'\n').toStdString();
    }

    QRandomGenerator m_random;
    test::TempHome m_home;
    std::unique_ptr<QSettings> m_defaults;
    std::unique_ptr<AppSettings> m_settings;
    std::unique_ptr<AgentEventCenter> m_centre;
    QList<ClaudeAgent> m_claude;
    ServerAgent m_server;
    double m_now = 0;
    double m_startedAt = 0;
    int m_step = 0;
    int m_dialogs = 0;
    QStringList m_trace;
};

} // namespace

// Seeds are fixed: a failure names its seed and the steps that led to it.
TEST(WaitModelTest, RandomTracesKeepEveryWaitShownToldAndEndedOnce)
{
    for (quint32 seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(::testing::Message() << "seed " << seed);
        WaitModel model(seed);
        model.run(300);
        if (::testing::Test::HasFailure())
            return;
    }
}
