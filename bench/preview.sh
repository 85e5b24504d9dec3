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
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
rounds=${ROUNDS:-5}

q call CIaOsNodes copy 'field(WHERECLAUSE)=OpMode = '"'"'COPY'"'"''  # the tree is up to date from here on
copy=(); copy_preview=(); create=(); create_preview=()
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
# Run and preview alternate within each round, so that a change of the machine's load
# falls on both.
for ((round = 0; round < rounds; round++)); do
  t0=$(now)
  q call CIaOsNodes copy 'field(WHERECLAUSE)=OpMode = '"'"'COPY'"'"''
  t1=$(now)
  q --preview call CIaOsNodes copy 'field(WHERECLAUSE)=OpMode = '"'"'COPY'"'"''  # in sync: exit 0
  t2=$(now)
  copy+=($((t1 - t0))); copy_preview+=($((t2 - t1)))

  rm -rf "$work/q"
  t0=$(now)
  rc=0; q --preview call CIaOsNodes create 'field(WHERECLAUSE)=OpMode = '"'"'CREATE'"'"'' || rc=$?
  [ "$rc" -eq 3 ] || { echo "preview of the CREATE rows ended with $rc" >&2; exit 1; }
  t1=$(now)
  q call CIaOsNodes create 'field(WHERECLAUSE)=OpMode = '"'"'CREATE'"'"''
  t2=$(now)
  create_preview+=($((t1 - t0))); create+=($((t2 - t1)))
done
made=$(find "$work/q" -mindepth 2 -type d | wc -l)
[ "$made" -eq "$n" ] || { echo "only $made of $n directories made" >&2; exit 1; }
ratio() { awk "BEGIN { printf \"%.2f\", $1 / $2 }"; }
med_copy=$(median "${copy[@]}"); med_copy_preview=$(median "${copy_preview[@]}")
med_create=$(median "${create[@]}"); med_create_preview=$(median "${create_preview[@]}")
echo "files / rows: $n (median of $rounds rounds; load average before $load_before, after $(cut -d' ' -f1-3 /proc/loadavg))"
echo "COPY, up to date:     run $((med_copy / 1000000)) ms, preview $((med_copy_preview / 1000000)) ms," \
  "ratio $(ratio "$med_copy_preview" "$med_copy") (target <= 1.0)"
echo "CREATE DIRECTORY:     run $((med_create / 1000000)) ms, preview $((med_create_preview / 1000000)) ms," \
  "ratio $(ratio "$med_create_preview" "$med_create") (target <= 1.2)"
