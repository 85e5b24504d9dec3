#!/usr/bin/env bash
# The table engine's own cost per program row: a callAndWait run over N rows of /bin/true,
# against a shell loop that starts /bin/true N times and against the same N starts through
# the system library alone (syslib_bench rawspawn: a posix_spawn loop), in one run. The
# difference to the spawn loop is what the engine adds per row (map, log book, write-back,
# program start-up and key database included), in wall time and in CPU time of the process
# tree (the programs' own CPU is in both sides and cancels out). The engine's own CPU per
# row is quillon's CPU without its children's, less that of a run over an empty table (the
# start-up), over N; it is read in clock ticks, so N should be a few thousand. The floor of
# a row that writes its code back is the spawn loop with a one-row SQLite commit after each
# start (syslib_bench rawspawn N DB): a commit right after a child costs far more than one
# in a warm loop, and the engine's figure beyond it is what the engine itself could save.
# Medians of ROUNDS rounds; the machine's load is printed with the figures.
# Set OTHER to a second quillon (its lib/ beside its bin/) to measure it in the same rounds.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
quillon=${QUILLON:-$top/build/bin/quillon}
other=${OTHER:-}
baseline=${BASELINE:-$(dirname "$quillon")/syslib_bench}
n=${N:-2000}
rounds=${ROUNDS:-5}
work=$(mktemp -d /tmp/kestrum-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

{
  echo "CREATE TABLE tOS_EXECUTES (Condition TEXT, OpMode TEXT, ProgramName TEXT, ProgramArguments TEXT,"
  echo "  ArgumentSeparator TEXT, ProgramReturnCode TEXT, ProgramErrorCodes TEXT);"
  echo "BEGIN;"
  for ((i = 0; i < n; i++)); do echo "INSERT INTO tOS_EXECUTES (ProgramName) VALUES ('/bin/true');"; done
  echo "COMMIT;"
} | sqlite3 "$work/keydb.sqlite"
cp "$work/keydb.sqlite" "$work/floor.sqlite"
sqlite3 "$work/empty.sqlite" "CREATE TABLE tOS_EXECUTES (Condition TEXT, OpMode TEXT, ProgramName TEXT, ProgramArguments TEXT,
  ArgumentSeparator TEXT, ProgramReturnCode TEXT, ProgramErrorCodes TEXT)"

declare -A wall cpu own user
run() {  # run KEY CMD...: wall, CPU of the process tree and CPU of CMD alone (us), one round
  local key=$1 w c m o u
  shift
  "$top/bench/rusage.py" --self "$work/time" "$@" || { echo "executes.sh: failed: $*" >&2; exit 1; }
  read -r w c m o u <"$work/time"
  user[$key]+=" $u"
  wall[$key]+=" $w"
  cpu[$key]+=" $c"
  own[$key]+=" $o"
}
median() { tr ' ' '\n' <<<"$1" | grep . | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : int((v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
engine() {  # engine KEY BINARY [KEYDB]
  local lib db=${3:-$work/keydb.sqlite}
  lib=$(cd "$(dirname "$2")/../lib" && pwd)
  sqlite3 "$db" "UPDATE tOS_EXECUTES SET ProgramReturnCode = NULL"
  run "$1" env LD_LIBRARY_PATH="$lib" "$2" --quiet --kdb "$db" --log "$work/q.log" --log-json "$work/q.jsonl" \
    call CIaOsExecutes callAndWait
}
for ((round = 0; round < rounds; round++)); do
  engine ours "$quillon"
  engine ours-empty "$quillon" "$work/empty.sqlite"
  [ -z "$other" ] || { engine other "$other"; engine other-empty "$other" "$work/empty.sqlite"; }
  run shell bash -c "for ((i = 0; i < $n; i++)); do /bin/true; done"
  run spawn "$baseline" rawspawn "$n"
  sqlite3 "$work/floor.sqlite" "UPDATE tOS_EXECUTES SET ProgramReturnCode = NULL"
  run floor "$baseline" rawspawn "$n" "$work/floor.sqlite"
done
rows=$(sqlite3 "$work/keydb.sqlite" "SELECT count(*) FROM tOS_EXECUTES WHERE ProgramReturnCode = '0'")
[ "$rows" -eq "$n" ] || { echo "only $rows of $n rows ran" >&2; exit 1; }
for a in wall cpu own user; do
  declare -n fig=$a
  for k in "${!fig[@]}"; do fig[$k]=$(median "${fig[$k]}"); done
  unset -n fig
done
per() { awk -v a="$1" -v n="$n" 'BEGIN { printf "%.1f", a / n }'; }
echo "rows: $n (medians of $rounds rounds, load average $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores), per row in us: wall / CPU of the process tree"
echo "quillon callAndWait: $(per "${wall[ours]}") / $(per "${cpu[ours]}")"
[ -z "$other" ] || echo "OTHER callAndWait:   $(per "${wall[other]}") / $(per "${cpu[other]}")"
echo "shell loop:          $(per "${wall[shell]}") / $(per "${cpu[shell]}")"
echo "posix_spawn loop:    $(per "${wall[spawn]}") / $(per "${cpu[spawn]}")"
echo "engine cost per row: $(per $((wall[ours] - wall[spawn]))) / $(per $((cpu[ours] - cpu[spawn])))"
[ -z "$other" ] || echo "OTHER engine cost:   $(per $((wall[other] - wall[spawn]))) / $(per $((cpu[other] - cpu[spawn])))"
echo "engine's own CPU per row (quillon without its children, start-up taken off): $(per $((own[ours] - own[ours-empty])))"
echo "posix_spawn loop's own CPU per row (the parent's share of a start): $(per "${own[spawn]}")"
echo "engine's own CPU per row beyond the start: $(per $((own[ours] - own[ours-empty] - own[spawn])))"
echo "  of it in user mode (the rest is the system calls a row makes): $(per $((user[ours] - user[ours-empty] - user[spawn])))"
echo "spawn + one-row commit loop's own CPU per row (the floor of a row written back): $(per "${own[floor]}")"
echo "engine's own CPU per row beyond that floor: $(per $((own[ours] - own[ours-empty] - own[floor])))"
[ -z "$other" ] || echo "OTHER own CPU per row: $(per $((own[other] - own[other-empty])))"
