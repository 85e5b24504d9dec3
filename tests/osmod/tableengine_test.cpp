// The texts of the argument-driven classes: argument maps and table dumps.
#include "osmod/module_fixture.h"
#include "osmod/tableengine.h"

namespace {

using testing_support::ModuleTest;

TEST_F(ModuleTest, ArgumentMapTextHidesEveryPasswordKey) {
    args_t args{{u"TableName", u"tX"}, {u"UserPassword", u"s3cret"}, {u"password2", u"x"}, {u"Empty", u""}};
    EXPECT_EQ(argumentMapText(args), u"Argument map: TableName='tX' UserPassword='*...' password2='*...' ");
}

TEST_F(ModuleTest, TableDumpMarksTheCurrentRow) {
    EXPECT_EQ(tableDumpText(kdb(), u"tMissing", u"", 1), u"Table tMissing not found.");
    table(u"tRes", {u"Condition", u"Name", u"Password"},
          {{{u"Name", u"a"}, {u"Password", u"pw"}}, {{u"Name", u"b"}}, {{u"Condition", u"no"}, {u"Name", u"c"}}});
    EXPECT_EQ(tableDumpText(kdb(), u"tRes", u"", 2),
              u"Content of table: tRes\n"
              u"  Row[1]    Name=\"a\" Password=\"*...\" \n"
              u">>Row[2]    Name=\"b\" \n"
              u"  Row[3]    Condition=\"no\" Name=\"c\" \n");
    EXPECT_EQ(tableDumpText(kdb(), u"tRes", u"Name <> 'a'", 3),
              u"Content of table: tRes with condition: 'Name <> 'a''\n"
              u"  Row[2]    Name=\"b\" \n"
              u">>Row[3]    Condition=\"no\" Name=\"c\" \n");
}

}  // namespace
