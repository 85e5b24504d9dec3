// CIaRessourceManager through the module: the ledger in the key database, the system's
// accounts, services and free space under a temporary root.
#include <sys/statvfs.h>

#include <filesystem>

#include "osmod/iaxxhmodif.h"
#include "osmod/module_fixture.h"

namespace {

using testing_support::ModuleTest;
using testing_support::writeFile;

// The ledger's column names in the order the default table is made with. ledger() joins fields by
// index, so its row strings follow this order. The test that makes its own ledger uses the same
// list.
const iastringlist kLedgerColumns{u"RessourceType", u"RessourceId", u"RessourceName", u"ReserveKey", u"RessourceAttributes"};

// Each test gets a temporary system root with a few known accounts and services. The occupancy
// checks then have fixed entries to find, and the key database starts without a ledger.
class ResmgTest : public ModuleTest {
protected:
    void SetUp() override {
        // The base SetUp runs first. The files below are then written under its temporary
        // directory dir.
        ModuleTest::SetUp();
        std::filesystem::create_directories(dir / "etc");
        // The known entries are: account alice with uid 1500, group staff with gid 1600, ssh on
        // 22/tcp and syslog on 514/udp. GROUP 1500 counts as free because 1500 appears only in
        // passwd.
        writeFile(dir / "etc/passwd", "root:x:0:0:root:/root:/bin/sh\nalice:x:1500:1500::/home/alice:/bin/sh\n");
        writeFile(dir / "etc/group", "root:x:0:\nstaff:x:1600:\n");
        writeFile(dir / "etc/services", "ssh\t22/tcp\nsyslog\t514/udp\n");
    }
    // Returns the method's answer as a string: "true", "false", a port id, a sum, or "" when the
    // class is disabled.
    static iastring rm(const char16_t* method, const args_t& args) { return call(u"CIaRessourceManager", method, args); }
    // The ledger's rows as "TYPE|id|name|key|attributes", in row order.
    std::vector<std::string> ledger(const iastring& name = u"tRessourceManager") {
        std::vector<std::string> out;
        // Returns an empty list when the table is missing, so a test can show that a call made no
        // table. Empty fields show as adjacent bars, e.g. "USER||alice2|k|".
        if (!kdb().tableExists(name)) return out;
        auto t = kdb().getTable(name);
        for (auto it = t->rows(); !it->isDone(); it->next()) {
            std::string line;
            for (std::size_t i = 0; i < it->current().fieldCount(); ++i)
                line += (i ? "|" : "") + quillon::toUtf8(it->current().fieldValue(i));
            out.push_back(line);
        }
        return out;
    }
    int count(const std::string& part) {
        int n = 0;
        // has() gives one per line, so a line is counted once however often part occurs in it.
        for (const auto& l : logLines()) n += has(l, part);
        return n;
    }
    // Free kilobytes of the file system that holds the temporary directory.
    double freeKB() {
        struct statvfs st {};
        // The return value of statvfs is not checked. The space test requires more than 1000 KB
        // before it relies on this number.
        statvfs(dir.path().c_str(), &st);
        // f_bavail is the number of blocks available to unprivileged users; multiplying by
        // f_frsize gives bytes, and dividing by 1024 gives kilobytes.
        return double(st.f_bavail) * double(st.f_frsize) / 1024.0;
    }
};

// A second reserve of the same description answers "false" and adds no row. A port listed in the
// services file is occupied and cannot be reserved. The ledger keeps one row, stored with the type
// as given.
TEST_F(ResmgTest, ReserveOnceThenAlreadyReservedOrOccupied) {
    const args_t port{{u"RessourceType", u"PORT"}, {u"RessourceId", u"4711"}, {u"ReserveKey", u"inst1"},
                      {u"RessourceAttributes", u"ServiceProtocol=tcp"}};
    EXPECT_EQ(rm(u"isFree", port), u"true");
    EXPECT_EQ(rm(u"reserve", port), u"true");
    EXPECT_EQ(rm(u"reserve", port), u"false") << "already reserved";
    EXPECT_EQ(rm(u"isReserved", port), u"true");
    EXPECT_EQ(rm(u"isFree", port), u"false");
    EXPECT_EQ(rm(u"isOccupied", port), u"false");
    // A port the services file holds is occupied: nothing is written.
    const args_t ssh{{u"RessourceType", u"port"}, {u"RessourceId", u"22"}, {u"ReserveKey", u"inst1"},
                     {u"RessourceAttributes", u"ServiceProtocol=tcp"}};
    EXPECT_EQ(rm(u"isOccupied", ssh), u"true");
    EXPECT_EQ(rm(u"reserve", ssh), u"false");
    EXPECT_EQ(ledger(), (std::vector<std::string>{"PORT|4711||inst1|ServiceProtocol=tcp"}));

    struct Case {
        args_t args;
        const char16_t* occupied;
    } cases[] = {
        {{{u"RessourceType", u"PORT"}, {u"RessourceName", u"syslog"}}, u"true"},
        {{{u"RessourceType", u"PORT"}, {u"RessourceName", u"syslog"}, {u"RessourceAttributes", u"ServiceProtocol=tcp"}}, u"false"},
        {{{u"RessourceType", u"PORT"}, {u"RessourceId", u"514"}}, u"true"},
        {{{u"RessourceType", u"USER"}, {u"RessourceName", u"alice"}}, u"true"},
        {{{u"RessourceType", u"USER"}, {u"RessourceId", u"1500"}}, u"true"},
        {{{u"RessourceType", u"USER"}, {u"RessourceName", u"staff"}}, u"false"},
        {{{u"RessourceType", u"GROUP"}, {u"RessourceName", u"staff"}}, u"true"},
        {{{u"RessourceType", u"GROUP"}, {u"RessourceId", u"1500"}}, u"false"},
        {{{u"RessourceType", u"UNKNOWNTYPE"}, {u"RessourceName", u"x"}}, u"error"},
    };
    for (const auto& c : cases) {
        // SCOPED_TRACE labels each failure with the case's arguments.
        SCOPED_TRACE(quillon::toUtf8(row_to_iastring(c.args)));
        EXPECT_EQ(rm(u"isOccupied", c.args), c.occupied);
    }
}

// A reservation is found by type and key, plus each value the caller gives. A value left out
// matches anything. A differing type, key or id matches nothing. Condition "no" answers "false".
TEST_F(ResmgTest, KeyTypeAndEveryGivenValueSelectTheReservation) {
    EXPECT_EQ(rm(u"reserve", {{u"RessourceType", u"USER"}, {u"RessourceName", u"svc"}, {u"RessourceId", u"2000"}, {u"ReserveKey", u"a"}}),
              u"true");
    struct Case {
        args_t args;
        const char16_t* reserved;
    } cases[] = {
        {{{u"RessourceType", u"USER"}, {u"RessourceName", u"svc"}, {u"ReserveKey", u"a"}}, u"true"},
        {{{u"RessourceType", u"USER"}, {u"RessourceId", u"2000"}, {u"ReserveKey", u"a"}}, u"true"},
        {{{u"RessourceType", u"USER"}, {u"ReserveKey", u"a"}}, u"true"},
        {{{u"RessourceType", u"USER"}, {u"RessourceName", u"svc"}, {u"ReserveKey", u"b"}}, u"false"},
        {{{u"RessourceType", u"GROUP"}, {u"RessourceName", u"svc"}, {u"ReserveKey", u"a"}}, u"false"},
        {{{u"RessourceType", u"USER"}, {u"RessourceName", u"svc"}, {u"RessourceId", u"2001"}, {u"ReserveKey", u"a"}}, u"false"},
        {{{u"RessourceType", u"USER"}, {u"RessourceName", u"svc"}, {u"ReserveKey", u"a"}, {u"Condition", u"no"}}, u"false"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(quillon::toUtf8(row_to_iastring(c.args)));
        EXPECT_EQ(rm(u"isReserved", c.args), c.reserved);
    }
}

TEST_F(ResmgTest, ValuesNeverChangeTheCondition) {
    const iastring sly = u"x' OR '1'='1";
    // Reserves alice2, the one row that must remain once the loop below has removed what it finds.
    rm(u"reserve", {{u"RessourceType", u"USER"}, {u"RessourceName", u"alice2"}, {u"ReserveKey", u"k"}});
    // The name reserves exactly that name.
    EXPECT_EQ(rm(u"reserve", {{u"RessourceType", u"USER"}, {u"RessourceName", sly}, {u"ReserveKey", u"k"}}), u"true");
    // The quoted text is stored exactly as given, as the name field.
    EXPECT_EQ(ledger().back(), "USER||x' OR '1'='1|k|");
    struct Case {
        const char16_t* key;
        iastring value;
        const char* outcome;  // "true", "false", or the exception: "rejected", "conversion"
    } cases[] = {
        {u"RessourceName", sly, "true"},
        {u"RessourceName", u"y' OR '1'='1", "false"},
        {u"RessourceName", u"nobody') OR ('1'='1", "false"},
        {u"ReserveKey", sly, "false"},
        {u"RessourceAttributes", u"a' OR 'x'='x", "false"},
        {u"RessourceId", u"1' OR '1'='1", "rejected"},  // an account id is a number
        {u"RessourceType", u"USER' OR '1'='1", "conversion"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(quillon::toUtf8(iastring(c.key) + u"=" + c.value));
        // Each case starts from alice3, which is not reserved, so only the replaced value decides
        // the outcome. For the name case, the quoted name replaces alice3.
        args_t a{{u"RessourceType", u"USER"}, {u"RessourceName", u"alice3"}, {u"ReserveKey", u"k"}};
        a[c.key] = c.value;
        const std::string outcome = c.outcome;
        if (outcome == "rejected") {
            EXPECT_THROW(rm(u"isReserved", a), EIaRessourceManager);
            EXPECT_THROW(rm(u"unreserve", a), EIaRessourceManager);
        } else if (outcome == "conversion") {
            EXPECT_THROW(rm(u"isReserved", a), std::runtime_error);
            EXPECT_THROW(rm(u"unreserve", a), std::runtime_error);
        } else {
            EXPECT_EQ(rm(u"isReserved", a), quillon::fromUtf8(outcome));
            // Removing takes out exactly what the question found.
            EXPECT_EQ(rm(u"unreserve", a), quillon::fromUtf8(outcome));
        }
    }
    EXPECT_EQ(ledger(), (std::vector<std::string>{"USER||alice2|k|"}));

    // TableWhere stays the caller's own condition.
    EXPECT_EQ(rm(u"isReserved", {{u"RessourceType", u"USER"}, {u"ReserveKey", u"k"}, {u"TableWhere", u"RessourceName LIKE 'ali%'"}}),
              u"true");
    EXPECT_EQ(rm(u"isReserved", {{u"RessourceType", u"USER"}, {u"ReserveKey", u"k"}, {u"TableWhere", u"RessourceName = 'bob'"}}),
              u"false");
    // The call throws, logs one getTableFailed for the default ledger, and leaves its single row
    // in place.
    EXPECT_THROW(rm(u"reset", {{u"TableWhere", u"1); DROP TABLE tRessourceManager; --"}}), EIaRessourceManager);
    EXPECT_EQ(count(R"("id":"osmod.getTableFailed","params":["tRessourceManager"])"), 1);
    EXPECT_EQ(ledger().size(), 1u);
}

TEST_F(ResmgTest, UnreserveTakesOutOneReservation) {
    // The same port under tcp and udp makes two rows that differ only in their attributes.
    const args_t tcp{{u"RessourceType", u"PORT"}, {u"RessourceId", u"5000"}, {u"ReserveKey", u"k"}, {u"RessourceAttributes", u"ServiceProtocol=tcp"}};
    args_t udp = tcp;
    udp[u"RessourceAttributes"] = u"ServiceProtocol=udp";
    rm(u"reserve", tcp);
    rm(u"reserve", udp);
    // Only the udp row goes. The tcp row stays.
    EXPECT_EQ(rm(u"unreserve", udp), u"true");
    EXPECT_EQ(ledger(), (std::vector<std::string>{"PORT|5000||k|ServiceProtocol=tcp"}));
    EXPECT_EQ(rm(u"unreserve", udp), u"false") << "not reserved any more";
    // Condition false answers "false" and leaves the tcp row.
    EXPECT_EQ(rm(u"unreserve", {{u"RessourceType", u"PORT"}, {u"RessourceId", u"5000"}, {u"ReserveKey", u"k"}, {u"Condition", u"false"}}),
              u"false");
    // Reserved, but the selection by type, id, name and key finds another name.
    rm(u"reserve", {{u"RessourceType", u"USER"}, {u"RessourceName", u"svc"}, {u"RessourceId", u"2000"}, {u"ReserveKey", u"k"}});
    // The call throws and logs the PROBLEM line once. The USER row stays, as the final ledger
    // check shows.
    EXPECT_THROW(rm(u"unreserve", {{u"RessourceType", u"USER"}, {u"RessourceName", u"svc"}, {u"ReserveKey", u"k"}}),
                 EIaRessourceManager);
    EXPECT_EQ(count("PROBLEM: Ressource is reserved with different parameters: "), 1);
    EXPECT_EQ(rm(u"unreserve", tcp), u"true");
    EXPECT_EQ(ledger(), (std::vector<std::string>{"USER|2000|svc|k|"}));
}

TEST_F(ResmgTest, ResetRemovesByTypeAndTableWhere) {
    // This makes six rows: USER, GROUP and PORT, each under keys a and b.
    for (const char16_t* key : {u"a", u"b"}) {
        rm(u"reserve", {{u"RessourceType", u"USER"}, {u"RessourceName", u"u1"}, {u"ReserveKey", key}});
        rm(u"reserve", {{u"RessourceType", u"GROUP"}, {u"RessourceName", u"g1"}, {u"ReserveKey", key}});
        rm(u"reserve", {{u"RessourceType", u"PORT"}, {u"RessourceId", u"6000"}, {u"ReserveKey", key}});
    }
    // Only GROUP under key a is removed, leaving 5 rows.
    EXPECT_EQ(rm(u"reset", {{u"RessourceType", u"GROUP"}, {u"TableWhere", u"ReserveKey = 'a'"}}), u"true");
    EXPECT_EQ(ledger().size(), 5u);
    // Both PORT rows go despite Condition "no", which leaves 3 rows.
    EXPECT_EQ(rm(u"reset", {{u"RessourceType", u"PORT"}, {u"Condition", u"no"}}), u"true") << "reset reads no Condition";
    EXPECT_EQ(ledger(), (std::vector<std::string>{"USER||u1|a|", "USER||u1|b|", "GROUP||g1|b|"}));
    // Without a type, TableWhere removes the key b rows of every type: the USER and GROUP rows
    // here.
    EXPECT_EQ(rm(u"reset", {{u"TableWhere", u"ReserveKey = 'b'"}}), u"true");
    EXPECT_EQ(ledger(), (std::vector<std::string>{"USER||u1|a|"}));
    // Empty arguments clear the whole ledger.
    EXPECT_EQ(rm(u"reset", {}), u"true");
    EXPECT_TRUE(ledger().empty());
}

// The default ledger is made by the first call that needs it; a table the caller names must
// be there: a misspelt TableName fails every call and makes nothing, never answers "free".
TEST_F(ResmgTest, DefaultLedgerIsMadeOnFirstUseANamedOneMustExist) {
    const args_t bob{{u"RessourceType", u"USER"}, {u"RessourceName", u"bob"}, {u"ReserveKey", u"k"}};
    // The table is absent before the first call. isFree makes it with exactly kLedgerColumns.
    EXPECT_FALSE(kdb().tableExists(u"tRessourceManager"));
    EXPECT_EQ(rm(u"isFree", bob), u"true");
    EXPECT_EQ(kdb().getTable(u"tRessourceManager")->columns(), kLedgerColumns);

    args_t named = bob;
    named[u"TableName"] = u"tLedgr";
    // Each of the six methods throws with the misspelt table name. Each logs one getTableFailed of
    // kind 103, giving 6, and none makes the table.
    for (const char16_t* method : {u"reserve", u"isFree", u"isReserved", u"unreserve", u"reset", u"countReservedAttribute"}) {
        SCOPED_TRACE(quillon::toUtf8(method));
        EXPECT_THROW(rm(method, named), EIaRessourceManager);
    }
    EXPECT_FALSE(kdb().tableExists(u"tLedgr"));
    EXPECT_EQ(count(R"("kind":103,"id":"osmod.getTableFailed","params":["tLedgr"])"), 6);
    // A caller-made table with the ledger's columns and no rows. reserve writes there, and the
    // default ledger stays empty.
    table(u"tMine", kLedgerColumns, {});
    named[u"TableName"] = u"tMine";
    EXPECT_EQ(rm(u"reserve", named), u"true");
    EXPECT_EQ(ledger(u"tMine"), (std::vector<std::string>{"USER||bob|k|"}));
    EXPECT_TRUE(ledger().empty());

    // A table without the ledger's columns is no ledger: no call reads it, none empties it.
    table(u"tOther", {u"Name"}, {{{u"Name", u"kept"}}});
    for (const char16_t* method : {u"isReserved", u"reset", u"reserve"})
        EXPECT_THROW(rm(method, {{u"RessourceType", u"USER"}, {u"RessourceName", u"x"}, {u"TableName", u"tOther"}}), EIaRessourceManager);
    EXPECT_EQ(count(R"("kind":103,"id":"osmod.getTableFailed","params":["tOther"])"), 3);
    EXPECT_EQ(column(u"tOther", u"Name"), (std::vector<iastring>{u"kept"}));
}

// Each bad description throws EIaRessourceManager and logs its message exactly once. Nothing
// reaches the ledger.
TEST_F(ResmgTest, BadDescriptionsAreRejectedAndWriteNothing) {
    struct Case {
        args_t args;
        const char* message;
    } cases[] = {
        {{{u"RessourceType", u"PORT"}, {u"RessourceId", u"0"}}, "utlmod.portNumberRequired"},
        {{{u"RessourceType", u"PORT"}, {u"RessourceId", u"65536"}}, "utlmod.portNumberRequired"},
        {{{u"RessourceType", u"PORT"}, {u"RessourceId", u"http"}}, "utlmod.integerRequired"},
        {{{u"RessourceType", u"USER"}, {u"RessourceId", u"-1"}}, "utlmod.integerRequired"},
        {{{u"RessourceType", u"USER"}, {u"RessourceId", u"4294967295"}}, "utlmod.integerRequired"},
        {{{u"RessourceType", u"USER"}, {u"RessourceName", u"two\nlines"}}, "utlmod.lineRequired"},
        {{{u"RessourceType", u"USER"}, {u"RessourceName", u"bob"}, {u"ReserveKey", iastring(u"k\0x", 3)}}, "utlmod.lineRequired"},
        {{{u"RessourceType", u"FSSPACE"}, {u"RessourceName", u"/tmp"}, {u"RessourceAttributes", u"Freespace=lots"}}, "utlmod.integerRequired"},
        {{{u"RessourceType", u"USER"}, {u"RessourceName", u"bob"}, {u"Condition", u"perhaps"}}, "utlmod.boolRequired"},
        {{{u"RessourceType", u"USER"}, {u"RessourceName", u"bob"}, {u"TableName", u""}}, "utlmod.wordRequired"},
        {{{u"RessourceType", u"USER"}}, "osmod.resmg.descriptionIncomplete"},
        {{{u"RessourceType", u"FSSPACE"}, {u"RessourceName", u"/tmp"}}, "osmod.resmg.descriptionIncomplete"},
        {{{u"RessourceType", u"FSSPACE"}, {u"RessourceAttributes", u"Freespace=1"}}, "osmod.resmg.descriptionIncomplete"},
        {{{u"RessourceName", u"bob"}}, "osmod.resmg.typeRequired"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // The count is taken before the call, so earlier cases with the same message are not
        // counted.
        const std::size_t before = messages(c.message).size();
        EXPECT_THROW(rm(u"reserve", c.args), EIaRessourceManager);
        EXPECT_EQ(messages(c.message).size(), before + 1);
    }
    EXPECT_TRUE(ledger().empty());

    // Enumerations outside their names: the conversion's own failure.
    for (const char16_t* key : {u"RessourceType", u"RessourceStatus", u"OnConflict"}) {
        SCOPED_TRACE(quillon::toUtf8(key));
        // Each enumeration field gets a value outside its names. The conversion throws
        // std::runtime_error with the text "conversion error".
        args_t a{{u"RessourceType", u"USER"}, {u"RessourceName", u"bob"}};
        a[key] = u"SOMETIMES";
        try {
            rm(u"reserve", a);
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "conversion error");
        }
    }
    // The log names the enumeration type and the rejected value. Only the OnConflict entry is
    // counted here.
    EXPECT_EQ(count(R"("id":"modlib.conversionFromStringFailed","params":["eOnConflict","SOMETIMES"])"), 1);
    // Lowercase "user", "Occupied" and "myError" are accepted, and the reserve succeeds.
    EXPECT_EQ(rm(u"reserve", {{u"RessourceType", u"user"}, {u"RessourceName", u"bob"}, {u"RessourceStatus", u"Occupied"}, {u"OnConflict", u"myError"}}),
              u"true");
}

TEST_F(ResmgTest, OnConflictMoveAndIgnore) {
    const args_t ssh{{u"RessourceType", u"PORT"}, {u"RessourceId", u"22"}, {u"ReserveKey", u"k"}, {u"RessourceAttributes", u"ServiceProtocol=tcp"}};
    // Port 23 is reserved under the name "other", so MOVE must skip it as well as occupied 22.
    rm(u"reserve", {{u"RessourceType", u"PORT"}, {u"RessourceId", u"23"}, {u"RessourceName", u"other"}, {u"ReserveKey", u"k"}});
    args_t move = ssh;
    move[u"OnConflict"] = u"MOVE";
    // 22 is occupied, 23 held by a reservation under another name: 24.
    EXPECT_EQ(rm(u"reserve", move), u"24");
    // 24 is now reserved, so the next call moves on to 25.
    EXPECT_EQ(rm(u"reserve", move), u"25");
    move[u"RessourceId"] = u"4000";
    EXPECT_EQ(rm(u"reserve", move), u"4000") << "a free id is reserved as asked";
    move[u"RessourceId"] = u"65535";
    // The first call takes 65535. The second finds no higher port and answers "false".
    rm(u"reserve", move);
    EXPECT_EQ(rm(u"reserve", move), u"false") << "no port beyond 65535";
    // Only the move from 22 to 24 produces this exact text. The later move ends at 25 and logs
    // different text.
    EXPECT_EQ(count("Ressource id 22 is taken; moved to 24."), 1);

    args_t ignore = ssh;
    ignore[u"OnConflict"] = u"MYIGNORE";
    // MYIGNORE reserves despite the services entry. A repeat answers "true" but adds no second
    // row.
    EXPECT_EQ(rm(u"reserve", ignore), u"true") << "occupied, reserved all the same";
    EXPECT_EQ(rm(u"reserve", ignore), u"true") << "already reserved: stays so";
    const auto rows = ledger();
    EXPECT_EQ(std::count(rows.begin(), rows.end(), "PORT|22||k|ServiceProtocol=tcp"), 1);
    // Without OnConflict, the same port is refused.
    EXPECT_EQ(rm(u"reserve", ssh), u"false");
}

TEST_F(ResmgTest, SpaceIsCountedPerFileSystemFromTheNearestExistingParent) {
    const iastring here = quillon::fromUtf8(dir / "not/there/yet");
    // The size is truncated to whole kilobytes. For example, 2000.7 × 0.6 = 1200.42 is sent as
    // Freespace=1200.
    auto space = [&](const iastring& path, double kb) {
        return args_t{{u"RessourceType", u"FSSPACE"},
                      {u"RessourceName", path},
                      {u"ReserveKey", u"k"},
                      {u"RessourceAttributes", u"Freespace=" + long_to_iastring((long long)kb)}};
    };
    const double free = freeKB();
    ASSERT_GT(free, 1000);
    // The path does not exist, so the check uses the nearest existing parent and logs that once.
    EXPECT_EQ(rm(u"reserve", space(here, free * 0.6)), u"true");
    EXPECT_EQ(count("/not/there/yet does not exist. Parent (existing) directory will be used for freespace check."), 1);
    // Another path on the same file system counts the first reservation.
    EXPECT_EQ(rm(u"isOccupied", space(quillon::fromUtf8(dir.path().string()), free * 0.6)), u"true");
    // 0.6 already reserved plus 0.6 asked exceeds the free space on this file system. 0.6 plus 0.1
    // does not.
    EXPECT_EQ(rm(u"reserve", space(quillon::fromUtf8(dir / "elsewhere"), free * 0.6)), u"false");
    EXPECT_EQ(rm(u"isFree", space(quillon::fromUtf8(dir / "elsewhere"), free * 0.1)), u"true");
    // A reservation on another file system does not.
    kdb().getTable(u"tRessourceManager")
        ->insertRow({{u"RessourceType", u"FSSPACE"}, {u"RessourceName", u"/proc/kestrum/none"}, {u"ReserveKey", u"k"},
                     {u"RessourceAttributes", u"Freespace=999999999999"}});
    // The huge reservation is on another file system, so it does not count against this one.
    EXPECT_EQ(rm(u"isOccupied", space(here, free * 0.1)), u"false");
    // The sum covers every FSSPACE row under key k, whatever its file system. The attribute name
    // matches Freespace regardless of case.
    EXPECT_EQ(rm(u"countReservedAttribute", {{u"RessourceType", u"FSSPACE"}, {u"ReserveKey", u"k"}, {u"RessourceAttributeName", u"freespace"}}),
              long_to_iastring((long long)(free * 0.6) + 999999999999LL));
    // Each of the five free-space checks above logs one NeededSpace line.
    EXPECT_EQ(count("NeededSpace="), 5);
}

TEST_F(ResmgTest, CountReservedAttribute) {
    auto port = [](const char16_t* id, const char16_t* name, const iastring& attributes) {
        return args_t{{u"RessourceType", u"PORT"}, {u"RessourceId", id}, {u"RessourceName", name}, {u"ReserveKey", u"k"},
                      {u"RessourceAttributes", attributes}, {u"RessourceAttributeSeparator", u";"}};
    };
    // Weights are 5, 2.5 (with spaces around the name and value), none, and the non-numeric
    // "heavy".
    rm(u"reserve", port(u"7001", u"a", u"Weight=5;ServiceProtocol=tcp"));
    rm(u"reserve", port(u"7002", u"b", u"ServiceProtocol=tcp; Weight = 2.5"));
    rm(u"reserve", port(u"7003", u"c", u"ServiceProtocol=tcp"));
    rm(u"reserve", port(u"7004", u"d", u"Weight=heavy"));
    struct Case {
        args_t args;
        const char16_t* sum;
    } cases[] = {
        {{{u"RessourceAttributeName", u"Weight"}}, u"7.5"},
        {{{u"RessourceAttributeName", u"Weight"}, {u"RessourceName", u"a"}}, u"5"},
        {{{u"RessourceAttributeName", u"Weight"}, {u"RessourceId", u"7003"}}, u"0"},
        {{{u"RessourceAttributeName", u"Missing"}}, u"0"},
        {{{u"RessourceAttributeName", u"Weight"}, {u"ReserveKey", u"other"}}, u"0"},
        {{{u"RessourceAttributeName", u"Weight"}, {u"RessourceAttributeSeparator", u","}}, u"0"},
        {{{u"RessourceAttributeName", u"Weight"}, {u"Condition", u"no"}}, u"false"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(quillon::toUtf8(row_to_iastring(c.args)));
        // Base arguments. Each case's values then override them by key.
        args_t a{{u"RessourceType", u"PORT"}, {u"ReserveKey", u"k"}, {u"RessourceAttributeSeparator", u";"}};
        for (const auto& [k, v] : c.args) a[k] = v;
        EXPECT_EQ(rm(u"countReservedAttribute", a), c.sum);
    }
    // "heavy" is reported by the two cases that include row d and ask for Weight: the full sum and
    // the "," separator.
    EXPECT_EQ(count("is not a number: 'heavy'"), 2);
    EXPECT_EQ(count("is not a number: '5;ServiceProtocol=tcp'"), 1) << "read with another separator";
}

TEST_F(ResmgTest, TraceSwitchWritesTheNotesToTheLog) {
    const args_t bob{{u"RessourceType", u"USER"}, {u"RessourceName", u"bob"}, {u"ReserveKey", u"k"}};
    rm(u"reserve", bob);
    rm(u"reserve", bob);
    // Without the trace switch, the repeat reserve's note stays out of the log.
    EXPECT_EQ(count("Nothing to do. Ressource is already reserved."), 0);
    // Setting the variable is enough, even with an empty value. It is read on each call, since it
    // is changed between calls here.
    setenv("CIARESSOURCEMANAGER_TRACE", "", 1);
    rm(u"reserve", bob);
    args_t no = bob;
    no[u"Condition"] = u"no";
    rm(u"unreserve", no);
    // This unreserve removes bob's row and logs the one Update line. The Condition "no" call
    // before it only notes that nothing was done.
    rm(u"unreserve", bob);
    // The variable is removed so that later tests run without the trace.
    unsetenv("CIARESSOURCEMANAGER_TRACE");
    EXPECT_EQ(count("Nothing to do. Ressource is already reserved."), 1);
    EXPECT_EQ(count("Nothing to do. Conditon is false."), 1);
    EXPECT_EQ(count("Update tRessourceManager:"), 1);
}

TEST_F(ResmgTest, DisabledClassDoesNothing) {
    setenv("MODULE_DISABLE_ALL", "", 1);
    // With every class disabled, the call answers "" and does nothing.
    EXPECT_EQ(rm(u"reserve", {{u"RessourceType", u"USER"}, {u"RessourceName", u"bob"}}), u"");
    // The class's own enable variable overrides the global disable, so the second call reserves.
    setenv("MODULE_ENABLE_CIaRessourceManager", "", 1);
    EXPECT_EQ(rm(u"reserve", {{u"RessourceType", u"USER"}, {u"RessourceName", u"bob"}}), u"true");
    unsetenv("MODULE_DISABLE_ALL");
    unsetenv("MODULE_ENABLE_CIaRessourceManager");
    // Only the enabled call wrote a row.
    EXPECT_EQ(ledger().size(), 1u);
}

}  // namespace
