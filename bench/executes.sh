#!/usr/bin/env bash
# The table engine's own cost per program row: a callAndWait run over N rows of /bin/true,
# against a shell loop that starts /bin/true N times and against the same N starts through
# the system library alone (syslib_bench), in one run. The difference to the baseline is
# what the engine adds per row (map, log book, write-back) on top of starting the program.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
quillon=${QUILLON:-$top/build/bin/quillon}
baseline=${BASELINE:-$(dirname "$quillon")/syslib_bench}
n=${N:-1000}
work=$(mktemp -d /tmp/kestrum-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

{
  echo "CREATE TABLE tOS_EXECUTES (Condition TEXT, OpMode TEXT, ProgramName TEXT, ProgramArguments TEXT,"
  echo "  ArgumentSeparator TEXT, ProgramReturnCode TEXT, ProgramErrorCodes TEXT);"
  echo "BEGIN;"
  for ((i = 0; i < n; i++)); do echo "INSERT INTO tOS_EXECUTES (ProgramName) VALUES ('/bin/true');"; done
  echo "COMMIT;"
} | sqlite3 "$work/keydb.sqlite"

now() { date +%s%N; }
best_engine=; best_shell=; best_spawn=
for round in 1 2 3; do
  t0=$(now)
  "$quillon" --quiet --kdb "$work/keydb.sqlite" --log "$work/q.log" --log-json "$work/q.jsonl" call CIaOsExecutes callAndWait >/dev/null
  t1=$(now)
  bash -c "for ((i = 0; i < $n; i++)); do /bin/true; done"
  t2=$(now)
  p=$("$baseline" spawn "$n")
  e=$((t1 - t0)); s=$((t2 - t1))
  [ -z "$best_spawn" ] || [ "$p" -lt "$best_spawn" ] && best_spawn=$p
  [ -z "$best_engine" ] || [ "$e" -lt "$best_engine" ] && best_engine=$e
  [ -z "$best_shell" ] || [ "$s" -lt "$best_shell" ] && best_shell=$s
done
rows=$(sqlite3 "$work/keydb.sqlite" "SELECT count(*) FROM tOS_EXECUTES WHERE ProgramReturnCode = '0'")
[ "$rows" -eq "$n" ] || { echo "only $rows of $n rows ran" >&2; exit 1; }
per_engine=$((best_engine / n / 1000)); per_shell=$((best_shell / n / 1000)); per_spawn=$((best_spawn / n / 1000))
echo "rows: $n (best of 3)"
echo "quillon callAndWait: $((best_engine / 1000000)) ms, $per_engine us/row"
echo "shell loop:          $((best_shell / 1000000)) ms, $per_shell us/row"
echo "spawns alone:        $((best_spawn / 1000000)) ms, $per_spawn us/row"
echo "engine cost per row: $((per_engine - per_spawn)) us (whole run incl. program start-up and key database open, less the spawns)"
