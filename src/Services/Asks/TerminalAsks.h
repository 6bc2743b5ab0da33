#pragma once

#include "Model/AgentRow.h"
#include "Model/ClaudeSession.h"
#include "Model/OrcaAgentState.h"
#include "Services/Processes/AgentController.h"
#include "Services/Asks/AnswerRules.h"
#include "Services/Asks/HookAsk.h"
#include "Services/Asks/PendingToolCall.h"
#include "Services/Asks/TerminalAnswerKeys.h"
#include "Services/Asks/TerminalDialog.h"
#include "Services/Terminal/KeyTerminal.h"

#include <QDateTime>
#include <QFuture>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QTimer>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace pomarel {

// Turns the confirmation dialogs that coding agents draw on their terminal
// screens into asks the phone can answer, keeps each ask current while its
// agent waits, and answers by pressing the dialog's keys in that terminal.
// Claude Code's dialogs are matched against the tool call its transcript
// says it waits on; seven other agents' dialogs are read from the screen
// alone.
//
// The service lives on the main thread; every screen and file read runs on
// a background thread and every answer is typed on one, and only finished
// results come back. Offers, looks and answers are keyed by the agent's
// process (pid and start time): an agent whose pid came back for another
// process never gets keys meant for the old one, and every terminal checks
// before each read and each key that the agent still holds it.
class TerminalAsks : public QObject {
    Q_OBJECT

public:
    using Member = AgentController::Member;
    using Step = TerminalAnswerKeys::Step;
    using Clock = std::chrono::milliseconds;

    // Injected functions and durations. Functions other than `terminal` are
    // called on background threads.
    struct Environment {
        // The terminal of an agent among all current agent rows (main thread).
        std::function<std::shared_ptr<KeyTerminal>(const AgentRow&, const QList<AgentRow>&)> terminal;
        // The Claude Code session record of a process.
        std::function<std::optional<ClaudeSession>(qint32 pid)> session;
        // The transcript file of a Claude Code session.
        std::function<std::optional<QString>(const QString& sessionId)> transcript;
        // The unanswered tool call at the end of a transcript.
        std::function<std::optional<PendingToolCall>(const QString& transcript)> pendingCall;
        // The Orca terminal's state of a pane.
        std::function<std::optional<OrcaAgentState>(const QString& paneKey)> orca;
        // The text of a plan file.
        std::function<std::optional<QString>(const QString& path)> planFile;
        std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); };
        Clock every {2000}; // between two passes of the loop
        double grace = 2.0; // seconds a wait must last before its screen is read
        Clock pace {500}; // least time between two key steps
        double retry = 5.0; // seconds a miss is remembered
        double dialogWindow = 20.0; // seconds after an Antigravity tool call starts that a dialog may show
        Clock budget {40000}; // for typing and verifying one answer

        // The real terminals and files of this user.
        static Environment live();
        // Like live(), but never reads a screen or presses a key.
        static Environment inert();
    };

    // One offered ask.
    struct Offer {
        HookAsk hook;
        TerminalDialog::Match match;
        QString label; // the agent's label when offered
        AgentKind kind = AgentKind::claude;
        qint32 pid = 0;
        std::optional<QString> sessionId; // Claude Code only
        std::shared_ptr<KeyTerminal> terminal;
        std::optional<QString> cwd;
        QString callId; // the pending tool call's id, or the screen dialog's id
        std::optional<QDateTime> waitSince;
    };

    // The dialog a look already knows: the one offered, or the one last
    // answered while it may still be drawn.
    struct Known {
        QString callId;
        std::optional<QDateTime> waitSince;
        // Answered: the same dialog counts as known only within the same
        // wait, so a new wait that shows it again is offered.
        bool answered = false;
    };
    struct Miss {
        QString callId;
        QDateTime at;
    };

    // The result of one read.
    struct Found {
        enum class Kind { early, missed, offer, nothing, same, later };
        Kind kind = Kind::nothing;
        double seconds = 0; // early: seconds still to go
        QString callId; // missed
        std::optional<Offer> offer;

        static Found early(double seconds) { return {Kind::early, seconds, {}, {}}; }
        static Found missed(QString callId) { return {Kind::missed, 0, std::move(callId), {}}; }
        static Found offered(Offer offer) { return {Kind::offer, 0, {}, std::move(offer)}; }
        static Found nothing() { return {Kind::nothing, 0, {}, {}}; }
        static Found same() { return {Kind::same, 0, {}, {}}; }
        static Found later() { return {Kind::later, 0, {}, {}}; }
    };

    // Stops a typing task: cuts its sleeps and waits short.
    class Cancel : public std::enable_shared_from_this<Cancel> {
    public:
        void cancel();
        bool isCancelled() const;
        // Sleeps `duration`; false when cancelled first.
        bool sleep(Clock duration);
        // Runs `question` on the main thread and waits for its answer; false
        // when cancelled first.
        bool askMainThread(std::function<bool()> question);

    private:
        mutable std::mutex m_mutex;
        std::condition_variable m_changed;
        bool m_cancelled = false;
        std::optional<bool> m_answer;
    };

    TerminalAsks(Environment environment, std::function<QList<AgentRow>()> agents, std::function<bool()> offering,
        std::function<bool(const Member&)> hookHolds, QObject* parent = nullptr);
    ~TerminalAsks() override;

    // Told of every new or replaced offer (with its ask) and every withdrawal
    // (without one).
    std::function<void(const Member&, const std::optional<HookAsk>&)> onChange
        = [](const Member&, const std::optional<HookAsk>&) {};

    // Starts the scan loop (once); its first pass comes `every` later. The
    // loop sets no timer while a pass would look at no agent (none waits,
    // none has an offer): agentsChanged() and a new offer start it again.
    void start();
    // Told when the agent rows change.
    void agentsChanged();
    // Whether the loop's next pass is timed.
    bool isPassScheduled() const { return m_loop.isActive(); }
    // Ends the loop and cancels every typing task.
    void stop();
    bool isRunning() const { return m_loopRunning; }
    // One pass over the agent rows.
    QFuture<void> scan();
    // Reads `row`'s screen now and offers, keeps or withdraws its ask. A
    // patient look waits once for a wait younger than the grace time.
    QFuture<void> look(const AgentRow& row, bool patient);

    std::optional<RelayMessage::PendingAsk> current(const Member& member) const;
    bool holds(const QString& askId) const;
    void withdraw(const Member& member);
    void releaseAll();
    void stopTyping();

    // None when an answer may be typed for the ask.
    std::optional<AnswerRefusal> check(
        const QString& askId, const std::optional<Member>& member, const RelayMessage::AnswerChoice& choice) const;
    // Types the answer; succeeds with the agent's label once every key went
    // in, even when the agent is slow to take its dialog down.
    QFuture<AnswerResult> answer(
        const QString& askId, const std::optional<Member>& member, const RelayMessage::AnswerChoice& choice);

    const QHash<Member, Offer>& offers() const { return m_offers; }
    bool isLooking(const Member& member) const { return m_looking.contains(member); }
    bool isTyping(const Member& member) const { return m_typing.contains(member); }
    int turns(const Member& member) const { return m_turns.value(member); }
    bool hasTypingTask(const Member& member) const { return m_typingTasks.contains(member); }
    std::optional<Miss> missed(const Member& member) const;

    // Whether agents of the row's kind have their dialogs read at all.
    static bool hasReader(const AgentRow& row);
    static bool typeable(const QList<Step>& steps, const KeyTerminal& terminal);
    // The most steps any answer to the ask takes.
    static int longestAnswer(const HookAsk& hook, const TerminalDialog::Match& match);
    // Whether the offered dialog is on `screen` as it was offered.
    static bool shows(const Offer& offer, const QString& screen);
    // Whether the longest answer, with five steps to spare, fits the budget.
    static bool typedInTime(const HookAsk& hook, const TerminalDialog::Match& match, const KeyTerminal& terminal,
        const Environment& environment);
    // Types `steps` for `offer`, checking the screen between them; true once
    // every key went in. It then waits a few paces for the dialog to go, so
    // the agent's next screen is the one read next. Blocks: runs on a
    // background thread.
    static bool type(const QList<Step>& steps, const Offer& offer, const Environment& environment,
        const std::function<bool()>& allowed, Cancel& cancel);
    static Found readClaude(const AgentRow& row, const QString& sessionId, const std::shared_ptr<KeyTerminal>& terminal,
        const std::optional<Known>& known, const std::optional<Miss>& lastMiss, const Environment& environment);
    static Found readScreen(const AgentRow& row, const std::shared_ptr<KeyTerminal>& terminal,
        const std::optional<Known>& known, const std::optional<Miss>& lastMiss, const Environment& environment);

private:
    QFuture<Found> read(const AgentRow& row, const std::shared_ptr<KeyTerminal>& terminal,
        const std::optional<Known>& known, const std::optional<Miss>& lastMiss);
    void apply(const Member& member, const Found& found);
    void scheduleNextPass();
    // Whether a pass would look at an agent's screen now.
    bool due(const AgentRow& row, const QDateTime& now) const;
    bool passHasWork() const;
    void removeOffer(const Member& member);

    Environment m_environment;
    std::function<QList<AgentRow>()> m_agents;
    std::function<bool()> m_offering;
    std::function<bool(const Member&)> m_hookHolds;

    QHash<Member, Offer> m_offers;
    QSet<Member> m_looking;
    QSet<Member> m_typing;
    QHash<Member, int> m_turns;
    QHash<Member, Miss> m_missed;
    // The dialog last answered, per agent, until a look sees it gone: one
    // that is slow to leave the screen is not offered a second time.
    QHash<Member, Known> m_answered;
    QHash<Member, std::shared_ptr<Cancel>> m_typingTasks;
    QTimer m_loop;
    bool m_loopRunning = false;
    bool m_scanning = false;
};

} // namespace pomarel
