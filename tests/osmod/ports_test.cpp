// CIaOsPorts through the module: the root's services file, argument lists and tables.
#include <sys/stat.h>

#include <filesystem>

#include "osmod/iaxxhmodif.h"
#include "osmod/module_fixture.h"

namespace {

using testing_support::ModuleTest;
using testing_support::readFile;
using testing_support::writeFile;

// Aliases, comments, odd spacing and a last line without its line end: kept byte for byte.
const std::string kServices =
    "# Network services, Internet style\n"
    "\n"
    "ssh\t\t22/tcp\t\t\t# SSH Remote Login Protocol\n"
    "http   80/tcp  www www-http   # WorldWideWeb HTTP\n"
    "domain\t\t53/udp\n"
    "not a services line\n"
    "app\t\t4000/tcp\tapp-alias";

class PortsTest : public ModuleTest {
protected:
    void SetUp() override {
        ModuleTest::SetUp();
        std::filesystem::create_directories(dir / "etc");
        writeFile(services(), kServices);
    }
    // The services file's path under the fixture's root directory, where SetUp writes it and every
    // test reads it back.
    std::string services() const { return dir / "etc/services"; }
    std::string servicesText() const { return readFile(services()); }
    // Forwards to the fixture's call() with the class name fixed. The answer is the method's text
    // result, such as u"true", u"false", a port number or u"" when the class is disabled.
    static iastring ports(const char16_t* method, const args_t& args) { return call(u"CIaOsPorts", method, args); }
    // The call fails with EIaOsPorts and leaves the services file as it was.
    void expectRejected(const char16_t* method, const args_t& args) {
        // The file is read before and after the call, so a rejection that still wrote part of a
        // pair, even a lone line end, fails the test.
        const std::string before = servicesText();
        EXPECT_THROW(ports(method, args), EIaOsPorts);
        EXPECT_EQ(servicesText(), before);
    }
    // Counts log lines that contain part, not occurrences: a line holding part twice still adds
    // one.
    int count(const std::string& part) {
        int n = 0;
        for (const auto& l : logLines()) n += has(l, part);
        return n;
    }
};

// Worked cases: "3201 3200" and "3200 3200" both fail the ordered-list check, so ports must rise
// strictly. A missing ServicePort against one name reads as an empty list and fails on length.
// "-5" fails as a non-integer before any range check, while 0 and 65536 fail the port range. Empty
// name and port lists also fail on length.
TEST_F(PortsTest, BadListsAndValuesAreRejectedBeforeAnythingIsWritten) {
    struct Case {
        args_t args;
        const char* specific;  // the second message after utlmod.badArgumentType
    } cases[] = {
        {{{u"ServiceName", u"a b c"}, {u"ServicePort", u"5001 5002 5003 5004"}}, "utlmod.badListLength"},
        {{{u"ServiceName", u"a"}, {u"ServicePort", u"3201 3200"}}, "utlmod.orderedListOfIntegerRequired"},
        {{{u"ServiceName", u"a b"}, {u"ServicePort", u"3200 3200"}}, "utlmod.orderedListOfIntegerRequired"},
        {{{u"ServiceName", u"a b"}, {u"ServicePort", u"5001"}}, "utlmod.badListLength"},
        {{{u"ServiceName", u"a"}}, "utlmod.badListLength"},
        {{{u"ServiceName", u"a"}, {u"ServicePort", u"abc"}}, "utlmod.listOfIntegerRequired"},
        {{{u"ServiceName", u"a"}, {u"ServicePort", u"-5"}}, "utlmod.listOfIntegerRequired"},
        {{{u"ServiceName", u"a"}, {u"ServicePort", u"0"}}, "utlmod.portNumberRequired"},
        {{{u"ServiceName", u"a"}, {u"ServicePort", u"65536"}}, "utlmod.portNumberRequired"},
        {{{u"ServiceName", u""}, {u"ServicePort", u""}}, "utlmod.badListLength"},
        {{{u"ServiceName", u"bad\nname"}, {u"ServicePort", u"5001"}}, "utlmod.wordRequired"},
        {{{u"ServiceName", u"bad#name"}, {u"ServicePort", u"5001"}}, "utlmod.wordRequired"},
        {{{u"ServiceName", u"a"}, {u"ServicePort", u"5001"}, {u"ServiceProtocol", u""}}, "utlmod.wordRequired"},
        {{{u"ServiceName", u"a"}, {u"ServicePort", u"5001"}, {u"ServiceAliases", u"ok b#d"}}, "utlmod.wordRequired"},
        {{{u"ServiceName", u"a"}, {u"ServicePort", u"5001"}, {u"ServiceDescription", u"two\nlines"}}, "utlmod.lineRequired"},
        {{{u"ServiceName", u"a"}, {u"ServicePort", u"5001"}, {u"Condition", u"maybe"}}, "utlmod.boolRequired"},
        {{{u"ServiceName", u"a"}, {u"ServicePort", u"5001"}, {u"AllowNonuniquePorts", u"sure"}}, "utlmod.boolRequired"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(quillon::toUtf8(row_to_iastring(c.args)));
        // The protocol defaults to tcp only when a case leaves it out, so the case with an
        // explicit empty protocol still reaches the word check.
        if (!c.args.count(u"ServiceProtocol")) c.args[u"ServiceProtocol"] = u"tcp";
        // Message ids repeat across cases (badListLength is used by five of them), so counts are
        // taken per case and compared against these baselines.
        const std::size_t specificBefore = messages(c.specific).size(), generalBefore = messages("utlmod.badArgumentType").size();
        // Neither NoBreak nor BreakAtEnd lets a malformed call through.
        for (const char16_t* onError : {u"", u"NoBreak", u"BreakAtEnd"}) {
            // A fresh copy for each mode keeps OnError out of c.args. The empty string is the call
            // without a chosen mode.
            args_t a = c.args;
            a[u"OnError"] = onError;
            expectRejected(u"create", a);
        }
        auto specific = messages(c.specific);
        // Three calls, one per OnError value, so the case's own message grows by exactly three.
        // Only the newest one is checked for kind 103 and the method name.
        ASSERT_EQ(specific.size(), specificBefore + 3);
        EXPECT_TRUE(has(specific.back(), "\"kind\":103"));
        EXPECT_TRUE(has(specific.back(), "CIaOsPorts::create"));
        // Every rejection also logs the general badArgumentType message once, alongside the
        // specific one.
        EXPECT_EQ(messages("utlmod.badArgumentType").size(), generalBefore + 3);
    }
}

// Creates entries with names and ports paired by position, and checks the exact bytes written, the
// file's mode, the absence of a leftover lock file and the success messages.
TEST_F(PortsTest, CreateAppendsLinesInTheFilesOwnFormat) {
    ::chmod(services().c_str(), 0640);
    // "alpha beta" with "5001 5002" gives alpha 5001 and beta 5002. The aliases and the
    // description are repeated on each of the two lines.
    EXPECT_EQ(ports(u"create", {{u"ServiceName", u"alpha beta"},
                                {u"ServicePort", u"5001 5002"},
                                {u"ServiceProtocol", u"tcp"},
                                {u"ServiceAliases", u"al1 al2"},
                                {u"ServiceDescription", u"my  application"}}),
              u"true");
    // kServices ends without a line end, so one "\n" is added first. Each new line is then name
    // TAB port/protocol TAB aliases TAB "# " description, with the description's double space kept
    // as given.
    EXPECT_EQ(servicesText(), kServices + "\n"
                                          "alpha\t5001/tcp\tal1 al2\t# my  application\n"
                                          "beta\t5002/tcp\tal1 al2\t# my  application\n");
    struct stat st {};
    ASSERT_EQ(::stat(services().c_str(), &st), 0);
    // Set to 0640 before the call, the mode is the same after it, although the file was replaced
    // rather than edited in place.
    EXPECT_EQ(st.st_mode & 07777, 0640u) << "the replacement keeps the file's mode";
    EXPECT_FALSE(std::filesystem::exists(services() + ".lock"));
    // One success message per pair, so two here. Its params are the name, the port and the
    // protocol as text.
    auto created = messages("osmod.ports.createAPortSucceeded");
    ASSERT_EQ(created.size(), 2u);
    EXPECT_TRUE(has(created[0], R"("params":["alpha","5001","tcp"])")) << created[0];

    // Without aliases and description the line has neither.
    EXPECT_EQ(ports(u"create", {{u"ServiceName", u"gamma"}, {u"ServicePort", u"5003"}, {u"ServiceProtocol", u"udp"}}), u"true");
    // The leading "\n" proves gamma starts a line of its own. No extra line end is added this time
    // because the file already ends with one after the first create.
    EXPECT_NE(servicesText().find("\ngamma\t5003/udp\n"), std::string::npos);
}

TEST_F(PortsTest, ExistingEntriesAndPortsInUse) {
    const std::string before = servicesText();
    // The same name and port (an alias counts as the name): done, nothing written.
    EXPECT_EQ(ports(u"create", {{u"ServiceName", u"www"}, {u"ServicePort", u"80"}, {u"ServiceProtocol", u"tcp"}}), u"true");
    EXPECT_EQ(servicesText(), before);
    EXPECT_EQ(count(R"("kind":100,"id":"osmod.ports.serviceEntryExists","params":["www","80"])"), 1);

    struct Case {
        args_t args;
        const char* id;
    } failures[] = {
        {{{u"ServiceName", u"ssh"}, {u"ServicePort", u"2222"}}, R"("kind":103,"id":"osmod.ports.serviceEntryExistsWithOtherPort","params":["ssh","2222"])"},
        {{{u"ServiceName", u"other"}, {u"ServicePort", u"22"}}, R"("kind":103,"id":"osmod.ports.serviceEntryPortInUse","params":["ssh","22"])"},
    };
    for (auto& c : failures) {
        SCOPED_TRACE(c.id);
        c.args[u"ServiceProtocol"] = u"tcp";
        expectRejected(u"create", c.args);
        EXPECT_EQ(count(c.id), 1);
    }

    // Another protocol is another entry; a shared port is allowed when asked for.
    EXPECT_EQ(ports(u"create", {{u"ServiceName", u"ssh"}, {u"ServicePort", u"2222"}, {u"ServiceProtocol", u"udp"}}), u"true");
    // AllowNonuniquePorts "yes" reads as true. The shared port is then only reported with the
    // PortInUseInfo message instead of failing.
    EXPECT_EQ(ports(u"create", {{u"ServiceName", u"other"},
                                {u"ServicePort", u"22"},
                                {u"ServiceProtocol", u"tcp"},
                                {u"AllowNonuniquePorts", u"yes"}}),
              u"true");
    EXPECT_EQ(count(R"("kind":100,"id":"osmod.ports.serviceEntryPortInUseInfo","params":["ssh","22"])"), 1);
    // A single "\n" ends kServices' last line, added by the first of the two creates only. Both
    // new lines lack aliases and descriptions.
    EXPECT_EQ(servicesText(), before + "\nssh\t2222/udp\nother\t22/tcp\n");
}

TEST_F(PortsTest, OnErrorDecidesWhatAFailedPairDoes) {
    // The middle pair fails: its port belongs to ssh.
    const args_t pairs{{u"ServiceName", u"one two three"}, {u"ServicePort", u"6001 22 6003"}, {u"ServiceProtocol", u"tcp"}};
    struct Case {
        const char16_t* onError;
        const char* result;  // nullptr: EIaOsPorts
        bool thirdCreated;
    } cases[] = {{u"", nullptr, false}, {u"NoBreak", "false", true}, {u"nobreak", "false", true}, {u"BreakAtEnd", nullptr, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(quillon::toUtf8(c.onError));
        // Restoring the file keeps the cases independent. Otherwise the "one" line written by an
        // earlier case would make later creates report an existing entry.
        writeFile(services(), kServices);
        args_t a = pairs;
        a[u"OnError"] = c.onError;
        if (c.result) EXPECT_EQ(ports(u"create", a), quillon::fromUtf8(c.result));
        else EXPECT_THROW(ports(u"create", a), EIaOsPorts);
        const std::string text = servicesText();
        // Earlier pairs stay written when a later pair fails: the failure undoes nothing already
        // done.
        EXPECT_NE(text.find("\none\t6001/tcp\n"), std::string::npos) << "the first pair is done in every mode";
        EXPECT_EQ(text.find("\ntwo"), std::string::npos);
        EXPECT_EQ(text.find("three\t6003/tcp") != std::string::npos, c.thirdCreated);
    }
    // NoBreak: the pair's error is written as a warning; BreakAtEnd fails after the last pair.
    EXPECT_EQ(count(R"("kind":102,"id":"osmod.ports.serviceEntryPortInUse")"), 2);
    // Only one line carries these params, and the empty mode's throw does not log a second one.
    EXPECT_EQ(count(R"("kind":103,"id":"osmod.ports.failed","params":["1","3","CIaOsPorts::create"])"), 1);
}

TEST_F(PortsTest, ConditionFalseDoesNothing) {
    const std::string before = servicesText();
    // "no", "FALSE" and "0" are all read as false, in any letter case. The pair x/6001 is valid,
    // so only the condition keeps it out.
    for (const char16_t* no : {u"no", u"FALSE", u"0"}) {
        SCOPED_TRACE(quillon::toUtf8(no));
        EXPECT_EQ(ports(u"create", {{u"ServiceName", u"x"}, {u"ServicePort", u"6001"}, {u"ServiceProtocol", u"tcp"}, {u"Condition", no}}),
                  u"true");
    }
    EXPECT_EQ(servicesText(), before);
    // One message per call, three in all, and each call still answers "true".
    EXPECT_EQ(count("Condition is false. Nothing todo."), 3);
}

TEST_F(PortsTest, CheckIfNotWantsNameAndPortFree) {
    struct Case {
        args_t args;
        // Unlike create, checkIfNot accepts a missing ServicePort and then checks only the name.
        // Names are matched against aliases too, as app-alias shows.
        const char* failure;  // nullptr: "true"
    } cases[] = {
        {{{u"ServiceName", u"fresh"}, {u"ServicePort", u"6001"}}, nullptr},
        {{{u"ServiceName", u"fresh"}}, nullptr},
        {{{u"ServiceName", u"fresh"}, {u"ServicePort", u"22"}}, R"("id":"osmod.ports.serviceEntryPortInUseInfo","params":["ssh","22"])"},
        {{{u"ServiceName", u"fresh"}, {u"ServicePort", u"22"}, {u"AllowNonuniquePorts", u"true"}}, nullptr},
        {{{u"ServiceName", u"ssh"}}, R"("id":"osmod.ports.serviceExistsInfo","params":["ssh"])"},
        {{{u"ServiceName", u"app-alias"}}, R"("id":"osmod.ports.serviceExistsInfo","params":["app-alias"])"},
        // A free port does not make an existing name free: create would fail on it.
        {{{u"ServiceName", u"ssh"}, {u"ServicePort", u"6001"}}, R"("id":"osmod.ports.serviceExistsInfo","params":["ssh"])"},
        // Any protocol when none is given.
        {{{u"ServiceName", u"fresh"}, {u"ServicePort", u"53"}, {u"ServiceProtocol", u""}}, R"("params":["domain","53"])"},
    };
    // Snapshot of the file to show that checkIfNot never writes. The inner before at 206 is a
    // different variable, an int that shadows this one only inside the loop.
    const std::string before = servicesText();
    for (auto& c : cases) {
        SCOPED_TRACE(quillon::toUtf8(row_to_iastring(c.args)));
        // The default tcp is added only when a case has no protocol. The explicit empty protocol
        // stays empty and so matches domain's 53/udp.
        if (!c.args.count(u"ServiceProtocol")) c.args[u"ServiceProtocol"] = u"tcp";
        if (!c.failure) {
            EXPECT_EQ(ports(u"checkIfNot", c.args), u"true");
            continue;
        }
        const int before = count(c.failure);
        EXPECT_THROW(ports(u"checkIfNot", c.args), EIaOsPorts);
        // Each failing check adds exactly one line with its info id and params.
        EXPECT_EQ(count(c.failure), before + 1);
    }
    EXPECT_EQ(servicesText(), before);
}

TEST_F(PortsTest, PortsDoTakesPairsFromTableRows) {
    // Column names cover both call arguments and a Stage column used only for filtering. OpMode is
    // matched in any letter case (create, CREATE, CHECKIFNOT).
    table(u"tPorts", {u"Condition", u"OpMode", u"ServiceName", u"ServicePort", u"ServiceDescription", u"Stage"},
          {{{u"OpMode", u"create"}, {u"ServiceName", u"web"}, {u"ServicePort", u"8080"}, {u"ServiceDescription", u"web ui"}, {u"Stage", u"1"}},
           {{u"Condition", u"no"}, {u"OpMode", u"CREATE"}, {u"ServiceName", u"skipped"}, {u"ServicePort", u"8081"}, {u"Stage", u"1"}},
           {{u"OpMode", u"CHECKIFNOT"}, {u"ServiceName", u"free"}, {u"ServicePort", u"8082"}, {u"Stage", u"1"}},
           {{u"OpMode", u"CREATE"}, {u"ServiceName", u"later"}, {u"ServicePort", u"8083"}, {u"Stage", u"2"}}});
    // TableWhere keeps only the rows of stage 1. The protocol comes from the call because the
    // table has no such column, while the call's ServiceName and ServicePort are replaced by each
    // row's own.
    EXPECT_EQ(ports(u"portsDo", {{u"TableName", u"tPorts"},
                                 {u"TableWhere", u"Stage = '1'"},
                                 {u"ServiceProtocol", u"tcp"},
                                 {u"ServiceName", u"ignored"},
                                 {u"ServicePort", u"1"}}),
              u"true");
    const std::string text = servicesText();
    // The description comes from the row's cell and is written after "# ".
    EXPECT_NE(text.find("\nweb\t8080/tcp\t# web ui\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("skipped"), std::string::npos);
    EXPECT_EQ(text.find("free"), std::string::npos) << "a CHECKIFNOT row writes nothing";
    EXPECT_EQ(text.find("later"), std::string::npos) << "TableWhere leaves the row out";
    EXPECT_EQ(text.find("ignored"), std::string::npos) << "the row's fields replace the call's";
    // Each replaced call argument is logged per row. Only one row reached creation, so the message
    // for web appears once.
    EXPECT_EQ(count(R"(Overwrite ServiceName by 'web')"), 1);
    EXPECT_EQ(count("Condition is false. Nothing todo."), 1);

    // create forces its mode on every row, whatever OpMode says.
    EXPECT_EQ(ports(u"create", {{u"TableName", u"tPorts"}, {u"TableWhere", u"ServiceName = 'free'"}, {u"ServiceProtocol", u"tcp"}}),
              u"true");
    // The row has no description, so the line ends right after the protocol.
    EXPECT_NE(servicesText().find("\nfree\t8082/tcp\n"), std::string::npos);
}

TEST_F(PortsTest, FailingRowsAndMissingTables) {
    // r1 asks for port 22, which ssh holds, so it fails. r2 is valid.
    table(u"tPorts", {u"ServiceName", u"ServicePort"},
          {{{u"ServiceName", u"r1"}, {u"ServicePort", u"22"}}, {{u"ServiceName", u"r2"}, {u"ServicePort", u"9002"}}});
    // The failing row shows the table, marked where it failed; BreakAtEnd still does the rest.
    EXPECT_THROW(ports(u"create", {{u"TableName", u"tPorts"}, {u"ServiceProtocol", u"tcp"}, {u"OnError", u"BreakAtEnd"}}), EIaOsPorts);
    // r2 is written even though r1 failed before it.
    EXPECT_NE(servicesText().find("\nr2\t9002/tcp\n"), std::string::npos);
    // The table dump names the failing row as Row[1], the first row, so rows are counted from 1
    // here.
    EXPECT_EQ(count(R"(Content of table: tPorts\n>>Row[1])"), 1);

    // A row's own OnError is the call's for that row: its failure is swallowed, the call
    // answers "false" and goes on; the call's own OnError still holds for the others.
    table(u"tRows", {u"ServiceName", u"ServicePort", u"OnError"},
          {{{u"ServiceName", u"a1"}, {u"ServicePort", u"9001"}},
           {{u"ServiceName", u"a2"}, {u"ServicePort", u"22"}, {u"OnError", u"NoBreak"}},
           {{u"ServiceName", u"a3"}, {u"ServicePort", u"9003"}}});
    // a2 fails under its own NoBreak and the call answers "false". a1 and a3 run under the call's
    // default mode.
    EXPECT_EQ(ports(u"create", {{u"TableName", u"tRows"}, {u"ServiceProtocol", u"tcp"}}), u"false");
    EXPECT_NE(servicesText().find("\na3\t9003/tcp\n"), std::string::npos);
    // The same table name is filled again with new rows. Here b1 fails with no OnError cell, so
    // the call's default mode stops it.
    table(u"tRows", {u"ServiceName", u"ServicePort", u"OnError"},
          {{{u"ServiceName", u"b1"}, {u"ServicePort", u"22"}}, {{u"ServiceName", u"b2"}, {u"ServicePort", u"9005"}, {u"OnError", u"NoBreak"}}});
    EXPECT_THROW(ports(u"create", {{u"TableName", u"tRows"}, {u"ServiceProtocol", u"tcp"}}), EIaOsPorts);
    // b2's own NoBreak never takes effect, because the call stops before reaching b2.
    EXPECT_EQ(servicesText().find("b2"), std::string::npos) << "the first row's failure stopped the call";

    // A table that cannot be read fails the call even under NoBreak, so NoBreak does not cover a
    // failed table lookup.
    expectRejected(u"create", {{u"TableName", u"tNoSuchTable"}, {u"ServiceProtocol", u"tcp"}, {u"OnError", u"NoBreak"}});
    EXPECT_EQ(count(R"("kind":103,"id":"osmod.getTableFailed","params":["tNoSuchTable"])"), 1);
    // A TableWhere holding a second statement is rejected and leaves the file unchanged. The next
    // line checks that the table still exists.
    expectRejected(u"create", {{u"TableName", u"tPorts"}, {u"TableWhere", u"1); DROP TABLE tPorts; --"}});
    EXPECT_TRUE(kdb().tableExists(u"tPorts"));
}

// A preview judges every row: one whose cells do not read is planned as failing with the
// message a run logs, and the rows after it are judged too; with --diff a row that would
// add lines shows them as a diff of the services file. Nothing is written.
TEST_F(PortsTest, APreviewPlansEveryRowAndDiffsTheServicesFile) {
    // Row 1's port 99999 is out of range and row 2's protocol "t p" is not a word. Row 3 adds two
    // pairs, row 4 matches ssh 22/tcp already present, and row 5 has a false condition.
    table(u"tPorts", {u"Condition", u"OpMode", u"ServiceName", u"ServicePort", u"ServiceProtocol"},
          {{{u"OpMode", u"CREATE"}, {u"ServiceName", u"bad"}, {u"ServicePort", u"99999"}},
           {{u"OpMode", u"CREATE"}, {u"ServiceName", u"odd"}, {u"ServicePort", u"8001"}, {u"ServiceProtocol", u"t p"}},
           {{u"OpMode", u"CREATE"}, {u"ServiceName", u"web web2"}, {u"ServicePort", u"8080 8081"}},
           {{u"OpMode", u"CREATE"}, {u"ServiceName", u"ssh"}, {u"ServicePort", u"22"}},
           {{u"Condition", u"no"}, {u"OpMode", u"CREATE"}, {u"ServiceName", u"x"}, {u"ServicePort", u"1"}}});
    // SetUp has already run, so configure() follows the change to both flags.
    previewOn = diffOn = true;
    configure();
    const std::string before = servicesText();
    // The preview answers "true" even though two rows would fail, and the file stays unchanged.
    EXPECT_EQ(ports(u"portsDo", {{u"TableName", u"tPorts"}, {u"ServiceProtocol", u"tcp"}}), u"true");
    EXPECT_EQ(servicesText(), before);

    std::vector<std::string> plans;
    for (const auto& l : logLines())
        if (has(l, "\"type\":\"plan\"")) plans.push_back(l);
    // One plan line per row, five in all, in row order starting from row 1.
    ASSERT_EQ(plans.size(), 5u);
    EXPECT_TRUE(has(plans[0], R"("row":1,"state":"fail","action":"CREATE","target":"bad")")) << plans[0];
    EXPECT_TRUE(has(plans[0], "must hold port numbers from 1 to 65535")) << plans[0];
    EXPECT_TRUE(has(plans[1], R"("row":2,"state":"fail","action":"CREATE","target":"odd")")) << plans[1];
    EXPECT_TRUE(has(plans[2], R"("row":3,"state":"change")")) << plans[2];
    // Both lines after the last one, which gains its line end; nothing else.
    EXPECT_TRUE(has(plans[2], "would add web 8080/tcp, would add web2 8081/tcp\\n--- " + services() + "\\n+++ " + services() +
                                  "\\n@@ -4,4 +4,6 @@\\n http ")) << plans[2];
    EXPECT_TRUE(has(plans[2], " not a services line\\n-app\\t\\t4000/tcp\\tapp-alias\\n\\\\ No newline at end of file\\n"
                              "+app\\t\\t4000/tcp\\tapp-alias\\n+web\\t8080/tcp\\n+web2\\t8081/tcp\""))
        << plans[2];
    // ssh 22/tcp already exists, so row 4 plans no change.
    EXPECT_TRUE(has(plans[3], R"("row":4,"state":"in sync")")) << plans[3];
    EXPECT_TRUE(has(plans[4], R"("row":5,"state":"in sync","action":"CREATE","target":"x","details":"skipped: the condition is false")"))
        << plans[4];
    // The failures are the run's own messages, as warnings.
    EXPECT_EQ(count(R"("kind":102,"id":"utlmod.portNumberRequired")"), 1);
}

TEST_F(PortsTest, GetPortFindsTheFirstFreePortOrBlock) {
    // tcp holds 1, 5000, 5001 and 5003, and udp holds 5002, which is enough to tell protocols and
    // blocks apart.
    writeFile(services(), "a 5000/tcp\nb 5001/tcp\nc 5003/tcp\nd 5002/udp\ne 1/tcp\n");
    struct Case {
        const char16_t* ports;
        const char16_t* protocol;
        const char16_t* expected;
    } cases[] = {
        {u"5000", u"tcp", u"5002"},       {u"5000", u"udp", u"5000"},   {u"5000", u"", u"5004"},
        {u"4998 5000", u"tcp", u"5004"},  // the block moves past every taken port
        {u"5002 5003", u"tcp", u"5004"},  {u"5004 5010", u"tcp", u"5004"},
        {u"0", u"tcp", u"2"},             // port 0 is never a service's port
        {u"64999", u"tcp", u"64999"},     {u"64999 65000", u"tcp", u"64999"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(quillon::toUtf8(iastring(c.ports) + u"/" + c.protocol));
        EXPECT_EQ(ports(u"getPort", {{u"ServicePort", c.ports}, {u"ServiceProtocol", c.protocol}}), c.expected);
    }
    // Port 0 is never answered, so the udp search starts from 1, which only tcp uses.
    EXPECT_EQ(ports(u"getPort", {{u"ServiceProtocol", u"udp"}}), u"1") << "ServicePort defaults to 0";

    // The search stops at 65000, so a start of 65001, a block ending at 65001 and a huge number
    // all throw.
    for (const char16_t* none : {u"65001", u"64999 65001", u"99999999"}) {
        SCOPED_TRACE(quillon::toUtf8(none));
        EXPECT_THROW(ports(u"getPort", {{u"ServicePort", none}, {u"ServiceProtocol", u"tcp"}}), EIaOsPorts);
    }
    // One message per failed search above, so three in all.
    EXPECT_EQ(count("No free port found till 65000."), 3);
    // A falling block, three numbers and a non-number are all rejected.
    EXPECT_THROW(ports(u"getPort", {{u"ServicePort", u"5003 5000"}}), EIaOsPorts);
    EXPECT_THROW(ports(u"getPort", {{u"ServicePort", u"1 2 3"}}), EIaOsPorts);
    EXPECT_THROW(ports(u"getPort", {{u"ServicePort", u"x"}}), EIaOsPorts);
}

TEST_F(PortsTest, GetExistingPort) {
    struct Case {
        args_t args;
        const char16_t* expected;  // nullptr: EIaOsPorts
    } cases[] = {
        {{{u"ServiceName", u"ssh"}, {u"ServiceProtocol", u"tcp"}}, u"22"},
        {{{u"ServiceName", u"www-http"}, {u"ServiceProtocol", u"tcp"}, {u"ServicePort", u"1"}}, u"80"},
        {{{u"ServiceName", u"domain"}, {u"ServiceProtocol", u""}}, u"53"},
        {{{u"ServiceName", u"app"}, {u"ServicePort", u"3000 4500"}, {u"ServiceProtocol", u"tcp"}}, u"4000"},
        {{{u"ServiceName", u"app"}, {u"ServicePort", u"4001 4500"}, {u"ServiceProtocol", u"tcp"}}, nullptr},
        {{{u"ServiceName", u"domain"}, {u"ServiceProtocol", u"tcp"}}, nullptr},
        {{{u"ServiceName", u""}, {u"ServiceProtocol", u"tcp"}}, nullptr},
        {{{u"ServiceName", u"ssh http"}, {u"ServiceProtocol", u"tcp"}}, nullptr},
        {{{u"ServiceName", u"app"}, {u"ServicePort", u"4500 3000"}}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(quillon::toUtf8(row_to_iastring(c.args)));
        if (c.expected) EXPECT_EQ(ports(u"getExistingPort", c.args), c.expected);
        else EXPECT_THROW(ports(u"getExistingPort", c.args), EIaOsPorts);
    }
    // Each of the two lookup ids is logged by exactly one failing case. The other failures end
    // with other messages.
    EXPECT_EQ(count(R"("id":"osmod.ports.serviceNotFound")"), 1);
    EXPECT_EQ(count(R"("id":"osmod.ports.serviceNotFoundInRange")"), 1);
}

TEST_F(PortsTest, LibraryFailuresLeaveAsTheClassException) {
    std::filesystem::remove(services());
    // A directory at the services path makes the library reads fail, and the failure reaches the
    // caller as the class's own exception.
    std::filesystem::create_directory(services());  // unreadable as a file
    EXPECT_THROW(ports(u"create", {{u"ServiceName", u"x"}, {u"ServicePort", u"6001"}, {u"ServiceProtocol", u"tcp"}}), EIaOsPorts);
    EXPECT_EQ(count(R"("kind":103,"id":"utlmod.syslibCallFailed")"), 1);
    EXPECT_EQ(count(R"("type":"txn","flag":1)"), 1) << "one failed close for the failed call";
}

TEST_F(PortsTest, DisabledClassDoesNothing) {
    // The variable is set with an empty value, and both methods then answer an empty string, even
    // getPort with no arguments.
    setenv("MODULE_DISABLE_CIaOsPorts", "", 1);
    EXPECT_EQ(ports(u"create", {{u"ServiceName", u"x"}, {u"ServicePort", u"6001"}, {u"ServiceProtocol", u"tcp"}}), u"");
    EXPECT_EQ(ports(u"getPort", {}), u"");
    // Unset so that later tests in the same process run with the class enabled.
    unsetenv("MODULE_DISABLE_CIaOsPorts");
    // Compared with kServices itself, this proves the disabled create wrote nothing.
    EXPECT_EQ(servicesText(), kServices);
}

}  // namespace
