# Text file adaptions: the configuration file gets its first content, then tOS_ADAPTIONS
# replaces one setting, adds another and checks the result.
echo "== edit the application's configuration (tOS_ADAPTIONS)"
conf=$target/app/etc/app.conf
q call CIaOsAdaptions getFileFromString FileName="$conf" \
  StringToWrite=$'# demo application\nlisten = 80\n# debug = yes shows every request\nlog_level = info\n' >/dev/null
q call CIaOsAdaptions evalTable >/dev/null
q call CIaOsAdaptions adaptionsDo >/dev/null
cat "$conf"
grep -q '^listen = 8080$' "$conf" && grep -q "^data_dir = $target/app/data\$" "$conf"
