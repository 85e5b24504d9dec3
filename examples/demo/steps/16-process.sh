# CIaOsProcess: a post-install program run as a child with its own environment, its
# input and output piped through the script.
echo "== a post-install program with piped input and output"
mkdir -p "$target/app/bin"
cat > "$target/app/bin/postinstall" <<'SH'
#!/bin/sh
# Registers the components named on its input; reports on its output.
echo "postinstall in $(pwd) for $APP_HOME"
n=0
while read -r component; do n=$((n + 1)); echo "registered $component"; done
echo "$n components"
SH
chmod 755 "$target/app/bin/postinstall"
q script "$here/steps/16-process.js" "$target"
