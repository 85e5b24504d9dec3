# Text file adaptions: the configuration file gets its first content, then tOS_ADAPTIONS
# replaces one setting, adds another and checks the result; a preview shows the diff first.
echo "== edit the application's configuration (tOS_ADAPTIONS)"
conf=$target/app/etc/app.conf
q call CIaOsAdaptions getFileFromString FileName="$conf" \
  StringToWrite=$'# demo application\nlisten = 80\n# debug = yes shows every request\nlog_level = info\n' >/dev/null
q call CIaOsAdaptions evalTable >/dev/null
echo "-- preview with the diff (exit 3: changes planned)"
rc=0; q --preview --diff call CIaOsAdaptions adaptionsDo || rc=$?
echo "preview exit status: $rc"
q call CIaOsAdaptions adaptionsDo >/dev/null
cat "$conf"
grep -q '^listen = 8080$' "$conf" && grep -q "^data_dir = $target/app/data\$" "$conf"
# The file was replaced as a whole, and kept the ACL the node step gave it.
getfacl -p "$conf" 2>/dev/null | grep '^user:nobody' || true
