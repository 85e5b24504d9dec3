#!/usr/bin/env bash
# A table of N CREATE DIRECTORY rows against `xargs mkdir -p` over the same list, in one run.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
quillon=${QUILLON:-$top/build/bin/quillon}
n=${N:-10000}
work=$(mktemp -d /tmp/kestrum-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

for ((i = 0; i < n; i++)); do echo "d$((i / 100))/e$i"; done > "$work/list"
{
  echo "CREATE TABLE tOS_NODES (OpMode TEXT, NodeName TEXT, NodeType TEXT);"
  echo "BEGIN;"
  while read -r d; do echo "INSERT INTO tOS_NODES VALUES ('CREATE', '$work/q/$d', 'DIRECTORY');"; done < "$work/list"
  echo "COMMIT;"
} | sqlite3 "$work/keydb.sqlite"

now() { date +%s%N; }
best_q=; best_x=
for round in 1 2 3; do
  rm -rf "$work/q" "$work/x"
  t0=$(now)
  "$quillon" --quiet --kdb "$work/keydb.sqlite" --log "$work/q.log" --log-json "$work/q.jsonl" call CIaOsNodes create >/dev/null
  t1=$(now)
  (cd "$work" && sed 's|^|x/|' list | xargs mkdir -p)
  t2=$(now)
  q=$((t1 - t0)); x=$((t2 - t1))
  [ -z "$best_q" ] || [ "$q" -lt "$best_q" ] && best_q=$q
  [ -z "$best_x" ] || [ "$x" -lt "$best_x" ] && best_x=$x
done
made=$(find "$work/q" -mindepth 2 -type d | wc -l)
[ "$made" -eq "$n" ] || { echo "only $made of $n directories made" >&2; exit 1; }
echo "rows: $n (best of 3)"
echo "quillon create:  $((best_q / 1000000)) ms"
echo "xargs mkdir -p:  $((best_x / 1000000)) ms"
echo "ratio:           $(awk "BEGIN { printf \"%.2f\", $best_q / $best_x }") (target <= 3)"
