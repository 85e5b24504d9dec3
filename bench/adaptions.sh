#!/usr/bin/env bash
# Text file adaptions over a file of N lines (1,000,000 by default, about 23 MB) against
# `sed -i`, side by side in one run: REPLACESTRINGS against s/foo/bar/g, and REPLACE of one
# `key = value` line against a one-line substitution. HIT=k puts foo in every k-th line
# (1: every line changes and is logged). The quillon runs write their text log as always.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
quillon=${QUILLON:-$top/build/bin/quillon}
n=${N:-1000000}
hit=${HIT:-1}
rounds=${ROUNDS:-5}
work=$(mktemp -d /tmp/kestrum-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

awk -v n="$n" -v hit="$hit" 'BEGIN { for (i = 0; i < n; i++) printf "key%06d = %s %06d\n", i, (i % hit == 0 ? "foo" : "bla"), i }' > "$work/orig.txt"
sqlite3 "$work/keydb.sqlite" <<SQL
CREATE TABLE tOS_ADAPTIONS (OpMode TEXT, PatternDefinitions TEXT, TargetName TEXT, AidName TEXT);
CREATE TABLE tStrings (Pattern TEXT, ":Id:" TEXT, ":Value:" TEXT);
INSERT INTO tStrings VALUES ('', 'foo', 'bar');
CREATE TABLE tKey (Pattern TEXT, ":Key:" TEXT, ":Value:" TEXT);
INSERT INTO tKey VALUES ('%BOL%:Key: = :Value:%EOL%', 'key000500', 'changed');
INSERT INTO tOS_ADAPTIONS VALUES ('REPLACESTRINGS', '', '$work/q.txt', 'tStrings');
INSERT INTO tOS_ADAPTIONS VALUES ('REPLACE', '%BOL%:Key: = :Value:%EOL%_WITH_:Key:', '$work/q.txt', 'tKey');
SQL

now() { date +%s%N; }
# "wall-ns max-rss-KB cpu-ms" of a command (CPU: user + system, steadier on a busy machine).
measure() {
  local t0 t1
  t0=$(now)
  /usr/bin/time -f "%M %U %S" -o "$work/rss" "$@" >/dev/null
  t1=$(now)
  echo "$((t1 - t0)) $(awk '{ printf "%d %d", $1, ($2 + $3) * 1000 }' "$work/rss")"
}
median() { tr ' ' '\n' | sed '/^$/d' | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : int((v[NR / 2] + v[NR / 2 + 1]) / 2)) }'; }
# median wall times and largest RSS over the rounds, quillon and sed taking turns in each
run() {
  local label=$1 mode=$2 sedexpr=$3 all_q= all_s= cpu_q= cpu_s= rss_q=0 r q s c
  for ((round = 0; round < rounds; round++)); do
    cp "$work/orig.txt" "$work/q.txt"
    cp "$work/orig.txt" "$work/s.txt"
    rm -f "$work/q.log"
    read -r q r c < <(measure "$quillon" --quiet --kdb "$work/keydb.sqlite" --log "$work/q.log" call CIaOsAdaptions adaptionsDo \
      "field(WHERECLAUSE)=OpMode = '$mode'")
    [ "$r" -gt "$rss_q" ] && rss_q=$r
    cpu_q="$cpu_q $c"
    read -r s r c < <(measure sed -i "$sedexpr" "$work/s.txt")
    cpu_s="$cpu_s $c"
    cmp -s "$work/q.txt" "$work/s.txt" || { echo "$label: results differ" >&2; exit 1; }
    all_q="$all_q $q"
    all_s="$all_s $s"
  done
  local size log med_q med_s mc_q mc_s
  size=$(stat -c %s "$work/orig.txt")
  log=$(stat -c %s "$work/q.log")
  med_q=$(echo "$all_q" | median)
  med_s=$(echo "$all_s" | median)
  mc_q=$(echo "$cpu_q" | median)
  mc_s=$(echo "$cpu_s" | median)
  echo "$label (median of $rounds, load $(cut -d' ' -f1-3 /proc/loadavg))"
  echo "  quillon: $((med_q / 1000000)) ms (CPU $mc_q ms), max RSS $((rss_q / 1024)) MB ($(awk "BEGIN { printf \"%.1f\", $rss_q * 1024 / $size }")x the file), log $((log / 1048576)) MB"
  echo "  sed -i:  $((med_s / 1000000)) ms (CPU $mc_s ms)"
  echo "  ratio:   $(awk "BEGIN { printf \"%.2f\", $med_q / $med_s }") wall, $(awk "BEGIN { printf \"%.2f\", $mc_q / ($mc_s > 0 ? $mc_s : 1) }") CPU (target <= 3, goal 2)"
}

echo "file: $n lines, $(($(stat -c %s "$work/orig.txt") / 1048576)) MB, foo in every ${hit}. line"
run "REPLACESTRINGS foo -> bar" REPLACESTRINGS 's/foo/bar/g'
run "REPLACE of one key = value line" REPLACE 's/^key000500 = .*/key000500 = changed/'
