#!/usr/bin/env bash
# Usage reading on a cold start, over a generated corpus of Claude Code
# transcripts (USAGE_BENCH_MB, 349 by default; messages written on two lines
# carry the usage streamed so far on the first), beside ccusage (pinned, its
# native build, `daily --json --offline`) on the same files, in interleaved
# rounds, each run a fresh process measured by wait4 (wall time, CPU time,
# peak resident memory):
#   - "cold start": what the program does when it starts with history kept:
#     the first update of today, gathering the 30 days before it from the
#     files it reads, then the rebuild of those days from the other files;
#   - "separate reads": the same two steps each reading every file it needs
#     (as before the first update gathered the past days);
# once pinned to one core (both programs) and once on all the cores this
# script may use. Then the program itself started on the corpus as a user's
# first start (a fresh data folder on a private Xvfb display): its peak
# resident memory once the usage history is written, beside the same program
# started on an empty home (what the reading adds), at the machine's own
# process count and with 2,000 extra sleeping processes (the process table
# the program keeps grows with them). Then the totals per day and field of both readers, the
# rebuild of 30 past days alone and the incremental update with one appended
# line among 100, 500, 1,000 and 2,000 files (in one run, rounds taking the
# four in turn).
# Targets for the cold start against ccusage on one core: at most 0.5x its
# wall time, at least 3x less CPU time, peak resident memory at most 64 MiB,
# the program's own peak on its cold start too, at both process counts;
# the incremental update among 2,000 files at most 1.5x the one among 100
# (an append costs what was appended, not what else is there) and under
# 20 ms; equal totals.
# ccusage is skipped, with a message, when npm cannot reach its registry.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${POMAREL_BENCH_BUILD:-$root/build/bench}"
exe="$build/bench/bench_UsageTrackerBench"
[ -x "$exe" ] || { echo "missing $exe (run scripts/bench)" >&2; exit 1; }
megabytes="${USAGE_BENCH_MB:-349}"
rounds="${USAGE_BENCH_ROUNDS:-3}"

corpus="$(mktemp -d)"
trap 'rm -rf "$corpus"' EXIT
echo "corpus: $("$exe" generate "$corpus" "$megabytes")"

peer=""
if wrapper="$("$root/tests/Support/ccusage-install.sh" "$build/npm/ccusage" 2>"$corpus/install.err")"; then
    native="$(dirname "$(readlink -f "$wrapper")")/../../@ccusage/ccusage-linux-$(uname -m | sed 's/x86_64/x64/;s/aarch64/arm64/')/bin/ccusage"
    if [ -f "$native" ]; then
        chmod +x "$native"
        peer="$native"
    else
        echo "ccusage has no native build for this machine; comparing with its npm program" >&2
        peer="$wrapper"
    fi
else
    echo "ccusage skipped: $(cat "$corpus/install.err")" >&2
fi

program="$build/src/pomarel"
if [ ! -x "$program" ] || [ ! -x /usr/bin/Xvfb ]; then
    echo "the program's own peak skipped: it needs $program and /usr/bin/Xvfb" >&2
    program=""
fi

export PYTHONPATH="$root/bench${PYTHONPATH:+:$PYTHONPATH}" PYTHONDONTWRITEBYTECODE=1
python3 - "$exe" "$corpus" "$rounds" "$peer" "$program" <<'PY'
import json, os, shutil, subprocess, sys, tempfile, time
exe, corpus, rounds, peer, program = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5]

def measure(argv, env=None, cores=None):
    start = time.monotonic()
    proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env,
                            preexec_fn=(lambda: os.sched_setaffinity(0, cores)) if cores else None)
    out = proc.stdout.read()
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.monotonic() - start
    if os.waitstatus_to_exitcode(status) != 0:
        raise SystemExit("failed: %s" % " ".join(argv))
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024.0, out

env = dict(os.environ, HOME=corpus, CLAUDE_CONFIG_DIR=os.path.join(corpus, ".claude"),
           CODEX_HOME=os.path.join(corpus, ".codex"))

def median(values):
    values = sorted(values)
    return values[len(values) // 2]

def row(name, runs):
    wall, cpu, peak = (median([r[i] for r in runs]) for i in range(3))
    print(f"{name:>22} wall {wall:7.3f} s  cpu {cpu:7.3f} s  peak {peak:7.1f} MiB")
    return wall, cpu, peak

allowed = sorted(os.sched_getaffinity(0))
ok = True
anchor_peak = None
for label, cores in ((f"one core (cpu {allowed[0]})", {allowed[0]}), (f"{len(allowed)} cores", set(allowed))):
    cold, separate, theirs = [], [], []
    for _ in range(rounds):
        cold.append(measure([exe, "cold", corpus], cores=cores)[:3])
        separate.append(measure([exe, "separate", corpus], cores=cores)[:3])
        if peer:
            theirs.append(measure([peer, "daily", "--json", "--offline"], env, cores)[:3])
    print(f"{label}, median of {rounds} rounds:")
    w, c, p = row("cold start", cold)
    sw, sc, sp = row("separate reads", separate)
    print(f"{'':>22} cold start / separate reads: wall {w / sw:5.2f}x  cpu {c / sc:5.2f}x")
    if len(cores) == 1:
        ok = ok and p <= 64
    if theirs:
        tw, tc, tp = row("ccusage daily --json", theirs)
        anchor_peak = tp
        print(f"{'':>22} cold start: wall {w / tw:5.2f}x ccusage's, {tc / c:5.2f}x less cpu, "
              f"peak {p / tp:5.2f}x ccusage's")
        if len(cores) == 1:
            ok = ok and w <= 0.5 * tw and c * 3 <= tc

def program_peak(home):
    """The program's peak resident memory (MiB) on a first start in `home`:
    its data folder is made anew, and the peak is read once the usage history
    has been written and the peak has not moved for three seconds."""
    from pomarel_bench import environment, start_display
    for name in (".local", ".config", ".cache", "run"):
        shutil.rmtree(os.path.join(home, name), ignore_errors=True)
    xvfb, display = start_display()
    app = subprocess.Popen([program], env=environment(home, display), stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
    history = os.path.join(home, ".local", "share", "Pomarel", "history")
    try:
        peak, steady, deadline = 0, None, time.monotonic() + 60
        while time.monotonic() < deadline:
            with open("/proc/%d/status" % app.pid) as f:
                now = int(next(l for l in f if l.startswith("VmHWM:")).split()[1])
            written = os.path.isdir(history) and os.listdir(history)
            if now != peak or not written:
                peak, steady = now, time.monotonic()
            elif time.monotonic() - steady >= 3:
                return peak / 1024.0
            time.sleep(0.1)
        raise SystemExit("the program wrote no usage history within a minute")
    finally:
        for process in (app, xvfb):
            process.terminate()
            process.wait()

def process_count():
    return sum(1 for name in os.listdir("/proc") if name.isdigit())

if program:
    empty = tempfile.mkdtemp()
    try:
        for extra in (0, 2000):
            sleepers = [os.posix_spawn("/bin/sleep", ["sleep", "100000"], os.environ) for _ in range(extra)]
            try:
                count = process_count()
                peaks, bare = [], []
                for _ in range(rounds):
                    peaks.append(program_peak(corpus))
                    bare.append(program_peak(empty))
            finally:
                for pid in sleepers:
                    os.kill(pid, 9)
                    os.waitpid(pid, 0)
            p, b = median(peaks), median(bare)
            print(f"the program's cold start, {count} processes, median of {rounds}: peak {p:.1f} MiB "
                  f"(rounds {min(peaks):.1f}-{max(peaks):.1f}); on an empty home {b:.1f} MiB, so the reading adds "
                  f"{p - b:.1f} MiB" + (f"; ccusage {anchor_peak:.1f} MiB on all cores" if anchor_peak else "")
                  + " (goal: at most 64 MiB)")
            ok = ok and max(peaks) <= 64
    finally:
        shutil.rmtree(empty, ignore_errors=True)

if peer:
    # The same counts per day and field: each message once, the copy read
    # last (ours) or the largest (ccusage's) being the same while usage grows.
    ours = json.loads(measure([exe, "days", corpus])[3])
    report = json.loads(measure([peer, "daily", "--json", "--offline"], env)[3])
    theirs = {}
    for entry in report.get("daily", []):
        day = entry.get("period") or entry.get("date")
        theirs[day] = [entry["inputTokens"], entry["outputTokens"], entry["cacheCreationTokens"], entry["cacheReadTokens"]]
    ours = {day: counts for day, counts in ours.items() if any(counts)}
    differing = sorted(day for day in set(ours) | set(theirs) if ours.get(day) != theirs.get(day))
    print(f"totals per day and field (input, output, cache write, cache read): {len(ours)} days, "
          + ("equal to ccusage's" if not differing else f"differ from ccusage's on {differing}"))
    ok = ok and not differing

backfill = json.loads(measure([exe, "backfill", corpus])[3])
print(f"backfill of 30 days alone: wall {backfill['wall_s']:.3f} s, cpu {backfill['cpu_s']:.3f} s, "
      f"peak {backfill['peak_mib']:.1f} MiB")
lines = measure([exe, "incremental", "100", "500", "1000", "2000"])[3].splitlines()
for inc in map(json.loads, lines):
    if "growth" in inc:
        print(f"incremental update among {inc['to_files']} files over the one among {inc['from_files']}: "
              f"x{inc['growth']:.2f} (goal at most x{inc['goal']})")
        ok = ok and inc["growth"] <= inc["goal"]
        continue
    print(f"incremental update, one line appended among {inc['files']:>4} files: median {inc['median_ms']:.3f} ms, "
          f"max {inc['max_ms']:.3f} ms")
    if inc["files"] == 2000:
        ok = ok and inc["median_ms"] < 20
print("targets:", "met" if ok else "NOT met")
PY
