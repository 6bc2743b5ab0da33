#!/usr/bin/env bash
# Pomarel's own CPU time while it runs its refresh loop, over one minute,
# among about 2,350 processes (idle `sleep` processes are started to make up
# the machine's count; POMAREL_BENCH_PROCESSES sets another), in three copies
# at once on private Xvfb displays:
#   - panel hidden: a tray host is present, so the panel stays closed;
#   - panel shown: no tray host, so the panel opens as its floating window on
#     its Ports tab and the loop refreshes every 2 s;
#   - agents working: the panel opened from its tray icon on the Agents tab,
#     whose Claude Code session files say the five agents are working (their
#     dots pulse).
# Fake agents (copies of sleep named claude) run for all three. Beside
# them, over the same minute: `htop -d 20` and `top -d 2` in a private tmux
# server, the anchors. Pomarel's figure is what the user pays: utime+stime of
# its process plus every process it started and reaped (cutime+cstime: lsof
# where the kernel does not list sockets, docker, ...), each also printed
# apart, with how often lsof ran (its processes are spotted every 20 ms) and
# its share. The main thread's share (the views and the monitor's
# bookkeeping; the scans run on worker threads) is printed too. Frames are
# counted by the X server of each copy's display (its damage reports), so
# counting them costs the copy nothing; the tray host's rare frames are among
# them. Figures are per cent of one core, with the load average at the end of
# the run; each copy's own CPU's ratio to htop and its own+children's ratio
# to its goal (0.2 % hidden, 1 % shown with ports steady, 1.5 % shown with
# ports coming and going, 1.5 % on the Agents tab) are printed. Everything the script
# starts inherits its CPU affinity: run it under `taskset -c <cores>` to pin
# the copies and the anchors to the same cores.
#
# POMAREL_BENCH_CHURN=<seconds> makes the machine's ports come and go over
# the minute, the same way in every run: every that many seconds a small HTTP
# server (python3 -m http.server on 127.0.0.1) starts on a port of its own and
# the oldest of those still up stops once three are up, so each lives about
# three times that long. Every copy of Pomarel (and the program run beside
# it) sees them as dev servers arriving and leaving on its Ports tab. Unset or
# 0: no servers of the bench's own (the machine's own ports may still churn).
#
# `monitor-cpu.sh agents` shows the Agents tab in two copies instead: one
# where five of the agents are working (their Claude Code session files say
# so) and one without session files (the same agents, idle, no pulse). It
# starts 40 fake agents in four project folders (POMAREL_BENCH_AGENTS sets
# another count; the other modes start 5), so the tab lists them grouped by
# project as a user with many terminals sees it.
#
# POMAREL_BENCH_SPAWN=<per second> makes processes come and go as on a
# user's machine: that many short-lived processes start every second, each
# living two to six seconds, so every pass meets new pids and misses gone
# ones. Unset or 0: only what the machine itself starts.
#
# The copies see the machine as it is: other programs' processes, and other
# users' or benches' agents, which the copies list too (the count of agent
# processes on the machine is printed). POMAREL_BENCH_NAMESPACE=private runs
# everything in a private process namespace instead (as root), where the
# copies, lsof and the anchors see the bench's own processes only.
# `monitor-cpu.sh shown` runs the copy with the panel shown alone.
# POMAREL_BENCH_DISPLAYS="65 66 …" gives the X display numbers to use (one
# per copy), else Xvfb picks free ones.
set -euo pipefail
mode="${1:-monitor}"

if [ "${POMAREL_BENCH_NAMESPACE:-}" = private ] && [ -z "${POMAREL_BENCH_INSIDE:-}" ]; then
  if [ "$(id -u)" = 0 ] && unshare --pid --fork --mount-proc true 2>/dev/null; then
    exec env POMAREL_BENCH_INSIDE=1 unshare --pid --fork --mount-proc "$0" "$@"
  fi
  echo "a private process namespace needs root; measuring the machine as it is" >&2
fi

build="${POMAREL_BENCH_BUILD:-$(dirname "${BASH_SOURCE[0]}")/../build/bench}"
exe="$build/src/pomarel"
[ -x "$exe" ] || { echo "no pomarel binary at $exe" >&2; exit 1; }
for tool in /usr/bin/Xvfb /usr/bin/trayer /usr/bin/tmux /usr/bin/htop /usr/bin/top /usr/bin/lsof /usr/bin/xdotool; do
  [ -x "$tool" ] || { echo "skipped: $tool is not installed" >&2; exit 0; }
done

export PYTHONPATH="$(dirname "${BASH_SOURCE[0]}")${PYTHONPATH:+:$PYTHONPATH}" PYTHONDONTWRITEBYTECODE=1
default_agents=5
[ "$mode" = agents ] && default_agents=40
exec python3 - "$exe" "${POMAREL_BENCH_SECONDS:-60}" "$mode" "${POMAREL_BENCH_PROCESSES:-2350}" \
  "${POMAREL_BENCH_CHURN:-0}" "${POMAREL_BENCH_AGENTS:-$default_agents}" "${POMAREL_BENCH_SPAWN:-0}" <<'PY'
import json, os, random, shutil, signal, socket, subprocess, sys, tempfile, threading, time

exe, seconds, mode, processes = sys.argv[1], float(sys.argv[2]), sys.argv[3], int(sys.argv[4])
churn_every = float(sys.argv[5])
agent_count, spawn_rate = int(sys.argv[6]), float(sys.argv[7])
working_count = 5
ticks = os.sysconf("SC_CLK_TCK")

from pomarel_bench import FrameCounter, environment, start_display

def cpu(pid):
    """(own, children, main thread) CPU seconds of a process from /proc."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    utime, stime, cutime, cstime = (int(x) for x in fields[11:15])
    with open("/proc/%d/task/%d/stat" % (pid, pid)) as f:
        main = sum(int(x) for x in f.read().rsplit(")", 1)[1].split()[11:13])
    return (utime + stime) / ticks, (cutime + cstime) / ticks, main / ticks

def lsof_children(pid):
    """The pids of the lsof processes that `pid` runs now."""
    found = set()
    try:
        tasks = os.listdir("/proc/%d/task" % pid)
    except OSError:
        return found
    for task in tasks:
        try:
            with open("/proc/%d/task/%s/children" % (pid, task)) as f:
                kids = f.read().split()
        except OSError:
            continue
        for kid in kids:
            try:
                with open("/proc/%s/comm" % kid) as f:
                    if f.read().strip() == "lsof":
                        found.add(int(kid))
            except OSError:
                pass
    return found

def wait_for_line(path, text, deadline):
    while time.monotonic() < deadline:
        with open(path, "rb") as f:
            if text in f.read():
                return
        time.sleep(0.1)
    raise SystemExit("pomarel did not log %r; see %s" % (text.decode(), path))

def fake_agents(work, count):
    """Starts `count` copies of sleep named claude, in four project folders;
    returns their processes."""
    program = os.path.join(work, "bin", "claude")
    os.makedirs(os.path.dirname(program))
    shutil.copy("/bin/sleep", program)
    folders = [os.path.join(work, "projects", "project-%d" % i) for i in range(4)]
    for folder in folders:
        os.makedirs(folder)
    return [subprocess.Popen([program, "100000"], cwd=folders[i % 4]) for i in range(count)]

AGENT_NAMES = {"claude", "codex", "gemini", "opencode", "aider", "qwen", "copilot", "kilo", "junie", "droid",
               "devin", "kiro-cli", "hermes", "cursor-agent", "antigravity"}

def agent_processes():
    """How many processes on the machine bear an agent's name."""
    count = 0
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/comm" % name) as f:
                count += f.read().strip() in AGENT_NAMES
        except OSError:
            pass
    return count

class Spawner:
    """Short-lived processes as a user's machine starts them: `rate` a
    second, each a sleep of two to six seconds, at the same pace in every run."""

    def __init__(self, rate):
        self.rate, self.started = rate, 0
        self._random = random.Random(7)
        self._live = []
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        while not self._stop.wait(1 / self.rate):
            self._live = [p for p in self._live if p.poll() is None]
            self._live.append(subprocess.Popen(["/bin/sleep", "%.2f" % self._random.uniform(2, 6)]))
            self.started += 1

    def stop(self):
        self._stop.set()
        self._thread.join()
        for p in self._live:
            p.kill()
            p.wait()

def process_count():
    return sum(1 for name in os.listdir("/proc") if name.isdigit())

def sleepers(count):
    """Starts `count` idle sleep processes; returns their pids."""
    pids = []
    for _ in range(max(0, count)):
        pids.append(os.posix_spawn("/bin/sleep", ["sleep", "100000"], os.environ))
    return pids

def write_busy_sessions(home, pids):
    """Claude Code session files that say each agent is busy."""
    folder = os.path.join(home, ".claude", "sessions")
    os.makedirs(folder, exist_ok=True)
    now = int(time.time() * 1000)
    for pid in pids:
        with open(os.path.join(folder, "%d.json" % pid), "w") as f:
            json.dump({"pid": pid, "sessionId": "bench-%d" % pid, "status": "busy", "kind": "interactive",
                       "startedAt": now, "updatedAt": now, "version": "2.1.0"}, f)

class PortChurn:
    """Short-lived HTTP servers on 127.0.0.1: one starts every `every` seconds
    on a free port, and the oldest stops once three are up."""

    def __init__(self, work, every):
        self.every, self.started, self._live = every, 0, []
        self._folder = os.path.join(work, "served")
        os.makedirs(self._folder)
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    @staticmethod
    def _free_port():
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            return s.getsockname()[1]

    def _run(self):
        while not self._stop.wait(0 if not self.started else self.every):
            if len(self._live) >= 3:
                self._end(self._live.pop(0))
            self._live.append(subprocess.Popen(
                [sys.executable, "-m", "http.server", "--bind", "127.0.0.1", str(self._free_port())],
                cwd=self._folder, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
            self.started += 1

    @staticmethod
    def _end(server):
        server.terminate()
        server.wait()

    def stop(self):
        self._stop.set()
        self._thread.join()
        for server in self._live:
            self._end(server)


def click(display, x, y):
    subprocess.run(["/usr/bin/xdotool", "mousemove", str(x), str(y), "click", "1"],
                   env=dict(os.environ, DISPLAY=display), check=True)

cleanup = []
spawned = []
try:
    work = tempfile.mkdtemp(prefix="pomarel-cpu-")
    runs = {}
    agents = fake_agents(work, agent_count)
    cleanup.extend(agents)
    spawned = sleepers(processes - process_count() - 40)  # the copies, displays and anchors bring the rest
    copies = {"agents": (("agents working", True), ("agents idle", True)),
              "shown": (("shown", False),)}.get(mode, (("hidden", True), ("shown", False), ("agents working", True)))
    on_agents_tab = [name for name, _ in copies if name.startswith("agents")]
    displays = {}
    counters = {}
    for name, with_tray in copies:
        xvfb, display = start_display()
        cleanup.append(xvfb)
        if with_tray:
            tray = subprocess.Popen(["/usr/bin/trayer", "--edge", "top", "--align", "right", "--widthtype",
                                     "request", "--height", "24"], env=dict(os.environ, DISPLAY=display),
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            cleanup.append(tray)
            time.sleep(0.5)
        displays[name] = display
        counters[name] = FrameCounter(display)
        cleanup.insert(0, counters[name])
        home = os.path.join(work, name.replace(" ", "-"))
        os.makedirs(home)
        if name == "agents working":
            write_busy_sessions(home, [a.pid for a in agents[:working_count]])
        log = os.path.join(work, name + ".log")
        env = environment(home, display)
        app = subprocess.Popen([exe], env=env, stdout=subprocess.DEVNULL, stderr=open(log, "wb"))
        cleanup.insert(0, app)
        runs[name] = (app, log)
    for name, with_tray in copies:
        wait_for_line(runs[name][1], b"tray icon shown" if with_tray else b"no tray host: the panel opens detached",
                      time.monotonic() + 15)
    for app, log in runs.values():
        wait_for_line(log, b"launched", time.monotonic() + 15)
    # Open the attached panels that show agents from their tray icons (top
    # right of the 1280-wide screen) and choose their Agents tabs.
    for name in on_agents_tab:
        click(displays[name], 1268, 12)
        time.sleep(1)
        click(displays[name], 1170, 48)

    sock = os.path.join(work, "tmux.sock")
    tmux_env = dict(os.environ, TERM="xterm-256color")
    tmux_env.pop("TMUX", None)
    subprocess.run(["/usr/bin/tmux", "-S", sock, "new-session", "-d", "-x", "160", "-y", "48", "-s", "htop",
                    "/usr/bin/htop -d 20"], env=tmux_env, check=True)
    subprocess.run(["/usr/bin/tmux", "-S", sock, "new-session", "-d", "-x", "160", "-y", "48", "-s", "top",
                    "/usr/bin/top -d 2"], env=tmux_env, check=True)
    cleanup.append(sock)
    anchors = {}
    for session in ("htop", "top"):
        out = subprocess.run(["/usr/bin/tmux", "-S", sock, "display-message", "-p", "-t", session, "#{pane_pid}"],
                             env=tmux_env, check=True, capture_output=True, text=True).stdout
        anchors[session] = int(out.strip())

    churn = PortChurn(work, churn_every) if churn_every > 0 else None
    if churn:
        cleanup.insert(0, churn)
    spawner = Spawner(spawn_rate) if spawn_rate > 0 else None
    if spawner:
        cleanup.insert(0, spawner)
    time.sleep(5)  # start-up and the first passes are not part of the figure
    label = lambda name: "pomarel, " + (name if name.startswith("agents") else "panel " + name)
    watched = {label(name): runs[name][0].pid for name, _ in copies}
    frame_counters = {label(name): counters[name] for name, _ in copies}
    watched.update({"htop -d 20 (anchor)": anchors["htop"], "top -d 2 (anchor)": anchors["top"]})
    before = {k: cpu(p) for k, p in watched.items()}
    began = time.monotonic()
    lsof_runs = {k: set() for k in watched if k.startswith("pomarel")}
    while time.monotonic() - began < seconds:
        for k in lsof_runs:
            lsof_runs[k] |= lsof_children(watched[k])
        time.sleep(0.02)
    elapsed = time.monotonic() - began
    after = {k: cpu(p) for k, p in watched.items()}

    # Goals for what the user pays: the copy's own CPU plus its children's.
    targets = {"pomarel, panel hidden": 0.2, "pomarel, panel shown": 1.5 if churn else 1.0,
               "pomarel, agents working": 1.5}
    htop = (after["htop -d 20 (anchor)"][0] - before["htop -d 20 (anchor)"][0]) / elapsed * 100
    print("CPU over %.0f s among %d processes, per cent of one core, load %.2f %.2f %.2f, %s" % ((
        elapsed, process_count()) + os.getloadavg() + ("in a private process namespace"
        if os.environ.get("POMAREL_BENCH_INSIDE") else "on the machine as it is",)))
    print("agent processes on the machine: %d (the bench's own: %d, %d of them working in the copy with "
          "working agents)" % (agent_processes(), agent_count, min(working_count, agent_count)))
    if churn:
        print("port churn: a server started every %.1f s, %d in all, each up about %.0f s"
              % (churn.every, churn.started, 3 * churn.every))
    if spawner:
        print("processes coming and going: %d started over the run (%.1f a second, each 2-6 s)"
              % (spawner.started, spawner.rate))
    for k in watched:
        own = (after[k][0] - before[k][0]) / elapsed * 100
        children = (after[k][1] - before[k][1]) / elapsed * 100
        line = "%-26s own+children %6.3f %%   own %6.3f %%   children %6.3f %%" % (k, own + children, own, children)
        if k in frame_counters:
            # What the main thread (the views, and the monitor's bookkeeping)
            # took of it; the scans run on worker threads.
            line += "   main thread %6.3f %%" % ((after[k][2] - before[k][2]) / elapsed * 100)
        if k in frame_counters:
            line += "   %.2f x htop" % (own / htop if htop else float("inf"))
            drawn = frame_counters[k].frames(began, began + elapsed)
            line += "   frames %d (%.1f/s)" % (drawn, drawn / elapsed)
        if k in targets:
            line += "   target < %.1f %% (own+children)  ratio %.2f" % (targets[k], (own + children) / targets[k])
        if k in lsof_runs:
            runs = len(lsof_runs[k])
            line += "   lsof %d runs (every %.1f s), %.0f %% of the two" % (
                runs, elapsed / runs if runs else float("inf"), 100 * children / (own + children) if own + children else 0)
        print(line)
finally:
    for pid in spawned:
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
    for item in cleanup:
        if isinstance(item, (FrameCounter, PortChurn, Spawner)):
            item.stop()
            continue
        if isinstance(item, str):
            subprocess.run(["/usr/bin/tmux", "-S", item, "kill-server"], stderr=subprocess.DEVNULL)
            continue
        item.send_signal(signal.SIGTERM)
        try:
            item.wait(10)
        except subprocess.TimeoutExpired:
            item.kill()
            item.wait()
PY
