# Account maintenance in a temporary system root made here: its etc files, not the machine's.
root=$work/root
mkdir -p "$root/etc" "$root/home"
printf 'root:x:0:0:root:/root:/bin/bash\nnobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n' >"$root/etc/passwd"
printf 'root:x:0:\nusers:x:100:\nnogroup:x:65534:\n' >"$root/etc/group"
printf 'root:*:19000:0:99999:7:::\nnobody:*:19000:0:99999:7:::\n' >"$root/etc/shadow"
printf 'root:*::\nusers:*::\nnogroup:*::\n' >"$root/etc/gshadow"
printf 'UID_MIN 2000\nUID_MAX 60000\nGID_MIN 2000\nGID_MAX 60000\nUSERGROUPS_ENAB no\n' >"$root/etc/login.defs"
chmod 640 "$root/etc/shadow" "$root/etc/gshadow"
# A password made for this run only: it reaches etc/shadow as a hash, the log as *...
pw=$(head -c 12 /dev/urandom | base64 | tr -d '/+=')
sqlite3 "$work/keydb.sqlite" "UPDATE tOS_ACCOUNTS SET UserPassword = '$pw' WHERE rowid = 2"
qa() { q --root "$root" "$@"; }
created="field(WHERECLAUSE)=OpMode = 'CREATE'"

echo "== create a service group and user in $root"
qa call CIaOsAccounts accountsDo "$created"
grep appsvc "$root/etc/passwd" "$root/etc/group"
echo "user id: $(qa call CIaOsAccounts getId AccountName=appsvc AccountType=USER)"
echo "== check them, then read them back into the table"
qa call CIaOsAccounts checkIf "$created"
qa call CIaOsAccounts accountsDo "field(WHERECLAUSE)=OpMode = 'GETINFO'"
sqlite3 -header -column "$work/keydb.sqlite" \
  "SELECT AccountId, AccountName, AccountMembership, PrimaryGroup, UserHome, UserShell, AccountDescription FROM tOS_ACCOUNTS WHERE OpMode = 'GETINFO'"
! grep -q "$pw" "$work/quillon.log" || { echo "the password reached the log"; exit 1; }
echo "== remove the user, keeping its home, then the group"
sqlite3 "$work/keydb.sqlite" "UPDATE tOS_ACCOUNTS SET UserHome = 'value(NOTREMOVE)' WHERE rowid = 2"
qa call CIaOsAccounts remove 'field(WHERECLAUSE)=rowid = 2'
qa call CIaOsAccounts remove 'field(WHERECLAUSE)=rowid = 1'
echo "appsvc left in the account files: $(grep -c appsvc "$root/etc/passwd" "$root/etc/group" | paste -sd' ')"
ls -d "$root/home/appsvc"
