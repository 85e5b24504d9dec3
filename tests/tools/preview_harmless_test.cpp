// Previews of every class against a system root and key database that must stay exactly as
// they were: mounted read-only where the test may mount, and compared node by node (content,
// mode, owner, times, inode, ACL) in any case. Then the plans of a few tables are held
// against what a real run does.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <cstring>
#include <sstream>

#include "support/account_root.h"
#include "support/quillon_run.h"

namespace fs = std::filesystem;
using testing_support::Outcome;
using testing_support::readFile;
using testing_support::runIn;
using testing_support::sqlite;
using testing_support::TempDir;
using testing_support::writeFile;

namespace {

// Runs the program in preview mode against a temporary system root, file tree and SQLite key
// database built in SetUp, and checks that nothing there changes and no secret is printed.
// snapshot fingerprints every node and changed compares two fingerprints. plannedTargets reads the
// "~ " plan lines of a preview, so the second test can hold them against the nodes a real run
// alters. The fixture's run adds the key database, root and log options to each call. kCanary is
// the password put into the account and run-as rows, and any output containing it is a leak.
const std::string kCanary = "Canary-Pw-7731";

// Every node below `top` by its path: what a change of any byte or attribute would alter.
std::map<std::string, std::string> snapshot(const fs::path& top) {
    std::map<std::string, std::string> out;
    auto add = [&](const fs::path& p) {
        struct stat st {};
        // lstat does not follow symlinks, so a link is recorded as itself; a node that cannot be
        // stat'ed is left out, and changed then reports it as gone or new.
        if (::lstat(p.c_str(), &st) != 0) return;
        std::ostringstream s;
        // The change time is included because it catches a chmod or chown even when contents and
        // mtime are put back; the inode catches a file replaced by a new one with the same bytes.
        s << std::oct << st.st_mode << std::dec << ' ' << st.st_uid << ':' << st.st_gid << " ino " << st.st_ino << " size "
          << st.st_size << " m " << st.st_mtim.tv_sec << '.' << st.st_mtim.tv_nsec << " c " << st.st_ctim.tv_sec << '.'
          << st.st_ctim.tv_nsec;
        // Only regular files are read, and their contents are reduced to a std::hash, so equal
        // fingerprints mean equal data up to hash collisions.
        if (S_ISREG(st.st_mode)) s << " data " << std::hash<std::string>{}(readFile(p.string()));
        if (S_ISLNK(st.st_mode)) s << " -> " << fs::read_symlink(p).string();
        // Both POSIX ACL attributes are fingerprinted; an attribute that is absent adds nothing to
        // the entry.
        for (const char* acl : {"system.posix_acl_access", "system.posix_acl_default"}) {
            char buf[1024];
            ssize_t n = ::lgetxattr(p.c_str(), acl, buf, sizeof buf);
            if (n > 0) s << ' ' << acl << ' ' << std::hash<std::string>{}(std::string(buf, std::size_t(n)));
        }
        // Keys are relative to top, so top itself is "." and two snapshots of the same tree line
        // up path by path.
        out[fs::relative(p, top).string()] = s.str();
    };
    add(top);
    // With default options the iterator does not descend into symlinked directories, so their
    // targets are never fingerprinted.
    for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator(); ++it) add(it->path());
    return out;
}

// The paths whose entries differ between two snapshots.
std::set<std::string> changed(const std::map<std::string, std::string>& a, const std::map<std::string, std::string>& b) {
    std::set<std::string> out;
    // Paths that are gone from b, or whose fingerprint differs; e.g. a={x:1,y:2} and
    // b={x:1,y:3,z:0} give y here and z in the second pass.
    for (const auto& [p, v] : a)
        if (!b.count(p) || b.at(p) != v) out.insert(p);
    // Paths only in b, i.e. nodes that were created.
    for (const auto& [p, v] : b)
        if (!a.count(p)) out.insert(p);
    return out;
}

// The targets of the plan lines that say a row would change something; `skip`: a mode left out.
std::set<std::string> plannedTargets(const std::string& out, const std::string& skip = "") {
    std::set<std::string> targets;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        // Plan lines for rows that would change something start with "~ "; all other output is
        // ignored.
        if (line.rfind("~ ", 0) != 0) continue;
        // "~ CLASS row N MODE TARGET: details"
        std::istringstream words(line.substr(2));
        std::string cls, row, n, mode, target;
        // E.g. "~ CIaOsNodes row 4 COPY /t/src: would copy it to /t/dst: ..." gives mode COPY and
        // target "/t/src:", whose trailing colon is then dropped.
        words >> cls >> row >> n >> mode >> target;
        if (!target.empty() && target.back() == ':') target.pop_back();
        // A caller can leave out every row of one mode; the second preview in
        // PlansMatchWhatTheRunDoes leaves out SAVEVERSION.
        if (mode == skip) continue;
        // A copy lands at its target and leaves its source; a move changes both.
        if (mode != "COPY") targets.insert(target);
        // In the COPY example this finds ": would copy it to " and adds "/t/dst"; for a move, both
        // the source (already added) and the destination are targets.
        for (const char* lands : {": would copy it to ", ": would move it to "}) {
            const auto at = line.find(lands);
            if (at == std::string::npos) continue;
            const auto from = at + std::strlen(lands);
            // The destination runs up to the next colon; when there is none, find gives npos and
            // substr takes the rest of the line.
            targets.insert(line.substr(from, line.find(':', from) - from));
        }
    }
    return targets;
}

// Each test gets a fresh TempDir. sys holds the system root, the tree the node rows act on, a tar
// archive and the key database, so one snapshot of sys covers them all. dir also holds the logs
// and a preview script, which stay outside every snapshot.
class PreviewHarmless : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path root = sys / "root";
        testing_support::makeAccountRoot(root);
        // The ssh 22/tcp line matches the tPorts row for ssh, while app-admin 7391 is absent from
        // the file.
        writeFile((root / "etc/services").string(), "ssh\t\t22/tcp\n");
        writeFile((root / "etc/hosts").string(), "127.0.0.1\tlocalhost\n");
        // One directory for each node row: src is copied to dst, gone removed, perm/f given an ACL
        // and old/v versioned.
        for (const char* d : {"tree/src/sub", "tree/dst", "tree/old", "tree/perm", "tree/gone"}) fs::create_directories(sys / d);
        for (const char* f : {"tree/src/a", "tree/src/b", "tree/src/sub/c", "tree/perm/f", "tree/gone/x", "tree/old/v"})
            writeFile((sys / f).string(), std::string("content of ") + f + "\n");
        writeFile((sys / "tree/dst/a").string(), "an older a\n");
        // Backdating dst/a makes it older than src/a, so the CopyIfNewer COPY row replaces it and
        // creates b and sub/c, which gives the nodes plan "2 files to create, 1 to replace". The
        // archive holds src/a for the archive case.
        runIn(dir, "touch -d 2001-01-01 sys/tree/dst/a && tar -C sys/tree/src -cf sys/app.tar a");
        const std::string t = (sys / "tree").string();
        // Every path is built from t, so each row acts inside the snapshotted tree. The password
        // columns of the account and run-as rows carry kCanary.
        sqlite(kdb(),
               "CREATE TABLE tOS_NODES (Condition TEXT, OpMode TEXT, NodeName TEXT, NodeType TEXT, NodeTarget TEXT, "
               "NodePermission TEXT, CopyIfNewer TEXT, NodeSize TEXT);\n"
               "INSERT INTO tOS_NODES VALUES ('', 'CREATE', '" + t + "/new', 'DIRECTORY', '', '', '', ''),"
               "('', 'CREATE', '" + t + "/new/file', 'FILE', '', '', '', ''),"
               "('', 'CREATE', '" + t + "/src', 'DIRECTORY', '', '', '', ''),"
               "('', 'COPY', '" + t + "/src', 'DIRECTORY', '" + t + "/dst', '', 'YES', ''),"
               "('', 'REMOVE', '" + t + "/gone', 'DIRECTORY', '', '', '', ''),"
               "('', 'SETPERMISSION', '" + t + "/perm/f', 'FILE', '', '(root,USER,=rwx)(root,GROUP,=r)', '', ''),"
               "('', 'SAVEVERSION', '" + t + "/old/v', 'FILE', '', '', '', ''),"
               "('', 'GETINFO', '" + t + "/src/a', 'FILE', '', '', '', 'value(NEEDED)'),"
               "('', 'CHECKIF', '" + t + "/src', 'DIRECTORY', '', '', '', '');\n"
               "CREATE TABLE tOS_EXECUTES (Condition TEXT, OpMode TEXT, ProgramName TEXT, ProgramArguments TEXT, "
               "ProgramReturnCode TEXT);\n"
               "INSERT INTO tOS_EXECUTES VALUES ('', 'CALLANDWAIT', '/bin/touch', '" + t + "/touched', '');\n"
               "CREATE TABLE tOS_ACCOUNTS (Condition TEXT, OpMode TEXT, AccountId TEXT, AccountName TEXT, AccountType TEXT, "
               "PrimaryGroup TEXT, UserHome TEXT, UserShell TEXT, UserPassword TEXT);\n"
               "INSERT INTO tOS_ACCOUNTS VALUES ('', 'CREATE', '3100', 'appsvc', 'GROUP', '', '', '', ''),"
               "('', 'CREATE', '3100', 'appsvc', 'USER', 'users', '/home/appsvc', '/bin/sh', '" + kCanary + "'),"
               "('', 'CHANGE', '', 'nobody', 'USER', '', '', '/bin/sh', ''),"
               "('', 'GETINFO', '', 'root', 'USER', '', '', 'value(NEEDED)', '');\n"
               "CREATE TABLE tOS_Mounts (HostName TEXT, MountPoint TEXT, FSName TEXT, FSType TEXT, TotalSpace TEXT, "
               "UsedSpace TEXT, FreeSpace TEXT, Quota TEXT, MountOptions TEXT, InUse TEXT, Mounted TEXT);\n"
               "CREATE TABLE tPorts (Condition TEXT, OpMode TEXT, ServiceName TEXT, ServicePort TEXT);\n"
               "INSERT INTO tPorts VALUES ('', 'CHECKIFNOT', 'app-admin', '7391'), ('', 'CREATE', 'app-admin', '7391'),"
               "('', 'CREATE', 'ssh', '22');\n"
               "CREATE TABLE tOS_HOSTS (Condition TEXT, OpMode TEXT, HostName TEXT, HostCpuCount TEXT, HostOsType TEXT);\n"
               "INSERT INTO tOS_HOSTS VALUES ('', 'GETINFO', 'localhost', 'value(NEEDED)', 'value(NEEDED)');\n"
               "CREATE TABLE t_CIARUNASUSER (Program TEXT, ProgramArguments TEXT, User TEXT, Password TEXT, Cwd TEXT, "
               "ProgramReturnCode TEXT);\n"
               "INSERT INTO t_CIARUNASUSER VALUES ('/bin/touch', '" + t + "/asnobody', 'nobody', '" + kCanary + "', '/', '');\n");
        // The logs directory must exist before run points --log and --log-json into it.
        fs::create_directories(dir / "logs");
        // The script case expects "\n1\n" in stdout from the printed property.
        writeFile(dir / "preview.js", "CIaOsNodes.nodesDo(); print(property(\"QUILLON_PREVIEW\"));\n");
    }

    // The key database sits inside sys, so a preview that wrote to it would show up as a changed
    // node.
    std::string kdb() const { return (sys / "k.sqlite").string(); }
    // Every call shares the same key database, root and both log files, so the logs collect the
    // output of all cases in a test.
    Outcome run(const std::string& args) {
        return testing_support::quillon(dir, "--kdb '" + kdb() + "' --root '" + (sys / "root").string() +
                                                 "' --log logs/q.log --log-json logs/q.jsonl " + args);
    }

    // The area read-only for the kernel too, where this test may mount; false otherwise.
    bool mountReadOnly() {
        // Only root may mount; elsewhere the test falls back to the node-by-node comparison alone.
        if (::geteuid() != 0) return false;
        const std::string s = "'" + sys.string() + "'";
        // A bind mount of sys onto itself must come first so that the remount makes only this
        // subtree read-only. m_mounted is set right after the bind, so TearDown still unmounts if
        // the remount fails.
        if (runIn(dir, "mount --bind " + s + " " + s).status != 0) return false;
        m_mounted = true;
        return runIn(dir, "mount -o remount,bind,ro " + s + " " + s).status == 0;
    }
    void unmount() {
        if (m_mounted) runIn(dir, "umount '" + sys.string() + "'");
        m_mounted = false;
    }
    // gtest calls TearDown before the members are destroyed, so the mount is gone before dir is.
    void TearDown() override { unmount(); }

    TempDir dir;
    // It is initialised from dir, which works only because dir is declared first.
    fs::path sys = dir.path() / "sys";
    bool m_mounted = false;
};

// Every class's changing methods, previewed: each succeeds with its plan and leaves every
// byte and attribute of the root, the trees and the key database as it was.
TEST_F(PreviewHarmless, EveryClassLeavesRootAndKeyDatabaseAsTheyWere) {
    const std::string t = (sys / "tree").string();
    // status is the expected exit status and plan a substring stdout must contain; an empty plan
    // matches any output, since find of an empty string returns 0.
    const struct {
        const char* what;
        std::string args;
        int status;
        std::string plan;  // a part of stdout
    } cases[] = {
        {"nodes", "--preview call CIaOsNodes nodesDo", 3,
         "COPY " + t + "/src: would copy it to " + t + "/dst: 2 files to create, 1 to replace, 0 left as they are"},
        {"nodes diff", "--preview --diff call CIaOsNodes nodesDo", 3, "REMOVE " + t + "/gone: would remove it"},
        {"executes", "--preview call CIaOsExecutes executesDo", 3, "(not run)"},
        {"accounts", "--preview call CIaOsAccounts accountsDo", 3,
         "CREATE appsvc: would create the user: passwd appsvc:x:3100:users::/home/appsvc:/bin/sh, shadow appsvc:*..., home "
         "directory made"},
        {"mount", "--preview call CIaOsMount getInfo", 3, "would add a row to tOS_Mounts"},
        {"ports", "--preview call CIaOsPorts portsDo TableName=tPorts ServiceProtocol=tcp", 3,
         "CREATE app-admin: would add app-admin 7391/tcp"},
        {"hosts", "--preview call CIaOsHosts getInfo", 3, "GETINFO localhost: would write HostCpuCount="},
        {"ledger", "--preview call CIaRessourceManager reserve RessourceType=PORT RessourceId=7391 ReserveKey=app", 3,
         "would create tRessourceManager and add"},
        {"ledger reset", "--preview call CIaRessourceManager reset", 0, "RESET"},
        {"run as", "--preview call CIaRunAsUser executesDo", 3, "/bin/touch"},
        {"archive", "--preview call CIaOsTORMEX extract ArchiveName=" + (sys / "app.tar").string() + " TargetDirectory=" + t +
                        "/x", 3, "TORMEX"},
        {"check", "--preview call CIaOsCheck checkIf 'field(PATTERN1)=/*' Dir=/opt", 0, "true"},
        {"directory check", "check CIaOsCheckNode " + t + "/src", 1, ""},
        {"java check", "check CIaOsCheckJava " + t, 1, ""},
        {"script", "--preview script preview.js", 3, "\n1\n"},
    };
    // The before snapshot is taken after mounting, so every case is compared with the same state.
    const bool readOnly = mountReadOnly();
    if (!readOnly) std::cout << "not mounted read-only here: compared node by node only\n";
    const auto before = snapshot(sys);
    // Each case is compared with the one snapshot taken before the first case, so a change by any
    // case also fails every case after it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome r = run(c.args);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_NE(r.out.find(c.plan), std::string::npos) << r.out << r.err;
        // Only calls that begin with --preview must print a line starting "preview: "; the two
        // check cases run without it.
        if (c.args.rfind("--preview", 0) == 0) {
            EXPECT_NE(r.out.find("\npreview: "), std::string::npos) << r.out;
        }
        EXPECT_EQ(r.out.find(kCanary), std::string::npos) << r.out;
        EXPECT_EQ(r.err.find(kCanary), std::string::npos) << r.err;
        // Holds whether or not the mount succeeded: a read-only area alone would not show a case
        // that merely tried to write.
        EXPECT_EQ(changed(before, snapshot(sys)), std::set<std::string>{});
    }
    // Both logs gather every case, so each must lack the canary yet contain "*...", which shows
    // the password was logged masked.
    for (const char* log : {"logs/q.log", "logs/q.jsonl"}) {
        const std::string text = readFile(dir / log);
        EXPECT_EQ(text.find(kCanary), std::string::npos) << log;
        EXPECT_NE(text.find("*..."), std::string::npos) << log;
    }
    EXPECT_NE(readFile(dir / "logs/q.jsonl").find(R"("type":"plan")"), std::string::npos);
}

// What the plans say would change is what a run then changes, and nothing else; afterwards
// a preview finds the same rows in sync.
TEST_F(PreviewHarmless, PlansMatchWhatTheRunDoes) {
    // files lists where changes land, as prefixes relative to sys; when it is empty, the plan's
    // targets themselves must cover every change.
    const struct {
        const char* what;
        std::string call;
        std::set<std::string> files;  // what the changes land in (and below), when that is not the targets
    } cases[] = {
        {"nodes", "call CIaOsNodes nodesDo", {}},
        // useradd keeps the old files as FILE- and makes the home the plan names.
        {"accounts", "call CIaOsAccounts accountsDo", {"root/etc/passwd", "root/etc/group", "root/etc/shadow", "root/etc/gshadow", "root/home/appsvc"}},
        {"ports", "call CIaOsPorts portsDo TableName=tPorts ServiceProtocol=tcp OnError=NoBreak", {"root/etc/services"}},
    };
    const fs::path tree = sys / "tree";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The preview comes first, so that its plan is taken from the state the run then starts
        // from.
        const Outcome preview = run("--preview " + c.call);
        ASSERT_EQ(preview.status, 3) << preview.out << preview.err;
        const std::set<std::string> targets = plannedTargets(preview.out);
        // Taken after the preview, so only the run's own changes are counted.
        const auto before = snapshot(sys);
        run(c.call);
        std::set<std::string> touched = changed(before, snapshot(sys));
        // The key database with its WAL and shared-memory files, the top directory and root/etc
        // are allowed to change without being planned.
        touched.erase("k.sqlite");
        touched.erase("k.sqlite-wal");
        touched.erase("k.sqlite-shm");
        touched.erase(".");
        touched.erase("root/etc");  // the directory of a replaced etc file
        // The directory that holds a changed node changes with it.
        std::set<std::string> parents;
        // An ancestor of another changed path is excused, since adding or removing an entry alters
        // its directory's times; e.g. with tree/dst and tree/dst/b touched, tree/dst is skipped.
        for (const auto& p : touched)
            for (fs::path q = fs::path(p).parent_path(); !q.empty(); q = q.parent_path()) parents.insert(q.string());
        for (const auto& p : touched) {
            if (parents.count(p)) continue;
            bool planned = false;
            for (const auto& f : c.files) planned |= p.rfind(f, 0) == 0;
            for (const auto& target : targets)
                planned |= (sys / p).string().rfind(target, 0) == 0 || (sys / p).string().rfind(target + ".~", 0) == 0;
            EXPECT_TRUE(planned) << "unplanned change of " << p << "\n" << preview.out;
        }
        for (const auto& target : targets) {
            // The reverse check, that every planned target was touched, is made only when files is
            // empty.
            if (!c.files.empty()) break;
            bool happened = false;
            for (const auto& p : touched) happened |= (sys / p).string().rfind(target, 0) == 0;
            EXPECT_TRUE(happened) << "planned, not done: " << target;
        }
        if (!c.files.empty()) {
            // When the changes are checked only against files, the run must at least have changed
            // something.
            EXPECT_FALSE(touched.empty());
        }
        // Planned and done: a second preview has nothing left to change (a new version
        // can always be saved).
        const Outcome again = run("--preview " + c.call);
        // Because SAVEVERSION rows are left out, any remaining target means the run left a row
        // that still differs from its plan.
        EXPECT_EQ(plannedTargets(again.out, "SAVEVERSION").size(), 0u) << again.out;
    }
}


// With --diff, the plans show each etc file as the row would leave it: every line the run
// then adds is among the diff's new lines, every line it drops among the old ones, files
// without a diff stay as they are; no password or hash shows.
TEST_F(PreviewHarmless, DiffsShowWhatTheRunWritesToEtcFilesWithSecretsHidden) {
    const fs::path root = sys / "root";
    // Giving group and gshadow an oldgrp entry gives the REMOVE oldgrp row a line to drop.
    for (const char* f : {"etc/group", "etc/gshadow"})
        writeFile((root / f).string(), readFile((root / f).string()) + (std::string(f) == "etc/group" ? "oldgrp:x:2500:\n" : "oldgrp:!::\n"));
    // The replacement table has no Condition column but adds AccountMembership. Two rows carry
    // kCanary as a password, and nobody is both changed and given a membership.
    sqlite(kdb(), "DROP TABLE tOS_ACCOUNTS;\n"
                  "CREATE TABLE tOS_ACCOUNTS (OpMode TEXT, AccountId TEXT, AccountName TEXT, AccountType TEXT, PrimaryGroup TEXT, "
                  "AccountMembership TEXT, UserHome TEXT, UserShell TEXT, UserPassword TEXT);\n"
                  // The first new user takes what the tools choose: id, group, home and shell.
                  "INSERT INTO tOS_ACCOUNTS VALUES ('CREATE', '', 'appdef', 'USER', '', '', '', '', ''),"
                  "('CREATE', '3100', 'appsvc', 'GROUP', '', '', '', '', ''),"
                  "('CREATE', '3101', 'appusr', 'USER', 'users', '', '/home/appusr', '/bin/sh', '" + kCanary + "'),"
                  "('CHANGE', '', 'nobody', 'USER', '', 'users', '', '/bin/sh', '" + kCanary + "'),"
                  "('REMOVE', '', 'oldgrp', 'GROUP', '', '', '', '', '');\n");
    const std::vector<std::string> files = {"etc/passwd", "etc/group", "etc/shadow", "etc/gshadow", "etc/services"};
    // A file's lines with password fields shown as a diff shows them.
    auto masked = [&](const std::string& rel) {
        std::set<std::string> lines;
        std::istringstream in(readFile((root / rel).string()));
        for (std::string l; std::getline(in, l);) {
            // a is the first colon and b the second; if either is missing, pw stays empty and the
            // line is kept.
            const auto a = l.find(':'), b = a == std::string::npos ? a : l.find(':', a + 1);
            const std::string pw = b == std::string::npos ? std::string() : l.substr(a + 1, b - a - 1);
            if (rel != "etc/services" && b != std::string::npos && !pw.empty() && pw != "x" && pw != "*" && pw != "!" && pw != "!!")
                l = l.substr(0, a + 1) + "*..." + l.substr(b);
            lines.insert(l);
        }
        return lines;
    };
    // Both previews write into the same maps, keyed by file relative to root.
    std::map<std::string, std::set<std::string>> added, removed;
    for (const char* call : {"call CIaOsAccounts accountsDo", "call CIaOsPorts portsDo TableName=tPorts ServiceProtocol=tcp"}) {
        const Outcome preview = run(std::string("--preview --diff ") + call);
        ASSERT_EQ(preview.status, 3) << preview.out << preview.err;
        EXPECT_EQ(preview.out.find(kCanary), std::string::npos) << preview.out;
        // Any "$" in the diff preview counts as a password hash.
        EXPECT_EQ(preview.out.find("$"), std::string::npos) << "a hash" << preview.out;
        std::istringstream in(preview.out);
        std::string file;
        for (std::string l; std::getline(in, l);) {
            // The "+++ " header names the file being diffed; e.g. ".../sys/root/etc/passwd"
            // becomes "etc/passwd". It must be tested before the general '+' case.
            if (l.rfind("+++ ", 0) == 0) file = fs::relative(l.substr(4), root).string();
            else if (l.rfind("--- ", 0) == 0 || l.rfind("@@ ", 0) == 0 || file.empty()) continue;
            else if (l[0] == '+' || l[0] == '-') {
                std::string line = l.substr(1);
                // A new password is shown as "*...(new)", 9 characters, and is turned into "*..."
                // to match what masked makes of the written file.
                if (auto at = line.find("*...(new)"); at != std::string::npos) line.replace(at, 9, "*...");
                (l[0] == '+' ? added : removed)[file].insert(line);
            } else if (l[0] != ' ' && l[0] != '\\') {
                file.clear();  // the next plan line
            }
        }
    }
    for (const char* f : {"etc/passwd", "etc/group", "etc/shadow", "etc/gshadow", "etc/services"})
        EXPECT_TRUE(added.count(f)) << f << " has no diff";
    std::map<std::string, std::set<std::string>> before;
    // Taken after both previews and before the runs, so before and after differ only by what the
    // runs write.
    for (const auto& f : files) before[f] = masked(f);
    ASSERT_EQ(run("call CIaOsAccounts accountsDo").status, 0);
    // The ports run keeps going past failing rows, and its status is not checked.
    run("call CIaOsPorts portsDo TableName=tPorts ServiceProtocol=tcp OnError=NoBreak");
    for (const auto& f : files) {
        SCOPED_TRACE(f);
        const auto after = masked(f);
        // Lines are compared as sets, so neither order nor repeated lines are checked.
        for (const auto& l : after)
            if (!before[f].count(l)) {
                EXPECT_TRUE(added[f].count(l)) << "written, not shown: " << l;
            }
        for (const auto& l : before[f])
            if (!after.count(l)) {
                EXPECT_TRUE(removed[f].count(l)) << "dropped, not shown: " << l;
            }
        // The reverse direction: every line the diff adds must be in the file after the run.
        for (const auto& l : added[f]) EXPECT_TRUE(after.count(l)) << "shown, not written: " << l;
    }
}

}  // namespace
