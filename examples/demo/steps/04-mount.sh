# The machine's file systems in tOS_Mounts (CIaOsMount); a second run updates the same rows.
echo "== the mount table (tOS_Mounts)"
q call CIaOsMount getInfo
sqlite3 -header -column "$work/keydb.sqlite" \
  'SELECT MountPoint, FSName, FSType, TotalSpace, FreeSpace, Mounted FROM tOS_Mounts ORDER BY MountPoint'
rows=$(sqlite3 "$work/keydb.sqlite" 'SELECT count(*) FROM tOS_Mounts')
q call CIaOsMount getInfo >/dev/null
echo "rows after a second run: $(sqlite3 "$work/keydb.sqlite" 'SELECT count(*) FROM tOS_Mounts') (before: $rows)"
