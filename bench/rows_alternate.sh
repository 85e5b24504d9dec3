#!/usr/bin/env bash
# 10,000 CREATE DIRECTORY or REMOVE rows against xargs mkdir -p / rm -f, as nodes_rows.sh, but
# in many short alternating rounds (each side in turn, the order rotating): on a noisy
# machine the medians of thirty rounds tell builds apart that five rounds cannot.
# Prints the medians of wall, CPU of the process tree, user and system CPU in ms.
#   bench/rows_alternate.sh create|remove     (ROUNDS=30, N=10000, OTHER=second quillon)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
quillon=${QUILLON:-$top/build/bin/quillon}
other=${OTHER:-}
mode=${1:-create}
n=${N:-10000}
rounds=${ROUNDS:-30}
case $mode in
  create) op=CREATE type=DIRECTORY method=create peer="mkdir -p" ;;
  remove) op=REMOVE type=FILE method=remove peer="rm -f" ;;
  *) echo "usage: rows_alternate.sh create|remove" >&2; exit 2 ;;
esac
work=$(mktemp -d "${WORK:-/tmp}/kestrum-alt.XXXXXX")
trap 'rm -rf "$work"' EXIT

for ((i = 0; i < n; i++)); do echo "d$((i / 100))/e$i"; done >"$work/list"
{
  echo "CREATE TABLE tOS_NODES (OpMode TEXT, NodeName TEXT, NodeType TEXT);"
  echo "BEGIN;"
  sed "s|.*|INSERT INTO tOS_NODES VALUES ('$op', '$work/t/&', '$type');|" "$work/list"
  echo "COMMIT;"
} | sqlite3 "$work/keydb.sqlite"

prepare() {
  rm -rf "$work/t" && mkdir "$work/t"
  if [ "$mode" = remove ]; then
    (cd "$work/t" && sed 's|/[^/]*$||' ../list | sort -u | xargs mkdir -p && xargs -a ../list touch)
  fi
  sync
}
sides=(ours peer)
[ -z "$other" ] || sides=(ours other peer)
: >"$work/figures"
for ((r = 0; r < rounds; r++)); do
  for ((j = 0; j < ${#sides[@]}; j++)); do
    side=${sides[$(((j + r) % ${#sides[@]}))]}
    prepare
    if [ "$side" = peer ]; then
      (cd "$work/t" && "$top/bench/rusage.py" "$work/time" xargs -a ../list $peer)
    else
      bin=$quillon
      [ "$side" = ours ] || bin=$other
      lib=$(cd "$(dirname "$bin")/../lib" && pwd)
      LD_LIBRARY_PATH="$lib" "$top/bench/rusage.py" "$work/time" "$bin" --quiet --kdb "$work/keydb.sqlite" \
        --log "$work/q.log" --log-json "$work/q.jsonl" call CIaOsNodes "$method"
      rm -f "$work/q.log" "$work/q.jsonl"
    fi
    echo "$side $(cat "$work/time")" >>"$work/figures"
  done
done
echo "$n $mode rows, medians of $rounds alternating rounds ($(uname -r), load average $(cut -d' ' -f1-3 /proc/loadavg))"
python3 - "$work/figures" <<'EOF'
import collections, statistics, sys
runs = collections.defaultdict(list)
for line in open(sys.argv[1]):
    side, wall, cpu, _rss, user = line.split()
    runs[side].append((int(wall) / 1000, int(cpu) / 1000, int(user) / 1000))
med = {s: [statistics.median(x[k] for x in v) for k in range(3)] for s, v in runs.items()}
print("side    wall-ms   cpu-ms  user-ms   sys-ms  wall/peer  cpu/peer")
for s in ("ours", "other", "peer"):
    if s in med:
        w, c, u = med[s]
        print("%-6s %8.1f %8.1f %8.1f %8.1f %10.2f %9.2f" % (s, w, c, u, c - u, w / med["peer"][0], c / med["peer"][1]))
EOF
