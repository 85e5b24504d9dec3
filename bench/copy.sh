#!/usr/bin/env bash
# The file-system service's copy against the peer tools on the same data in one run:
#   small  10,000 files of 1-8 KiB in 250 directories: copy_bench (MISSING|EXISTING) vs cp -a
#   big    3 files of 50 MiB: the same
#   update a copy-if-newer pass over an up-to-date copy of the small tree:
#          copy_bench with the flags a COPY row with CopyIfNewer=YES passes (0x133:
#          MISSING|EXISTING|TIMESTAMP|VERSION|WITHREBOOT) vs cp -au and rsync -a --update
#          (set OTHER_LIB to the lib/ of another build to time its library in the same rounds,
#          here and in the small and big copies: what a change of the library costs)
#   bar    the small copy reporting to the progress display on a pseudo-terminal vs the
#          same copy without a display: what the bar costs
# Caches cannot be dropped here, so the source is read once before and every side runs
# against a warm cache; each round removes the destinations and flushes them to disk first,
# so no side pays for the writeback of another. Best wall time of ROUNDS rounds, the order
# of the sides alternating between rounds. Set WORK to a directory on the file system to
# measure (default: a new directory in /tmp).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bench=${COPY_BENCH:-$top/build/bin/copy_bench}
rounds=${ROUNDS:-5}
cases=" ${CASES:-small big update bar} "  # a subset, e.g. CASES=big
work=$(mktemp -d "${WORK:-/tmp}/kestrum-copy.XXXXXX")
trap 'rm -rf "$work"' EXIT
command -v rsync >/dev/null || { echo "copy.sh: rsync is missing (scripts/install-deps)" >&2; exit 1; }
[ -x "$bench" ] || { echo "copy.sh: no $bench (build the copy_bench target, or set COPY_BENCH)" >&2; exit 1; }

python3 - "$work" <<'PY'
import os, random, sys
work = sys.argv[1]
rnd = random.Random(42)
small = os.path.join(work, "small")
for d in range(250):
    sub = os.path.join(small, "d%03d" % (d // 25), "s%03d" % d)
    os.makedirs(sub)
    for f in range(40):
        with open(os.path.join(sub, "f%02d.dat" % f), "wb") as out:
            out.write(rnd.randbytes(rnd.randint(1024, 8192)))
big = os.path.join(work, "big")
os.makedirs(big)
for i in range(3):
    with open(os.path.join(big, "b%d.bin" % i), "wb") as out:
        block = rnd.randbytes(1 << 20)
        for _ in range(50):
            out.write(block)
PY
sync
tar -cf - -C "$work" small big | cat >/dev/null  # warm the cache

now() { date +%s%N; }
declare -A best
keep() { [ -z "${best[$1]:-}" ] || [ "$2" -lt "${best[$1]}" ] && best[$1]=$2; return 0; }
# measure KEY CMD...: runs CMD and keeps its best wall time under KEY; for copy_bench also
# its own figure, the copy without process start-up, under KEY-in. Stops the bench on failure.
measure() {
  local key=$1 t0 t1 out
  shift
  t0=$(now)
  out=$("$@") || { echo "copy.sh: failed: $*" >&2; exit 1; }
  t1=$(now)
  keep "$key" $((t1 - t0))
  [[ ! $out =~ ^[0-9]+$ ]] || keep "$key-in" "$out"
}
fresh() { rm -rf "$@"; sync; }

# The up-to-date destination of the update pass: an exact copy, times kept.
cp -a "$work/small" "$work/upd"
sync

for ((r = 0; r < rounds; r++)); do
  for set in small big; do
    [[ $cases == *" $set "* ]] || continue
    # The big copies are short and the most sensitive to noise: two pairs a round.
    pairs=1
    [ "$set" = small ] || pairs=2
    for ((k = 0; k < pairs; k++)); do
      fresh "$work/$set-cp" "$work/$set-ours"
      if (((r + k) % 2 == 0)); then
        measure "$set-cp" cp -a "$work/$set" "$work/$set-cp"; sync
        measure "$set-ours" "$bench" "$work/$set" "$work/$set-ours" 0x3; sync
      else
        measure "$set-ours" "$bench" "$work/$set" "$work/$set-ours" 0x3; sync
        measure "$set-cp" cp -a "$work/$set" "$work/$set-cp"; sync
      fi
      if [ -n "${OTHER_LIB:-}" ]; then
        fresh "$work/$set-other"
        measure "$set-other" env LD_LIBRARY_PATH="$OTHER_LIB" "$bench" "$work/$set" "$work/$set-other" 0x3; sync
      fi
    done
  done
  if [[ $cases == *" bar "* ]]; then
    fresh "$work/bar-none" "$work/bar-ours"
    if ((r % 2 == 0)); then
      measure bar-none "$bench" "$work/small" "$work/bar-none" 0x3; sync
      measure bar-ours "$bench" "$work/small" "$work/bar-ours" 0x3 bar; sync
    else
      measure bar-ours "$bench" "$work/small" "$work/bar-ours" 0x3 bar; sync
      measure bar-none "$bench" "$work/small" "$work/bar-none" 0x3; sync
    fi
  fi
  # Nothing is newer in the source: each tool only compares and leaves the files alone.
  # Short runs, so three of them a round.
  [[ $cases == *" update "* ]] || continue
  for _ in 1 2 3; do
    measure upd-cp cp -au "$work/small/." "$work/upd/"
    measure upd-rsync rsync -a --update "$work/small/" "$work/upd/"
    measure upd-ours "$bench" "$work/small" "$work/upd" 0x133
    [ -z "${OTHER_LIB:-}" ] || measure upd-other env LD_LIBRARY_PATH="$OTHER_LIB" "$bench" "$work/small" "$work/upd" 0x133
  done
done

# The copies are complete and equal to their sources.
for pair in small:small-ours small:upd big:big-ours small:bar-ours small:small-other big:big-other; do
  [ -e "$work/${pair#*:}" ] || continue
  diff -r "$work/${pair%%:*}" "$work/${pair#*:}" >/dev/null || { echo "copy.sh: ${pair#*:} differs from ${pair%%:*}" >&2; exit 1; }
done

ms() { awk -v n="$1" 'BEGIN { printf "%.1f", n / 1e6 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
row() {
  [ -n "${best[$2]:-}" ] || return 0
  printf '%-38s %9s %9s %9s %7s %7s\n' "$1" "$(ms "${best[$2]}")" "$([ -z "${best[$2-in]:-}" ] && echo - || ms "${best[$2-in]}")" "$(ms "${best[$3]}")" \
    "$(ratio "${best[$2]}" "${best[$3]}")" "$4"
}
echo "file system: $(stat -f -c %T "$work") ($(uname -r)), best of $rounds rounds, wall time in ms"
echo "(ratio: our wall time, process start-up included, to the peer's; in-proc: the copy alone)"
printf '%-38s %9s %9s %9s %7s %7s\n' case ours in-proc peer ratio target
row "10,000 files of 1-8 KiB vs cp -a" small-ours small-cp "1.20"
row "3 files of 50 MiB vs cp -a" big-ours big-cp "1.05"
row "10,000 files, OTHER_LIB vs cp -a" small-other small-cp ""
row "3 files of 50 MiB, OTHER_LIB vs cp -a" big-other big-cp ""
row "up-to-date pass vs cp -au" upd-ours upd-cp "1.50"
row "up-to-date pass vs rsync -a --update" upd-ours upd-rsync "<1.00"
row "up-to-date pass, OTHER_LIB vs cp -au" upd-other upd-cp ""
[ -z "${best[upd-other]:-}" ] || echo "up-to-date pass, OTHER_LIB to ours: $(ratio "${best[upd-other]}" "${best[upd-ours]}")"
if [ -n "${best[bar-ours-in]:-}" ]; then
  printf '%-38s %9s %9s %9s %7s %7s\n' "10,000 files, bar vs no display (in-proc)" "$(ms "${best[bar-ours]}")" \
    "$(ms "${best[bar-ours-in]}")" "$(ms "${best[bar-none-in]}")" "$(ratio "${best[bar-ours-in]}" "${best[bar-none-in]}")" "1.02"
fi
