#!/usr/bin/env bash
# The table engine's own cost per program row: a callAndWait run over N rows of /bin/true,
# against a shell loop that starts /bin/true N times and against the same N starts through
# the system library alone (syslib_bench rawspawn: a posix_spawn loop), in one run. The
# difference to the spawn loop is what the engine adds per row (map, log book, write-back,
# program start-up and key database included), in wall time and in CPU time of the process
# tree (the programs' own CPU is in both sides and cancels out).
# Set OTHER to a second quillon (its lib/ beside its bin/) to measure it in the same rounds.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
quillon=${QUILLON:-$top/build/bin/quillon}
other=${OTHER:-}
baseline=${BASELINE:-$(dirname "$quillon")/syslib_bench}
n=${N:-1000}
rounds=${ROUNDS:-3}
work=$(mktemp -d /tmp/kestrum-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

{
  echo "CREATE TABLE tOS_EXECUTES (Condition TEXT, OpMode TEXT, ProgramName TEXT, ProgramArguments TEXT,"
  echo "  ArgumentSeparator TEXT, ProgramReturnCode TEXT, ProgramErrorCodes TEXT);"
  echo "BEGIN;"
  for ((i = 0; i < n; i++)); do echo "INSERT INTO tOS_EXECUTES (ProgramName) VALUES ('/bin/true');"; done
  echo "COMMIT;"
} | sqlite3 "$work/keydb.sqlite"

declare -A wall cpu
run() {  # run KEY CMD...: best wall and CPU time (us) of CMD and what it waited for
  local key=$1 w c m
  shift
  "$top/bench/rusage.py" "$work/time" "$@" || { echo "executes.sh: failed: $*" >&2; exit 1; }
  read -r w c m <"$work/time"
  if [ -z "${wall[$key]:-}" ] || [ "$w" -lt "${wall[$key]}" ]; then wall[$key]=$w; fi
  if [ -z "${cpu[$key]:-}" ] || [ "$c" -lt "${cpu[$key]}" ]; then cpu[$key]=$c; fi
}
engine() {  # engine KEY BINARY
  local lib
  lib=$(cd "$(dirname "$2")/../lib" && pwd)
  sqlite3 "$work/keydb.sqlite" "UPDATE tOS_EXECUTES SET ProgramReturnCode = NULL"
  run "$1" env LD_LIBRARY_PATH="$lib" "$2" --quiet --kdb "$work/keydb.sqlite" --log "$work/q.log" --log-json "$work/q.jsonl" \
    call CIaOsExecutes callAndWait
}
for ((round = 0; round < rounds; round++)); do
  engine ours "$quillon"
  [ -z "$other" ] || engine other "$other"
  run shell bash -c "for ((i = 0; i < $n; i++)); do /bin/true; done"
  run spawn "$baseline" rawspawn "$n"
done
rows=$(sqlite3 "$work/keydb.sqlite" "SELECT count(*) FROM tOS_EXECUTES WHERE ProgramReturnCode = '0'")
[ "$rows" -eq "$n" ] || { echo "only $rows of $n rows ran" >&2; exit 1; }
per() { awk -v a="$1" -v n="$n" 'BEGIN { printf "%.1f", a / n }'; }
echo "rows: $n (best of $rounds), per row in us: wall / CPU of the process tree"
echo "quillon callAndWait: $(per "${wall[ours]}") / $(per "${cpu[ours]}")"
[ -z "$other" ] || echo "OTHER callAndWait:   $(per "${wall[other]}") / $(per "${cpu[other]}")"
echo "shell loop:          $(per "${wall[shell]}") / $(per "${cpu[shell]}")"
echo "posix_spawn loop:    $(per "${wall[spawn]}") / $(per "${cpu[spawn]}")"
echo "engine cost per row: $(per $((wall[ours] - wall[spawn]))) / $(per $((cpu[ours] - cpu[spawn])))"
[ -z "$other" ] || echo "OTHER engine cost:   $(per $((wall[other] - wall[spawn]))) / $(per $((cpu[other] - cpu[spawn])))"
