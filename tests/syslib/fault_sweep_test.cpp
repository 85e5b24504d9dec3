// Every file-changing operation, failed at each occurrence of each system call it makes
// with EIO, ENOSPC and EROFS: the root holds the old state or the new, nothing left
// beside it, and the error names the path and the OS's text.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string_view>

#include "host/sy/account.h"
#include "host/sy/filesystem.h"
#include "host/sy/network.h"
#include "support/fault_sweep.h"
#include "support/tempdir.h"
#include "syslib/atomicfile.h"
#include "syslib/syscalls.h"

using quillon::fromUtf8;
using testing_support::CFaultOp;
using testing_support::CSystemRoot;
using testing_support::writeFile;

namespace {

// Both helpers resolve a UTF-8 string through the factory's file system: path only builds the path
// object, and node looks up the node found at that path.
CIaRef<ISyPath> path(ISyslibFactory& f, const std::string& p) { return f.getFileSystem().makePath(fromUtf8(p)); }
CIaRef<ISyNode> node(ISyslibFactory& f, const std::string& p) { return f.getFileSystem().getNode(*path(f, p)); }

// A small tree of each kind of node a copy handles: files, a subdirectory, a link.
void makeTree(const std::string& dir, const std::string& tag) {
    // create_directories makes dir and its sub in one call, so the tree can be built where no
    // parent exists yet.
    std::filesystem::create_directories(dir + "/sub");
    writeFile(dir + "/a", "a " + tag);
    writeFile(dir + "/sub/b", "b " + tag);
    ::chmod((dir + "/sub/b").c_str(), 0640);
    // The link's target is the relative name "a", so it points at the file beside it in whichever
    // directory holds it, source or copy.
    std::filesystem::create_symlink("a", dir + "/link");
}

// Both names are taken under the system root r, no GUI is given, and the copy's result is dropped;
// only what lands on disk and any exception matter to the sweep.
void copy(ISyslibFactory& f, const CSystemRoot& r, const char* from, const char* to, unsigned mode) {
    node(f, r.at(from))->copy(*path(f, r.at(to)), mode, nullptr);
}

// Built once, on first call, as a function-local static; the test body and the name generator both
// index into it, so the order of entries fixes each parameter's number and test name. The braces
// after each description list named files with starting contents, and a mode for exports; the next
// two fields set up the root and run the operation.
const std::vector<CFaultOp>& operations() {
    static const std::vector<CFaultOp> ops = {
        {"copy a file over a file", {},
         [](const CSystemRoot& r) {
             // The data directory is made first so the two files can be written into it.
             std::filesystem::create_directories(r.at("data"));
             writeFile(r.at("data/src"), "new content");
             writeFile(r.at("data/dst"), "old content");
         },
         [](ISyslibFactory& f, const CSystemRoot& r) { copy(f, r, "data/src", "data/dst", CM_MISSING | CM_EXISTING); }},
        {"copy a tree onto a tree", {},
         [](const CSystemRoot& r) {
             makeTree(r.at("data/src"), "new");
             std::filesystem::create_directories(r.at("data/dst"));
             // dst's "a" differs from the source's, and "keep" has no counterpart in src, so the
             // new state shows a replaced file beside one the copy never touches.
             writeFile(r.at("data/dst/a"), "a old");
             writeFile(r.at("data/dst/keep"), "kept");
         },
         [](ISyslibFactory& f, const CSystemRoot& r) { copy(f, r, "data/src", "data/dst", CM_MISSING | CM_EXISTING); },
         nullptr, true},
        {"copy a tree to a new target, staged", {},
         [](const CSystemRoot& r) { makeTree(r.at("data/src"), "new"); },
         [](ISyslibFactory& f, const CSystemRoot& r) {
             // dst does not exist beforehand, so CM_STAGED has a whole new tree to build.
             copy(f, r, "data/src", "data/dst", CM_MISSING | CM_EXISTING | CM_STAGED);
         }},
        {"move a tree to another file system",
         {},
         [](const CSystemRoot& r) {
             makeTree(r.at("data/src"), "moved");
         },
         [](ISyslibFactory& f, const CSystemRoot& r) { node(f, r.at("data/src"))->move(*path(f, r.at("data/dst"))); },
         // The source's own rename answers as across file systems; every other passes.
         [](syslib::sys::CSyscalls& c) {
             // Only a rename whose source ends in "/data/src" fails, with EXDEV, so move cannot
             // simply rename and must take its way across file systems; renames of anything else,
             // such as temporaries, reach the real call.
             c.renameat = [](int od, const char* op, int nd, const char* np) {
                 // The comma expression sets errno first and then yields -1, as a failed system
                 // call does.
                 return std::string_view(op).ends_with("/data/src") ? (errno = EXDEV, -1)
                                                                    : syslib::sys::systemCalls().renameat(od, op, nd, np);
             };
         }},
        {"save a version of a file", {},
         [](const CSystemRoot& r) {
             std::filesystem::create_directories(r.at("data"));
             writeFile(r.at("data/f"), "current");
         },
         [](ISyslibFactory& f, const CSystemRoot& r) { node(f, r.at("data/f"))->saveVersion(true); }},
        {"save a version of a tree", {},
         [](const CSystemRoot& r) { makeTree(r.at("data/d"), "current"); },
         [](ISyslibFactory& f, const CSystemRoot& r) { node(f, r.at("data/d"))->saveVersion(true); }},
        {"revert a file", {},
         [](const CSystemRoot& r) {
             std::filesystem::create_directories(r.at("data"));
             writeFile(r.at("data/f"), "current");
             // "f.~1~" stands as version 1 of f, the one revertToVersion(1) asks for.
             writeFile(r.at("data/f.~1~"), "saved");
         },
         [](ISyslibFactory& f, const CSystemRoot& r) { node(f, r.at("data/f"))->revertToVersion(1); }},
        {"revert a tree", {},
         [](const CSystemRoot& r) {
             makeTree(r.at("data/d"), "current");
             makeTree(r.at("data/d.~1~"), "saved");
             // only-now lies in the current tree alone, so the reverted state holds no such file.
             writeFile(r.at("data/d/only-now"), "goes with the revert");
         },
         [](ISyslibFactory& f, const CSystemRoot& r) { node(f, r.at("data/d"))->revertToVersion(1); }},
        {"stream replacing a file", {},
         [](const CSystemRoot& r) {
             std::filesystem::create_directories(r.at("data"));
             writeFile(r.at("data/f"), "old line\n");
         },
         [](ISyslibFactory& f, const CSystemRoot& r) {
             // A truncating write replaces the whole file, and the new content is complete only
             // once close is reached.
             auto s = f.getFileSystem().getFile(*path(f, r.at("data/f")))->openStream(FOM_WRITE | FOM_TRUNCATE);
             s->putLine(u"new line");
             s->close();
         }},
        {"replace a file through a link", {},
         [](const CSystemRoot& r) {
             std::filesystem::create_directories(r.at("data"));
             writeFile(r.at("data/real"), "old");
             std::filesystem::create_symlink("real", r.at("data/link"));
         },
         [](ISyslibFactory&, const CSystemRoot& r) { syslib::replaceFile(r.at("data/link"), "new"); }},
        {"export a directory", {{"exports", "# site exports\n/srv/old  10.0.0.0/8(ro,async)\n", 0640}},
         [](const CSystemRoot& r) { std::filesystem::create_directories(r.at("data/share")); },
         [](ISyslibFactory& f, const CSystemRoot& r) {
             // Exports data/share as "share" with EO_READ and an empty third argument, into an
             // exports file seeded with a comment line and an /srv/old line.
             f.getFileSystem().createExport(*path(f, r.at("data/share")), u"share", u"", FSExport::EO_READ);
         }},
        {"hosts entry", {{"hosts", "127.0.0.1\tlocalhost\n10.0.0.5\tdb.example db\n"}}, {},
         [](ISyslibFactory& f, const CSystemRoot&) {
             auto h = f.getNetworkService().createHostsEntry();
             h->set(u"db.example", u"10.0.0.9");
             h->addToHosts(SY_WRITE_REPLACE);
         }},
        {"services entry", {{"services", "ssh\t\t22/tcp\nmyapp\t\t4000/tcp\n"}}, {},
         [](ISyslibFactory& f, const CSystemRoot&) {
             auto e = f.getNetworkService().createServicesEntry();
             e->set(u"myapp", u"tcp", 4100);
             // myapp is seeded at 4000/tcp, which SY_WRITE_REPLACE_NAME changes to port 4100.
             e->addToServices(SY_WRITE_REPLACE_NAME);
         }},
        {"group membership",
         {{"passwd", "root:x:0:0:root:/root:/bin/sh\nalice:x:1501:100::/home/alice:/bin/sh\n"},
          {"group", "root:x:0:\nusers:x:100:\nstaff:x:1600:\n"},
          {"gshadow", "root:*::\nusers:*::\nstaff:!::\n"},
          {"shadow", "root:*:19000:0:99999:7:::\nalice:!:19000:0:99999:7:::\n"}},
         {},
         [](ISyslibFactory& f, const CSystemRoot&) {
             auto& accounts = f.getAccountService();
             // alice is not yet a member of staff in the seeded group file, so the call has a real
             // change to write; gshadow and shadow are seeded beside it.
             accounts.getUser(u"alice")->addMembership(*accounts.getGroup(u"staff"));
         }},
    };
    return ops;
}

// The parameter is an index into operations(), one test instance per operation.
class FaultSweep : public ::testing::TestWithParam<std::size_t> {};

TEST_P(FaultSweep, OldOrNewStateAndTheCauseNamed) {
    const CFaultOp& op = operations()[GetParam()];
    // sweepFaults' result must be positive: an operation whose calls never met an injected fault
    // would otherwise pass without testing anything.
    EXPECT_GT(testing_support::sweepFaults(op, {EIO, ENOSPC, EROFS}), 0) << op.what << ": no call was ever failed";
}

// Range's end is exclusive, so the indices run from 0 to the last operation.
INSTANTIATE_TEST_SUITE_P(Operations, FaultSweep, ::testing::Range<std::size_t>(0, operations().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             // Test names keep only the letters and digits of the description,
                             // since gtest names allow no spaces; "copy a file over a file"
                             // becomes "copyafileoverafile".
                             std::string name;
                             for (char c : std::string(operations()[info.param].what))
                                 if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                             return name;
                         });

}  // namespace
