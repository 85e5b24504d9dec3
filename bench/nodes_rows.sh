#!/usr/bin/env bash
# The cost of one tOS_NODES row against the peer tools over the same list, in one run:
#   create   N CREATE DIRECTORY rows   vs  xargs mkdir -p   (wall time)
#   remove   N REMOVE rows of files    vs  xargs rm -f      (CPU of the process tree)
#   checkif  N CHECKIF rows of files   vs  xargs stat       (CPU of the process tree)
# and the scaling of CHECKIF and CREATE rows over SCALE row counts: time per row and peak
# RSS, which stay flat when the engine holds nothing per row.
# Set OTHER to a second quillon (e.g. a build of an older commit, its lib/ beside its bin/)
# to measure it in the same rounds: its ratio to ours is the before/after figure.
# Medians of ROUNDS rounds, the order of the sides rotating between rounds; the machine's
# load is printed with the figures.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
quillon=${QUILLON:-$top/build/bin/quillon}
other=${OTHER:-}
n=${N:-10000}
rounds=${ROUNDS:-5}
cases=" ${CASES:-create remove checkif scale} "
scale=${SCALE:-1000 10000 100000}
work=$(mktemp -d "${WORK:-/tmp}/kestrum-rows.XXXXXX")
trap 'rm -rf "$work"' EXIT
[ -x "$quillon" ] || { echo "nodes_rows.sh: no $quillon (build the quillon target, or set QUILLON)" >&2; exit 1; }

# names N: N paths below $work/t, 100 to a directory; also kept in $work/list.N
names() {
  [ -s "$work/list.$1" ] || for ((i = 0; i < $1; i++)); do echo "d$((i / 100))/e$i"; done >"$work/list.$1"
  cat "$work/list.$1"
}
# keydb FILE MODE TYPE N: a table of N rows of MODE over names N below $work/t
keydb() {
  rm -f "$1"
  {
    echo "CREATE TABLE tOS_NODES (OpMode TEXT, NodeName TEXT, NodeType TEXT);"
    echo "BEGIN;"
    names "$4" | sed "s|.*|INSERT INTO tOS_NODES VALUES ('$2', '$work/t/&', '$3');|"
    echo "COMMIT;"
  } | sqlite3 "$1"
}
# files N: the tree of N empty files, made anew
files() {
  rm -rf "$work/t"
  names "$1" | sed 's|/[^/]*$||' | sort -u | (cd "$work" && sed 's|^|t/|' | xargs mkdir -p)
  (cd "$work/t" && names "$1" | xargs touch)
}

declare -A wall cpu rss user
# keep KEY WALL CPU RSS USER: one round's figures; median KEY of wall, cpu, rss or user reads them back
keep() {
  wall[$1]+=" $2"
  cpu[$1]+=" $3"
  rss[$1]+=" $4"
  user[$1]+=" $5"
}
median() { tr ' ' '\n' <<<"$1" | grep . | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : int((v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
# run KEY CMD...: wall, CPU and user CPU time in microseconds of CMD and all it waited for, peak
# RSS in KiB.
run() {
  local key=$1
  shift
  "$top/bench/rusage.py" "$work/time" "$@" || { echo "nodes_rows.sh: failed: $*" >&2; exit 1; }
  local w c m u
  read -r w c m u <"$work/time"
  keep "$key" "$w" "$c" "$m" "$u"
}
run_q() {  # run_q KEY BINARY KEYDB METHOD: a quillon run with its own libraries
  local bin=$2 lib
  lib=$(cd "$(dirname "$bin")/../lib" && pwd)
  run "$1" env LD_LIBRARY_PATH="$lib" "$bin" --quiet --kdb "$3" --log "$work/q.log" --log-json "$work/q.jsonl" call CIaOsNodes "$4"
}
sides() { echo ours; [ -z "$other" ] || echo other; echo peer; }
bin_of() { [ "$1" = ours ] && echo "$quillon" || echo "$other"; }
# rotate R: the sides in the order of round R
rotate() { local all; mapfile -t all < <(sides); local k=${#all[@]}; for ((j = 0; j < k; j++)); do echo "${all[$(((j + $1) % k))]}"; done; }

# bench_case NAME MODE TYPE METHOD PREPARE PEER...: one row kind against PEER run by xargs
# over the same names
bench_case() {
  local name=$1 mode=$2 type=$3 method=$4 prepare=$5
  shift 5
  keydb "$work/$name.sqlite" "$mode" "$type" "$n"
  for ((r = 0; r < rounds; r++)); do
    for side in $(rotate "$r"); do
      $prepare "$n"
      if [ "$side" = peer ]; then
        run "$name-peer" env -C "$work/t" xargs -a "$work/list.$n" "$@"
      else
        run_q "$name-$side" "$(bin_of "$side")" "$work/$name.sqlite" "$method"
      fi
    done
  done
}
fresh() { rm -rf "$work/t"; mkdir -p "$work/t"; }
check_made() {
  local made
  made=$(find "$work/t" -mindepth 2 -type d | wc -l)
  [ "$made" -eq "$1" ] || { echo "nodes_rows.sh: $made of $1 directories made" >&2; exit 1; }
}

[[ $cases != *" create "* ]] || { bench_case create CREATE DIRECTORY create fresh mkdir -p; check_made "$n"; }
[[ $cases != *" remove "* ]] || {
  bench_case remove REMOVE FILE remove files rm -f
  left=$(find "$work/t" -type f | wc -l)
  [ "$left" -eq 0 ] || { echo "nodes_rows.sh: $left files left" >&2; exit 1; }
}
keepfiles() { [ -d "$work/t/d0" ] || files "$1"; }
[[ $cases != *" checkif "* ]] || { files "$n"; bench_case checkif CHECKIF FILE checkIf keepfiles stat -c %F; }

# Scaling: our rows only, per row and peak RSS.
if [[ $cases == *" scale "* ]]; then
  for s in $scale; do
    keydb "$work/scale-checkif.sqlite" CHECKIF FILE "$s"
    keydb "$work/scale-create.sqlite" CREATE DIRECTORY "$s"
    files "$s"
    for ((r = 0; r < rounds; r++)); do
      for side in $(sides | grep -v peer); do
        run_q "checkif@$s-$side" "$(bin_of "$side")" "$work/scale-checkif.sqlite" checkIf
      done
    done
    for ((r = 0; r < rounds; r++)); do
      for side in $(sides | grep -v peer); do
        fresh
        run_q "create@$s-$side" "$(bin_of "$side")" "$work/scale-create.sqlite" create
      done
    done
    check_made "$s"
  done
fi

ms() { awk -v x="$1" 'BEGIN { printf "%.0f", x / 1000 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
# Every list of figures becomes its median.
for a in wall cpu rss user; do
  declare -n fig=$a
  for k in "${!fig[@]}"; do fig[$k]=$(median "${fig[$k]}"); done
  unset -n fig
done
echo "rows: $n, medians of $rounds rounds ($(uname -r), $(stat -f -c %T "$work"), load average $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores)"
printf '%-10s %-5s %9s %9s %9s %9s %9s %7s %7s\n' case side wall-ms cpu-ms user-ms peer-ms RSS-MiB ratio other/ours
line() {  # line CASE METRIC(wall|cpu)
  local c=$1 how=$2 side
  local -n m=$how
  for side in $(sides | grep -v peer); do
    printf '%-10s %-5s %9s %9s %9s %9s %9s %7s %7s\n' "$c" "$side" "$(ms "${wall[$c-$side]}")" "$(ms "${cpu[$c-$side]}")" \
      "$(ms "${user[$c-$side]}")" "$(ms "${m[$c-peer]}")" "$(awk -v k="${rss[$c-$side]}" 'BEGIN { printf "%.1f", k / 1024 }')" \
      "$(ratio "${m[$c-$side]}" "${m[$c-peer]}")" "$([ -z "$other" ] || ratio "${m[$c-other]}" "${m[$c-ours]}")"
  done
}
echo "(ratio: ours to the peer, create in wall time, remove and checkif in CPU time)"
[ -z "${wall[create-ours]:-}" ] || line create wall
[ -z "${wall[remove-ours]:-}" ] || line remove cpu
[ -z "${wall[checkif-ours]:-}" ] || line checkif cpu
if [[ $cases == *" scale "* ]]; then
  echo "scaling (wall time per row, peak RSS)"
  printf '%-10s %8s %-5s %9s %9s\n' case rows side us/row RSS-MiB
  for kind in checkif create; do
    for s in $scale; do
      for side in $(sides | grep -v peer); do
        printf '%-10s %8s %-5s %9s %9s\n' "$kind" "$s" "$side" "$(awk -v w="${wall[$kind@$s-$side]}" -v s="$s" 'BEGIN { printf "%.1f", w / s }')" \
          "$(awk -v k="${rss[$kind@$s-$side]}" 'BEGIN { printf "%.1f", k / 1024 }')"
      done
    done
  done
fi
