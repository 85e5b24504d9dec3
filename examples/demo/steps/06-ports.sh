# Service ports: entries of the services file of a system root the demo makes for itself.
echo "== service entries in $work/root/etc/services"
mkdir -p "$work/root/etc"
printf '# services of the demo root\nssh\t\t22/tcp\t\t\t# SSH Remote Login Protocol\nhttp\t\t80/tcp\t\twww\t\t# WorldWideWeb HTTP\n' \
  > "$work/root/etc/services"
q --root "$work/root" call CIaOsPorts portsDo TableName=tPorts ServiceProtocol=tcp
echo "first free port from 80: $(q --root "$work/root" call CIaOsPorts getPort ServicePort=80 ServiceProtocol=tcp)"
echo "port of www: $(q --root "$work/root" call CIaOsPorts getExistingPort ServiceName=www ServiceProtocol=tcp)"
echo "field check of other/22: $(q --root "$work/root" check CIaOsPorts ServiceName=other ServicePort=22 ServiceProtocol=tcp || true)"
cat "$work/root/etc/services"
