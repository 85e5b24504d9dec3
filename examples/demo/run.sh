#!/usr/bin/env bash
# A small installation into a temporary folder, step by step, as an installer runs it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
quillon=$top/build/bin/quillon
work=$(mktemp -d /tmp/kestrum-demo.XXXXXX)
# KESTRUM_DEMO_KEEP=1 keeps the folder (target, key database, logs) to look at afterwards.
if [ -z "${KESTRUM_DEMO_KEEP:-}" ]; then trap 'rm -rf "$work"' EXIT; fi
target=$work/target
# Each class brings its own tables (steps/NN-name.sql) and steps (steps/NN-name.sh).
for sql in "$here/keydb.sql" "$here"/steps/*.sql; do
  [ -e "$sql" ] || continue
  sed "s#@TARGET@#$target#g; s#@WORK@#$work#g" "$sql" | sqlite3 "$work/keydb.sqlite"
done
q() { "$quillon" --kdb "$work/keydb.sqlite" --log "$work/quillon.log" --log-json "$work/quillon.jsonl" "$@"; }

echo "== classes of the module"
q classes
echo
echo "== check the user's input against patterns"
q call CIaOsCheck checkIf 'field(PATTERN1)=/*' 'field(PATTERN2)=####' TargetDir="$target" Port=8080
echo
echo "== run the programs of tOS_EXECUTES"
q call CIaOsExecutes executesDo
sqlite3 -header -column "$work/keydb.sqlite" 'SELECT rowid, Condition, OpMode, ProgramName, ProgramReturnCode FROM tOS_EXECUTES'
echo
echo "== the free-space check, then the files, links, versions and permissions of tOS_NODES"
q call CIaOsNodes checkFreespace
nodes_where='field(WHERECLAUSE)=OpMode <> '"'"'CHECKFREESPACE'"'"''
echo "-- preview: what the node steps would change (exit 3: changes planned)"
rc=0; q --preview call CIaOsNodes nodesDo "$nodes_where" || rc=$?
echo "preview exit status: $rc"
q call CIaOsNodes nodesDo "$nodes_where"
sqlite3 -header -column "$work/keydb.sqlite" "SELECT rowid, OpMode, NodeName, NodeSize, NodeMountPoint FROM tOS_NODES WHERE OpMode = 'GETINFO'"
getfacl -p "$target/app/etc/app.conf" 2>/dev/null | grep -v '^#' || true
# A version is saved on every run, so that row is left out here.
echo "-- a second preview: everything in sync now (exit 0)"
rc=0; q --preview call CIaOsNodes nodesDo "field(WHERECLAUSE)=OpMode NOT IN ('CHECKFREESPACE', 'SAVEVERSION')" || rc=$?
echo "preview exit status: $rc"
echo

echo "== what the installer's process looks like"
echo "user id: $(q call CIaOsExecutes getCurrentUser)"
echo "HOME: $(q call CIaOsExecutes getCurrentEnv HOME=)"
echo
echo "== a failing step stops the installation"
if q call CIaOsCheck abortInstallation 'field(MSGID)=osmod.check.failed'; then echo "unexpected success"; exit 1; fi
echo
echo "== the same installation as a script (examples/demo/install.js)"
q script "$here/install.js" "$target"
echo
for step in "$here"/steps/*.sh; do
  [ -e "$step" ] || continue
  # shellcheck source=/dev/null
  . "$step"
  echo
done
echo
echo "== installed files"
find "$target" | sort
echo
echo "== the log ($work/quillon.log)"
grep ' MSG ' "$work/quillon.log"
