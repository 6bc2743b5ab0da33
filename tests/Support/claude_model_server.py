#!/usr/bin/env python3
"""A scripted stand-in for the model API that Claude Code talks to.

Listens on 127.0.0.1 with a port of the system's choosing, prints that port on
its first line of standard output, and serves until it is terminated (or its
standard input closes, so that it never outlives the test that started it).

POST /v1/messages answers with a text/event-stream body in the API's streaming
form. When the request offers tools and its last message carries no
tool_result, the reply asks to run the Bash tool (the command given with
--command; an empty command never asks), or, with --question, asks the user
the questions given there (the question tool's input, as JSON); otherwise it
is the short text "Done.". Every other path answers {}.

With --every-turn every prompt of the user gets the reply that asks, not only
the first: Claude Code merges a later prompt into the message that holds the
tool result before it (and the tool calls into one message, too), so the
reply asks while the conversation holds more prompts than tool calls. Each
ask then has a tool call id of its own, and "{n}" in the command stands for
its number, counting from 1.

With --script JSON (a list of steps, each {"bash": command} or {"text": text})
every request that offers tools takes the next step instead: a step "bash"
asks to run that command with the Bash tool, a step "text" answers with that
text (followed by numbered filler sentences up to "pad" characters when the
step has one, for long answers); once the steps are used up the answer is
"Done.".

With --usage-log FILE every reply gets its own message id and request id and
usage figures of its own (cache writes and reads included), and one JSON line
per reply goes to FILE: its model, whether the request offered tools, and the
figures sent.
"""

import argparse
import json
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

COMMAND = "true"
QUESTION = None  # the question tool's input, when the reply asks questions
USAGE_LOG = None
SCRIPT = None  # the steps still to come, when the replies follow a script
EVERY_TURN = False  # every prompt gets the asking reply, not only the first
SCRIPT_LOCK = threading.Lock()
REPLIES = 0
REPLIES_LOCK = threading.Lock()
ASKS = 0  # the asks sent so far with --every-turn
ASKS_LOCK = threading.Lock()


def has_tool_result(message):
    content = message.get("content")
    if not isinstance(content, list):
        return False
    return any(isinstance(block, dict) and block.get("type") == "tool_result" for block in content)


def blocks(message):
    content = message.get("content")
    if isinstance(content, str):
        return [{"type": "text", "text": content}]
    return [block for block in content if isinstance(block, dict)] if isinstance(content, list) else []


def prompt_unasked(messages):
    """Whether a prompt of the user has had no ask yet: more prompts than
    tool calls in the conversation (Claude Code's own texts, in tags such as
    <system-reminder>, are no prompts)."""
    prompts = sum(1 for message in messages if message.get("role") == "user" for block in blocks(message)
                  if block.get("type") == "text" and not str(block.get("text", "")).lstrip().startswith("<"))
    calls = sum(1 for message in messages if message.get("role") == "assistant" for block in blocks(message)
                if block.get("type") == "tool_use")
    return prompts > calls


def reply_usage(request):
    """The id and usage figures of the next reply, logged when asked for."""
    global REPLIES
    if USAGE_LOG is None:
        return "msg_test", {"input_tokens": 10, "output_tokens": 1}, {"output_tokens": 5}
    with REPLIES_LOCK:
        REPLIES += 1
        n = REPLIES
        usage = {
            "input_tokens": 10 + n,
            "cache_creation_input_tokens": 100 * n,
            "cache_read_input_tokens": 1000 + 7 * n,
            "output_tokens": 5 + n,
        }
        with open(USAGE_LOG, "a") as log:
            log.write(json.dumps({"n": n, "model": request.get("model") or "", "tools": bool(request.get("tools")),
                                  "usage": usage}) + "\n")
    # The final output count is already in message_start, so a transcript
    # line written before message_delta carries the same figures.
    return "msg_usage_%d" % n, usage, {"output_tokens": usage["output_tokens"]}


def padded(text, length):
    """`text`, then numbered filler sentences until it has `length` characters."""
    n = 0
    while len(text) < length:
        n += 1
        text += " Row %d of the plan needs water." % n
    return text


def events(request, message_id, start_usage, end_usage):
    global ASKS
    model = request.get("model") or "claude-test"
    messages = request.get("messages") or []
    if EVERY_TURN:
        answered = not prompt_unasked(messages)
    else:
        answered = bool(messages) and has_tool_result(messages[-1])
    wants_tool = bool(COMMAND or QUESTION) and bool(request.get("tools")) and not answered
    command = COMMAND
    text = "Done."
    tool_id = "toolu_test"
    if SCRIPT is not None and request.get("tools"):
        with SCRIPT_LOCK:
            step = SCRIPT.pop(0) if SCRIPT else {"text": "Done."}
            tool_id = "toolu_script_%d" % len(SCRIPT)
        wants_tool = "bash" in step
        command = step.get("bash", "")
        text = padded(step.get("text", "Done."), int(step.get("pad", 0)))
    elif wants_tool and EVERY_TURN:
        # Claude Code keeps one tool call per id: each ask needs its own.
        with ASKS_LOCK:
            ASKS += 1
            command = command.replace("{n}", str(ASKS))
            tool_id = "toolu_ask_%d" % ASKS
    yield "message_start", {
        "type": "message_start",
        "message": {
            "id": message_id,
            "type": "message",
            "role": "assistant",
            "model": model,
            "content": [],
            "stop_reason": None,
            "stop_sequence": None,
            "usage": start_usage,
        },
    }
    if wants_tool:
        name = "AskUserQuestion" if QUESTION is not None else "Bash"
        yield "content_block_start", {
            "type": "content_block_start",
            "index": 0,
            "content_block": {"type": "tool_use", "id": tool_id, "name": name, "input": {}},
        }
        if QUESTION is not None:
            arguments = json.dumps(QUESTION)
        else:
            arguments = json.dumps({"command": command, "description": "Run the test command"})
        yield "content_block_delta", {
            "type": "content_block_delta",
            "index": 0,
            "delta": {"type": "input_json_delta", "partial_json": arguments},
        }
        stop_reason = "tool_use"
    else:
        yield "content_block_start", {
            "type": "content_block_start",
            "index": 0,
            "content_block": {"type": "text", "text": ""},
        }
        yield "content_block_delta", {
            "type": "content_block_delta",
            "index": 0,
            "delta": {"type": "text_delta", "text": text},
        }
        stop_reason = "end_turn"
    yield "content_block_stop", {"type": "content_block_stop", "index": 0}
    yield "message_delta", {
        "type": "message_delta",
        "delta": {"stop_reason": stop_reason, "stop_sequence": None},
        "usage": end_usage,
    }
    yield "message_stop", {"type": "message_stop"}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):
        sys.stderr.write("model server: " + (format % args) + "\n")

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def send_json(self, body):
        data = json.dumps(body).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        self.send_json({})

    def do_HEAD(self):
        self.send_response(200)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def do_POST(self):
        body = self.read_body()
        if self.path.split("?")[0] != "/v1/messages":
            self.send_json({})
            return
        try:
            request = json.loads(body or b"{}")
        except ValueError:
            request = {}
        message_id, start_usage, end_usage = reply_usage(request)
        stream = "".join(
            "event: %s\ndata: %s\n\n" % (name, json.dumps(data))
            for name, data in events(request, message_id, start_usage, end_usage)
        ).encode()
        self.send_response(200)
        if message_id != "msg_test":
            self.send_header("request-id", "req_" + message_id)
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Cache-Control", "no-cache")
        self.send_header("Content-Length", str(len(stream)))
        self.end_headers()
        self.wfile.write(stream)


def main():
    global COMMAND, QUESTION, USAGE_LOG, SCRIPT, EVERY_TURN
    parser = argparse.ArgumentParser()
    parser.add_argument("--command", default=COMMAND, help="the Bash command the scripted reply asks to run")
    parser.add_argument("--question", default=None, help="the question tool's input (JSON) the reply asks with")
    parser.add_argument("--script", default=None, help="the steps (JSON) that replies to requests with tools follow")
    parser.add_argument("--every-turn", action="store_true", help="ask on every prompt, not only the first")
    parser.add_argument("--usage-log", default=None, help="give every reply its own ids and figures and log them")
    arguments = parser.parse_args()
    COMMAND = arguments.command
    USAGE_LOG = arguments.usage_log
    QUESTION = json.loads(arguments.question) if arguments.question else None
    SCRIPT = json.loads(arguments.script) if arguments.script else None
    EVERY_TURN = arguments.every_turn
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    print(server.server_address[1], flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    # Stops when the parent closes standard input or goes away.
    sys.stdin.read()
    server.shutdown()


if __name__ == "__main__":
    main()
