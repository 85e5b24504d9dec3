-- Text file adaptions: the application's configuration file, edited by line patterns.
CREATE TABLE tOS_ADAPTIONS (Condition TEXT, OpMode TEXT, OpFrequency TEXT, OpAlternative TEXT, OpPlace TEXT,
                            PatternDefinitions TEXT, PatternDefinitionsSeparator TEXT, PatternSeparator TEXT,
                            PatternCaseInsensitive TEXT, SplitBegin TEXT, SplitEnd TEXT, SplitEscape TEXT,
                            SplitCaseInsensitive TEXT, SourceName TEXT, SourceType TEXT, TargetName TEXT,
                            TargetType TEXT, AidName TEXT, AidType TEXT, IgnoreStrings TEXT, SearchStrings TEXT);
-- The settings the installation wants: each key = value line is replaced, or added at the end.
CREATE TABLE tAppSettings (Pattern TEXT, ":Key:" TEXT, ":Value:" TEXT);
INSERT INTO tAppSettings VALUES
  ('%BOL%:Key: = :Value:%EOL%', 'listen', '8080'),
  ('%BOL%:Key: = :Value:%EOL%', 'data_dir', '@TARGET@/app/data');
-- Lines that are no "key = value" (comments, blank lines) match the second pattern and stay.
INSERT INTO tOS_ADAPTIONS (OpMode, OpAlternative, OpPlace, PatternDefinitions, TargetName, AidName) VALUES
  ('REPLACE', 'INSERT', 'BOTTOM', '%BOL%:Key: = :Value:%EOL%_WITH_:Key:_OR_%BOL%:Line:%EOL%',
   '@TARGET@/app/etc/app.conf', 'tAppSettings');
-- Then the file must not switch on debugging or hold a password; the comment about debugging does not count.
INSERT INTO tOS_ADAPTIONS (OpMode, SourceName, IgnoreStrings, SearchStrings) VALUES
  ('CHECKIFNOTSTRINGS', '@TARGET@/app/etc/app.conf', '# debug', 'debug_OR_password');
