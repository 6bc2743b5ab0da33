// A long run of the real program as a user lives with it: Pomarel paired with
// the test phone (Support/test_phone.py, its own cryptography) over the
// loopback relay, two real Claude Code CLIs offline taking turns in tmux (one
// prompted in its terminal, one from the phone; every permission ask answered
// from the phone; a conversation opened and closed now and then), a real Codex
// app server with a thread, and the panel opened and closed with its shortcut.
// Every half minute it notes Pomarel's resident memory and checks that the
// copy it started still runs. tests/EndToEnd/long_run.sh sets up the desktop,
// the bus and the keyring this needs, and reads the sanitizers' reports.
//
//   e2e_long_run <minutes> <pomarel program> <output folder>
//
// Writes <output folder>/rss.tsv (seconds, kB) and <output folder>/events.log;
// exits 0 when the copy ran the whole time and ended cleanly, 1 when it did
// not, 2 when the run could not be set up (an agent CLI not installable).

#include "Platform/Crypto.h"
#include "Services/Hooks/AgentEventURL.h"
#include "Services/Hooks/HookInstaller.h"
#include "Services/Hooks/HookSocket.h"
#include "Services/Phone/DefaultPairingStore.h"
#include "Services/Phone/FrameCounters.h"
#include "Services/Phone/PairRecord.h"
#include "Services/Settings/AppSettings.h"
#include "Services/Settings/UserDefaults.h"
#include "Shared/JSONValue.h"
#include "Shared/PairKeys.h"
#include "Shared/RelayMessage.h"
#include "Support/ClaudeCodeAgent.h"
#include "Support/CodexOffline.h"
#include "Support/LoopbackRelay.h"
#include "Support/PomarelInstance.h"
#include "Support/SpawnedGroup.h"
#include "Support/TempHome.h"
#include "Support/TestPhone.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QTextStream>
#include <QThread>
#include <QUuid>
#include <QWebSocket>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <optional>

using namespace std::chrono_literals;

namespace pomarel::test {
namespace {

// Wall-clock seconds with a millisecond fraction, so 1700000000250 ms gives 1700000000.25. It
// stamps the messages the phone sends; durations are taken from m_clock instead, which a change of
// the system time does not move.
double nowSeconds()
{
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

// The resident memory of `pid` in kB, from /proc; nothing once it is gone.
std::optional<qint64> residentKB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return std::nullopt;
    // For a line such as "VmRSS:   204800 kB", mid(6) drops the label, trimmed() the padding, and
    // the first word is 204800. A process that has ended but is not yet reaped has a status file
    // without this line and so falls through to nothing.
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return std::nullopt;
}

// Plays the phone and the user around one run of the program. The relay's callbacks fill
// m_received (socket messages) and m_pushes (pushed events), and the steps poll those lists.
// Nothing is taken out of either list, so a step notes the list's length before it acts and looks
// only at what comes after that index.
class LongRun {
public:
    // The output folder must exist already, since both files are opened here. The clock starts
    // here too, so the times in both files include the setup and not just the rounds.
    LongRun(const QString& pomarel, const QString& output)
        : m_pomarel(pomarel)
        , m_output(output)
        , m_events(output + QStringLiteral("/events.log"))
        , m_rss(output + QStringLiteral("/rss.tsv"))
    {
        m_events.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text);
        m_rss.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text);
        m_rss.write("seconds\tkB\n");
        m_clock.start();
    }

    // run() has returns after the program was started that do not stop it. This ends it while the
    // relay and the temporary home still exist, as members are destroyed after this body.
    ~LongRun()
    {
        if (running()) {
            m_process.kill();
            m_process.waitForFinished(30000);
        }
    }

    int run(std::chrono::minutes length);

private:
    // Seconds are padded to five places, so 65000 ms gives "   65 text". The text is filled in
    // last, so a "%1" inside it stays as it is. The flush keeps the log current while the run goes
    // on.
    void note(const QString& text)
    {
        const QByteArray line = QStringLiteral("%1 %2\n").arg(m_clock.elapsed() / 1000, 5).arg(text).toUtf8();
        m_events.write(line);
        m_events.flush();
        QTextStream(stdout) << line;
    }
    bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
    {
        return LoopbackRelay::waitFor(condition, int(timeout.count()));
    }

    // ---- The phone ----
    void opened(const QByteArray& frame)
    {
        // A frame that does not open is counted in m_problems and dropped. One that opens but
        // cannot be decoded is only noted. The count appears in the closing report and has no part
        // in the exit status.
        const QJsonObject answer = m_phone.receive(frame);
        if (answer.value(QStringLiteral("kind")).toString() != QStringLiteral("message")) {
            note(QStringLiteral("phone: a frame that did not open: ") + answer.value(QStringLiteral("reason")).toString());
            ++m_problems;
            return;
        }
        const QByteArray text = answer.value(QStringLiteral("text")).toString().toUtf8();
        if (const std::optional<RelayMessage> message = RelayMessage::decode(text))
            m_received.append(*message);
        else
            note(QStringLiteral("phone: a message it cannot read: ") + QString::fromUtf8(text.left(200)));
    }
    // Failure is noted but not returned: with no socket, or a message that does not encode,
    // nothing is sent and the caller finds out when its await() times out.
    void send(const RelayMessage& message)
    {
        LoopbackRelay::Socket* socket = m_relay.socket();
        const std::optional<QByteArray> text = message.encoded();
        if (!socket || !socket->socket || !text) {
            note(QStringLiteral("phone: nothing to send on"));
            return;
        }
        socket->socket->sendBinaryMessage(m_phone.seal(QString::fromUtf8(*text)));
    }
    // Gives the first message of type Body at or after index `from` that `matches` accepts. Take
    // `from` before sending the request: taken later, a quick reply could lie before it and be
    // missed, while a smaller index could match an older reply.
    template <typename Body>
    std::optional<Body> await(qsizetype from, const std::function<bool(const Body&)>& matches,
        std::chrono::milliseconds timeout)
    {
        std::optional<Body> found;
        waitFor(
            [&] {
                for (qsizetype i = from; i < m_received.size(); ++i) {
                    if (const Body* body = m_received.at(i).template get<Body>(); body && matches(*body)) {
                        found = *body;
                        return true;
                    }
                }
                // Stops waiting once the program has ended, as no reply can come then. `found` is
                // still empty in that case, so callers see the same result as for a timeout.
                return !running();
            },
            timeout);
        return found;
    }

    // ---- The program ----
    bool running() const { return m_process.state() == QProcess::Running; }
    // Records one memory reading and checks which copy is running. A process that is gone adds no
    // row. A running copy with another pid sets m_restarted, which ends the rounds and makes the
    // run fail.
    void sample()
    {
        const std::optional<qint64> kB = residentKB(m_pid);
        if (kB) {
            m_samples.append({m_clock.elapsed() / 1000, *kB});
            m_rss.write(QStringLiteral("%1\t%2\n").arg(m_clock.elapsed() / 1000).arg(*kB).toUtf8());
            m_rss.flush();
        }
        const std::optional<qint32> copy = PomarelInstance::running(*m_home);
        if (copy && *copy != m_pid) {
            note(QStringLiteral("another copy of Pomarel runs: pid %1").arg(*copy));
            m_restarted = true;
        }
    }
    // The same key chord opens and closes the panel, so calls belong in pairs. execute() blocks
    // until xdotool has exited.
    void togglePanel()
    {
        QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("super+alt+p")});
    }

    // The kinds of the messages the phone got, in order, for a report.
    QString kinds() const
    {
        QStringList seen;
        for (const RelayMessage& message : m_received)
            seen.append(RelayMessage::typeName(message.kind()));
        return seen.join(u' ');
    }
    bool learnAgents();
    // One turn of `agent`, started by `start` with `prompt`, its permission
    // ask answered from the phone when one is held for it.
    bool turn(const QString& name, const QString& id, const ClaudeCodeSession& agent, const QString& prompt,
        const std::function<bool()>& start);
    void answer(const QString& name, const QString& id, const QString& askId);
    bool conversation(const QString& id);

    QString m_pomarel;
    QString m_output;
    QFile m_events;
    QFile m_rss;
    QElapsedTimer m_clock;
    // Made by run() once both agent CLIs are there. sample() dereferences it, so it must not be
    // called earlier.
    std::unique_ptr<TempHome> m_home;
    LoopbackRelay m_relay;
    TestPhone m_phone;
    QList<RelayMessage> m_received;
    QList<RelayMessage::Event> m_pushes;
    QProcess m_process;
    // Kept apart from m_process because QProcess reports 0 once the program has ended, while
    // sample() still compares against the pid that was started.
    qint64 m_pid = 0;
    // Seconds since construction and resident kB, appended in time order. The search for the first
    // sample after the warm-up relies on that order.
    QList<QPair<qint64, qint64>> m_samples;
    QMap<QString, QString> m_ids; // folder name → the agent's id on the phone
    int m_problems = 0;
    bool m_restarted = false;
    // One counter for answers and prompts, so ids look like a-1, p-2, a-3 and no two requests of a
    // run share a number.
    int m_requests = 0;
    int m_answered = 0;
};

// Asks for a fresh snapshot and adds the Claude agents it finds to m_ids. Entries are kept between
// calls, so alpha from one snapshot and beta from a later one together count as success.
bool LongRun::learnAgents()
{
    const qsizetype from = m_received.size();
    send(RelayMessage::GetSnapshot {nowSeconds()});
    const auto snapshot = await<RelayMessage::Snapshot>(from, [](const auto&) { return true; }, 60s);
    if (!snapshot) {
        note(QStringLiteral("phone: no snapshot came (%1 messages so far)").arg(m_received.size()));
        return false;
    }
    QStringList listed;
    for (const RelayMessage::Agent& agent : snapshot->agents) {
        listed.append(agent.kind + QLatin1Char(':') + agent.label);
        // The space before the name makes the whole last word count: a label ending in " alpha"
        // matches, one ending in "xalpha" does not.
        for (const QString& name : {QStringLiteral("alpha"), QStringLiteral("beta")}) {
            // Labelled "<agent> · <folder>".
            if (agent.kind == QStringLiteral("claude") && agent.label.endsWith(QLatin1Char(' ') + name))
                m_ids.insert(name, agent.id);
        }
    }
    if (m_ids.size() == 2)
        return true;
    note(QStringLiteral("phone: the snapshot lists ") + listed.join(u' '));
    // A condition that is never true turns the wait into a pause. run() calls this method over and
    // over until it succeeds, and the pause spaces out the requests.
    waitFor([] { return false; }, 5s);
    return false;
}

bool LongRun::turn(const QString& name, const QString& id, const ClaudeCodeSession& agent, const QString& prompt,
    const std::function<bool()>& start)
{
    // Taken before the turn starts, so that a "waiting" push left from an earlier round is not
    // answered again.
    const qsizetype from = m_pushes.size();
    // When the prompt could not be started there is no turn to wait for, and the 180 seconds below
    // are saved.
    if (!start())
        return false;
    // The turn ends with the model's "Done." under the prompt; a permission
    // ask held for the phone on the way is answered from the phone.
    bool answered = false;
    // The condition also acts: it answers the ask while it polls for the end, because the agent
    // does not get to "Done." until its permission ask is settled. It also turns true when the
    // program ends, which is why running() is tested again afterwards.
    const bool ended = waitFor(
        [&] {
            if (!answered) {
                for (qsizetype i = from; i < m_pushes.size(); ++i) {
                    const RelayMessage::Event& event = m_pushes.at(i);
                    if (event.id == id && event.kind == QStringLiteral("waiting") && event.askId) {
                        // Set before answer(), which itself waits, so that the ask is not answered
                        // a second time. One ask is answered in each turn.
                        answered = true;
                        answer(name, id, *event.askId);
                        // Leave the loop at once: pushes arriving while answer() waited may have
                        // moved the list's elements, and `event` refers to one of them.
                        break;
                    }
                }
            }
            const QString screen = agent.screen();
            // Earlier rounds can still be on the screen, so the search starts at the last place
            // the prompt appears. With "round 1 … Done. … round 2" showing, nothing follows round
            // 2 yet, indexOf gives -1 and the wait goes on.
            const qsizetype asked = screen.lastIndexOf(prompt);
            return !running() || (asked >= 0 && screen.indexOf(QStringLiteral("Done."), asked) > asked);
        },
        180s);
    if (!ended || !running()) {
        note(name + QStringLiteral(": the turn did not end; the phone got ") + kinds());
        return false;
    }
    note(name + QStringLiteral(": turn done") + (answered ? QStringLiteral(", its ask answered from the phone") : QString()));
    return true;
}

// Sends "allow" and waits for the result that carries the same request id. A refusal or a missing
// result is noted but not returned; turn() then goes on waiting for the agent. Only accepted
// answers raise m_answered.
void LongRun::answer(const QString& name, const QString& id, const QString& askId)
{
    const QString requestId = QStringLiteral("a-%1").arg(++m_requests);
    const qsizetype answering = m_received.size();
    send(RelayMessage::Answer {requestId, id, askId, RelayMessage::AnswerChoice::allow(), nowSeconds()});
    const auto result = await<RelayMessage::AnswerResult>(
        answering, [&](const RelayMessage::AnswerResult& r) { return r.requestId == requestId; }, 60s);
    if (!result || !result->ok)
        note(name + QStringLiteral(": the answer was not taken: ")
            + (result ? result->error.value_or(QString()) : QStringLiteral("no result")));
    else
        ++m_answered;
}

bool LongRun::conversation(const QString& id)
{
    const qsizetype from = m_received.size();
    send(RelayMessage::Subscribe {id, std::nullopt, std::nullopt, nowSeconds()});
    const auto history = await<RelayMessage::History>(
        from, [&](const RelayMessage::History& page) { return page.targetId == id; }, 60s);
    // Sent before the result is looked at, so the conversation is closed again whether a history
    // came, came with an error or did not come at all.
    send(RelayMessage::Unsubscribe {nowSeconds()});
    if (!history || history->error) {
        note(QStringLiteral("conversation: no history: ")
            + (history ? history->error.value_or(QString()) : QStringLiteral("nothing came")));
        return false;
    }
    note(QStringLiteral("conversation: %1 entries").arg(history->entries.size()));
    return true;
}

// Sets up the surroundings, starts the program, then the agents, plays rounds until the time is up
// and stops the program. The servers, terminals and sessions are locals, so they stay alive until
// this returns; in a full run the program is therefore stopped while its agents are still there.
// Failures of the surroundings give 2, failures of the program itself 1.
int LongRun::run(std::chrono::minutes length)
{
    const ClaudeCodeAgent::ForTest claude = ClaudeCodeAgent::installForTest();
    const NpmTool::ForTest codex = CodexOffline::installForTest();
    if (claude.program.isEmpty() || codex.program.isEmpty()) {
        note(QStringLiteral("cannot run: ") + QString::fromStdString(claude.skipReason) + QLatin1Char(' ')
            + QString::fromStdString(codex.skipReason));
        return 2;
    }
    m_home = std::make_unique<TempHome>();
    note(QStringLiteral("home: ") + m_home->path());

    // What a user switches on for the phone, and Claude Code's hooks as the
    // settings window applies them for this program.
    AppSettings settings(UserDefaults::standard());
    settings.setMobileRepliesEnabled(true);
    settings.setMobileChatEnabled(true);
    settings.setMobilePromptsEnabled(true);
    settings.setMobileNotificationDetails(true);
    settings.setMobileTaskTitlesEnabled(true);
    settings.setMobileUsageEnabled(true);
    // Every turn's end notifies (and is pushed as "finished"), however short
    // the scripted model makes it.
    settings.setNotifyEnabled(true);
    settings.setNotifyMinWorkSec(0);
    // Must come before the program starts: it is a separate process and cannot see settings held
    // only in this one's memory.
    UserDefaults::save(UserDefaults::standard());
    AgentEventURL::Environment hookEnvironment;
    // The hooks name the program under test as their executable. They are applied before the
    // Claude Code sessions start further down, and the other agents' hooks in the list are passed
    // over.
    hookEnvironment.executable = m_pomarel;
    hookEnvironment.socket = HookSocket::shellWord();
    for (const AgentEventURL::Hook& hook : AgentEventURL::hooks(hookEnvironment)) {
        if (hook.name == QStringLiteral("Claude Code")) {
            if (const auto error = HookInstaller::apply(hook, m_home->path())) {
                note(QStringLiteral("cannot install the hooks: ") + error->message);
                return 2;
            }
        }
    }

    // A pairing the phone and the desktop both hold, on the loopback relay.
    const std::optional<QByteArray> raw = Crypto::randomBytes(PairKeys::rawSize);
    // The record and the phone's adopt() below take the same raw bytes and the same pairing id. If
    // either differed, the two ends could not open each other's frames.
    const PairRecord record {QStringLiteral("pair_long"), m_relay.host(), QStringLiteral("mac-token"),
        *PairKeys::fromRaw(*raw), QStringLiteral("Long-run Phone"), QDateTime::currentDateTimeUtc(), {}, {}};
    DefaultPairingStore store;
    if (!store.saveRecord(record) || !store.saveCounters(FrameCounters {})) {
        note(QStringLiteral("cannot store the pairing: is a Secret Service running?"));
        return 2;
    }
    m_phone.adopt(*raw, record.pairID);
    // Stands in for the relay's push endpoint. The body is a sealed frame like those on the
    // socket, but its events go to m_pushes, where turn() looks for asks. A push that cannot be
    // read is noted and still gets 202; any other request gets 404.
    m_relay.handler = [this](const LoopbackRelay::Request& request) {
        if (request.method == "POST" && request.target.endsWith("/push")) {
            const QJsonObject answer = m_phone.receive(request.body);
            const QByteArray text = answer.value(QStringLiteral("text")).toString().toUtf8();
            const std::optional<RelayMessage> message = RelayMessage::decode(text);
            if (const RelayMessage::Event* event = message ? message->get<RelayMessage::Event>() : nullptr) {
                note(QStringLiteral("push: %1 %2%3").arg(event->kind, event->id,
                    event->askId ? QStringLiteral(" ask ") + *event->askId : QString()));
                m_pushes.append(*event);
            }
            else
                note(QStringLiteral("phone: a push it cannot read"));
            return LoopbackRelay::Response {202, "application/json", "{}"};
        }
        return LoopbackRelay::Response {404, "application/json", "{\"error\":\"not_found\"}"};
    };
    m_relay.onBinary = [this](LoopbackRelay::Socket&, const QByteArray& frame) { opened(frame); };

    // The agents: Claude Code asks before each command it runs. Every turn
    // runs a command of its own (one it has not been allowed before), so every
    // turn's ask is held for the phone.
    const std::unique_ptr<ClaudeCodeModelServer> model
        = ClaudeCodeModelServer::askingEveryTurn(QStringLiteral("touch orchard-{n}.txt"));
    CodexModelServer codexModel;
    if (!model->port() || !codexModel.port()) {
        note(QStringLiteral("a model server did not start: ") + model->errors());
        return 2;
    }
    CodexAppServerProcess codexServer(codex.program, m_home->path(), codexModel.baseURL());
    if (!codexServer.waitUntilListening(60s)) {
        note(QStringLiteral("the Codex app server did not listen"));
        return 2;
    }
    const QString codexWork = m_home->file(QStringLiteral("gamma"));
    QDir().mkpath(codexWork);
    const std::unique_ptr<SpawnedGroup> codexTerminal
        = CodexOffline::startTerminalStandIn(m_home->file(QStringLiteral("bin")), codexWork);
    // Nothing below uses this object or codexTerminal by name; they are held for their lifetime.
    // As temporaries they would be destroyed at the end of their statement.
    CodexDriver codexThread(codexServer.socket(), codexWork, QStringLiteral("Say hello"), {QStringLiteral("codex-tui"), true, true});

    m_process.setProgram(m_pomarel);
    m_process.setStandardOutputFile(m_output + QStringLiteral("/pomarel.log"));
    // Standard error shares the file of standard output. Append matters here, as the default mode
    // would truncate the file on opening.
    m_process.setStandardErrorFile(m_output + QStringLiteral("/pomarel.log"), QIODevice::Append);
    m_process.start();
    if (!m_process.waitForStarted(30000)) {
        note(QStringLiteral("Pomarel did not start: ") + m_process.errorString());
        return 1;
    }
    m_pid = m_process.processId();
    note(QStringLiteral("pomarel: pid %1").arg(m_pid));
    // The wait ends on a valid socket or on the program's end, so running() is asked once more to
    // tell the two apart.
    if (!waitFor([&] { return !running() || (m_relay.socket() && m_relay.socket()->socket->isValid()); }, 120s)
        || !running()) {
        note(QStringLiteral("Pomarel did not connect to the relay"));
        return 1;
    }

    std::unique_ptr<ClaudeCodeSession> agents[2];
    const QString names[2] = {QStringLiteral("alpha"), QStringLiteral("beta")};
    // Both folders trusted before either agent starts: the first one keeps
    // rewriting the file from what it read at its start.
    m_home->write(QStringLiteral(".claude.json"),
        JSONValue(JSONValue::Object {{"projects",
                      JSONValue::Object {
                          {m_home->file(names[0]), JSONValue::Object {{"hasTrustDialogAccepted", true}}},
                          {m_home->file(names[1]), JSONValue::Object {{"hasTrustDialogAccepted", true}}},
                      }}})
            .encoded()
            .value_or("{}"));
    // Each session has its own folder, whose name learnAgents() looks for in the label, and its
    // own tmux socket, such as tmux-alpha.sock, which keeps the two terminals apart.
    for (int i = 0; i < 2; ++i) {
        const QString work = m_home->file(names[i]);
        QDir().mkpath(work);
        agents[i] = std::make_unique<ClaudeCodeSession>(
            claude.program, m_home->path(), work, model->baseURL(), QStringLiteral("tmux-%1.sock").arg(names[i]));
        if (!agents[i]->pid() || !agents[i]->waitUntilReady(180s)) {
            note(names[i] + QStringLiteral(": claude did not show its prompt"));
            return 2;
        }
    }
    // Missing the agents here is not fatal, since each round asks again while one is unknown. The
    // wait also succeeds when the program has ended, hence the check that follows.
    if (!waitFor([&] { return learnAgents() || !running(); }, 180s))
        note(QStringLiteral("the phone was not shown both agents yet: asked again each round"));
    if (!running()) {
        note(QStringLiteral("Pomarel ended while the agents started"));
        return 1;
    }
    note(QStringLiteral("agents on the phone: ") + QStringList(m_ids.values()).join(u' '));

    // Counted from here, so the setup does not use up the requested time: after 90 s of setup, 10
    // minutes end at 90000 + 600000 = 690000 ms. The limit is tested between rounds, and a round
    // that has begun is finished even past it.
    const qint64 end = m_clock.elapsed() + std::chrono::milliseconds(length).count();
    qint64 nextSample = 0;
    int cycle = 0;
    int turns = 0;
    int failed = 0;
    while (m_clock.elapsed() < end && running() && !m_restarted) {
        ++cycle;
        const qint64 cycleStart = m_clock.elapsed();
        if (m_ids.size() < 2)
            learnAgents();
        // alpha is prompted in its terminal, beta from the phone.
        const QString typedPrompt = QStringLiteral("Check the orchard, round %1").arg(cycle);
        // turn() returns only when alpha's turn is over or has failed, so beta is prompted after
        // it and the two do not overlap.
        const bool typed = turn(names[0], m_ids.value(names[0]), *agents[0], typedPrompt, [&] {
            agents[0]->submit(typedPrompt);
            return true;
        });
        const QString phonePrompt = QStringLiteral("Pick the pears, round %1").arg(cycle);
        // beta's first turn is typed too: the phone prompts an agent whose
        // state it knows from its transcript.
        const bool fromPhone = turn(names[1], m_ids.value(names[1]), *agents[1], phonePrompt, [&] {
            // The second condition covers later rounds in which beta's id is still unknown:
            // without an id there is no one to address from the phone, so the prompt is typed.
            if (cycle == 1 || !m_ids.contains(names[1])) {
                agents[1]->submit(phonePrompt);
                return true;
            }
            const QString requestId = QStringLiteral("p-%1").arg(++m_requests);
            const qsizetype from = m_received.size();
            send(RelayMessage::Prompt {requestId, m_ids.value(names[1]), phonePrompt, nowSeconds()});
            const auto result = await<RelayMessage::PromptResult>(
                from, [&](const RelayMessage::PromptResult& r) { return r.requestId == requestId; }, 60s);
            if (!result || !result->ok)
                note(QStringLiteral("beta: the prompt was refused: ")
                    + (result ? result->error.value_or(QString()) : QStringLiteral("no result")));
            // A refused prompt makes turn() return false at once instead of waiting three minutes
            // for a turn that was not started.
            return result && result->ok;
        });
        for (int i = 0; i < 2; ++i) {
            if (!(i == 0 ? typed : fromPhone))
                note(names[i] + QStringLiteral(": the pane shows:\n") + agents[i]->screen().trimmed().right(1200));
        }
        // Each round adds two in all: with alpha done and beta failed, both counters grow by one.
        // A failed conversation below adds a further one to `failed`.
        turns += int(typed) + int(fromPhone);
        failed += int(!typed) + int(!fromPhone);
        // Every third round opens a conversation, with the agents alternating: round 3 gives 3 % 2
        // = 1, beta; round 6 gives 0, alpha; round 9 beta again. An agent without an id is skipped
        // and not counted as a failure.
        if (cycle % 3 == 0 && m_ids.contains(names[cycle % 2]) && !conversation(m_ids.value(names[cycle % 2])))
            ++failed;
        togglePanel();
        waitFor([] { return false; }, 2s);
        togglePanel();
        // A user's pace: a round takes at least 15 s, well inside the
        // phone's prompt limit (12 a minute).
        waitFor([&] { return !running() || m_clock.elapsed() - cycleStart >= 15000; }, 20s);
        // Sampling happens between rounds, so 30 seconds is the least distance and not an exact
        // one. After a sample at 31 s the next is due at 61 s; a round ending at 46 s takes none.
        // Starting from 0, the first round always samples.
        if (m_clock.elapsed() >= nextSample) {
            sample();
            nextSample = m_clock.elapsed() + 30000;
        }
    }
    // Gives the memory comparison its end value and looks for another copy one last time before
    // the verdict.
    sample();
    const auto pushed = [this](const QString& kind) {
        return std::count_if(m_pushes.cbegin(), m_pushes.cend(), [&](const auto& event) { return event.kind == kind; });
    };
    note(QStringLiteral("cycles %1, turns done %2, steps that failed %3, pushes %4 (%5 \"waiting\", %6 \"finished\"), "
                        "messages %7, frames that did not open %8, asks answered from the phone %9")
            .arg(cycle)
            .arg(turns)
            .arg(failed)
            .arg(m_pushes.size())
            .arg(pushed(QStringLiteral("waiting")))
            .arg(pushed(QStringLiteral("finished")))
            .arg(m_received.size())
            .arg(m_problems)
            .arg(m_answered));

    // Judged before SIGTERM is sent, so a program that ended by itself fails the run even with
    // exit code 0. Failed steps and unopened frames are reported above but do not change the
    // result.
    bool clean = running() && !m_restarted;
    if (!running())
        note(QStringLiteral("Pomarel ended during the run: exit %1").arg(m_process.exitCode()));
    if (running()) {
        ::kill(pid_t(m_pid), SIGTERM);
        if (!m_process.waitForFinished(120000)) {
            note(QStringLiteral("Pomarel did not end on SIGTERM"));
            // The wait for this kill is left to the destructor, which finds the process still
            // running if it has not gone by then.
            m_process.kill();
            clean = false;
        } else if (m_process.exitStatus() != QProcess::NormalExit || m_process.exitCode() != 0) {
            note(QStringLiteral("Pomarel ended with status %1").arg(m_process.exitCode()));
            clean = false;
        }
    }
    // Resident memory after the warm-up (the first third, at least five
    // minutes) against the end.
    const qint64 warm = std::max<qint64>(300, std::chrono::seconds(length).count() / 3);
    const auto after = std::find_if(m_samples.begin(), m_samples.end(), [&](const auto& s) { return s.first >= warm; });
    if (after != m_samples.end() && !m_samples.isEmpty()) {
        const qint64 first = after->second;
        const qint64 last = m_samples.last().second;
        // Growth relative to the first sample after the warm-up: 200000 kB rising to 210000 kB
        // reads 5.0%. A first value of 0 is shown as 0.0 rather than divided by. The figure is for
        // the reader and does not affect the exit status.
        note(QStringLiteral("resident memory: %1 kB after the warm-up, %2 kB at the end (%3%)")
                .arg(first)
                .arg(last)
                .arg(first ? (100.0 * double(last - first) / double(first)) : 0.0, 0, 'f', 1));
    }
    store.wipe();
    return clean ? 0 : 1;
}

} // namespace
} // namespace pomarel::test

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    bool ok = false;
    // value(1) gives an empty string when the argument is missing, and toInt() then clears `ok`.
    // All checks, including the size with the program's own name counted, come before at(2) and
    // at(3), which need those entries to exist.
    const int minutes = arguments.value(1).toInt(&ok);
    if (!ok || minutes <= 0 || arguments.size() != 4) {
        QTextStream(stderr) << "usage: e2e_long_run <minutes> <pomarel program> <output folder>\n";
        return 2;
    }
    // Must precede the LongRun object, whose constructor opens its files in this folder.
    QDir().mkpath(arguments.at(3));
    // Made absolute because the path is also written into the hooks, which may be run from another
    // working folder than this one.
    pomarel::test::LongRun run(QFileInfo(arguments.at(2)).absoluteFilePath(), arguments.at(3));
    return run.run(std::chrono::minutes(minutes));
}
