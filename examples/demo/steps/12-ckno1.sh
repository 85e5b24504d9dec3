# Directory names as a user types them into an input screen (CIaOsCheckNode).
echo "== check directory names (quillon check CIaOsCheckNode)"
mkdir -p "$work/empty"
for dir in "$work/empty" "$work/not-yet-there" "$target" "opt/app" "$work/my app"; do
  printf '%-45s ' "$dir"
  q check CIaOsCheckNode INSTALLDIR="$dir" || true
done
