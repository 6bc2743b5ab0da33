#!/usr/bin/env bash
# The agents step (bench_AgentListBench's MainThreadStep) beside the step as
# it was at commit 018b6d7, built from that commit: the commit is checked out
# in a temporary worktree, configured out of tree under build/ with the build
# type and flags of the build measured (ccache keeps a rebuild cheap), and
# its bench_AgentListBench runs its own MainThreadStep. The two programs take
# turns, round after round; each round prints, per agent count, the least
# real time of each and their ratio, and the end prints the ratio of the
# least times over all rounds. The frozen copy inside the bench
# (MainThreadStepBefore) is the other anchor, printed by the bench itself.
#
#   POMAREL_BENCH_BUILD   the build measured (default build/test)
#   POMAREL_STEP_ROUNDS   rounds (default 5)
#   POMAREL_STEP_ANCHOR   the commit measured against (default 018b6d7)
#   POMAREL_STEP_REBUILD  1: configure and build the anchor even if built
# Run it under `taskset -c <cores>` to pin both programs to the same cores.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(realpath "${POMAREL_BENCH_BUILD:-$root/build/test}")"
rounds="${POMAREL_STEP_ROUNDS:-5}"
commit="${POMAREL_STEP_ANCHOR:-018b6d7}"
today="$build/bench/bench_AgentListBench"
anchor_build="$root/build/anchor-$commit"
anchor="$anchor_build/bench/bench_AgentListBench"
[ -x "$today" ] || { echo "no bench_AgentListBench at $today (build it first)" >&2; exit 1; }
cache="$build/CMakeCache.txt"
[ -f "$cache" ] || { echo "no CMake cache at $cache" >&2; exit 1; }

cache_value() {
  sed -n "s/^$1:[A-Z]*=//p" "$cache" | head -n 1
}

if [ ! -x "$anchor" ] || [ "${POMAREL_STEP_REBUILD:-0}" = 1 ]; then
  type="$(cache_value CMAKE_BUILD_TYPE)"
  type="${type:-Release}"
  flags="$(cache_value "CMAKE_CXX_FLAGS_$(echo "$type" | tr '[:lower:]' '[:upper:]')")"
  source_tree="$(mktemp -d "${TMPDIR:-/tmp}/pomarel-anchor.XXXXXX")"
  cleanup() {
    git -C "$root" worktree remove --force "$source_tree/src" >/dev/null 2>&1 || true
    rm -rf "$source_tree"
  }
  trap cleanup EXIT
  git -C "$root" worktree add --quiet --detach "$source_tree/src" "$commit" >/dev/null
  # ccache hashes paths relative to the checkout, as scripts/lib.sh sets it
  # for the project's own builds.
  export CCACHE_BASEDIR="$source_tree/src" CCACHE_NOHASHDIR=1
  export CCACHE_IGNOREOPTIONS="-DQT_TESTCASE_BUILDDIR=* -DQT_TESTCASE_SOURCEDIR=*"
  export CCACHE_SLOPPINESS="pch_defines,time_macros,include_file_mtime,include_file_ctime"
  # The source tree is new each time: a cache naming the last one is stale.
  rm -rf "$anchor_build"
  echo "building $commit's bench_AgentListBench in $anchor_build ($type, $flags)" >&2
  cmake -S "$source_tree/src" -B "$anchor_build" -G Ninja -DCMAKE_BUILD_TYPE="$type" \
    -DCMAKE_CXX_FLAGS_"$(echo "$type" | tr '[:lower:]' '[:upper:]')"="$flags" \
    -DPOMAREL_BUILD_TESTS=OFF -DPOMAREL_BUILD_BENCH=ON >/dev/null
  cmake --build "$anchor_build" -j "${POMAREL_JOBS:-2}" --target bench_AgentListBench >/dev/null
  cleanup
  trap - EXIT
fi

exec python3 - "$today" "$anchor" "$rounds" "$commit" <<'PY'
import json, os, subprocess, sys, tempfile

today, anchor, rounds, commit = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
counts = (10, 100, 1000)

def least_times(exe, pattern):
    """Least real time (ns) of each agent count of the step, over 7 repetitions."""
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        subprocess.run([exe, "--benchmark_filter=" + pattern, "--benchmark_repetitions=7",
                        "--benchmark_enable_random_interleaving=true", "--benchmark_format=json",
                        "--benchmark_out=" + out.name, "--benchmark_out_format=json"],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        report = json.load(open(out.name))
    least = {}
    scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}
    for run in report["benchmarks"]:
        if run.get("run_type") != "iteration":
            continue
        agents = int(run["name"].split("agents:")[1].split("/")[0])
        ns = run["real_time"] * scale[run["time_unit"]]
        least[agents] = min(least.get(agents, ns), ns)
    return least

with open("/proc/loadavg") as f:
    print("load at start:", " ".join(f.read().split()[:3]))
best_today, best_anchor, ratios = {}, {}, {n: [] for n in counts}
for round_ in range(1, rounds + 1):
    # Which goes first alternates, so that neither always runs on a warmer machine.
    order = [("today", today), ("anchor", anchor)]
    if round_ % 2 == 0:
        order.reverse()
    got = {}
    for who, exe in order:
        got[who] = least_times(exe, "^MainThreadStep/")
    line = []
    for n in counts:
        t, a = got["today"][n], got["anchor"][n]
        best_today[n] = min(best_today.get(n, t), t)
        best_anchor[n] = min(best_anchor.get(n, a), a)
        ratios[n].append(t / a)
        line.append(f"{n} agents {t / 1e3:.1f} us against {a / 1e3:.1f} us, x{t / a:.2f}")
    print(f"round {round_}: " + "; ".join(line), flush=True)
with open("/proc/loadavg") as f:
    print("load at end:", " ".join(f.read().split()[:3]))
print(f"\nThe step beside a build of {commit} running its own bench, in turns ({rounds} rounds):")
for n in counts:
    print(f"  {n:4d} agents: least {best_today[n] / 1e3:.1f} us against {best_anchor[n] / 1e3:.1f} us,"
          f" x{best_today[n] / best_anchor[n]:.2f} (rounds x{min(ratios[n]):.2f}-x{max(ratios[n]):.2f};"
          " goal at most x0.50)")
PY
