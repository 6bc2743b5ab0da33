/*
 * Builds a JavaScript plugin by joining two fixed pieces of text around two generated constants,
 * SOCKET and SOURCE. In the running script, the agent's events reach tell(), which queues messages
 * in an outbox and sends each on a connection of its own. Permission requests and questions pass
 * through hold(), which remembers them in `asked`; a reply read from the socket goes through
 * give() to the agent's server, and the outcome returns on the same connection. A request leaves
 * `asked` only when the agent reports it settled or its session goes idle, fails or is deleted.
 */
#include "Services/Hooks/AgentPlugin.h"

#include "Services/Hooks/HookSocket.h"
#include "Shared/JSONValue.h"

namespace pomarel::AgentPlugin {

namespace {

// Everything before the SOCKET and SOURCE lines.
constexpr char16_t header[]
    = uR"js(// Pomarel: tells Pomarel when this agent works, waits and finishes, and lets the phone paired
// with Pomarel answer its permission requests and questions. The terminal's own dialog stays up
// and answers as before: whichever answers first is taken. Without Pomarel, nothing changes.
import { connect } from "node:net";
import { homedir } from "node:os";

)js";

// Everything after them. Every message is built with JSON.stringify, so no
// text from the agent ever becomes part of the script or breaks the JSON.
constexpr char16_t body[] = uR"js(
const PERMISSION_REPLY = "/permission/{requestID}/reply";
const QUESTION_REPLY = "/question/{requestID}/reply";
const METADATA = ["command", "description", "filepath", "url"];
// A connection refused for a full queue is tried this many times in all,
// waiting twice as long each time from the first wait.
const CONNECT_TRIES = 6;
const CONNECT_RETRY_MS = 25;

export const Pomarel = async ({ client }) => {
  let answers = false;
  try {
    answers = typeof client._client.post === "function";
  } catch {
    answers = false;
  }
  const busy = new Set();
  const subagents = new Set();
  // Open requests by id: { sessionID, socket } (socket while Pomarel may answer).
  const asked = new Map();

  // Leaves a line in the agent's own log; nothing when it keeps none.
  const note = (level, message) => {
    try {
      const logged = client.app.log({ body: { service: "pomarel", level, message } });
      if (logged && typeof logged.catch === "function") logged.catch(() => {});
    } catch {}
  };

  // Messages go out one connection at a time, in the order they were told,
  // so that one tried again is not overtaken by a later one. Each item:
  // { link, event, message, done }.
  const outbox = [];

  // Connects for the first message of the outbox, and goes on with the next
  // once connected. Pomarel's socket refuses a connection at once (EAGAIN)
  // while its queue is full: that is tried again a few times, then noted in
  // the agent's log. Any other failure means that Pomarel is not running,
  // and the message goes quietly.
  const sendNext = (tries) => {
    const item = outbox[0];
    if (!item) return;
    let movedOn = false;
    const moveOn = () => {
      if (movedOn) return;
      movedOn = true;
      outbox.shift();
      sendNext(0);
    };
    if (item.link.dropped) {
      moveOn();
      return;
    }
    let socket;
    try {
      socket = connect({ path: SOCKET, allowHalfOpen: true });
      socket.setEncoding("utf8");
    } catch {
      moveOn();
      return;
    }
    item.link.socket = socket;
    const done = item.done;
    let connected = false;
    let retrying = false;
    let reply = "";
    let finished = false;
    socket.on("connect", () => {
      connected = true;
      moveOn();
    });
    socket.on("error", (error) => {
      if (connected || movedOn) return;
      if (error?.code === "EAGAIN" && tries + 1 < CONNECT_TRIES && !item.link.dropped) {
        retrying = true;
        movedOn = true;
        note("debug", `Pomarel's socket is busy; trying the "${item.event}" message again`);
        setTimeout(() => sendNext(tries + 1), CONNECT_RETRY_MS * 2 ** tries);
        return;
      }
      if (error?.code === "EAGAIN")
        note("warn", `Pomarel's socket stayed busy; the "${item.event}" message was not sent`);
      moveOn();
    });
    socket.on("data", (chunk) => {
      reply += chunk;
    });
    const finish = () => {
      if (finished || retrying) return;
      finished = true;
      if (!done || reply === "") {
        socket.end();
        return;
      }
      let reported = false;
      const report = (delivered) => {
        if (reported) return;
        reported = true;
        try {
          socket.end(JSON.stringify({ delivered: delivered === true }));
        } catch {}
      };
      try {
        Promise.resolve(done(reply, report)).catch(() => report(false));
      } catch {
        report(false);
      }
    };
    socket.on("end", finish);
    socket.on("close", () => {
      // Dropped before it connected.
      moveOn();
      finish();
    });
    try {
      socket.write(item.message);
    } catch {}
  };

  // Sends one message on a connection of its own. With `done`, a reply from
  // Pomarel is handed to it with a report function once Pomarel ends its side.
  // Returns the message's link: its destroy() drops the message, or closes
  // its connection once it has one.
  const tell = (event, payload, done) => {
    const link = {
      socket: undefined,
      dropped: false,
      destroy() {
        link.dropped = true;
        link.socket?.destroy();
      },
    };
    try {
      outbox.push({ link, event, message: JSON.stringify({ pomarel: SOURCE, event, payload }), done });
      if (outbox.length === 1) sendNext(0);
    } catch {}
    return link;
  };

  const detach = (request) => {
    const socket = request.socket;
    request.socket = undefined;
    if (socket) {
      try {
        socket.destroy();
      } catch {}
    }
  };

  // Passes Pomarel's answer to the agent's own server.
  const give = (id, url) => async (reply, report) => {
    const request = asked.get(id);
    if (request) request.socket = undefined;
    let answer;
    try {
      answer = JSON.parse(reply);
    } catch {
      report(false);
      return;
    }
    if (answer === null || typeof answer !== "object" || Array.isArray(answer)) {
      report(false);
      return;
    }
    try {
      const result = await client._client.post({
        url,
        path: { requestID: id },
        body: answer,
        headers: { "Content-Type": "application/json" },
      });
      report(Boolean(result) && (result.error === undefined || result.error === null) && result.response?.ok !== false);
    } catch {
      report(false);
    }
  };

  const hold = (event, id, sessionID, payload, url) => {
    if (typeof id !== "string" || asked.has(id)) return;
    const request = { sessionID, socket: undefined };
    asked.set(id, request);
    if (!answers) {
      tell("waiting", {});
      return;
    }
    request.socket = tell(event, payload, give(id, url));
  };

  const settled = () => {
    if (asked.size === 0) tell("answered", {});
  };

  const answered = (id) => {
    const request = asked.get(id);
    if (!request) return;
    detach(request);
    asked.delete(id);
    settled();
  };

  const ended = (sessionID) => {
    if (typeof sessionID !== "string") return;
    let forgot = false;
    for (const [id, request] of asked) {
      if (request.sessionID !== sessionID) continue;
      detach(request);
      asked.delete(id);
      forgot = true;
    }
    if (forgot) settled();
  };

  const metadataOf = (metadata) => {
    if (metadata === null || typeof metadata !== "object") return undefined;
    const kept = {};
    for (const key of METADATA) {
      if (typeof metadata[key] === "string") kept[key] = metadata[key];
    }
    return kept;
  };

  return {
    event: async ({ event }) => {
      try {
        const properties = event.properties ?? {};
        switch (event.type) {
          case "session.created":
          case "session.updated": {
            const info = properties.info;
            if (info && info.parentID) subagents.add(info.id);
            break;
          }
          case "session.status": {
            const sessionID = properties.sessionID;
            if (properties.status?.type === "busy" && !busy.has(sessionID) && !subagents.has(sessionID)) {
              busy.add(sessionID);
              tell("busy", { sessionID });
            }
            break;
          }
          case "session.idle": {
            const sessionID = properties.sessionID;
            ended(sessionID);
            if (busy.delete(sessionID)) tell("idle", { sessionID });
            break;
          }
          case "session.error":
            ended(properties.sessionID);
            break;
          case "session.deleted":
            ended(properties.info?.id);
            break;
          case "permission.asked": {
            const { id, sessionID, permission, patterns, always } = properties;
            const metadata = metadataOf(properties.metadata);
            hold("permission", id, sessionID, { id, sessionID, permission, patterns, always, metadata }, PERMISSION_REPLY);
            break;
          }
          case "question.asked": {
            const { id, sessionID, questions } = properties;
            hold("question", id, sessionID, { id, sessionID, questions }, QUESTION_REPLY);
            break;
          }
          case "permission.replied":
          case "question.replied":
          case "question.rejected":
            answered(properties.requestID);
            break;
        }
      } catch {}
    },
  };
};
)js";

// Writes text as a JSON string, which JavaScript also reads as a string literal. A quote,
// backslash or line break in a path is escaped and so cannot end the literal early: the path
// /tmp/a"b comes out as "/tmp/a\"b". The result brings its own quotes, so callers must add none,
// and anything meant to run as code, such as homedir(), has to stay outside it.
QString literal(const QString& text)
{
    // The dereference relies on a lone string being encodable. The encoded bytes are read back as
    // UTF-8, so letters outside ASCII in a path survive.
    return QString::fromUtf8(*JSONValue(text).encoded());
}

} // namespace

// The script and the C++ side share a protocol that must change on both sides together. SOURCE
// becomes the envelope's "pomarel" member, which AgentHookEvent::from() matches against
// rawValue(), and each name given to tell() must be in the plugin list of events(). The script
// connects with allowHalfOpen because HookConnection ends its writing side after a reply and then
// waits for {"delivered": true}; without it the script's side would close by itself before the
// report could be written.
QString script(QStringView source, const std::optional<QString>& socketPath)
{
    // The same two sources as in AgentHookEvent::isPlugin(), so a new plugin source has to be
    // added in both places. Another known source would not do: a script for "qwen" would send
    // "busy", which is not among qwen's events and would be refused. The comparison is exact, so
    // "Kilo" gives no script either.
    if (source != u"opencode" && source != u"kilo")
        return {};
    // SOCKET is a JavaScript expression, not always a plain literal. A given path such as
    // /run/a.sock becomes "/run/a.sock" in quotes. Without one, the line reads homedir() + "/..."
    // with the relative path after the slash, and the call is left unquoted so that it runs inside
    // the agent's process and follows that process's home folder rather than the one seen here.
    // The slash goes inside the literal, since the path is relative to the home folder.
    const QString socket = socketPath
        ? literal(*socketPath)
        : QStringLiteral("homedir() + ") + literal(QLatin1Char('/') + HookSocket::homeRelativePath());
    // The fixed pieces are read up to their terminating null, so neither may contain one, nor the
    // )js" that ends the raw string. In the body, a refused connection is tried six times in all,
    // with waits of 25, 50, 100, 200 and 400 ms, 775 ms together; later messages wait behind it,
    // which keeps their order. "answered" is told only once `asked` is empty: with two requests
    // open, settling the first sends nothing and settling the second sends it.
    return QString::fromUtf16(header) + QStringLiteral("const SOCKET = ") + socket + QStringLiteral(";\n")
        + QStringLiteral("const SOURCE = ") + literal(source.toString()) + QStringLiteral(";\n")
        + QString::fromUtf16(body);
}

} // namespace pomarel::AgentPlugin
