-- Programs run as another user: the application's post-install step as nobody.
CREATE TABLE t_CIARUNASUSER (Program TEXT, ProgramName TEXT, ProgramArguments TEXT, ProgramReturnCode TEXT,
                             LogFile TEXT, Condition TEXT, ArgumentSeparator TEXT, Cwd TEXT, SwitchEnvironment TEXT,
                             UpdateStatus TEXT, SuppressParameterTrace TEXT, User TEXT, "Group" TEXT, Password TEXT,
                             ProgramErrorCodes TEXT, ProgramSuccessCodes TEXT, OpMode TEXT, NoLogFile TEXT);
INSERT INTO t_CIARUNASUSER (Program, User, Cwd, ProgramSuccessCodes, LogFile) VALUES
  ('@TARGET@/opt/demoapp/bin/postinstall', 'nobody', '/', '0', '@WORK@/postinstall.log');
INSERT INTO t_CIARUNASUSER (Program, ProgramArguments, ArgumentSeparator, User, Cwd, ProgramSuccessCodes, LogFile) VALUES
  ('/bin/sh', '-c^id; env | sort', '^', 'nobody', '/', '0', '@WORK@/whoami.log');
