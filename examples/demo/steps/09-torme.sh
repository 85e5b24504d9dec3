# The demo application arrives as a tar.gz, made here, and is extracted with the archive tool.
if [ -x "$top/build/bin/tormex" ]; then
  echo "== extract the application archive with tormex (CIaOsTORMEX)"
  mkdir -p "$work/src/demoapp/bin"
  printf '#!/bin/sh\necho "post-install of demoapp as $(id -un), HOME=$HOME, in $(pwd)"\n' > "$work/src/demoapp/bin/postinstall"
  chmod 755 "$work/src/demoapp/bin/postinstall"
  echo "the demo application" > "$work/src/demoapp/README"
  tar -czf "$work/demoapp.tar.gz" -C "$work/src" demoapp
  # The tool's log lands beside the archive: ./demoapp.tar.gz.log in the working directory.
  (cd "$work" && q call CIaOsTORMEX extract ArchiveName="$work/demoapp.tar.gz" TargetDirectory="$target/opt" \
      'TargetPermission=(nobody,USER,+rx)' 'Permission=(nobody,USER,+rx)')
  cat "$work/demoapp.tar.gz.log"
  getfacl -p "$target/opt/demoapp/bin/postinstall" 2>/dev/null | grep nobody || true
fi
