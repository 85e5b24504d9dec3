// Service ports and the reservation ledger driven through the host program with a
// temporary system root, as an installation drives them.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <map>
#include <sstream>
#include <vector>

#include "support/program.h"

using testing_support::Outcome;
using testing_support::quillon;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

namespace {

// Two services: ssh 22/tcp, and http 80/tcp with alias www; text after '#' is a comment. Tests
// compare the rewritten file against this exact text plus appended lines.
const std::string kServices = "# services\nssh\t22/tcp\t# SSH\nhttp 80/tcp www\t# web\n";

// The services file read as `getent -s files services` reads it: "name port/protocol"
// for every name and alias of every line.
std::map<std::string, std::string> servicesByName(const std::string& text) {
    std::map<std::string, std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // Drops everything from '#' on. Lines with fewer than two words are skipped. emplace keeps
        // the first port for a name seen twice.
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::string name, portProto, alias;
        if (!(words >> name >> portProto)) continue;
        out.emplace(name, portProto);
        while (words >> alias) out.emplace(alias, portProto);
    }
    return out;
}

// Each test gets a fresh TempDir with a root/etc holding services, passwd and group. q runs the
// host program with that root, the SQLite ledger k.sqlite and a log, all relative to dir.
class PortsLedgerProgram : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(dir / "root/etc");
        writeFile(dir / "root/etc/services", kServices);
        writeFile(dir / "root/etc/passwd", "root:x:0:0::/root:/bin/sh\n");
        writeFile(dir / "root/etc/group", "root:x:0:\n");
    }
    Outcome q(const std::string& args) { return quillon(dir, "--root root --kdb k.sqlite --log q.log " + args); }
    // Runs the sqlite3 shell, which prints rows as columns joined by '|' with a newline after each
    // row. The SQL sits in double quotes, so string literals inside it use single quotes.
    std::string sqlite(const std::string& sql) {
        return testing_support::runIn(dir, "sqlite3 k.sqlite \"" + sql + "\"").out;
    }
    TempDir dir;
};

// Fields may come in any order. rfind(c.out, 0) == 0 tests that the output starts with the
// expected text. Port 22 is refused on tcp, where ssh holds it, but accepted on udp. www is an
// alias already on 80, so asking for 8080 is refused while 80 is accepted.
TEST_F(PortsLedgerProgram, FieldCheckOfAServiceRow) {
    struct Case {
        const char* row;
        int status;
        const char* out;
    } cases[] = {
        {"ServicePort=80x ServiceName=app ServiceProtocol=tcp", 1, "The service port '80x' is not a port number from 1 to 65535."},
        {"ServiceName='a b' ServicePort=9000 ServiceProtocol=tcp", 1, "The service name 'a b' is not valid"},
        {"ServiceName=app ServicePort=22 ServiceProtocol=tcp", 1,
         "The service port 22 is already in use by another service. Remove the existing service or choose another port."},
        {"ServiceName=www ServicePort=8080 ServiceProtocol=tcp", 1,
         "The service www exists already with port 80. Remove the existing service www."},
        {"ServiceName=app ServicePort=22 ServiceProtocol=udp", 0, "accepted"},
        {"ServiceName=www ServicePort=80 ServiceProtocol=tcp", 0, "accepted"},
        {"ServiceProtocol=tcp ServiceName=app ServicePort=9000", 0, "accepted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        Outcome r = q(std::string("check CIaOsPorts ") + c.row);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << r.out;
    }
    // Even an empty value of CHECK_DISABLE_CIaOsPorts turns the check off; it is set only around
    // this one run.
    setenv("CHECK_DISABLE_CIaOsPorts", "", 1);
    Outcome off = q("check CIaOsPorts ServiceName=app ServicePort=22 ServiceProtocol=tcp");
    unsetenv("CHECK_DISABLE_CIaOsPorts");
    EXPECT_EQ(off.out, "accepted\n") << "a disabled check accepts every value";
}

TEST_F(PortsLedgerProgram, FindReserveCreateUnreserve) {
    // getPort picks one port from the listed candidates; the test expects 81 and then uses
    // whatever was printed.
    Outcome port = q("call CIaOsPorts getPort ServicePort='79 81' ServiceProtocol=tcp");
    ASSERT_EQ(port.status, 0) << port.err;
    EXPECT_EQ(port.out, "81\n");
    // Drops the trailing newline so the port can be spliced into later arguments.
    const std::string p = port.out.substr(0, port.out.size() - 1);
    const std::string res = "RessourceType=PORT RessourceId=" + p + " ReserveKey=myapp RessourceAttributes=ServiceProtocol=tcp";
    EXPECT_EQ(q("call CIaRessourceManager reserve " + res).out, "true\n");
    EXPECT_EQ(q("call CIaRessourceManager reserve RessourceType=USER RessourceName=appuser ReserveKey=myapp").out, "true\n");
    // One row per reservation in insertion order; a PORT row has an id and no name, a USER row a
    // name and no id, and an empty column prints as nothing between the bars.
    EXPECT_EQ(sqlite("SELECT RessourceType, RessourceId, RessourceName FROM tRessourceManager ORDER BY rowid"),
              "PORT|81|\nUSER||appuser\n");

    Outcome created = q("call CIaOsPorts create ServiceName=myapp ServicePort=" + p +
                        " ServiceProtocol=tcp ServiceAliases=myapp-admin 'ServiceDescription=My application'");
    EXPECT_EQ(created.out, "true\n") << created.err;
    auto services = servicesByName(readFile(dir / "root/etc/services"));
    EXPECT_EQ(services["myapp"], "81/tcp");
    EXPECT_EQ(services["myapp-admin"], "81/tcp");
    EXPECT_EQ(services["www"], "80/tcp");
    // The new line is appended as name, port/protocol, aliases and "# description", separated by
    // tabs, after the original text left byte for byte.
    EXPECT_EQ(readFile(dir / "root/etc/services"), kServices + "myapp\t81/tcp\tmyapp-admin\t# My application\n");

    // Now that it exists the port is occupied, no longer only reserved.
    EXPECT_EQ(q("call CIaRessourceManager isOccupied " + res).out, "true\n");
    // Unreserving removes the PORT row; the USER row reserved above is not counted and stays.
    EXPECT_EQ(q("call CIaRessourceManager unreserve " + res).out, "true\n");
    EXPECT_EQ(sqlite("SELECT count(*) FROM tRessourceManager WHERE RessourceType = 'PORT'"), "0\n");
}

TEST_F(PortsLedgerProgram, BadInputIsReportedAndChangesNothing) {
    struct Case {
        const char* args;
        const char* err;
    } cases[] = {
        {"call CIaOsPorts create ServiceName=a ServicePort=70000 ServiceProtocol=tcp", "EIaOsPorts: The argument ServicePort must hold port numbers from 1 to 65535"},
        {"call CIaOsPorts create ServiceName='a b' ServicePort=7000 ServiceProtocol=tcp OnError=NoBreak", "EIaOsPorts: The argument ServicePort has the wrong number of elements"},
        {"call CIaOsPorts create ServiceName=\"$(printf 'a\\nb')\" ServicePort=7000 ServiceProtocol=tcp", "EIaOsPorts: The argument ServiceName must be one or more words"},
        {"call CIaRessourceManager reserve RessourceType=PORT RessourceId=http", "EIaRessourceManager: The argument RessourceId must be a whole number"},
    };
    // Each bad input must exit 1 with nothing on stdout and an error on stderr naming the class
    // and the argument.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        Outcome r = q(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
    EXPECT_EQ(readFile(dir / "root/etc/services"), kServices);
    // The ledger table does not even exist afterwards, so bad input is rejected before the ledger
    // is created.
    EXPECT_EQ(sqlite("SELECT count(*) FROM sqlite_master WHERE name = 'tRessourceManager'"), "0\n");
}

TEST_F(PortsLedgerProgram, RacingReservationsOfOnePortLeaveOneWinner) {
    // Four rounds on ports 5000 to 5003, so a row left by one round cannot affect the next.
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        const std::string args = "call CIaRessourceManager reserve RessourceType=PORT RessourceId=" + std::to_string(5000 + round) +
                                 " ReserveKey=k";
        std::vector<std::future<Outcome>> racers;
        // Three processes reserve the same port at once; args is captured by reference and
        // outlives the racers because every future is collected with get() within the round.
        for (int i = 0; i < 3; ++i) racers.push_back(std::async(std::launch::async, [&] { return q(args); }));
        int won = 0;
        for (auto& r : racers) {
            Outcome o = r.get();
            EXPECT_EQ(o.status, 0) << o.err;
            // Every racer exits 0, and only the winner prints "true"; the ledger must hold exactly
            // one row for the port.
            won += o.out == "true\n";
        }
        EXPECT_EQ(won, 1);
        EXPECT_EQ(sqlite("SELECT count(*) FROM tRessourceManager WHERE RessourceId = '" + std::to_string(5000 + round) + "'"), "1\n");
    }
}

}  // namespace
