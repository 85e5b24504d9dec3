#!/usr/bin/env bash
# Extraction through CIaOsTORMEX.extract (quillon, the module, the tool tormex, its log file
# and the "x" lines read back) against GNU tar -xzf and bsdtar -xf, on the same archives in
# one run:
#   small  a tar.gz of 10,000 files of 1-8 KiB in 250 directories
#   big    a tar.gz of one file of 200 MiB
# Every side extracts into a fresh directory, flushed before the round; best wall time of
# ROUNDS rounds, the order of the sides rotating between rounds. Set WORK to a directory on
# the file system to measure (default: a new directory in /tmp).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
quillon=$top/build/bin/quillon
rounds=${ROUNDS:-5}
cases=" ${CASES:-small big} "  # a subset, e.g. CASES=small
work=$(mktemp -d "${WORK:-/tmp}/kestrum-tormex.XXXXXX")
trap 'rm -rf "$work"' EXIT
[ -x "$top/build/bin/tormex" ] || { echo "tormex.sh: no $top/build/bin/tormex (build the tormex target)" >&2; exit 1; }
command -v bsdtar >/dev/null || { echo "tormex.sh: bsdtar is missing (scripts/install-deps)" >&2; exit 1; }

python3 - "$work" <<'PY'
import os, random, sys
work = sys.argv[1]
rnd = random.Random(42)
for d in range(250):
    sub = os.path.join(work, "src-small", "d%03d" % (d // 25), "s%03d" % d)
    os.makedirs(sub)
    for f in range(40):
        with open(os.path.join(sub, "f%02d.dat" % f), "wb") as out:
            out.write(rnd.randbytes(rnd.randint(1024, 8192)))
os.makedirs(os.path.join(work, "src-big"))
with open(os.path.join(work, "src-big", "big.bin"), "wb") as out:
    block = rnd.randbytes(1 << 20)
    for _ in range(200):
        out.write(block)
PY
tar -czf "$work/small.tar.gz" -C "$work/src-small" .
tar -czf "$work/big.tar.gz" -C "$work/src-big" .
rm -rf "$work/src-small" "$work/src-big"
cat "$work"/*.tar.gz >/dev/null  # warm the cache

now() { date +%s%N; }
declare -A best
run() {  # run SIDE CASE: extracts CASE's archive with SIDE into a fresh directory
  local out=$work/out-$1
  rm -rf "$out"; mkdir "$out"; sync
  local t0 t1
  t0=$(now)
  case $1 in
    extract) (cd "$work" && "$quillon" --quiet --kdb "$work/keydb.sqlite" --log "$work/quillon.log" \
                 call CIaOsTORMEX extract ArchiveName="$work/$2.tar.gz" TargetDirectory="$out" UpdateStatus=no) >/dev/null ;;
    tar) tar -xzf "$work/$2.tar.gz" -C "$out" ;;
    bsdtar) bsdtar -xf "$work/$2.tar.gz" -C "$out" ;;
  esac
  t1=$(now)
  local key=$2-$1 t=$((t1 - t0))
  [ -n "${best[$key]:-}" ] && [ "${best[$key]}" -le "$t" ] || best[$key]=$t
}
sides=(extract tar bsdtar)
for c in small big; do
  [[ $cases == *" $c "* ]] || continue
  for ((r = 0; r < rounds; r++)); do
    for ((i = 0; i < 3; i++)); do run "${sides[$(((r + i) % 3))]}" "$c"; done
  done
  ms() { echo "$(( $1 / 1000000 ))"; }
  e=${best[$c-extract]} t=${best[$c-tar]} b=${best[$c-bsdtar]}
  printf '%-6s extract %5d ms   tar -xzf %5d ms (%s x)   bsdtar -xf %5d ms (%s x)\n' "$c" "$(ms "$e")" "$(ms "$t")" \
    "$(python3 -c "print(f'{$e/$t:.2f}')")" "$(ms "$b")" "$(python3 -c "print(f'{$e/$b:.2f}')")"
done
