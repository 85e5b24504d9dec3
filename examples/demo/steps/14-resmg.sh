# Resource reservation: find a port, reserve it and a user name, create the service entry,
# release the reservation. The ledger is the key-database table tRessourceManager.
echo "== reservations in the ledger tRessourceManager"
mkdir -p "$work/root/etc"
[ -e "$work/root/etc/services" ] || : > "$work/root/etc/services"
[ -e "$work/root/etc/passwd" ] || printf 'root:x:0:0:root:/root:/bin/sh\n' > "$work/root/etc/passwd"
[ -e "$work/root/etc/group" ] || printf 'root:x:0:\n' > "$work/root/etc/group"
rq() { q --root "$work/root" call CIaRessourceManager "$@"; }
port=$(q --root "$work/root" call CIaOsPorts getPort 'ServicePort=7390 7392' ServiceProtocol=tcp)
echo "free block from port $port"
echo "reserve port $port: $(rq reserve RessourceType=PORT RessourceId="$port" ReserveKey=demo RessourceAttributes=ServiceProtocol=tcp)"
echo "reserve it again: $(rq reserve RessourceType=PORT RessourceId="$port" ReserveKey=demo RessourceAttributes=ServiceProtocol=tcp)"
echo "reserve user demosvc: $(rq reserve RessourceType=USER RessourceName=demosvc ReserveKey=demo)"
echo "reserve 100 MB below the target: $(rq reserve RessourceType=FSSPACE RessourceName="$target/data" ReserveKey=demo RessourceAttributes=Freespace=102400)"
echo "user demosvc free: $(rq isFree RessourceType=USER RessourceName=demosvc ReserveKey=demo)"
sqlite3 -header -column "$work/keydb.sqlite" 'SELECT rowid, * FROM tRessourceManager'
q --root "$work/root" call CIaOsPorts create ServiceName=demo-web ServicePort="$port" ServiceProtocol=tcp \
  'ServiceDescription=demo web front end'
echo "port $port occupied now: $(rq isOccupied RessourceType=PORT RessourceId="$port" RessourceAttributes=ServiceProtocol=tcp)"
echo "release port $port: $(rq unreserve RessourceType=PORT RessourceId="$port" ReserveKey=demo RessourceAttributes=ServiceProtocol=tcp)"
echo "space reserved: $(rq countReservedAttribute RessourceType=FSSPACE ReserveKey=demo RessourceAttributeName=Freespace) KB"
sqlite3 -header -column "$work/keydb.sqlite" 'SELECT rowid, * FROM tRessourceManager'
grep "demo-web" "$work/root/etc/services"
