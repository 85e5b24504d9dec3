-- Account maintenance: a service group and user, read back, checked and removed again.
-- The steps run under a temporary system root (--root), never on the machine's own /etc.
CREATE TABLE tOS_ACCOUNTS (Condition TEXT, OpMode TEXT, AccountId TEXT, AccountName TEXT, AccountType TEXT,
                           AccountMembership TEXT, MembershipSeparator TEXT, PrimaryGroup TEXT, UserHome TEXT,
                           UserShell TEXT, UserPassword TEXT, AccountDescription TEXT);
INSERT INTO tOS_ACCOUNTS (OpMode, AccountId, AccountName, AccountType) VALUES
  ('CREATE', '3100', 'appsvc', 'GROUP');
INSERT INTO tOS_ACCOUNTS (OpMode, AccountId, AccountName, AccountType, AccountMembership, PrimaryGroup, UserHome,
                          UserShell, AccountDescription) VALUES
  ('CREATE', '3100', 'appsvc', 'USER', 'users', 'appsvc', '/home/appsvc', '/bin/sh', 'Demo service account');
INSERT INTO tOS_ACCOUNTS (OpMode, AccountId, AccountName, AccountType, AccountMembership, PrimaryGroup, UserHome,
                          UserShell, AccountDescription) VALUES
  ('GETINFO', 'value(NEEDED)', 'appsvc', 'USER', 'value(NEEDED)', 'value(NEEDED)', 'value(NEEDED)',
   'value(NEEDED)', 'value(NEEDED)');
