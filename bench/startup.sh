#!/usr/bin/env bash
# Start-up: `quillon classes` (program, host libraries and module loaded, classes listed)
# against `sqlite3 :memory: 'select 1'`, median wall time of RUNS runs each, interleaved;
# also the shared objects each loads. Set OTHER to a second quillon (its lib/ beside its
# bin/) to measure it in the same run.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
quillon=${QUILLON:-$top/build/bin/quillon}
other=${OTHER:-}
runs=${RUNS:-101}
command -v sqlite3 >/dev/null || { echo "startup.sh: sqlite3 is missing" >&2; exit 1; }

libof() { (cd "$(dirname "$1")/../lib" && pwd); }
declare -A times
now() { date +%s%N; }
for ((i = 0; i < runs; i++)); do
  t0=$(now); LD_LIBRARY_PATH=$(libof "$quillon") "$quillon" classes >/dev/null; t1=$(now)
  times[ours]+="$((t1 - t0)) "
  if [ -n "$other" ]; then
    t0=$(now); LD_LIBRARY_PATH=$(libof "$other") "$other" classes >/dev/null; t1=$(now)
    times[other]+="$((t1 - t0)) "
  fi
  t0=$(now); sqlite3 :memory: 'select 1' >/dev/null; t1=$(now)
  times[sqlite]+="$((t1 - t0)) "
done
median() { tr ' ' '\n' <<<"$1" | grep . | sort -n | awk '{ a[NR] = $1 } END { printf "%.2f", a[int((NR + 1) / 2)] / 1e6 }'; }
# Objects the loader maps, the module's own dependencies included.
objects() {
  LD_LIBRARY_PATH=$(libof "$1") LD_DEBUG=files "$1" classes 2>&1 >/dev/null | grep -c "file=.*\[0\];  needed by\|file=.*\[0\];  dynamically loaded" || true
}
q=$(median "${times[ours]}"); s=$(median "${times[sqlite]}")
echo "median of $runs runs, wall ms (date +%N around each, fork and exec included)"
echo "quillon classes:          $q ms, $(objects "$quillon") shared objects"
if [ -n "$other" ]; then
  o=$(median "${times[other]}")
  echo "OTHER quillon classes:    $o ms, $(objects "$other") shared objects"
fi
echo "sqlite3 :memory: select 1: $s ms"
echo "ratio quillon / sqlite3:  $(awk -v a="$q" -v b="$s" 'BEGIN { printf "%.2f", a / b }')"
[ -z "$other" ] || echo "ratio OTHER / quillon:    $(awk -v a="$o" -v b="$q" 'BEGIN { printf "%.2f", a / b }')"
