#!/usr/bin/env bash
# The file objects' own cost per file: a script walks a directory of N files with an
# iterator and asks each for its size (iteratorIsDone, iteratorGetIndex, getSize,
# iteratorNext), against a bare readdir + fstatat walk (syslib_bench walk). The script's
# start-up is measured apart with a script that only makes the directory's node, and the
# script engine's share with a loop of as many calls of a method that does no file work.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
quillon=${QUILLON:-$top/build/bin/quillon}
baseline=${BASELINE:-$(dirname "$quillon")/syslib_bench}
n=${N:-10000}
work=$(mktemp -d /tmp/kestrum-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

mkdir "$work/tree"
(cd "$work/tree" && seq -f 'file%05g' 1 "$n" | xargs touch)
cat > "$work/walk.js" <<'JS'
var F = CIaOsFile, dir = F.newNode({nodeName: args[0]}), count = 0;
for (var it = F.newIterator({nodeIndex: dir}); F.iteratorIsDone({index: it}) == "false"; F.iteratorNext({index: it})) {
  F.getSize({index: F.iteratorGetIndex({index: it})});
  count++;
}
print(count);
JS
echo 'CIaOsFile.newNode({nodeName: args[0]}); print(0);' > "$work/start.js"
cat > "$work/calls.js" <<'JS'
var F = CIaOsFile, p = F.getFSPath({path: args[0]}), n = Number(args[1]);
for (var i = 0; i < n; i++) {
  F.Path_isRootPath({index: p}); F.Path_isRootPath({index: p}); F.Path_isRootPath({index: p}); F.Path_isRootPath({index: p});
}
JS

now() { date +%s%N; }
q() { "$quillon" --quiet --kdb "$work/keydb.sqlite" --log "$work/q.log" script "$@"; }
best_walk=; best_start=; best_bare=; best_calls=
for round in 1 2 3; do
  t0=$(now)
  count=$(q "$work/walk.js" "$work/tree")
  t1=$(now)
  q "$work/start.js" "$work/tree" >/dev/null
  t2=$(now)
  b=$("$baseline" walk "$work/tree" 2>/dev/null)
  t3=$(now)
  q "$work/calls.js" "$work/tree" "$n" >/dev/null
  t4=$(now)
  c=$((t4 - t3))
  [ -z "$best_calls" ] || [ "$c" -lt "$best_calls" ] && best_calls=$c
  [ "$count" -eq "$n" ] || { echo "walked $count of $n files" >&2; exit 1; }
  w=$((t1 - t0)); s=$((t2 - t1))
  [ -z "$best_walk" ] || [ "$w" -lt "$best_walk" ] && best_walk=$w
  [ -z "$best_start" ] || [ "$s" -lt "$best_start" ] && best_start=$s
  [ -z "$best_bare" ] || [ "$b" -lt "$best_bare" ] && best_bare=$b
done
per_script=$(((best_walk - best_start) / n)); per_bare=$((best_bare / n)); per_calls=$(((best_calls - best_start) / n))
echo "files: $n (best of 3)"
echo "script walk with sizes: $(((best_walk - best_start) / 1000000)) ms, $((per_script)) ns/file (start-up of $((best_start / 1000000)) ms taken off)"
echo "bare readdir + fstatat: $((best_bare / 1000000)) ms, $per_bare ns/file"
echo "four calls, no file work: $per_calls ns/file (the script engine and the call frame)"
echo "object model per file:  $((per_script - per_bare)) ns on top of the walk, of which $((per_script - per_bare - per_calls)) ns file objects"
