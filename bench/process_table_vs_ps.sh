#!/usr/bin/env bash
# Compares the process-table snapshot, per process listed, with the floor of
# reading /proc (stat of /proc/<pid> and a read of /proc/<pid>/stat for every
# pid) and with `ps -eo pid,ppid,pgid,uid,lstart,args`, all measured in the
# same run at 500 and 2,000 extra live processes.
# Targets: snapshot within 1.5x of the floor, at least 3x cheaper than ps.
set -euo pipefail
build="${POMAREL_BENCH_BUILD:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build/bench}"
exe="$build/bench/bench_ProcessTableBench"
[ -x "$exe" ] || { echo "missing $exe (run scripts/bench)" >&2; exit 1; }

json="$(mktemp)"
trap 'rm -f "$json"' EXIT
"$exe" --benchmark_format=json --benchmark_repetitions=3 --benchmark_report_aggregates_only=true >"$json"

python3 - "$json" <<'PY'
import json, sys
data = json.load(open(sys.argv[1]))
per = {}
for b in data["benchmarks"]:
    if b.get("aggregate_name") != "median":
        continue
    name, count = b["run_name"].split("/")[:2]
    per[(name, int(count))] = (b["per_process"] * 1e6, int(b["processes"]))
print(f"{'extra':>6} {'listed':>7} {'snapshot':>10} {'floor':>10} {'ps':>10} {'snap/floor':>11} {'ps/snap':>8}")
ok = True
for count in sorted({c for _, c in per}):
    snap, listed = per[("BM_Snapshot", count)]
    floor, _ = per[("BM_Floor", count)]
    ps, _ = per[("BM_Ps", count)]
    a, b = snap / floor, ps / snap
    ok = ok and a <= 1.5 and b >= 3
    print(f"{count:>6} {listed:>7} {snap:>8.2f}us {floor:>8.2f}us {ps:>8.2f}us {a:>10.2f}x {b:>7.1f}x")
print("targets (snapshot <= 1.5x floor, ps >= 3x snapshot):", "met" if ok else "NOT met")
PY
