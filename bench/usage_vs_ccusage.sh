#!/usr/bin/env bash
# The usage tracker's cold first update over a generated corpus of at least
# 300 MB of Claude Code transcripts, beside ccusage (pinned, its native build,
# `daily --json --offline`) on the same files, in interleaved rounds, each run
# a fresh process measured by wait4 (wall time, CPU time, peak resident
# memory); then the rebuild of 30 past days and the incremental update with
# one appended line among 500, 1,000 and 2,000 files.
# Targets: wall time no more than ccusage's, CPU time at least 3x less, peak
# resident memory at most 64 MiB, incremental update under 20 ms at 2,000 files.
# ccusage is skipped, with a message, when npm cannot reach its registry.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${POMAREL_BENCH_BUILD:-$root/build/bench}"
exe="$build/bench/bench_UsageTrackerBench"
[ -x "$exe" ] || { echo "missing $exe (run scripts/bench)" >&2; exit 1; }
megabytes="${USAGE_BENCH_MB:-300}"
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

python3 - "$exe" "$corpus" "$rounds" "$peer" <<'PY'
import json, os, subprocess, sys, time
exe, corpus, rounds, peer = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]

def measure(argv, env=None):
    start = time.monotonic()
    proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
    out = proc.stdout.read()
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.monotonic() - start
    if os.waitstatus_to_exitcode(status) != 0:
        raise SystemExit("failed: %s" % " ".join(argv))
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024.0, out

env = dict(os.environ, HOME=corpus, CLAUDE_CONFIG_DIR=os.path.join(corpus, ".claude"),
           CODEX_HOME=os.path.join(corpus, ".codex"))
ours, theirs = [], []
for _ in range(rounds):
    ours.append(measure([exe, "cold", corpus])[:3])
    if peer:
        theirs.append(measure([peer, "daily", "--json", "--offline"], env)[:3])

def median(values):
    values = sorted(values)
    return values[len(values) // 2]

def row(name, runs):
    wall, cpu, peak = (median([r[i] for r in runs]) for i in range(3))
    print(f"{name:>22} wall {wall:7.3f} s  cpu {cpu:7.3f} s  peak {peak:7.1f} MiB")
    return wall, cpu, peak

print(f"cold first update, median of {rounds} rounds:")
w, c, p = row("tracker", ours)
ok = p <= 64
if theirs:
    tw, tc, tp = row("ccusage daily --json", theirs)
    print(f"{'':>22} wall ratio {tw / w:5.2f}x  cpu ratio {tc / c:5.2f}x (ccusage / tracker)")
    ok = ok and w <= tw and c * 3 <= tc
backfill = json.loads(measure([exe, "backfill", corpus])[3])
print(f"backfill of 30 days: wall {backfill['wall_s']:.3f} s, cpu {backfill['cpu_s']:.3f} s, "
      f"peak {backfill['peak_mib']:.1f} MiB ({backfill['days']} days)")
for files in (500, 1000, 2000):
    inc = json.loads(measure([exe, "incremental", str(files)])[3])
    print(f"incremental update, one line appended among {files:>4} files: median {inc['median_ms']:.2f} ms, "
          f"max {inc['max_ms']:.2f} ms")
    if files == 2000:
        ok = ok and inc["median_ms"] < 20
print("targets:", "met" if ok else "NOT met")
PY
