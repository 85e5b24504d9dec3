-- The demo's key database: tables as an installer author writes them with sqlite3.
CREATE TABLE tKeyValues (Key TEXT PRIMARY KEY, Value TEXT);
INSERT INTO tKeyValues VALUES ('INSTPARA_START_DIR', '@TARGET@');

CREATE TABLE tOS_EXECUTES (Condition TEXT, OpMode TEXT, ProgramName TEXT, ProgramArguments TEXT,
                           ArgumentSeparator TEXT, ProgramReturnCode TEXT, ProgramErrorCodes TEXT);
INSERT INTO tOS_EXECUTES VALUES
  ('',   'CALLANDWAIT',     '/bin/mkdir', '-p @TARGET@/app/bin', '',  '', ''),
  ('',   'CALLANDWAIT',     '/bin/sh',    '-c|echo "installed by $0" > @TARGET@/app/README|demo', '|', '', ''),
  ('NO', 'CALLANDWAIT',     '/bin/false', '', '', '', ''),
  ('',   'CALLANDWAIT',     '/usr/bin/test', '-f @TARGET@/app/README', '', '', '1'),
  ('',   'CALLANDCONTINUE', '/bin/sleep', '0', '', '', '');

CREATE TABLE tOS_NODES (Condition TEXT, OpMode TEXT, NodeName TEXT, NodeType TEXT, NodePattern TEXT,
                        NodePermission TEXT, NodeTarget TEXT, NodeVersion TEXT, NodeSize TEXT,
                        NodeMountPoint TEXT, NodeMountPointFreeSpace TEXT, Recursive TEXT, CopyIfNewer TEXT);
INSERT INTO tOS_NODES (OpMode, NodeName, NodeType, NodeMountPointFreeSpace) VALUES
  ('CHECKFREESPACE', '@TARGET@/app', 'DIRECTORY', '1024');
INSERT INTO tOS_NODES (OpMode, NodeName, NodeType, NodeTarget, NodePermission, CopyIfNewer) VALUES
  ('CREATE', '@TARGET@/app/etc', 'DIRECTORY', '', '', ''),
  ('CREATE', '@TARGET@/app/etc/app.conf', 'FILE', '', '(nobody,USER,+rw)', ''),
  ('SAVEVERSION', '@TARGET@/app/etc/app.conf', 'FILE', '', '', ''),
  ('COPY', '@TARGET@/app/README', 'FILE', '@TARGET@/app/etc', '', 'YES'),
  ('CREATE', '@TARGET@/app/current', 'LINK', '@TARGET@/app/etc', '', '');
INSERT INTO tOS_NODES (OpMode, NodeName, NodeType, NodeSize, NodeMountPoint) VALUES
  ('GETINFO', '@TARGET@/app/README', 'FILE', 'value(NEEDED)', 'value(NEEDED)');
