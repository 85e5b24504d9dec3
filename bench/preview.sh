#!/usr/bin/env bash
# What a preview costs next to the run it stands for, in one run:
#  - a COPY row (CopyIfNewer) over an up-to-date tree of N files: its preview against the
#    copy-if-newer pass itself (target <= 1.0);
#  - N CREATE DIRECTORY rows: their preview against the real run (target <= 1.2).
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
{
  echo "CREATE TABLE tOS_NODES (OpMode TEXT, NodeName TEXT, NodeType TEXT, NodeTarget TEXT, CopyIfNewer TEXT);"
  echo "INSERT INTO tOS_NODES VALUES ('COPY', '$work/src', 'DIRECTORY', '$work/dst', 'YES');"
  echo "BEGIN;"
  for ((i = 0; i < n; i++)); do echo "INSERT INTO tOS_NODES VALUES ('CREATE', '$work/q/d$((i / 100))/e$i', 'DIRECTORY', '', '');"; done
  echo "COMMIT;"
} | sqlite3 "$work/keydb.sqlite"

q() { "$quillon" --quiet --kdb "$work/keydb.sqlite" --log "$work/q.log" --log-json "$work/q.jsonl" "$@" >/dev/null; }
now() { date +%s%N; }
min() { [ -z "$1" ] || [ "$2" -lt "$1" ] && echo "$2" || echo "$1"; }

q call CIaOsNodes copy 'field(WHERECLAUSE)=OpMode = '"'"'COPY'"'"''  # the tree is up to date from here on
best_copy=; best_copy_preview=; best_create=; best_create_preview=
for round in 1 2 3; do
  t0=$(now)
  q call CIaOsNodes copy 'field(WHERECLAUSE)=OpMode = '"'"'COPY'"'"''
  t1=$(now)
  q --preview call CIaOsNodes copy 'field(WHERECLAUSE)=OpMode = '"'"'COPY'"'"''  # in sync: exit 0
  t2=$(now)
  best_copy=$(min "$best_copy" $((t1 - t0)))
  best_copy_preview=$(min "$best_copy_preview" $((t2 - t1)))

  rm -rf "$work/q"
  t0=$(now)
  rc=0; q --preview call CIaOsNodes create 'field(WHERECLAUSE)=OpMode = '"'"'CREATE'"'"'' || rc=$?
  [ "$rc" -eq 3 ] || { echo "preview of the CREATE rows ended with $rc" >&2; exit 1; }
  t1=$(now)
  q call CIaOsNodes create 'field(WHERECLAUSE)=OpMode = '"'"'CREATE'"'"''
  t2=$(now)
  best_create_preview=$(min "$best_create_preview" $((t1 - t0)))
  best_create=$(min "$best_create" $((t2 - t1)))
done
made=$(find "$work/q" -mindepth 2 -type d | wc -l)
[ "$made" -eq "$n" ] || { echo "only $made of $n directories made" >&2; exit 1; }
ratio() { awk "BEGIN { printf \"%.2f\", $1 / $2 }"; }
echo "files / rows: $n (best of 3)"
echo "COPY, up to date:     run $((best_copy / 1000000)) ms, preview $((best_copy_preview / 1000000)) ms," \
  "ratio $(ratio "$best_copy_preview" "$best_copy") (target <= 1.0)"
echo "CREATE DIRECTORY:     run $((best_create / 1000000)) ms, preview $((best_create_preview / 1000000)) ms," \
  "ratio $(ratio "$best_create_preview" "$best_create") (target <= 1.2)"
