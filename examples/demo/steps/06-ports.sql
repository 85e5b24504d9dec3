-- Service entries of the demo installation (CIaOsPorts, TableName=tPorts).
CREATE TABLE tPorts (Condition TEXT, OpMode TEXT, ServiceName TEXT, ServicePort TEXT, ServiceAliases TEXT,
                     ServiceDescription TEXT);
INSERT INTO tPorts VALUES
  ('',   'CHECKIFNOT', 'demo-admin',  '7391', '',        ''),
  ('',   'CREATE',     'demo-admin',  '7391', 'demoadm', 'demo administration'),
  ('NO', 'CREATE',     'demo-legacy', '7392', '',        '');
