# Sourced by run.sh: the network objects from a script, writing only the demo root's files.
echo "== the machine's interfaces from a script (steps/17-network.js)"
mkdir -p "$work/root/etc"
printf '# services of the demo root\nssh\t\t22/tcp\n' > "$work/root/etc/services"
q --root "$work/root" script "$here/steps/17-network.js"
cat "$work/root/etc/services"
