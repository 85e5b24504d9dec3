# Sourced by run.sh. Names are answered by the demo root's etc/hosts first (as the
# installed system would answer them), then by the machine's resolver.
echo "== the local host (tOS_HOSTS), the root's etc/hosts naming this machine"
mkdir -p "$work/root/etc"
host=$(uname -n)
printf '127.0.0.1\tlocalhost\n127.0.1.1\t%s.demo.example %s\n' "$host" "$host" > "$work/root/etc/hosts"
q --root "$work/root" call CIaOsHosts checkResolving "field(WHERECLAUSE)=OpMode = 'CHECKRESOLVING'"
q --root "$work/root" call CIaOsHosts getInfo "field(WHERECLAUSE)=OpMode = 'GETINFO'"
sqlite3 -header -column "$work/keydb.sqlite" \
  "SELECT HostName, HostNameLength, HostAddresses, HostRam, HostCpuCount, HostPlatform, HostOsType FROM tOS_HOSTS WHERE OpMode = 'GETINFO'"
echo "fully qualified: $(q --root "$work/root" call CIaOsHosts getHostNameFullQualified)"
