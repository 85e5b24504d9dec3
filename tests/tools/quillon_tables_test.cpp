// Table steps driven as a user drives them: tables written with the sqlite3 shell, the
// step run by the real program, the outcome read from the table, the log and the output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include <utility>
#include <vector>

#include "support/quillon_run.h"

using testing_support::Outcome;
using testing_support::quillon;
using testing_support::readFile;
using testing_support::sqlite;
using testing_support::TempDir;

namespace {

// Every column is TEXT and each test inserts only the columns it needs, so the others stay NULL.
const char* kNodes =
    "CREATE TABLE tOS_NODES (Condition TEXT, OpMode TEXT, NodeName TEXT, NodeType TEXT, NodeTarget TEXT, "
    "NodePermission TEXT, Recursive TEXT, CopyIfNewer TEXT, NodeSize TEXT, NodeMountPointFreeSpace TEXT, "
    "NodeMountPointUsedSpace TEXT);\n";
// Same scheme as kNodes. The return-code columns are those a run writes back.
const char* kExecutes =
    "CREATE TABLE tOS_EXECUTES (Condition TEXT, OpMode TEXT, ProgramName TEXT, ProgramArguments TEXT, "
    "ArgumentSeparator TEXT, ProgramReturnCode TEXT, ProgramErrorCodes TEXT);\n";

class QuillonTables : public ::testing::Test {
protected:
    std::string db() const { return dir / "k.sqlite"; }
    // The relative names k.sqlite and root only resolve because the quillon helper is handed dir
    // to run in.
    Outcome run(const std::string& args) { return quillon(dir, "--kdb k.sqlite --root root " + args); }
    // No --log is passed, so the log is the default quillon.log in dir. It is read afresh on each
    // call.
    std::string log() const { return readFile(dir / "quillon.log"); }
    // The position of `part` in the log, npos when it is not there.
    std::size_t logAt(const std::string& part) const { return log().find(part); }
    void SetUp() override { std::filesystem::create_directories(dir / "root"); }

    TempDir dir;
};

TEST_F(QuillonTables, FailedWriteBackNamesTheKeyDatabasesReason) {
    struct {
        const char* what;
        std::string table;
        const char* row;
        const char* call;
        const char* reason;
    } cases[] = {
        {"return code", kExecutes, "INSERT INTO tOS_EXECUTES (ProgramName) VALUES ('/bin/true')", "CIaOsExecutes callAndWait",
         "update of tOS_EXECUTES row 1, column ProgramReturnCode: tOS_EXECUTES is read-only here"},
        {"node size", kNodes, "INSERT INTO tOS_NODES (NodeName, NodeSize) VALUES ('/', 'value(NEEDED)')", "CIaOsNodes getInfo",
         "update of tOS_NODES row 1, column NodeSize: tOS_NODES is read-only here"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(dir / "quillon.log");
        std::filesystem::remove(db());
        // "CREATE TABLE " is 13 characters long. The table name runs from there to the next space,
        // so kExecutes gives tOS_EXECUTES and kNodes gives tOS_NODES.
        const std::string name = c.table.substr(13, c.table.find(' ', 13) - 13);
        // A refusal as SQLite gives it for a locked, read-only or full database.
        sqlite(db(), c.table + c.row + ";\nCREATE TRIGGER refuse BEFORE UPDATE ON " + name +
                         " BEGIN SELECT RAISE(ABORT, '" + name + " is read-only here'); END;\n");
        Outcome r = run(std::string("call ") + c.call);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.out, "");
        // The logged reason quotes the column, the row number and SQLite's own message from the
        // trigger.
        const std::size_t reason = logAt("Access to the key database failed: " + std::string(c.reason));
        ASSERT_NE(reason, std::string::npos) << log();
        // Both positions are taken in the same log text, so a smaller position means the reason
        // was logged before the table's failure message.
        EXPECT_LT(reason, logAt("failed for " + name)) << "the reason comes before the failure";
    }
}

TEST_F(QuillonTables, UnreadableSelectionFailsLikeAMissingTable) {
    // One CHECKFREESPACE row is present, so the failure comes from evaluating the selection and
    // not from an empty table.
    sqlite(db(), std::string(kNodes) +
                     "INSERT INTO tOS_NODES (OpMode, NodeName, NodeMountPointFreeSpace) VALUES ('CHECKFREESPACE', '/', '1');\n");
    for (const char* method : {"create", "checkFreespace"}) {
        for (const char* breakOnError : {"", "NO"}) {
            SCOPED_TRACE(std::string(method) + " BREAKONERROR=" + breakOnError);
            std::filesystem::remove(dir / "quillon.log");
            // Compiles, but fails while the rows are read.
            Outcome r = run(std::string("call CIaOsNodes ") + method + " \"field(WHERECLAUSE)=json('{') IS NULL\" " +
                            "'field(BREAKONERROR)=" + breakOnError + "'");
            EXPECT_EQ(r.status, 1) << r.out;
            EXPECT_EQ(r.out, "");
            EXPECT_NE(logAt("Table tOS_NODES could not be read: reading table tOS_NODES: malformed JSON"), std::string::npos)
                << log();
            // Message 103 osmod.nodes.failed is the class's failure message, logged as for a
            // missing table.
            EXPECT_NE(logAt("MSG 103 CIaOsNodes osmod.nodes.failed"), std::string::npos) << log();
        }
    }
}

// An endless condition stops at the step limit the option or the property sets, and the
// step fails naming it; a bad limit is refused before anything runs.
TEST_F(QuillonTables, AnEndlessSelectionStopsAtTheStepLimit) {
    // This row would create root/x, and the check after the loop proves it never does.
    sqlite(db(), std::string(kNodes) + "INSERT INTO tOS_NODES (OpMode, NodeName) VALUES ('CREATE', 'root/x');\n");
    // The recursive CTE has no stop condition, so count(*) never returns. Only a limit on the
    // engine's steps ends the WHERE clause.
    const std::string endless =
        " \"field(WHERECLAUSE)=(WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c) > 0\"";
    const struct {
        const char* how;
        std::string options;
        int status;
        const char* says;  // in the log, or on stderr for a refused limit
    } cases[] = {
        {"bad option", "--where-steps 1e6", 2, "--where-steps needs a whole number"},
        {"bad property", "-D QUILLON_WHERE_STEPS=-5", 1, "QUILLON_WHERE_STEPS must be a whole number of steps"},
        {"option", "--where-steps 300000", 1, "stopped after 300000 steps of the database engine"},
        {"property", "-D QUILLON_WHERE_STEPS=400000", 1, "stopped after 400000 steps of the database engine"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        std::filesystem::remove(dir / "quillon.log");
        const Outcome r = run(c.options + " call CIaOsNodes create" + endless);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.out, "");
        // The refused option ends with usage status 2, and the refused property with status 1, but
        // both are told on stderr. Only the two runs stopped by the limit are told in the log.
        if (c.status == 1 && std::string(c.how) != "bad property") {
            EXPECT_NE(logAt(c.says), std::string::npos) << log();
        } else {
            EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        }
    }
    // None of the four runs created the node, because the selection never yielded a row.
    EXPECT_FALSE(std::filesystem::exists(dir / "root/x"));
}

TEST_F(QuillonTables, FreeSpaceNeedsThatDoNotFitNeverPass) {
    // a and b are different nodes in the same directory tree, which the mount-point case relies
    // on.
    const std::string a = dir / "a", b = dir / "b";
    // The largest signed 64-bit value is 9223372036854775807. 9999999999999999999 lies above it,
    // two rows of 9000000000000000000 sum above it, and 5000000000000000000 twice gives
    // 10000000000000000000, also above it. In the last case 1500.9 becomes 1500, plus 600 gives
    // 2100 kilobytes, logged as 2 MB.
    struct {
        const char* what;
        std::vector<std::pair<std::string, std::string>> needs;  // node, kilobytes
        const char* result;
        const char* logged;
    } cases[] = {
        {"past 64 bits", {{a, "9999999999999999999"}}, "false", "is too large to check: '9999999999999999999'"},
        {"exponent", {{a, "1e30"}}, "false", "is not a number of kilobytes: '1e30'"},
        {"negative", {{a, "-5"}}, "false", "is not a number of kilobytes: '-5'"},
        {"one node's sum", {{a, "9000000000000000000"}, {a, "9000000000000000000"}}, "false", "osmod.nodes.spaceCheckFailedMB"},
        {"one mount point's sum", {{a, "5000000000000000000"}, {b, "5000000000000000000"}}, "false",
         "osmod.nodes.spaceCheckFailedMB"},
        {"fraction cut off", {{a, "1500.9"}, {b, "600"}}, "true", "Need 2 MB on mountpoint "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(dir / "quillon.log");
        std::string sql = std::string("DROP TABLE IF EXISTS tOS_NODES;\n") + kNodes;
        for (const auto& [node, kb] : c.needs)
            sql += "INSERT INTO tOS_NODES (OpMode, NodeName, NodeMountPointFreeSpace) VALUES ('CHECKFREESPACE', '" + node +
                   "', '" + kb + "');\n";
        sqlite(db(), sql);
        Outcome r = run("call CIaOsNodes checkFreespace 'field(BREAKONERROR)=NO'");
        // With BREAKONERROR=NO a failed check is a result printed as false, not a failure of the
        // run, so the status stays 0.
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, std::string(c.result) + "\n");
        EXPECT_NE(logAt(c.logged), std::string::npos) << log();
    }
}

TEST_F(QuillonTables, AChildsOutputNeverMixesWithTheResult) {
    // ProgramArguments is split at ArgumentSeparator '|'. So "-c|echo out; echo err >&2" gives sh
    // two arguments: -c and the script. Each line of a waited-for child's stdout is logged as
    // "program: line", and each stderr line as "program (stderr): line".
    struct {
        const char* method;
        const char* program;
        const char* arguments;
        std::vector<std::string> logged;
    } cases[] = {
        {"callAndWait", "/bin/echo", "hi", {"/bin/echo: hi"}},
        {"callAndWait", "/bin/sh", "-c|echo out; echo err >&2", {"/bin/sh: out", "/bin/sh (stderr): err"}},
        // Not waited for: nobody reads it, so it goes to the installer's stderr.
        {"callAndContinue", "/bin/echo", "hi", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.program);
        std::filesystem::remove(dir / "quillon.log");
        sqlite(db(), std::string("DROP TABLE IF EXISTS tOS_EXECUTES;\n") + kExecutes +
                         "INSERT INTO tOS_EXECUTES (ProgramName, ProgramArguments, ArgumentSeparator) VALUES ('" + c.program +
                         "', '" + c.arguments + "', '|');\n");
        Outcome r = run(std::string("call CIaOsExecutes ") + c.method);
        EXPECT_EQ(r.status, 0) << r.err;
        // stdout holds only the call's result, never the child's "hi" or "out".
        EXPECT_EQ(r.out, "true\n");
        // The line break is part of the search, so a longer log line that merely starts with the
        // text does not match.
        for (const auto& line : c.logged) EXPECT_NE(logAt(line + "\n"), std::string::npos) << log();
    }
}

// Sets or clears the immutable flag, as chattr does; false where the file system has none.
bool setImmutable(const std::string& path, bool on) {
    // The file is opened read-only, since the flag ioctls act on the descriptor's inode.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    // The flags are read first so only FS_IMMUTABLE_FL changes. If the read fails, the set is not
    // attempted and the result is false.
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return ok;
}

TEST_F(QuillonTables, AStagedReplacementIsListedAndCompletedAfterTheRestart) {
    std::filesystem::create_directories(dir / "src");
    std::filesystem::create_directories(dir / "out");
    const std::string target = dir / "out/app.bin", staged = dir / "out/.app.bin.kestrum-pending";
    testing_support::writeFile(target, "old");
    // Setting the flag needs a file system with inode flags and the right to change them. Where
    // either is missing, the test cannot stage anything.
    if (!setImmutable(target, true)) GTEST_SKIP() << "no immutable flag on this file system";
    // Its destructor clears the flag on every way out of the test, including a failed ASSERT, so
    // the temporary directory can be removed afterwards.
    struct Unlock {
        std::string path;
        ~Unlock() { setImmutable(path, false); }
    } unlock{target};
    // CopyIfNewer is YES and NodeTarget is the directory out, so src/app.bin is to be copied onto
    // the immutable out/app.bin.
    sqlite(db(), std::string(kNodes) + "INSERT INTO tOS_NODES (OpMode, NodeName, NodeTarget, CopyIfNewer) VALUES ('COPY', '" +
                     (dir / "src/app.bin") + "', '" + (dir / "out") + "', 'YES');\n");
    // This is the exact stderr line every run prints while a staged replacement is pending.
    const std::string listed = "quillon: pending: replace " + target + " by " + staged +
                               " after a restart (quillon --root root complete-pending)\n";

    // Every run that stages, and every later run, lists it; a second copy replaces the staged file.
    for (const char* content : {"new", "newer"}) {
        SCOPED_TRACE(content);
        testing_support::writeFile(dir / "src/app.bin", content);
        Outcome r = run("call CIaOsNodes copy");
        EXPECT_EQ(r.status, 0) << r.err;
        // "reboot" is the copy's result when the target could only be staged, not replaced.
        EXPECT_EQ(r.out, "reboot\n");
        EXPECT_EQ(r.err, listed);
        // The immutable target keeps "old". The staged file holds this round's content, so the
        // second copy overwrote the first stage.
        EXPECT_EQ(readFile(target), "old");
        EXPECT_EQ(readFile(staged), content);
        std::vector<std::string> names;
        // Only the target and its one staged file are in out, so no other temporary file is left.
        for (const auto& e : std::filesystem::directory_iterator(dir / "out")) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{".app.bin.kestrum-pending", "app.bin"}));
    }
    // A command unrelated to copying lists the pending replacement too.
    EXPECT_EQ(run("classes").err, listed);

    // Still immutable: nothing is lost, it stays listed.
    Outcome early = run("complete-pending");
    // While the rename is refused, complete-pending exits 1, quotes the rename's error text and
    // still lists the entry.
    EXPECT_EQ(early.status, 1);
    EXPECT_EQ(early.out, "");
    EXPECT_EQ(early.err, "quillon: not replaced yet: " + target + ": rename(" + staged + " -> " + target +
                             "): Operation not permitted\n" + listed);

    // Once the flag is cleared, the rename succeeds and the record under
    // root/var/lib/kestrum/pending is removed. A further run then finds nothing and exits 0.
    ASSERT_TRUE(setImmutable(target, false));
    Outcome done = run("complete-pending");
    EXPECT_EQ(done.status, 0) << done.err;
    EXPECT_EQ(done.out, "replaced " + target + "\n");
    EXPECT_EQ(done.err, "");
    EXPECT_EQ(readFile(target), "newer");
    EXPECT_FALSE(std::filesystem::exists(staged));
    EXPECT_FALSE(std::filesystem::exists(dir / "root/var/lib/kestrum/pending"));
    EXPECT_EQ(run("complete-pending").status, 0) << "nothing left to do";
}

// getfacl's numeric access (or default) ACL on one line.
std::string getfacl(const std::string& path, bool defaults = false) {
    // -n prints numeric ids, -c drops the header comments, -p keeps the path as given, and -a or
    // -d picks the access or the default ACL.
    FILE* p = popen(("getfacl -n -c -p " + std::string(defaults ? "-d" : "-a") + " -- '" + path + "'").c_str(), "r");
    std::string out;
    char buf[512];
    while (fgets(buf, sizeof buf, p)) {
        std::string line = buf;
        // Each line is cut at its first tab or line break, which drops the "#effective:" remark
        // getfacl adds after a tab. For example, "group::r-x\n" followed by "mask::r-x\n" joins as
        // "group::r-x,mask::r-x".
        line = line.substr(0, line.find_first_of("\t\n"));
        if (!line.empty()) out += (out.empty() ? "" : ",") + line;
    }
    pclose(p);
    return out;
}

TEST_F(QuillonTables, ARecursivePermissionChangeKeepsWhatLiesBelow) {
    // passwd and group under the system root give names to uids 1501 and 1502 and to group 1600
    // (staff), which the permission strings refer to.
    std::filesystem::create_directories(dir / "root/etc");
    testing_support::writeFile(dir / "root/etc/passwd", "root:x:0:0::/root:/bin/sh\nmallory:x:1501:1600::/:/bin/sh\n"
                                                       "bob:x:1502:1600::/:/bin/sh\n");
    testing_support::writeFile(dir / "root/etc/group", "root:x:0:\nstaff:x:1600:\n");
    const std::string top = dir / "app";
    std::filesystem::create_directories(top + "/lib");
    testing_support::writeFile(top + "/lib/private.key", "secret");
    ::chmod((top + "/lib/private.key").c_str(), 0600);
    // The extra entry for uid 1502 shows whether named entries below the top are kept.
    ASSERT_EQ(std::system(("setfacl -m u:1502:r '" + top + "/lib/private.key'").c_str()), 0);
    testing_support::writeFile(top + "/run.sh", "#!/bin/sh\n");
    ::chmod((top + "/run.sh").c_str(), 0755);
    // The link points at the host's /etc. Its ACL is recorded now, so the end can show the
    // recursion did not follow the link.
    ASSERT_EQ(::symlink("/etc", (top + "/etc-link").c_str()), 0);
    const std::string etcBefore = getfacl("/etc");

    // After changePermission, group 1600 is added with r-x next to the existing entries, and
    // private.key keeps its entry for 1502. After setPermission, the top itself holds only owner
    // rights, while everything below gains user:1501 with the owner's rights and a widened mask.
    struct {
        const char* method;
        const char* permission;
        std::vector<std::pair<std::string, std::string>> acls;  // node ("+d": default ACL), getfacl's text
    } cases[] = {
        {"changePermission", "(staff,GROUP,+rx)",
         {{top, "user::rwx,group::r-x,group:1600:r-x,mask::r-x,other::r-x"},
          {top + "+d", "user::rwx,group::r-x,group:1600:r-x,mask::r-x,other::r-x"},
          {top + "/lib/private.key", "user::rw-,user:1502:r--,group::---,group:1600:r--,mask::r--,other::---"},
          {top + "/run.sh", "user::rwx,group::r-x,group:1600:r-x,mask::r-x,other::r-x"}}},
        // The new owner of the top keeps its rights below by name.
        {"setPermission", "(mallory,USER,=rwxo)",
         {{top, "user::rwx,group::---,other::---"},
          {top + "+d", "user::rwx,user:1501:rwx,group::---,mask::rwx,other::---"},
          {top + "/lib", "user::rwx,user:1501:rwx,group::r-x,group:1600:r-x,mask::rwx,other::r-x"},
          {top + "/lib/private.key", "user::rw-,user:1501:rw-,user:1502:r--,group::---,group:1600:r--,mask::rw-,other::---"},
          {top + "/run.sh", "user::rwx,user:1501:rwx,group::r-x,group:1600:r-x,mask::rwx,other::r-x"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        sqlite(db(), std::string("DROP TABLE IF EXISTS tOS_NODES;\n") + kNodes +
                         "INSERT INTO tOS_NODES (NodeName, NodePermission, Recursive) VALUES ('" + top + "', '" + c.permission +
                         "', 'YES');\n");
        Outcome r = run(std::string("call CIaOsNodes ") + c.method);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "true\n");
        for (const auto& [node, text] : c.acls) {
            SCOPED_TRACE(node);
            // A node such as "/x/app+d" stands for the default ACL of "/x/app".
            const bool defaults = node.size() > 2 && node.substr(node.size() - 2) == "+d";
            EXPECT_EQ(getfacl(defaults ? node.substr(0, node.size() - 2) : node, defaults), text);
        }
    }
    // The ownership checks run after both cases, so they show the state setPermission left.
    struct stat st {};
    ASSERT_EQ(::stat(top.c_str(), &st), 0);
    // The top now belongs to uid 1501.
    EXPECT_EQ(st.st_uid, 1501u);
    ASSERT_EQ(::stat((top + "/lib/private.key").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u) << "owners below stay";
    EXPECT_EQ(getfacl("/etc"), etcBefore) << "links are not followed";
}

TEST_F(QuillonTables, AbortWithoutMessageIdSaysSo) {
    // No message id argument is passed, so the abort names its exception and says none was given.
    Outcome r = run("call CIaOsCheck abortInstallation");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "quillon: CIaOsCheck.abortInstallation: EIaOsCheck: The installation was aborted (no message id was given).\n");
}

}  // namespace
