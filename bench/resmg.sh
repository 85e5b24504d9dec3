#!/usr/bin/env bash
# 1,000 reservations in one installation script, against the same 1,000 rows written by
# the sqlite3 shell, each in its own write transaction: what a reservation costs beyond
# its key-database write. The ledger starts with 10,000 reservations, the root's services
# file holds 10,000 entries.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
quillon=${QUILLON:-$top/build/bin/quillon}
n=${N:-1000}
work=$(mktemp -d /tmp/kestrum-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/root/etc"
for ((i = 0; i < 10000; i++)); do printf 'svc%d\t%d/tcp\n' "$i" $((10000 + i)); done > "$work/root/etc/services"
ledger() {
  {
    echo "CREATE TABLE tRessourceManager (RessourceType TEXT, RessourceId TEXT, RessourceName TEXT, ReserveKey TEXT, RessourceAttributes TEXT);"
    echo "BEGIN;"
    for ((i = 0; i < 10000; i++)); do echo "INSERT INTO tRessourceManager VALUES ('PORT', '$((30000 + i))', '', 'bench', '');"; done
    echo "COMMIT;"
  } | sqlite3 "$1"
}
cat > "$work/reserve.js" <<JS
for (var i = 0; i < $n; i++) {
    var r = CIaRessourceManager.reserve({RessourceType: "PORT", RessourceId: String(40000 + i), ReserveKey: "bench",
                                         RessourceAttributes: "ServiceProtocol=tcp"});
    if (r !== "true") throw new Error("not reserved: " + (40000 + i));
}
JS
cat > "$work/empty.js" <<JS
JS
{
  echo "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
  for ((i = 0; i < n; i++)); do
    echo "BEGIN IMMEDIATE; INSERT INTO tRessourceManager VALUES ('PORT', '$((40000 + i))', '', 'bench', 'ServiceProtocol=tcp'); COMMIT;"
  done
} > "$work/writes.sql"

now() { date +%s%N; }
best_script=; best_empty=; best_sql=
for round in 1 2 3; do
  rm -f "$work"/k*.sqlite*
  ledger "$work/k1.sqlite"; ledger "$work/k2.sqlite"
  t0=$(now)
  "$quillon" --quiet --root "$work/root" --kdb "$work/k1.sqlite" --log "$work/q.log" script "$work/reserve.js"
  t1=$(now)
  "$quillon" --quiet --root "$work/root" --kdb "$work/k1.sqlite" --log "$work/q.log" script "$work/empty.js"
  t2=$(now)
  sqlite3 "$work/k2.sqlite" < "$work/writes.sql" > /dev/null
  t3=$(now)
  s=$((t1 - t0)); e=$((t2 - t1)); q=$((t3 - t2))
  [ -z "$best_script" ] || [ "$s" -lt "$best_script" ] && best_script=$s
  [ -z "$best_empty" ] || [ "$e" -lt "$best_empty" ] && best_empty=$e
  [ -z "$best_sql" ] || [ "$q" -lt "$best_sql" ] && best_sql=$q
done
rows=$(sqlite3 "$work/k1.sqlite" "SELECT count(*) FROM tRessourceManager WHERE RessourceId >= '40000'")
[ "$rows" -eq "$n" ] || { echo "only $rows of $n reservations" >&2; exit 1; }
per_call=$(((best_script - best_empty) / n / 1000)); per_write=$((best_sql / n / 1000))
echo "reservations: $n in one script (best of 3)"
echo "script: $((best_script / 1000000)) ms, program start and empty script $((best_empty / 1000000)) ms: $per_call us per reserve"
echo "sqlite3, the same rows one transaction each: $((best_sql / 1000000)) ms, $per_write us per write"
echo "beyond the write: $((per_call - per_write)) us per reserve"
