/*
 * Runs a live agent and plays the paired phone's end of the wire. In start() each step needs the
 * one before: the settings and the model server come ahead of the CLI, its pid ahead of the first
 * pass, the row ahead of the match in the snapshot. pass() stores the row that transcript() and
 * that match read. On the phone side mark() opens the frames, and since() and the templates in the
 * header build on it, so they share one message list and one set of last counters.
 */
#include "Support/PhoneAgentFixture.h"

#include "Platform/ForeignFile.h"
#include "Services/Agents/ClaudeSessionReader.h"
#include "Services/Phone/MobileBridge.h"
#include "Services/Transcript/TranscriptLocator.h"

#include <QDateTime>
#include <QDir>
#include <QTest>
#include <QUuid>

namespace pomarel::test {

using namespace std::chrono_literals;

// `phone` is declared first, so its home exists when `work` is computed from it. The first 8 hex
// digits of a fresh UUID give a name such as orchard-1f0c9a3e.
PhoneAgentFixture::PhoneAgentFixture()
    : folder(QStringLiteral("orchard-") + QUuid::createUuid().toString(QUuid::Id128).left(8))
    , work(phone.ports.home.file(folder))
{ }

PhoneAgentFixture::~PhoneAgentFixture()
{
    // The agent goes before the bridge that follows it.
    claude.reset();
}

QString PhoneAgentFixture::start(const QString& program, const JSONValue& steps)
{
    if (!QDir().mkpath(work))
        return QStringLiteral("the project folder cannot be made");
    // A scripted command of an allowed tool keeps the agent busy rather than
    // waiting in a dialog.
    if (!allowedTools.isEmpty()) {
        JSONValue::Array allow;
        for (const QString& tool : allowedTools)
            allow.push_back(tool);
        // With the default list this encodes to {"permissions":{"allow":["Bash"]}}. The file is
        // written before the CLI is started below, with this home as its HOME.
        const JSONValue settings = JSONValue::Object {{"permissions", JSONValue::Object {{"allow", allow}}}};
        phone.ports.home.write(QStringLiteral(".claude/settings.json"), settings.encoded().value_or("{}"));
    }
    // The model server has to be up before the CLI, which is given its base URL.
    model = ClaudeCodeModelServer::scripted(steps);
    if (!model->port())
        return QStringLiteral("the model server did not start: ") + model->errors();
    claude = std::make_unique<ClaudeCodeSession>(program, phone.ports.home.path(), work, model->baseURL());
    if (!claude->pid() || !claude->waitUntilReady(25s))
        return QStringLiteral("claude did not show its prompt:\n") + claude->screen();
    // pass() picks the row by this pid, so no pass can find the agent before it is set.
    m_pid = *claude->pid();

    // Claude Code names its session in its session file once it is up; a
    // pass reads it then.
    const bool listed = waitFor(
        [&] {
            // Each check is a whole pass, which may itself wait up to 20 s, so the 30 s limit can
            // be overrun by one pass.
            const std::optional<AgentRow> found = pass();
            return found && found->claudeSessionId() && found->terminal();
        },
        30s);
    if (!listed)
        return QStringLiteral("no agent row with its session and terminal");

    AppSettings& settings = phone.ports.settings;
    settings.setMobileChatEnabled(true);
    settings.setMobilePromptsEnabled(true);
    // The pairing must be in the store before connected() builds the bridge that reads it, and
    // `record` supplies the pair id in the push path below.
    phone.storePairing();
    // Pushes of held asks are taken by the relay.
    phone.relay.respond("POST", "/v1/pairs/" + phone.record->pairID.toUtf8() + "/push", {202, "", ""});
    phone.connected();
    if (!phone.bridge->phoneOnline())
        return QStringLiteral("the bridge did not reach the phone through the relay");
    handlers = PhoneHandlers::install(*phone.bridge, *phone.ports.monitor, settings);

    // The phone learns the agent's id from a snapshot.
    const qsizetype from = mark();
    // The mark is taken before sending, so even a reply that comes at once lies at or after
    // `from`.
    send(RelayMessage::GetSnapshot {now()});
    const auto snapshot
        = await<RelayMessage::Snapshot>(from, [](const RelayMessage::Snapshot&) { return true; }, 10s);
    if (!snapshot)
        return QStringLiteral("no snapshot came");
    // The phone's id is not known yet, so kind and label pick the agent. The loop runs on after a
    // match to catch a second agent of that label. As `agentId` must be empty on entry, start()
    // serves one call for each fixture.
    for (const RelayMessage::Agent& agent : snapshot->agents) {
        if (agent.kind == QStringLiteral("claude") && agent.label == row.label()) {
            if (!agentId.isEmpty())
                return QStringLiteral("the snapshot lists two agents labelled %1").arg(row.label());
            agentId = agent.id;
        }
    }
    if (agentId.isEmpty()) {
        QStringList listed;
        for (const RelayMessage::Agent& agent : snapshot->agents)
            listed << agent.label;
        return QStringLiteral("the snapshot does not list the agent %1 but: %2")
            .arg(row.label(), listed.join(QStringLiteral(", ")));
    }
    return {};
}

// Waiting turns the event loop while the refresh runs. After 20 s the pass goes on with the rows
// the monitor has by then. When the pid is not among them `row` keeps its last value, so
// transcript() can still be asked once the agent is gone.
std::optional<AgentRow> PhoneAgentFixture::pass()
{
    PortMonitor& monitor = *phone.ports.monitor;
    const QFuture<void> refresh = monitor.refresh();
    waitFor([&] { return refresh.isFinished(); }, 20s);
    for (const AgentRow& listed : monitor.agents()) {
        if (listed.pid == m_pid) {
            row = listed;
            return listed;
        }
    }
    return std::nullopt;
}

// The file is named by pid, so 4242 reads .claude/sessions/4242.json. A missing file, broken JSON
// and an absent status all give the same empty text.
QString PhoneAgentFixture::sessionStatus() const
{
    const std::optional<QByteArray> bytes = ForeignFile::readRegularFile(
        phone.ports.home.file(QStringLiteral(".claude/sessions/%1.json").arg(m_pid)), ClaudeSessionReader::maxFileBytes);
    const std::optional<JSONValue> session = bytes ? JSONValue::parse(*bytes) : std::nullopt;
    return session ? session->stringMember(u"status").value_or(QString()) : QString();
}

// Goes by the session id in `row`, so a pass must have stored one first; until then the text is
// empty.
QString PhoneAgentFixture::transcript() const
{
    return row.claudeSessionId() ? TranscriptLocator::url(*row.claudeSessionId(), TranscriptLocator::defaultProjects())
                                     .value_or(QString())
                               : QString();
}

double PhoneAgentFixture::now()
{
    // Dividing as double keeps the fraction: 1700000000500 ms becomes 1700000000.5.
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000;
}

void PhoneAgentFixture::send(const RelayMessage& message)
{
    phone.phoneSends(message);
}

qsizetype PhoneAgentFixture::mark()
{
    // Frames from every socket the bridge opened, each opened once.
    QList<QByteArray> frames;
    // The list is rebuilt on each call and `m_framesRead` indexes into it across sockets: after 3
    // frames read from a first socket, index 3 is the first frame of the second. This holds as
    // long as an older socket gets no more frames once a newer one has some.
    for (const LoopbackRelay::Socket* socket : phone.relay.sockets())
        frames += socket->binary;
    for (; m_framesRead < frames.size(); ++m_framesRead) {
        auto opened = FrameCodec::open(
            frames[m_framesRead], phone.record->keys, phone.record->pairID, {FrameChannel::macToPhone}, m_seen);
        // A frame that does not open or decode is counted as read but adds no message, so the
        // returned mark counts messages, not frames.
        if (const auto* good = std::get_if<FrameCodec::Opened>(&opened)) {
            if (std::optional<RelayMessage> message = RelayMessage::decode(good->plaintext))
                m_messages.append(std::move(*message));
        }
    }
    return m_messages.size();
}

QList<RelayMessage> PhoneAgentFixture::since(qsizetype from)
{
    mark();
    return m_messages.mid(from);
}

bool PhoneAgentFixture::waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    // qWaitFor processes events between checks, which lets work queued on this thread go on. It
    // takes milliseconds, so 20s arrives as 20000.
    return QTest::qWaitFor(condition, int(timeout.count()));
}

} // namespace pomarel::test
