#!/usr/bin/env bash
# Child applications through an installation script against the shell, best of 3 rounds in
# one run:
#   1,000 starts of /bin/true, each waited for, against a shell loop;
#   100 MB through a task input/output pipe to cat and back, against cat alone moving the
#   same bytes through two pipes (cat data | cat | cat > /dev/null).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
quillon=${QUILLON:-$top/build/bin/quillon}
work=$(mktemp -d /tmp/kestrum-bench-process.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
q() { "$quillon" --quiet --kdb "$work/keydb.sqlite" --log "$work/quillon.log" script "$@"; }
now() { date +%s%N; }
best() { local b= t0 t; for _ in 1 2 3; do t0=$(now); "$@" >/dev/null; t=$(($(now) - t0)); { [ -z "$b" ] || [ "$t" -lt "$b" ]; } && b=$t; done; echo "$b"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

cat > spawn.js <<'JS'
var P = CIaOsProcess, n = Number(args[0]);
for (var i = 0; i < n; ++i) {
    var c = P.createChildApplication();
    P.setExecutable({index: c, executable: "/bin/true"});
    P.start({index: c, wait: true});
}
JS
shell_loop() { local i; for ((i = 0; i < 1000; ++i)); do /bin/true; done; }
ours=$(best q spawn.js 1000); peer=$(best shell_loop)
echo "1000 children of /bin/true: script $((ours / 1000000)) ms, shell loop $((peer / 1000000)) ms, ratio $(ratio "$ours" "$peer")"

cat > pipe.js <<'JS'
// Lines of 1 MiB (with their line end) to cat and back; the data is checked on the way.
var P = CIaOsProcess, mb = Number(args[0]);
var line = "x";
while (line.length < 1024 * 1024 - 1) line += line.length * 2 < 1024 * 1024 ? line : line.substring(0, 1024 * 1024 - 1 - line.length);
var c = P.createChildApplication();
P.setExecutable({index: c, executable: "/bin/cat"});
var input = P.createTaskIO(), output = P.createTaskIO();
P.setInputStream({index: c, taskIOindex: input});
P.setOutputStream({index: c, taskIOindex: output});
P.start({index: c, wait: false});
for (var k = 0; k < mb; ++k) P.TaskIO_putLine({index: input, line: line});
P.TaskIO_close({index: input});
var bytes = 0;
for (;;) {
    var l = P.TaskIO_getLine({index: output});
    if (P.TaskIO_fail({index: output}) === "true") break;
    bytes += l.length + 1;
}
if (bytes !== mb * 1024 * 1024) { print("lost data: " + bytes); exit(1); }
JS
head -c 100M /dev/zero | tr '\0' x > data
cat_alone() { cat data | cat | cat > /dev/null; }
ours=$(best q pipe.js 100); peer=$(best cat_alone)
echo "100 MB through cat: script $((ours / 1000000)) ms, cat alone $((peer / 1000000)) ms, ratio $(ratio "$ours" "$peer")"
