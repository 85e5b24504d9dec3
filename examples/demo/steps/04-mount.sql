-- The mount table: getInfo fills it, one row per file system.
CREATE TABLE tOS_Mounts (HostName TEXT, MountPoint TEXT, FSName TEXT, FSType TEXT, TotalSpace TEXT,
                         UsedSpace TEXT, FreeSpace TEXT, Quota TEXT, MountOptions TEXT, InUse TEXT, Mounted TEXT);
