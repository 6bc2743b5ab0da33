#!/usr/bin/env python3
"""Pomarel as a new user meets it, on a private X display with a tray host.

Starts Xvfb, trayer and openbox, then Pomarel with a temporary home; opens the
panel with its shortcut and the settings from the panel (Ctrl+,), goes to the
Agents page (Ctrl+3), scrolls to the hooks and presses Apply for Claude Code
(found on screen as the page's one amber button); then runs the real Claude
Code CLI offline in tmux in that home against the scripted model server, and
checks that its hooks reached the running Pomarel. Screenshots of each step
go to the folder given as the first argument, to be looked at.

Usage: settings_hooks_claude_code.py <screenshot folder> <pomarel program> <claude program>
Needs: Xvfb, trayer, openbox, xdotool, ImageMagick's import, tmux, python3.
"""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
MODEL_SERVER = os.path.join(HERE, "..", "Support", "claude_model_server.py")
API_KEY = "sk-ant-api03-pomarel-test-key-0123456789abcdefghij"


def wait_for(condition, timeout, what, shown=None):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.2)
    raise SystemExit("timed out waiting for " + what + ("\n" + shown() if shown else ""))


class Desktop:
    def __init__(self, shots, home):
        self.shots = shots
        self.home = home
        self.started = []
        self.display = None
        for number in range(90, 130):
            if not os.path.exists("/tmp/.X11-unix/X%d" % number) and not os.path.exists("/tmp/.X%d-lock" % number):
                self.display = ":%d" % number
                break
        if not self.display:
            raise SystemExit("no free display number")
        self.env = dict(os.environ, DISPLAY=self.display)
        self.start(["Xvfb", self.display, "-screen", "0", "1280x800x24", "-nolisten", "tcp"])
        wait_for(lambda: os.path.exists("/tmp/.X11-unix/X" + self.display[1:]), 20, "Xvfb")
        self.start(["openbox"])
        self.start(["trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24"])

    def start(self, command, **kwargs):
        process = subprocess.Popen(command, env=kwargs.pop("env", self.env), stdout=kwargs.pop("stdout", subprocess.DEVNULL),
                                   stderr=kwargs.pop("stderr", subprocess.DEVNULL), **kwargs)
        self.started.append(process)
        return process

    def xdotool(self, *arguments):
        return subprocess.run(["xdotool", *arguments], env=self.env, capture_output=True, text=True).stdout

    def shot(self, name):
        path = os.path.join(self.shots, name + ".png")
        subprocess.run(["import", "-window", "root", path], env=self.env, check=True)
        print("screenshot:", path)
        return path

    def window(self, name):
        ids = self.xdotool("search", "--onlyvisible", "--name", name).split()
        return ids[-1] if ids else None

    def geometry(self, window):
        values = {}
        for line in self.xdotool("getwindowgeometry", "--shell", window).splitlines():
            key, _, value = line.partition("=")
            values[key] = int(value) if value.lstrip("-").isdigit() else value
        return values["X"], values["Y"], values["WIDTH"], values["HEIGHT"]

    def amber_centre(self, path, box):
        """The middle of the amber pixels (the primary button's fill) inside box."""
        x0, y0, w, h = box
        raw = subprocess.run(["convert", path, "-crop", "%dx%d+%d+%d" % (w, h, x0, y0), "+repage", "-depth", "8",
                              "rgb:-"], capture_output=True, check=True).stdout
        xs, ys = [], []
        for i in range(0, len(raw), 3):
            r, g, b = raw[i], raw[i + 1], raw[i + 2]
            if r >= 230 and 150 <= g <= 185 and b <= 45:
                p = i // 3
                xs.append(p % w)
                ys.append(p // w)
        if len(xs) < 40:
            return None
        return x0 + sum(xs) // len(xs), y0 + sum(ys) // len(ys)

    def stop(self):
        for process in reversed(self.started):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(10)
                except subprocess.TimeoutExpired:
                    process.kill()


def main():
    if len(sys.argv) != 4:
        raise SystemExit(__doc__)
    shots, pomarel, claude = (os.path.abspath(a) for a in sys.argv[1:])
    os.makedirs(shots, exist_ok=True)
    home = tempfile.mkdtemp(prefix="pomarel-e2e-")
    runtime = os.path.join(home, "run")
    os.makedirs(runtime, mode=0o700)
    work = os.path.join(home, "work")
    os.makedirs(work)
    desktop = Desktop(shots, home)
    tmux_socket = os.path.join(home, "tmux.sock")
    try:
        env = dict(desktop.env, HOME=home, XDG_RUNTIME_DIR=runtime, QT_QPA_PLATFORM="xcb",
                   QT_LOGGING_RULES="pomarel.*.debug=true")
        for variable in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"):
            env.pop(variable, None)
        log_path = os.path.join(shots, "pomarel.log")
        log = open(log_path, "w")
        desktop.start([pomarel], env=env, stdout=log, stderr=subprocess.STDOUT)
        read_log = lambda: open(log_path).read()
        wait_for(lambda: "tray icon shown" in read_log(), 30, "the tray icon")
        desktop.shot("1-started")

        # The panel by its shortcut, the settings from the panel.
        desktop.xdotool("key", "super+alt+p")
        time.sleep(1.5)
        desktop.shot("2-panel")
        desktop.xdotool("key", "ctrl+comma")
        wait_for(lambda: desktop.window("^Settings$") is not None, 15, "the settings window")
        settings = desktop.window("^Settings$")
        desktop.xdotool("windowactivate", "--sync", settings)
        desktop.xdotool("key", "ctrl+3")
        time.sleep(1)
        desktop.shot("3-agents-page")
        x, y, w, h = desktop.geometry(settings)
        # Down to the hooks: the wheel over the page.
        desktop.xdotool("mousemove", str(x + w * 2 // 3), str(y + h // 2))
        desktop.xdotool("click", "--repeat", "40", "--delay", "20", "5")
        time.sleep(1)
        shot = desktop.shot("4-hooks")
        apply_at = desktop.amber_centre(shot, (x, y, w, h))
        if not apply_at:
            raise SystemExit("no Apply button to be seen on " + shot)
        desktop.xdotool("mousemove", str(apply_at[0]), str(apply_at[1]), "click", "1")
        settings_file = os.path.join(home, ".claude", "settings.json")
        wait_for(lambda: os.path.exists(settings_file), 10, "the hooks in " + settings_file)
        installed = open(settings_file).read()
        if pomarel not in installed:
            raise SystemExit("the hooks do not run " + pomarel + ":\n" + installed)
        time.sleep(0.5)
        desktop.shot("5-applied")

        # The real agent, offline, in the same home.
        server = desktop.start([sys.executable, MODEL_SERVER, "--command", "sleep 8"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        port = int(server.stdout.readline())
        with open(os.path.join(home, ".claude.json"), "w") as f:
            json.dump({"hasCompletedOnboarding": True, "theme": "dark",
                       "customApiKeyResponses": {"approved": [API_KEY[-20:]], "rejected": []},
                       "projects": {work: {"hasTrustDialogAccepted": True}}}, f)
        tmux = lambda *a: subprocess.run(["tmux", "-S", tmux_socket, *a], env=env, capture_output=True,
                                         text=True).stdout
        tmux("new-session", "-d", "-s", "claude", "-x", "160", "-y", "50", "-c", work, "/usr/bin/env",
             "-u", "CLAUDE_CONFIG_DIR", "HOME=" + home, "XDG_RUNTIME_DIR=" + runtime, "ANTHROPIC_BASE_URL=http://127.0.0.1:%d" % port,
             "ANTHROPIC_API_KEY=" + API_KEY, "DISABLE_TELEMETRY=1", "CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC=1",
             "DISABLE_AUTOUPDATER=1", claude, "--permission-mode", "default")
        screen = lambda: tmux("capture-pane", "-p", "-S", "-200", "-t", "claude")
        wait_for(lambda: "for shortcuts" in screen() or ">" in screen(), 40, "claude's prompt")
        time.sleep(2)
        # The panel's Agents tab, open while the agent works.
        desktop.xdotool("key", "super+alt+p")
        time.sleep(1.5)
        # The panel: the program's shown window that is as wide as a panel.
        panels = [desktop.geometry(w) for w in desktop.xdotool("search", "--onlyvisible", "--class", "pomarel").split()
                  if w != settings]
        panels = [g for g in panels if 380 <= g[2] <= 480 and g[3] > 300]
        if not panels:
            desktop.shot("6-no-panel")
            raise SystemExit("the panel did not open again")
        px, py, pw, ph = panels[-1]
        desktop.xdotool("mousemove", str(px + pw - 107), str(py + 22), "click", "1")
        time.sleep(1)
        desktop.shot("6-agents-tab-before")
        tmux("send-keys", "-t", "claude", "-l", "Hello")
        tmux("send-keys", "-t", "claude", "Enter")
        wait_for(lambda: "e=start" in read_log(), 30, "the start event in Pomarel")
        # The model has it run a command that takes 8 s (claude lets a sleep
        # run without asking): the agent works meanwhile.
        time.sleep(4)
        desktop.shot("7-working")
        wait_for(lambda: "Done." in screen(), 40, "claude's answer", screen)
        wait_for(lambda: "e=stop" in read_log(), 30, "the stop event in Pomarel")
        time.sleep(4)
        desktop.shot("8-ready")
        # The settings page's last event.
        desktop.xdotool("key", "super+alt+p")
        desktop.xdotool("windowactivate", "--sync", settings)
        desktop.xdotool("mousemove", str(x + w * 2 // 3), str(y + h // 2))
        desktop.xdotool("click", "--repeat", "40", "--delay", "20", "5")
        time.sleep(1)
        desktop.shot("9-last-event")
        events = [line for line in read_log().splitlines() if "agent event received" in line]
        print("\n".join(events))
        print("OK: the hooks applied from the settings page reported", len(events), "events to the running Pomarel")
    finally:
        subprocess.run(["tmux", "-S", tmux_socket, "kill-server"], capture_output=True)
        desktop.stop()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
