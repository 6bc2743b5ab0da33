#!/usr/bin/env python3
"""A scripted stand-in for the model API that the Codex CLI talks to.

Listens on 127.0.0.1 with a port of the system's choosing, prints that port on
its first line of standard output, and serves until its standard input closes
(so that it never outlives the test that started it).

POST /v1/responses answers with a text/event-stream body in the API's
streaming form. When the request offers a function tool and carries fewer
function_call_outputs than --command was given (it may be given more than
once, one command after the other), the reply is a function_call that asks to
run the next command with escalated permissions, which makes Codex ask its
client for approval; otherwise it is the assistant text "Done.". GET paths
answer an empty list.

With --every-turn each prompt of the user gets the asking reply (the first
--command, "{n}" in it counting the asks from 1) until its command's output
came back, however many turns the thread took before.

Every request is written to standard error as one line "model server: <method>
<path>" and, for a POST carrying a function_call_output, one line "model
server: output <text>", so a test can see what came back from the command.
"""

import argparse
import json
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

COMMANDS = []
EVERY_TURN = False
ASKS = 0  # the asks sent so far with --every-turn
ASKS_LOCK = threading.Lock()


def shell_tool(request):
    for tool in request.get("tools") or []:
        if isinstance(tool, dict) and tool.get("type") == "function":
            name = tool.get("name") or ""
            if name in ("shell", "exec_command", "shell_command", "local_shell"):
                return name
    return None


def outputs(request):
    found = []
    for item in request.get("input") or []:
        if isinstance(item, dict) and item.get("type") == "function_call_output":
            output = item.get("output")
            found.append(output if isinstance(output, str) else json.dumps(output))
    return found


def outputs_since_prompt(request):
    """The function_call_outputs after the user's last message."""
    count = 0
    for item in request.get("input") or []:
        if not isinstance(item, dict):
            continue
        if item.get("type") == "message" and item.get("role") == "user":
            count = 0
        elif item.get("type") == "function_call_output":
            count += 1
    return count


def arguments(tool, text):
    if tool == "exec_command":
        command = {"cmd": text}
    elif tool == "shell_command":
        command = {"command": text}
    else:
        command = {"command": ["bash", "-lc", text]}
    command["sandbox_permissions"] = "require_escalated"
    command["justification"] = "The test needs this command to run."
    return json.dumps(command)


def events(request):
    tool = shell_tool(request)
    response = {"id": "resp_test", "object": "response", "status": "in_progress", "output": []}
    yield "response.created", {"type": "response.created", "response": response}
    global ASKS
    answered = len(outputs(request))
    command = COMMANDS[answered] if answered < len(COMMANDS) else None
    if EVERY_TURN:
        command = None
        if COMMANDS and not outputs_since_prompt(request):
            with ASKS_LOCK:
                ASKS += 1
                answered = ASKS
            command = COMMANDS[0].replace("{n}", str(ASKS))
    if tool and command is not None:
        suffix = str(answered) if answered else ""
        item = {
            "type": "function_call",
            "id": "fc_test" + suffix,
            "call_id": "call_test" + suffix,
            "name": tool,
            "arguments": arguments(tool, command),
            "status": "completed",
        }
    else:
        item = {
            "type": "message",
            "id": "msg_test",
            "role": "assistant",
            "status": "completed",
            "content": [{"type": "output_text", "text": "Done.", "annotations": []}],
        }
    yield "response.output_item.done", {"type": "response.output_item.done", "output_index": 0, "item": item}
    done = dict(response, status="completed", output=[item])
    done["usage"] = {
        "input_tokens": 10,
        "input_tokens_details": {"cached_tokens": 0},
        "output_tokens": 5,
        "output_tokens_details": {"reasoning_tokens": 0},
        "total_tokens": 15,
    }
    yield "response.completed", {"type": "response.completed", "response": done}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):
        pass

    def note(self, text):
        sys.stderr.write("model server: " + text + "\n")
        sys.stderr.flush()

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
        self.note("GET " + self.path)
        self.send_json({"data": [], "models": [], "object": "list"})

    def do_POST(self):
        self.note("POST " + self.path)
        body = self.read_body()
        if not self.path.split("?")[0].endswith("/responses"):
            self.send_json({})
            return
        try:
            request = json.loads(body or b"{}")
        except ValueError:
            request = {}
        for output in outputs(request):
            self.note("output " + output.replace("\n", "\\n"))
        stream = "".join(
            "event: %s\ndata: %s\n\n" % (name, json.dumps(data)) for name, data in events(request)
        ).encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Cache-Control", "no-cache")
        self.send_header("Content-Length", str(len(stream)))
        self.end_headers()
        self.wfile.write(stream)


def main():
    global COMMANDS, EVERY_TURN
    parser = argparse.ArgumentParser()
    parser.add_argument("--command", action="append", default=[], help="a shell command a scripted reply asks to run")
    parser.add_argument("--every-turn", action="store_true", help="ask on every prompt of the user")
    parsed = parser.parse_args()
    COMMANDS = [command for command in parsed.command if command]
    EVERY_TURN = parsed.every_turn
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    print(server.server_address[1], flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    sys.stdin.read()
    server.shutdown()


if __name__ == "__main__":
    main()
