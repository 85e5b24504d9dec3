-- The local host: does its name resolve both ways, and what is it?
CREATE TABLE tOS_HOSTS (Condition TEXT, OpMode TEXT, HostName TEXT, HostNameLength TEXT, HostAliases TEXT,
                        HostAddresses TEXT, HostSwap TEXT, HostRam TEXT, HostCpuFamily TEXT, HostPlatform TEXT,
                        HostCpuCount TEXT, HostOsFaName TEXT, HostOsType TEXT);
INSERT INTO tOS_HOSTS (OpMode, HostName) VALUES
  ('CHECKRESOLVING', 'value(LOCALHOST)'),
  ('CHECKRESOLVING', 'localhost');
INSERT INTO tOS_HOSTS VALUES
  ('', 'GETINFO', 'value(NEEDED)', 'value(NEEDED)', '', 'value(NEEDED)', 'value(NEEDED)', 'value(NEEDED)',
   'value(NEEDED)', 'value(NEEDED)', 'value(NEEDED)', 'value(NEEDED)', 'value(NEEDED)');
