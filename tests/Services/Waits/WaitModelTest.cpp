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

// A session on the Codex app server that two Codex agents of one folder
// share. Its own agent's session is followed: every request it asks is
// named, each answered on its own. A session whose agent can't be told is
// shown on each agent of the folder, known only by its waiting, with no
// request named, by the moment the server's record says its stretch of
// waiting began. The client counts each session's stretches of waiting (a
// new client counts again from one).
struct Session {
    QString id;
    int owner = -1; // its agent in the folder; -1 when it can't be told
    double turnStart = 0;
    quint64 stretch = 0; // the client's count of the stretch under way, or 0
    double stretchSince = 0;
    bool waitDue = false; // its waiting reaches the centre a moment later
    // Followed: one dialog per request. Shared: one per agent and stretch.
    QList<Dialog> requests;
    QList<QList<Dialog>> shared {{}, {}};
    QList<bool> sharedTold {false, false}; // the agents the client told of the stretch

    bool waits() const { return stretch != 0; }
    QList<Dialog*> open()
    {
        QList<Dialog*> open;
        for (Dialog& request : requests) {
            if (!request.over)
                open.append(&request);
        }
        return open;
    }
    WaitSign sign() const
    {
        return owner < 0 ? WaitSign::serverStretchSince(id, at(stretchSince)) : WaitSign::serverThread(id, stretch);
    }
    // A request, named with the stretch of waiting it was asked in.
    WaitSign requestSign(const Dialog& request) const
    {
        WaitSign sign = WaitSign::serverRequest(id, QString::number(request.id));
        if (waits())
            sign.stretchId = this->sign().id;
        return sign;
    }
};

// An agent whose dialogs are read off its terminal screen: one at a time,
// its appearing and going told with no name.
struct ScreenAgent {
    Member member;
    QList<Dialog> dialogs;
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
        m_codex = {{44, 1000}, {45, 1000}};
        for (const auto& [id, owner] : {std::pair {"a", 0}, std::pair {"b", 1}, std::pair {"s", -1}, std::pair {"u", -1}}) {
            Session session;
            session.id = QLatin1String(id);
            session.owner = owner;
            m_sessions.append(session);
        }
        m_screen.member = {46, 1000};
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

    Agent serverRow(int agent) const
    {
        Agent row;
        row.member = m_codex[agent];
        row.label = QStringLiteral("Codex %1").arg(row.member.pid);
        row.status = AgentStatus::working;
        return row;
    }

    Agent screenRow() const
    {
        Agent row;
        row.member = m_screen.member;
        row.label = QStringLiteral("Qwen Code");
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
        rows.append(serverRow(0));
        rows.append(serverRow(1));
        rows.append(screenRow());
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
        const int which = int(m_random.bounded(12u));
        if (which >= 10) {
            actServer();
            return;
        }
        if (which == 9) {
            actScreen();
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

    // What the client tells the centre of a session's waiting: for its own
    // agent a wait, for a shared one each agent of the folder's.
    void tellWaiting(Session& session)
    {
        session.waitDue = false;
        if (session.owner >= 0) {
            QList<Dialog*> open = session.open();
            trace(QStringLiteral("session %1 waits (%2)").arg(session.id, session.sign().id));
            // Its first open request is the one the wait is for.
            m_candidates = open.mid(0, 1);
            if (!open.isEmpty())
                open.first()->shownBySign = true;
            m_centre->handleHook(AgentEventKind::input, serverRow(session.owner), at(m_now), session.sign());
            m_candidates.clear();
            return;
        }
        for (int agent = 0; agent < 2; ++agent) {
            trace(QStringLiteral("shared session %1 waits (%2) on %3").arg(session.id, session.sign().id).arg(agent));
            Dialog& wait = session.shared[agent].last();
            wait.shownBySign = true;
            session.sharedTold[agent] = true;
            m_candidates = {&wait};
            m_centre->handleHook(AgentEventKind::input, serverRow(agent), at(m_now), session.sign());
            m_candidates.clear();
        }
    }

    void nameRequest(Session& session, Dialog& request)
    {
        trace(QStringLiteral("request %1 of %2 named").arg(request.id).arg(session.id));
        request.shownBySign = true;
        m_candidates = {&request};
        m_centre->noteWaitRequest(serverRow(session.owner), session.requestSign(request), at(m_now));
        m_candidates.clear();
    }

    // The session asks: a request, and a stretch of waiting when it waited not.
    void ask(Session& session, bool seen)
    {
        const bool begins = !session.waits();
        if (begins) {
            session.stretch = ++m_stretches;
            session.stretchSince = m_now;
            if (session.turnStart == 0)
                session.turnStart = m_now;
        }
        Dialog request;
        request.id = ++m_dialogs;
        if (session.owner >= 0) {
            session.requests.append(request);
        } else if (begins) {
            for (int agent = 0; agent < 2; ++agent) {
                session.shared[agent].append(request);
                session.sharedTold[agent] = false;
            }
        }
        trace(QStringLiteral("session %1 asks %2%3").arg(session.id).arg(request.id).arg(seen ? "" : " (no copy runs)"));
        if (!seen)
            return;
        if (session.owner < 0) {
            // Its owner is looked for on the screens first, or told at once.
            if (begins) {
                session.waitDue = true;
                if (chance(0.5))
                    tellWaiting(session);
            }
            return;
        }
        const bool waitingFirst = begins && chance(0.3);
        if (waitingFirst)
            tellWaiting(session);
        nameRequest(session, session.requests.last());
        if (begins && !waitingFirst) {
            if (chance(0.5))
                tellWaiting(session);
            else
                session.waitDue = true; // told when a phone's moment has passed
        }
    }

    // A request answered; the session waits no more once none is open.
    void answer(Session& session, bool seen)
    {
        if (session.owner >= 0) {
            QList<Dialog*> open = session.open();
            Dialog* answered = open[int(m_random.bounded(quint32(open.size())))];
            answered->over = true;
            trace(QStringLiteral("request %1 of %2 answered").arg(answered->id).arg(session.id));
            if (seen) {
                answered->endSeen = true;
                m_centre->endWait(serverRow(session.owner), session.requestSign(*answered), at(m_now));
            }
            if (!session.open().isEmpty())
                return;
        } else {
            trace(QStringLiteral("shared session %1 answered").arg(session.id));
        }
        // The session goes on: its waiting ends, for every agent told of it.
        trace(QStringLiteral("session %1 waits no more").arg(session.id));
        if (session.owner >= 0) {
            if (seen)
                m_centre->endWait(serverRow(session.owner), session.sign(), at(m_now));
        } else {
            for (int agent = 0; agent < 2; ++agent) {
                Dialog& wait = session.shared[agent].last();
                wait.over = true;
                if (!seen || !session.sharedTold[agent])
                    continue;
                wait.endSeen = true;
                m_centre->endWait(serverRow(agent), session.sign(), at(m_now));
            }
        }
        session.stretch = 0;
        session.waitDue = false;
    }

    void actServer()
    {
        Session& session = m_sessions[int(m_random.bounded(quint32(m_sessions.size())))];
        if (session.waitDue && chance(0.5)) {
            tellWaiting(session);
            return;
        }
        const bool anyOpen = session.owner >= 0 ? !session.open().isEmpty() : session.waits();
        if (!anyOpen || (session.owner >= 0 && session.open().size() < 3 && chance(0.4))) {
            ask(session, true);
            return;
        }
        answer(session, true);
    }

    void actScreen()
    {
        Dialog* open = !m_screen.dialogs.isEmpty() && !m_screen.dialogs.last().over ? &m_screen.dialogs.last() : nullptr;
        if (!open) {
            Dialog dialog;
            dialog.id = ++m_dialogs;
            m_screen.dialogs.append(dialog);
            trace(QStringLiteral("screen dialog %1 opens").arg(dialog.id));
            return;
        }
        if (chance(0.6)) {
            // A read of the screen: the dialog shows, perhaps again.
            open->shownBySign = true;
            trace(QStringLiteral("screen shows dialog %1").arg(open->id));
            m_candidates = {open};
            m_centre->handleHook(AgentEventKind::input, screenRow(), at(m_now));
            m_candidates.clear();
            return;
        }
        open->over = true;
        open->endSeen = true;
        trace(QStringLiteral("screen dialog %1 goes").arg(open->id));
        m_centre->handleProgress(screenRow(), at(m_now));
    }

    void restart()
    {
        trace(QStringLiteral("restart"));
        const std::optional<QByteArray> handed = m_centre->handOver(at(m_now)).encoded();
        ASSERT_TRUE(handed);
        const std::optional<TurnHandover> handover = TurnHandover::decode(*handed);
        ASSERT_TRUE(handover);
        // The copy that saw them is gone: what it showed ends with it. The
        // screen's dialog and the shared sessions' waits are this model's to
        // end here; the followed sessions' requests go on and are asked again.
        for (Dialog& dialog : m_screen.dialogs) {
            dialog.over = true;
            dialog.endSeen = true;
        }
        // While no copy runs, requests are answered and asked; a shared
        // session's waiting ends, or goes on to the next copy.
        for (Session& session : m_sessions) {
            if (session.owner < 0) {
                if (session.waits() && chance(0.5))
                    answer(session, false);
                if (!session.waits() && chance(0.3))
                    ask(session, false);
                continue;
            }
            for (Dialog& request : session.requests) {
                if (!request.over && chance(0.3)) {
                    request.over = true;
                    request.endSeen = true; // nothing shows it again
                }
            }
            if (session.open().isEmpty())
                session.stretch = 0;
            if (chance(0.3))
                ask(session, false);
        }
        // A shared session's waiting that ended meanwhile is not shown by
        // the next copy; one that goes on is told to it again.
        for (Session& session : m_sessions) {
            session.sharedTold = {false, false};
            for (QList<Dialog>& waits : session.shared) {
                for (Dialog& wait : waits)
                    wait.endSeen = wait.endSeen || wait.over;
            }
        }
        startCentre();
        m_centre->expectHandover();
        m_now += 0.5;
        if (chance(0.5))
            pass(false); // a first pass before the handover is read: told nothing yet
        m_centre->takeOver(*handover);
        pass(false);
        // The new client counts again, finds each session under way, and is
        // asked again what each waits for.
        m_stretches = 0;
        for (Session& session : m_sessions) {
            session.waitDue = false;
            if (!session.waits())
                continue;
            session.stretch = ++m_stretches;
            if (session.owner < 0) {
                // Its owner looked for again on the screens, and not told.
                tellWaiting(session);
                continue;
            }
            trace(QStringLiteral("session %1 under way since %2").arg(session.id).arg(session.turnStart));
            m_centre->takeUpTurn(serverRow(session.owner), at(session.turnStart), true, session.id);
            const bool waitingFirst = chance(0.5);
            if (waitingFirst)
                tellWaiting(session);
            for (Dialog* request : session.open())
                nameRequest(session, *request);
            if (!waitingFirst)
                tellWaiting(session);
        }
    }

    // ---- Checks ------------------------------------------------------------------------------

    void noticed(const AgentEventCenter::Notice& notice)
    {
        if (notice.kind != AgentEventKind::input)
            return;
        trace(QStringLiteral("told: %1").arg(notice.agent.pid));
        if (m_codex.contains(notice.agent) || notice.agent == m_screen.member) {
            // What the sign just given is of.
            if (m_candidates.isEmpty() || m_candidates.first()->over) {
                ADD_FAILURE() << "told a wait of " << notice.agent.pid << " the sign given is not of\n" << history();
                return;
            }
            ++m_candidates.takeFirst()->notices;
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
        for (int agent = 0; agent < 2; ++agent) {
            QList<Dialog> dialogs;
            for (const Session& session : std::as_const(m_sessions)) {
                if (session.owner == agent)
                    dialogs.append(session.requests);
                else if (session.owner < 0)
                    dialogs.append(session.shared[agent]);
            }
            checkDialogs(m_codex[agent], dialogs);
        }
        checkDialogs(m_screen.member, m_screen.dialogs);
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
    QList<Member> m_codex;
    QList<Session> m_sessions;
    ScreenAgent m_screen;
    // The dialogs the sign being given may tell of, first first.
    QList<Dialog*> m_candidates;
    quint64 m_stretches = 0;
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
