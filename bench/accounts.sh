#!/usr/bin/env bash
# A CREATE run of N user rows in a temporary system root against N direct
# `useradd --prefix` calls with the same options, in one run, best of 3 rounds each.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
quillon=${QUILLON:-$top/build/bin/quillon}
n=${N:-100}
work=$(mktemp -d /tmp/kestrum-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

fresh_root() {
  rm -rf "$1"
  mkdir -p "$1/etc" "$1/home"
  printf 'root:x:0:0:root:/root:/bin/bash\n' >"$1/etc/passwd"
  printf 'root:x:0:\nusers:x:100:\n' >"$1/etc/group"
  printf 'root:*:19000:0:99999:7:::\n' >"$1/etc/shadow"
  printf 'root:*::\nusers:*::\n' >"$1/etc/gshadow"
  printf 'UID_MIN 2000\nUID_MAX 60000\nGID_MIN 2000\nGID_MAX 60000\nUSERGROUPS_ENAB no\n' >"$1/etc/login.defs"
}
{
  echo "CREATE TABLE tOS_ACCOUNTS (OpMode TEXT, AccountName TEXT, AccountType TEXT, AccountMembership TEXT, UserShell TEXT);"
  echo "BEGIN;"
  for ((i = 0; i < n; i++)); do echo "INSERT INTO tOS_ACCOUNTS VALUES ('CREATE', 'bu$i', 'USER', 'users', '/bin/sh');"; done
  echo "COMMIT;"
} | sqlite3 "$work/keydb.sqlite"

now() { date +%s%N; }
best_q=; best_u=
for round in 1 2 3; do
  fresh_root "$work/q"
  t0=$(now)
  "$quillon" --quiet --kdb "$work/keydb.sqlite" --log "$work/q.log" --root "$work/q" call CIaOsAccounts create >/dev/null
  t1=$(now)
  fresh_root "$work/u"
  t2=$(now)
  for ((i = 0; i < n; i++)); do
    /usr/sbin/useradd -m -G 100 -s /bin/sh --prefix "$work/u" -- "bu$i"
  done
  t3=$(now)
  q=$((t1 - t0)); u=$((t3 - t2))
  [ -z "$best_q" ] || [ "$q" -lt "$best_q" ] && best_q=$q
  [ -z "$best_u" ] || [ "$u" -lt "$best_u" ] && best_u=$u
done
made=$(grep -c '^bu' "$work/q/etc/passwd")
[ "$made" -eq "$n" ] || { echo "only $made of $n users made" >&2; exit 1; }
echo "rows: $n (best of 3)"
echo "quillon create:         $((best_q / 1000000)) ms"
echo "useradd --prefix loop:  $((best_u / 1000000)) ms"
echo "ratio:                  $(awk "BEGIN { printf \"%.2f\", $best_q / $best_u }") (target <= 1.2)"
