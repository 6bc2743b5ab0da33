#pragma once

// A real Claude Code agent seen from the paired phone: the CLI offline in a
// private tmux pane, with HOME in the bridge fixture's temporary home and its
// model API a scripted server; real monitor passes make it an agent row (its
// session from Claude Code's session file, its tmux terminal); the bridge is
// paired with the phone side of the fixture over the loopback relay, and the
// phone's handlers are installed as the application installs them. The test
// plays the phone: it sends requests and reads what arrives, on the wire.

#include "Model/AgentRow.h"
#include "Services/Phone/PhoneHandlers.h"
#include "Shared/FrameCodec.h"
#include "Shared/JSONValue.h"
#include "Shared/RelayMessage.h"
#include "Support/ClaudeCodeAgent.h"
#include "Support/PhoneBridgeFixture.h"

#include <QList>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace pomarel::test {

class PhoneAgentFixture {
public:
    PhoneAgentFixture();
    ~PhoneAgentFixture();
    PhoneAgentFixture(const PhoneAgentFixture&) = delete;
    PhoneAgentFixture& operator=(const PhoneAgentFixture&) = delete;

    PhoneBridgeFixture phone;
    // The name of the folder the agent runs in, in the home: the agent's
    // label on the phone, so of its own among the agents that other tests
    // run at the same time.
    QString folder;
    QString work;
    std::unique_ptr<ClaudeCodeModelServer> model;
    std::unique_ptr<ClaudeCodeSession> claude;
    PhoneHandlers handlers;
    // The tools Claude Code runs without asking (its settings' allow list);
    // when empty its settings file is left as the test made it.
    QStringList allowedTools {QStringLiteral("Bash")};
    // The agent as the last pass listed it.
    AgentRow row;
    // The agent's id on the phone, from a snapshot.
    QString agentId;

    // Starts `program` (the CLI) against a model that follows `steps` (see
    // ClaudeCodeModelServer::scripted), with `allowedTools` run without a
    // dialog; runs passes until the agent is a row with its session, connects
    // the bridge with chat and prompts on, and learns the agent's phone id
    // from a snapshot. An empty text when all went well, else what failed.
    QString start(const QString& program, const JSONValue& steps);

    // One full monitor pass; the agent's row, nothing once it is gone.
    std::optional<AgentRow> pass();
    // The status Claude Code's session file gives now ("idle", "busy", ...);
    // empty when it cannot be read.
    QString sessionStatus() const;
    // The transcript Claude Code writes for the row's session.
    QString transcript() const;

    // ---- The phone ----
    // `ts` of a message sent now, in seconds since 1970.
    static double now();
    void send(const RelayMessage& message);
    // How many messages the phone has received: a mark to read on from.
    qsizetype mark();
    // The messages received since `mark`, in order.
    QList<RelayMessage> since(qsizetype mark);
    template <typename Body> QList<Body> bodiesSince(qsizetype from)
    {
        QList<Body> bodies;
        for (const RelayMessage& message : since(from)) {
            if (const Body* body = message.get<Body>())
                bodies.append(*body);
        }
        return bodies;
    }
    // Waits in the event loop until `condition` holds; false when it did not
    // within `timeout`.
    static bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout);
    // The first body of kind `Body` since `from` that `matches`, waiting for
    // it up to `timeout`.
    template <typename Body>
    std::optional<Body> await(qsizetype from, const std::function<bool(const Body&)>& matches,
        std::chrono::milliseconds timeout = std::chrono::seconds(30))
    {
        std::optional<Body> found;
        waitFor(
            [&] {
                for (const Body& body : bodiesSince<Body>(from)) {
                    if (matches(body)) {
                        found = body;
                        return true;
                    }
                }
                return false;
            },
            timeout);
        return found;
    }

private:
    // Frames already opened, so that each is opened once.
    QList<RelayMessage> m_messages;
    qint32 m_pid = 0;
    qsizetype m_framesRead = 0;
    FrameCodec::LastSeen m_seen;
};

} // namespace pomarel::test
