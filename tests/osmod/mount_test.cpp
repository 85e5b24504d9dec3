// The mount table, written into a key-database table and compared with findmnt's view.
#include <sys/statvfs.h>

#include <cstdio>
#include <map>

#include "host/strings.h"
#include "osmod/iaxxhmodif.h"
#include "osmod/module_fixture.h"

namespace {

using testing_support::ModuleTest;

// The eleven columns a full tOS_Mounts table is created with; rows() reads every value back by
// column name, so only tests that set fields by index depend on this order.
const iastringlist kColumns = {u"HostName",  u"MountPoint", u"FSName",       u"FSType", u"TotalSpace", u"UsedSpace",
                               u"FreeSpace", u"Quota",      u"MountOptions", u"InUse",  u"Mounted"};

// What findmnt reports for one mount point; findmnt() keys these by the TARGET column.
struct Listed {
    std::string source, type, options;
};

// findmnt's mount table by mount point; empty when findmnt is not there.
std::map<std::string, Listed> findmnt() {
    std::map<std::string, Listed> out;
    // -r prints raw lines and -n drops the heading, so every line has the four requested fields in
    // order; stderr is discarded, so a missing findmnt gives no lines and an empty map.
    FILE* p = ::popen("findmnt -rn -o TARGET,SOURCE,FSTYPE,OPTIONS 2>/dev/null", "r");
    if (!p) return out;
    char line[8192];
    while (std::fgets(line, sizeof line, p)) {
        // Each buffer is one wider than its sscanf width, leaving room for the terminating NUL.
        char target[4096], source[4096], type[256], options[4096];
        // Lines with fewer than four fields are skipped, and a later line for the same target
        // overwrites an earlier one, so the last mount listed on a point wins.
        if (std::sscanf(line, "%4095s %4095s %255s %4095s", target, source, type, options) == 4)
            out[target] = {source, type, options};
    }
    ::pclose(p);
    return out;
}

class MountTest : public ModuleTest {
protected:
    // Set in the constructor because SetUp calls configure() before the test body runs; every
    // row's HostName must then read "installhost".
    MountTest() { properties["QUILLON_HOSTNAME"] = "installhost"; }

    iastring getInfo(const args_t& args = {}) { return call(u"CIaOsMount", u"getInfo", args); }
    // Rows by mount point: column name to value.
    std::map<std::string, std::map<std::string, std::string>> rows(const iastring& table = u"tOS_Mounts") {
        // Keyed by MountPoint, so two rows with the same mount point collapse into the later one;
        // rowCount() counts them separately.
        std::map<std::string, std::map<std::string, std::string>> out;
        auto t = kdb().getTable(table);
        auto cols = t->columns();
        for (auto it = t->rows(); !it->isDone(); it->next()) {
            std::map<std::string, std::string> r;
            for (std::size_t i = 0; i < cols.size(); ++i) r[quillon::toUtf8(cols[i])] = quillon::toUtf8(it->current().fieldValue(i));
            out[r["MountPoint"]] = r;
        }
        return out;
    }
    std::size_t rowCount(const iastring& table = u"tOS_Mounts") { return column(table, u"MountPoint").size(); }
};

// No table is created, so the call must fail: one getTableFailed message, one moduleFunctionFailed
// message with kind 103 naming the method and class, and exactly one transaction closed with flag
// 1.
TEST_F(MountTest, MissingTableFailsTheCall) {
    EXPECT_THROW(getInfo(), EIaOsMount);
    EXPECT_EQ(messages("osmod.getTableFailed").size(), 1u);
    auto failed = messages("osmod.mount.moduleFunctionFailed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_TRUE(has(failed[0], R"("kind":103,"id":"osmod.mount.moduleFunctionFailed","params":["getInfo","CIaOsMount"])"))
        << failed[0];
    int failedCloses = 0;
    for (const auto& l : logLines()) failedCloses += has(l, R"("type":"txn","flag":1)");
    EXPECT_EQ(failedCloses, 1);
}

TEST_F(MountTest, OneRowPerFileSystemAsFindmntListsThem) {
    table(u"tOS_Mounts", kColumns, {});
    EXPECT_EQ(getInfo(), u"OK");
    auto written = rows();
    auto listed = findmnt();
    // The skip comes after getInfo() and rows(), so on a machine without findmnt the call and the
    // table read are still exercised.
    if (listed.empty()) GTEST_SKIP() << "findmnt is not there";

    ASSERT_TRUE(written.count("/"));
    for (const auto& [point, row] : written) {
        SCOPED_TRACE(point);
        ASSERT_TRUE(listed.count(point)) << "not a mount point";
        const Listed& l = listed[point];
        EXPECT_EQ(row.at("HostName"), "installhost");
        // rfind(x, 0) == 0 is a prefix test: a source of "/dev/sda1[/srv]" matches an FSName of
        // "/dev/sda1".
        EXPECT_EQ(l.source.rfind(row.at("FSName"), 0), 0u) << l.source;  // findmnt adds [/dir] for bind mounts
        EXPECT_EQ(row.at("MountOptions"), l.options);
        EXPECT_EQ(row.at("InUse"), "yes");
        EXPECT_EQ(row.at("Mounted"), "yes");
        // FSType holds a category, not findmnt's file system type.
        EXPECT_TRUE(row.at("FSType") == "LOCAL" || row.at("FSType") == "CDROM" || row.at("FSType") == "NETWORK");
        long used = std::stol(row.at("UsedSpace")), freeMB = std::stol(row.at("FreeSpace"));
        // Exact equality: TotalSpace 100 with UsedSpace 60 needs FreeSpace 40.
        EXPECT_EQ(std::stol(row.at("TotalSpace")), used + freeMB);
        // No written row may sit on a kernel interface file system.
        for (const char* kernelOnly : {"proc", "sysfs", "cgroup", "cgroup2", "devpts", "devtmpfs", "mqueue"})
            EXPECT_NE(l.type, kernelOnly);
    }
    // Every file system findmnt lists that is not a kernel interface has its row.
    for (const auto& [point, l] : listed) {
        // The prefix test covers both cgroup and cgroup2.
        bool kernelOnly = l.type == "proc" || l.type == "sysfs" || l.type == "devpts" || l.type == "mqueue" ||
                          l.type.rfind("cgroup", 0) == 0 || l.type == "devtmpfs";
        if (kernelOnly || point.find('\\') != std::string::npos) continue;  // escaped names: not compared
        EXPECT_TRUE(written.count(point)) << point << " " << l.type;
    }
    // The root's free space in whole megabytes, as statvfs gives it to everyone.
    struct statvfs sv {};
    ASSERT_EQ(::statvfs("/", &sv), 0);
    // Bytes available to unprivileged users converted to MB: 2621440 blocks of 4096 bytes give
    // 10240.
    double freeMB = double(sv.f_bavail) * double(sv.f_frsize) / (1024.0 * 1024.0);
    // The 64 MB margin allows for the disk changing between the module's reading and this one.
    EXPECT_NEAR(std::stol(written["/"].at("FreeSpace")), freeMB, 64.0);

    int skipped = 0;
    // The /proc mount must be logged as skipped exactly once.
    for (const auto& l : logLines()) skipped += has(l, "skipping mount on '/proc'");
    EXPECT_EQ(skipped, 1);
}

TEST_F(MountTest, ASecondCallUpdatesTheSameRows) {
    // Columns in another case and one of the author's own are fine.
    table(u"tOS_Mounts", {u"hostname", u"MOUNTPOINT", u"FSName", u"TotalSpace", u"Note"}, {});
    EXPECT_EQ(getInfo(), u"OK");
    const auto before = column(u"tOS_Mounts", u"MOUNTPOINT");
    ASSERT_FALSE(before.empty());
    auto t = kdb().getTable(u"tOS_Mounts");
    auto first = t->rows();
    // In this table's creation order index 3 is TotalSpace and index 4 is Note.
    first->current().setFieldValue(3, u"stale");
    first->current().setFieldValue(4, u"kept");
    EXPECT_EQ(getInfo(), u"OK");
    // The same mount points in the same order show the second call updated rows in place rather
    // than appending.
    EXPECT_EQ(column(u"tOS_Mounts", u"MOUNTPOINT"), before);
    EXPECT_NE(column(u"tOS_Mounts", u"TotalSpace")[0], u"stale");
    EXPECT_EQ(column(u"tOS_Mounts", u"Note")[0], u"kept");
    EXPECT_EQ(column(u"tOS_Mounts", u"hostname")[0], u"installhost");
}

TEST_F(MountTest, RowsOfTheKeyAreComparedAsTextOnly) {
    // Unquoted, this mount point would make the condition true for every row.
    table(u"tOS_Mounts", kColumns,
          {{{u"HostName", u"installhost"}, {u"MountPoint", u"/' OR '1'='1"}, {u"FSName", u"x"}},
           {{u"HostName", u"installhost"}, {u"MountPoint", u"/"}, {u"FSName", u"elsewhere"}}});
    EXPECT_EQ(getInfo(), u"OK");
    auto points = column(u"tOS_Mounts", u"MountPoint");
    EXPECT_EQ(points[0], u"/' OR '1'='1");
    // The first row's mount point matches nothing, so its empty TotalSpace stays empty.
    EXPECT_EQ(column(u"tOS_Mounts", u"TotalSpace")[0], u"");  // untouched
    EXPECT_EQ(column(u"tOS_Mounts", u"FSName")[1], u"elsewhere");
    // The row with the foreign FSName is kept and the real "/" mount gets a row of its own, giving
    // two rows for "/".
    EXPECT_EQ(std::count(points.begin(), points.end(), u"/"), 2);  // another source: its own row
}

TEST_F(MountTest, DuplicateRowsFailTheCall) {
    table(u"tOS_Mounts", kColumns, {});
    getInfo();
    auto root = rows().at("/");
    const std::size_t n = rowCount();
    auto t = kdb().getTable(u"tOS_Mounts");
    // Duplicates the host, mount point and FSName of the row written for "/", so two rows now
    // share that key.
    t->insertRow({{u"HostName", u"installhost"}, {u"MountPoint", u"/"}, {u"FSName", quillon::fromUtf8(root.at("FSName"))}});
    EXPECT_THROW(getInfo(), EIaOsMount);
    auto logged = messages("osmod.mount.saveRowFailed");
    ASSERT_EQ(logged.size(), 1u);
    // The failure message names the table, host and mount point of the duplicated key.
    EXPECT_TRUE(has(logged[0], R"("params":["tOS_Mounts","installhost","/",")")) << logged[0];
    EXPECT_EQ(messages("osmod.mount.moduleFunctionFailed").size(), 1u);
    // n written rows plus the one inserted duplicate.
    EXPECT_EQ(rowCount(), n + 1);  // nothing added, nothing lost
}

TEST_F(MountTest, NamedTableAndSwitch) {
    table(u"tMyMounts", kColumns, {});
    table(u"tOS_Mounts", kColumns, {});
    // With tableName given, rows go to that table and the default tOS_Mounts stays empty.
    EXPECT_EQ(getInfo({{u"tableName", u"tMyMounts"}}), u"OK");
    EXPECT_GT(rowCount(u"tMyMounts"), 0u);
    EXPECT_EQ(rowCount(), 0u);

    // An empty value still disables the class: getInfo() returns an empty string and writes no
    // rows.
    setenv("MODULE_DISABLE_CIaOsMount", "", 1);
    EXPECT_EQ(getInfo(), u"");
    unsetenv("MODULE_DISABLE_CIaOsMount");
    EXPECT_EQ(rowCount(), 0u);
}

}  // namespace
