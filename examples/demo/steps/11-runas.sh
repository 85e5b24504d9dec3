# Programs run as nobody: the post-install step of the extracted application, then who and
# what environment such a program gets. Needs root; the demo's folder must be reachable.
if [ "$(id -u)" = 0 ] && getent passwd nobody >/dev/null; then
  echo "== run the post-install steps as nobody (CIaRunAsUser)"
  chmod 711 "$work"
  if [ -x "$target/opt/demoapp/bin/postinstall" ]; then
    q call CIaRunAsUser executesDo
    cat "$work/postinstall.log"
  else
    q call CIaRunAsUser executesDo 'TableWhere=Program = '"'"'/bin/sh'"'"''
  fi
  cat "$work/whoami.log"
  sqlite3 -header -column "$work/keydb.sqlite" 'SELECT rowid, Program, User, ProgramReturnCode FROM t_CIARUNASUSER'
  echo "pid of a step started in parallel: $(q call CIaRunAsUser runParallel Program=/bin/true User=nobody)"
fi
