#!/usr/bin/env bash
# A COPY row over a tree of N small files against `cp -a` of the same tree, in one run.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
quillon=${QUILLON:-$top/build/bin/quillon}
n=${N:-10000}
work=$(mktemp -d /tmp/kestrum-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/src"
for ((d = 0; d < n / 100; d++)); do
  mkdir -p "$work/src/d$d"
  for ((f = 0; f < 100; f++)); do echo "file $d/$f" > "$work/src/d$d/f$f"; done
done
sqlite3 "$work/keydb.sqlite" "CREATE TABLE tOS_NODES (OpMode TEXT, NodeName TEXT, NodeTarget TEXT);
  INSERT INTO tOS_NODES VALUES ('COPY', '$work/src', '$work/dst');"

now() { date +%s%N; }
best_q=; best_cp=
for round in 1 2 3; do
  rm -rf "$work/dst" "$work/cp"; sync
  t0=$(now)
  "$quillon" --quiet --kdb "$work/keydb.sqlite" --log "$work/q.log" --log-json "$work/q.jsonl" call CIaOsNodes copy >/dev/null
  t1=$(now)
  cp -a "$work/src" "$work/cp"
  t2=$(now)
  q=$((t1 - t0)); c=$((t2 - t1))
  [ -z "$best_q" ] || [ "$q" -lt "$best_q" ] && best_q=$q
  [ -z "$best_cp" ] || [ "$c" -lt "$best_cp" ] && best_cp=$c
done
copied=$(find "$work/dst" -type f | wc -l)
[ "$copied" -eq "$n" ] || { echo "only $copied of $n files copied" >&2; exit 1; }
echo "files: $n (best of 3)"
echo "quillon COPY: $((best_q / 1000000)) ms"
echo "cp -a:        $((best_cp / 1000000)) ms"
echo "ratio:        $(awk "BEGIN { printf \"%.2f\", $best_q / $best_cp }") (target <= 1.25)"
