#!/usr/bin/env bash
# The system library against the plain calls it wraps, best of 3 rounds in one run.
set -euo pipefail
bench=${SYSLIB_BENCH:-$(cd "$(dirname "$0")/.." && pwd)/build/bin/syslib_bench}
best() { local b=; for _ in 1 2 3; do t=$("$bench" "$@"); { [ -z "$b" ] || [ "$t" -lt "$b" ]; } && b=$t; done; echo "$b"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
lib=$(best spawn 1000); raw=$(best rawspawn 1000)
echo "1000 starts of /bin/true: library $((lib / 1000000)) ms, posix_spawn loop $((raw / 1000000)) ms, ratio $(ratio "$lib" "$raw")"
lib=$(best users 100); raw=$(best useradd 100)
echo "100 users in a temporary root: library $((lib / 1000000)) ms, useradd --prefix $((raw / 1000000)) ms, ratio $(ratio "$lib" "$raw")"
