// Copy plans: the counts of a copy that is only judged, held against the tree before and
// after the copy then runs with the same flags.
#include "fs_fixture.h"

#include <fcntl.h>

#include <filesystem>
#include <map>

using namespace fstest;

namespace {

// Sets access and modification time both to t; AT_SYMLINK_NOFOLLOW makes it change a link itself
// rather than its target, and a failing ASSERT_EQ returns only from this helper.
void setMtime(const std::string& p, time_t t) {
    struct timespec ts[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0);
}

// Every node below `top` with its content and modification time.
std::map<std::string, std::string> treeState(const std::string& top) {
    std::map<std::string, std::string> out;
    // A target that does not exist yet, such as run/new before the copy, gives an empty map.
    if (!std::filesystem::exists(top)) return out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(top)) {
        const struct stat st = lstatOf(e.path());
        // Keyed by full path; src/b after setMtime reads "2000000000.0 bbbbbb", while directories
        // and links carry "-", so only their times are compared.
        out[e.path()] = std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + " " +
                        (S_ISREG(st.st_mode) ? readFile(e.path()) : std::string("-"));
    }
    return out;
}

}  // namespace

class FsCopyPlan : public FsTest {};

TEST_F(FsCopyPlan, CountsWhatTheCopyThenDoes) {
    // src: a (new), b (newer than dst's), c (older than dst's), d/e (in a new directory), link l
    for (const char* d : {"src/d", "dst"}) std::filesystem::create_directories(at(d));
    writeFile(at("src/a"), "aaaa");
    writeFile(at("src/b"), "bbbbbb");
    writeFile(at("src/c"), "cc");
    writeFile(at("src/d/e"), "eeeee");
    ASSERT_EQ(::symlink("a", at("src/l").c_str()), 0);
    writeFile(at("dst/b"), "old b");
    writeFile(at("dst/c"), "new c");
    setMtime(at("src/b"), 2000000000);
    setMtime(at("dst/b"), 1000000000);
    setMtime(at("src/c"), 1000000000);
    setMtime(at("dst/c"), 2000000000);
    // Worked for the first row: a, d/e and l are created, b and c replaced, and d is made; bytes
    // count regular files only, 4+6+2+5=17, so the link l adds to create but not to bytes, and the
    // "new" row makes two directories, new and new/d.
    const struct {
        const char* what;
        const char* target;
        unsigned mode;
        CSyCopyPlan plan;  // create, replace, leave, bytes, directories made
    } cases[] = {
        {"everything onto an existing tree", "dst", CM_MISSING | CM_EXISTING, {3, 2, 0, 4 + 6 + 2 + 5, 1}},
        {"newer only", "dst", CM_MISSING | CM_EXISTING | CM_TIMESTAMP, {3, 1, 1, 4 + 6 + 5, 1}},
        {"missing only", "dst", CM_MISSING, {3, 0, 2, 4 + 5, 1}},
        {"existing only", "dst", CM_EXISTING, {0, 2, 3, 6 + 2, 1}},
        {"own entries only", "dst", CM_MISSING | CM_EXISTING | CM_NONRECURSIVE, {2, 2, 0, 4 + 6 + 2, 0}},
        {"a new tree", "new", CM_MISSING | CM_EXISTING | CM_TIMESTAMP, {5, 0, 0, 4 + 6 + 2 + 5, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string scratch = at(std::string("run/") + c.target);
        // run is wiped and rebuilt so each row starts from the same tree; only "dst" rows get a
        // copy of dst, and "new" rows leave the target missing.
        std::filesystem::remove_all(at("run"));
        std::filesystem::create_directories(at("run"));
        if (std::string(c.target) == "dst")
            std::filesystem::copy(at("dst"), scratch, std::filesystem::copy_options::recursive);
        if (std::string(c.target) == "dst") {
            // The copy's times are set again so that, as in dst, b is older than its source and c
            // newer, which the timestamp row relies on.
            setMtime(scratch + "/b", 1000000000);
            setMtime(scratch + "/c", 2000000000);
        }
        const auto before = treeState(at("run"));
        CIaRef<ISyNode> src = fs().getNode(*path(at("src")));
        const CSyCopyPlan p = src->planCopy(*path(scratch), c.mode);
        // The snapshot covers all of run, so a plan that made the target or d would also fail
        // here.
        EXPECT_EQ(treeState(at("run")), before) << "a plan writes nothing";
        EXPECT_EQ(p.create, c.plan.create);
        EXPECT_EQ(p.replace, c.plan.replace);
        EXPECT_EQ(p.leave, c.plan.leave);
        EXPECT_EQ(p.bytes, c.plan.bytes);
        EXPECT_EQ(p.directoriesCreated, c.plan.directoriesCreated);

        // The copy: the files it creates and replaces are the ones counted.
        src->copy(*path(scratch), c.mode, nullptr);
        const auto after = treeState(at("run"));
        std::uint64_t created = 0, replaced = 0;
        for (const auto& [node, state] : after) {
            // Directories are skipped because adding entries changes a directory's time, which
            // would count it as replaced; they are counted by directoriesCreated instead.
            if (std::filesystem::is_directory(std::filesystem::symlink_status(node))) continue;
            // Presence decides creation; for a node present before, any change of time or content
            // counts as one replacement.
            if (!before.count(node)) ++created;
            else if (before.at(node) != state) ++replaced;
        }
        EXPECT_EQ(created, p.create);
        EXPECT_EQ(replaced, p.replace);
        // Once done, nothing is left to copy by time.
        const CSyCopyPlan again = src->planCopy(*path(scratch), c.mode | CM_TIMESTAMP);
        // Only a full recursive copy of missing and existing entries leaves nothing behind; the
        // other rows leave entries, such as a and d/e in the existing-only row, that a new plan
        // would still create.
        if (!(c.mode & CM_NONRECURSIVE) && (c.mode & CM_MISSING) && (c.mode & CM_EXISTING)) {
            EXPECT_EQ(again.create + again.replace + again.directoriesCreated, 0u);
        }
    }
}

TEST_F(FsCopyPlan, FailsAsTheCopyWould) {
    for (const char* d : {"src", "dst/x"}) std::filesystem::create_directories(at(d));
    writeFile(at("src/x"), "x");
    writeFile(at("dst/x/inside"), "a directory is in the way");
    CIaRef<ISyNode> src = fs().getNode(*path(at("src")));
    // src/x is a file and dst/x a directory, so the plan throws as the copy would.
    EXPECT_THROW(src->planCopy(*path(at("dst")), CM_MISSING | CM_EXISTING), ESyException);
    // The target lies inside the source itself.
    EXPECT_THROW(src->planCopy(*path(at("src/sub")), CM_MISSING | CM_EXISTING), ESyException);
    // Neither failing plan left anything behind, not even src/sub.
    EXPECT_EQ(listDir(at("src")), std::vector<std::string>{"x"});
}
