#!/usr/bin/env bash
# The end-of-run summary of a large table with a where clause selecting few rows: peak RSS
# and time of `quillon call CIaOsNodes checkIf`, at several table sizes. The summary shows the
# whole table; it is written to the log row by row, so memory stays flat as the table grows.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
quillon=${QUILLON:-$top/build/bin/quillon}
sizes=${SIZES:-"1000 10000 100000"}
selected=10
work=$(mktemp -d /tmp/kestrum-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/there"

printf "%8s %10s %12s %12s\n" rows selected "peak RSS" time
for n in $sizes; do
  rm -f "$work/keydb.sqlite" "$work/q.log"
  sqlite3 "$work/keydb.sqlite" <<SQL
CREATE TABLE tOS_NODES (Condition TEXT, OpMode TEXT, NodeName TEXT, NodeType TEXT, NodeTarget TEXT);
WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r WHERE i < $n)
INSERT INTO tOS_NODES (OpMode, NodeName, NodeType, NodeTarget)
SELECT 'CHECKIF', '$work/there', 'DIRECTORY', 'row ' || i || ' ' || hex(randomblob(16)) FROM r;
SQL
  where="rowid <= $selected"
  /usr/bin/time -f "%M %e" -o "$work/time" \
    "$quillon" --quiet --kdb "$work/keydb.sqlite" --log "$work/q.log" call CIaOsNodes checkIf "field(WHERECLAUSE)=$where" >/dev/null
  read -r kb secs < "$work/time"
  grep -q "Row\[$n\]" "$work/q.log" || { echo "the summary misses row $n" >&2; exit 1; }
  printf "%8d %10d %9d MB %10s s\n" "$n" "$selected" "$((kb / 1024))" "$secs"
done
echo "goal: peak RSS flat in the table size, < 30 MB at 100000 rows"
