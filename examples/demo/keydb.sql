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
