/*
 * These tests drive CIaOsNodes' table operations one mode at a time: CREATE, COPY with recursion,
 * patterns and COPYIFNEWER, MOVE and REMOVE with their by-chance flags, BREAKONERROR, skipped
 * rows, versions, GETINFO, CHECKIF and CHECKIFNOT, link following, and row and map validation.
 * Each test writes rows through the fixture, calls one method and then checks the file system, the
 * method's answer, and the message ids and kinds in the JSON log. The fault tests replace system
 * calls through syslib's CSyscallGuard so that copies fail or a rename is refused. Kind 103
 * accompanies failures here, and 102 accompanies warnings.
 */
#include <unistd.h>

#include "nodes_fixture.h"
#include "syslib/syscalls.h"

namespace {

using nodes_test::NodesTest;

// Only the first row sets an OpMode, and in lower case; the method alone decides for the others.
// The link gets the absolute target path exactly as given.
TEST_F(NodesTest, CreateMakesEachKindAndToleratesExistingNodes) {
    write("target.txt", "t");
    rows({{{u"OpMode", u"create"}, {u"NodeName", p("a/b/c")}, {u"NodeType", u"DIRECTORY"}},
          {{u"NodeName", p("a/file")}, {u"NodeType", u"FILE"}},
          {{u"NodeName", p("a/link")}, {u"NodeType", u"LINK"}, {u"NodeTarget", p("target.txt")}}});
    EXPECT_EQ(run(u"create"), u"true");
    EXPECT_TRUE(std::filesystem::is_directory(at("a/b/c")));
    EXPECT_TRUE(std::filesystem::is_regular_file(at("a/file")));
    EXPECT_EQ(std::filesystem::read_symlink(at("a/link")), at("target.txt"));
    EXPECT_EQ(messages("osmod.nodes.createANodeSucceeded").size(), 3u);

    // Again: every node is there already, the link too (it is not followed for a LINK row).
    write("a/file", "kept");
    // On the second run all three rows report nodeExists. The existing file is not truncated, and
    // the LINK row sees its own link rather than target.txt.
    EXPECT_EQ(run(u"create"), u"true");
    EXPECT_EQ(messages("osmod.nodes.nodeExists").size(), 3u);
    EXPECT_EQ(read("a/file"), "kept");
}

// What already stands at a CREATE row's name decides, as the row's type and links say.
TEST_F(NodesTest, CreateOverWhatIsInTheWay) {
    // ln is a link to a directory, so a DIRECTORY row follows it and finds the directory already
    // there. A FILE row at a directory fails in open with EEXIST, and a DIRECTORY row at a file
    // fails in mkdir. For bfile/sub the failure comes from mkdir on the parent bfile, because
    // missing parents are made one by one. The log text "Following link  " really has two spaces.
    write("real/keep.txt", "k");
    write("afile", "kept");
    write("bfile", "b");
    std::filesystem::create_directory_symlink(at("real"), at("ln"));
    struct {
        const char* name;
        const char16_t* type;
        const char* id;     // the row's message
        std::string text;   // a log line the row writes
    } cases[] = {
        {"ln", u"DIRECTORY", "osmod.nodes.nodeExists", "Following link  " + at("ln") + " -> " + at("real")},
        {"real", u"FILE", "osmod.nodes.createANodeFailed", "open(" + at("real") + "): File exists"},
        {"afile", u"DIRECTORY", "osmod.nodes.createANodeFailed", "mkdir(" + at("afile") + "): File exists"},
        {"bfile/sub", u"DIRECTORY", "osmod.nodes.createANodeFailed", "mkdir(" + at("bfile") + "): File exists"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rows({{{u"NodeName", p(c.name)}, {u"NodeType", c.type}}});
        // Whether the case should throw is read from its message id: every failing id contains
        // "Failed".
        const bool fails = has(c.id, "Failed");
        if (fails) EXPECT_THROW(run(u"create"), EIaOsNodes);
        else EXPECT_EQ(run(u"create"), u"true");
        EXPECT_FALSE(messages(c.id).empty());
        EXPECT_FALSE(logsWith(c.text).empty());
    }
    // None of the failed or followed rows changed what stood in the way.
    EXPECT_EQ(read("afile"), "kept");
    EXPECT_TRUE(std::filesystem::is_symlink(at("ln")));
    EXPECT_EQ(read("real/keep.txt"), "k");
}

TEST_F(NodesTest, BadRowsFailWithTheirMessages) {
    write("src.txt", "s");
    struct {
        args_t row;
        const char* id;
        const char* param;
    } cases[] = {
        {{{u"NodeName", p("x")}, {u"NodeType", u"file"}}, "osmod.entryParameterNotValid", R"("NODETYPE"," FILE | DIRECTORY | LINK "])"},
        {{{u"NodeName", p("x")}, {u"NodeType", u"FIFO"}}, "osmod.entryParameterNotValid", R"("FIFO","NODETYPE")"},
        {{{u"NodeName", u""}, {u"NodeType", u"FILE"}, {u"NodeTarget", u"t"}}, "osmod.entryParameterEmpty", R"("","NODENAME"])"},
        {{{u"NodeName", p("l")}, {u"NodeType", u"LINK"}}, "osmod.entryParameterEmpty", R"("","NODETARGET"])"},
        {{{u"NodeName", p("x")}, {u"NodeType", u"FILE"}, {u"OpMode", u"FROB"}}, "osmod.entryParameterNotValid", R"("","OPMODE")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        rows({c.row});
        // The FROB row only reaches its mode check through nodesDo, which takes the mode from the
        // row; every other case runs create.
        const char16_t* method = has(quillon::toUtf8(c.row.count(u"OpMode") ? c.row.at(u"OpMode") : u""), "FROB") ? u"nodesDo" : u"create";
        EXPECT_THROW(run(method), EIaOsNodes);
        auto m = messages(c.id);
        ASSERT_FALSE(m.empty());
        EXPECT_TRUE(has(m.back(), "\"kind\":103")) << m.back();
        EXPECT_TRUE(has(m.back(), c.param)) << m.back();
        // No failing row may leave the node it names behind.
        EXPECT_FALSE(there("x"));
        EXPECT_FALSE(there("l"));
    }
    // An unknown mode is also reported as a warning when the row is read.
    auto warn = messages("osmod.entryParameterNotValid");
    // Besides the kind-103 error, reading the FROB row also warns with kind 102 and quotes the bad
    // value.
    EXPECT_TRUE(std::any_of(warn.begin(), warn.end(),
                            [](const std::string& l) { return has(l, "\"kind\":102") && has(l, R"("FROB","OPMODE")"); }));
}

// The first row copies the whole tree, the second, with Recursive "no", copies only top-level
// files, and the third copies a file onto an existing directory. Mode 0640 of a.txt must survive
// the copy.
TEST_F(NodesTest, CopyTreesFilesAndMissingSources) {
    write("src/a.txt", "a");
    write("src/sub/b.txt", "b");
    ::chmod(at("src/a.txt").c_str(), 0640);
    rows({{{u"NodeName", p("src")}, {u"NodeTarget", p("full")}},
          {{u"NodeName", p("src")}, {u"NodeTarget", p("flat")}, {u"Recursive", u"no"}},
          {{u"NodeName", p("src/a.txt")}, {u"NodeTarget", p("full/sub")}, {u"NodeType", u"FILE"}}});
    EXPECT_EQ(run(u"copy"), u"true");
    EXPECT_EQ(read("full/sub/b.txt"), "b");
    EXPECT_EQ(read("full/sub/a.txt"), "a") << "a file copied onto a directory goes into it";
    EXPECT_EQ(std::filesystem::status(at("full/a.txt")).permissions(), std::filesystem::perms(0640));
    EXPECT_TRUE(there("flat/a.txt"));
    EXPECT_FALSE(there("flat/sub"));

    // A missing source fails even with COPYBYCHANCE; the by-chance note comes first.
    rows({{{u"NodeName", p("gone")}, {u"NodeTarget", p("full")}, {u"CopyByChance", u"TRUE"}}});
    EXPECT_THROW(run(u"copy"), EIaOsNodes);
    auto lines = logLines();
    // pos gives the index of the first line carrying the id, or lines.size() when none does. A
    // missing copyByChance therefore fails the ordering assertion instead of passing it.
    auto pos = [&](const char* id) {
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (has(lines[i], std::string("\"id\":\"") + id + "\"")) return i;
        return lines.size();
    };
    ASSERT_LT(pos("osmod.nodes.copyByChance"), pos("osmod.nodes.getANodeSucceededFalse"));
    EXPECT_TRUE(has(lines[pos("osmod.nodes.getANodeSucceededFalse")], "\"kind\":103"));
}

TEST_F(NodesTest, FailedDirectoryCopyLeavesNoHalfTarget) {
    for (int i = 0; i < 5; ++i) write("src/f" + std::to_string(i), "data");
    syslib::sys::CSyscallGuard fault;
    // writes is static because the replacement calls are captureless lambdas; it is reset before
    // the run. copy_file_range fails with EXDEV on its first three calls and with ENOSPC after
    // that, and read always fails with EIO, so copying fails whichever of the two paths the module
    // takes.
    static int writes;
    writes = 0;
    fault->copyFileRange = [](int, off_t*, int, off_t*, size_t, unsigned) -> ssize_t {
        errno = ++writes > 3 ? ENOSPC : EXDEV;
        return -1;
    };
    fault->read = [](int, void*, size_t) -> ssize_t {
        errno = EIO;
        return -1;
    };
    rows({{{u"NodeName", p("src")}, {u"NodeTarget", p("dst")}}});
    EXPECT_THROW(run(u"copy"), EIaOsNodes);
    // After the failure neither dst nor any leftover whose name contains ".dst." may remain in the
    // test directory.
    EXPECT_FALSE(there("dst"));
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(e.path().filename().string().find(".dst."), std::string::npos) << e.path();
    auto failed = messages("osmod.nodes.copyANodeFailed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_TRUE(has(failed[0], "\"kind\":103"));
}

TEST_F(NodesTest, CopyIfNewerUsesTheVersionResource) {
    struct {
        std::uint32_t srcMs, srcLs, dstMs, dstLs;
        bool copied;
    } cases[] = {{0x10002, 5, 0x10002, 5, false}, {0x10002, 6, 0x10002, 5, true}, {0x10003, 0, 0x10002, 9, true},
                 {0x10001, 9, 0x10002, 0, false}};
    std::size_t skipped = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.srcMs * 100 + c.srcLs);
        write("lib.dll", nodes_test::peWithVersion(c.srcMs, c.srcLs));
        // The target gets "old" appended so its bytes differ from the source; only a real copy
        // makes the two files equal.
        write("out/lib.dll", nodes_test::peWithVersion(c.dstMs, c.dstLs) + "old");
        rows({{{u"NodeName", p("lib.dll")}, {u"NodeTarget", p("out")}, {u"CopyIfNewer", u"YES"}}});
        EXPECT_EQ(run(u"copy"), u"true");
        EXPECT_EQ(read("out/lib.dll") == read("lib.dll"), c.copied);
        skipped += c.copied ? 0 : 1;
        // Each skipped copy adds one copyIfNewer message, so the running count must match skipped.
        EXPECT_EQ(messages("osmod.nodes.copyIfNewer").size(), skipped);
    }
    // Files without a version resource: a warning with error 1813 and its text; copied.
    write("plain.txt", "new");
    // The target names the file itself this time. A file without a version resource is still
    // copied, with a 102 warning that quotes the GetFileVersionInfoSize error 1813 and its text.
    rows({{{u"NodeName", p("plain.txt")}, {u"NodeTarget", p("out/plain.txt")}, {u"CopyIfNewer", u"YES"}}});
    EXPECT_EQ(run(u"copy"), u"true");
    EXPECT_EQ(read("out/plain.txt"), "new");
    auto nt = messages("syslib.NT.generic");
    ASSERT_FALSE(nt.empty());
    EXPECT_TRUE(has(nt[0], "\"kind\":102")) << nt[0];
    EXPECT_TRUE(has(nt[0], R"("params":["GetFileVersionInfoSize",)")) << nt[0];
    EXPECT_TRUE(has(nt[0], "\"1813\",\"The specified resource type cannot be found in the image file.\"")) << nt[0];
    EXPECT_FALSE(logsWith("plain.txt is not a dll.").empty());
}

TEST_F(NodesTest, RebootSticksOnceSeen) {
    write("out/busy.dll", "old");
    ::sleep(1);  // the source must be the newer file
    write("busy.dll", "new");
    write("other.txt", "o");
    static std::string busy;
    busy = at("out/busy.dll");
    syslib::sys::CSyscallGuard fault;
    // The replaced renameat refuses with ETXTBSY only when the destination is out/busy.dll, and
    // passes every other rename to the real call. busy is static so the captureless lambda can see
    // it.
    fault->renameat = [](int od, const char* o, int nd, const char* n) -> int {
        if (busy == n) {
            errno = ETXTBSY;
            return -1;
        }
        return ::renameat(od, o, nd, n);
    };
    rows({{{u"NodeName", p("busy.dll")}, {u"NodeTarget", p("out")}, {u"CopyIfNewer", u"YES"}},
          {{u"NodeName", p("other.txt")}, {u"NodeTarget", p("out")}}});
    iastring result = run(u"copy");
    // A refused replacement makes the run answer "reboot" and leaves the old file in place. The
    // later row is still copied, and the answer stays "reboot" after that row succeeds.
    EXPECT_EQ(result, u"reboot");
    EXPECT_EQ(read("out/busy.dll"), "old");
    EXPECT_EQ(read("out/other.txt"), "o");
}

TEST_F(NodesTest, MoveRemoveAndByChance) {
    write("m/a.txt", "a");
    rows({{{u"NodeName", p("m/a.txt")}, {u"NodeTarget", p("moved.txt")}},
          {{u"NodeName", p("m/a.txt")}, {u"NodeTarget", p("moved.txt")}, {u"MoveByChance", u"yes"}}});
    // The second row names the same source, which the first row has already moved away. The run
    // throws, with one success and one nodeAlreadyMoved message.
    EXPECT_THROW(run(u"move"), EIaOsNodes);
    EXPECT_EQ(read("moved.txt"), "a");
    EXPECT_EQ(messages("osmod.nodes.moveANodeSucceeded").size(), 1u);
    EXPECT_EQ(messages("osmod.nodes.nodeAlreadyMoved").size(), 1u);

    // REMOVE of a missing node answers "false" and does not fail the run.
    rows({{{u"NodeName", p("moved.txt")}}, {{u"NodeName", p("m")}}, {{u"NodeName", p("never")}}});
    // moved.txt and the now-empty directory m are removed. "never" does not exist, so it gets one
    // nodeAlreadyRemoved message and the answer "false", without a throw.
    EXPECT_EQ(run(u"remove"), u"false");
    EXPECT_FALSE(there("moved.txt"));
    EXPECT_FALSE(there("m"));
    auto done = messages("osmod.nodes.succeeded");
    ASSERT_FALSE(done.empty());
    EXPECT_TRUE(has(done.back(), "Content of table: tOS_NODES")) << done.back();
    EXPECT_EQ(messages("osmod.nodes.nodeAlreadyRemoved").size(), 1u);
}

// The summary names every row in the text log and twice in the JSON log (parameter and
// text), for a table held once and read again and for one too large to hold.
TEST_F(NodesTest, SummaryTableIsWholeInEveryLog) {
    // This builds a unique value of about length characters. For length 40 it is
    // "/row0/0_1_2_…14_end0", 45 characters. The "/rowK/" prefix and the "endK" suffix keep each
    // row's value distinct, and neither one is part of another's.
    auto rowName = [](std::size_t row, std::size_t length) {
        std::string v = "/row" + std::to_string(row) + "/";
        for (std::size_t i = 0; v.size() < length; ++i) v += std::to_string(i) + "_";
        return v + "end" + std::to_string(row);
    };
    // The 900000-character case makes the table far larger than the 40-character one. Every row
    // has Condition "no", so nothing is removed, and the summary message is the only thing
    // checked.
    for (std::size_t length : {40, 900000}) {
        SCOPED_TRACE(length);
        std::vector<args_t> r;
        for (std::size_t k = 0; k < 3; ++k)
            r.push_back({{u"Condition", u"no"}, {u"OpMode", u"REMOVE"}, {u"NodeName", quillon::fromUtf8(rowName(k, length))}});
        rows(r);
        EXPECT_EQ(run(u"nodesDo"), u"true");
        auto done = messages("osmod.nodes.succeeded");
        ASSERT_FALSE(done.empty());
        std::string text = read("quillon.log");
        // The search starts after the text log's last summary, so a summary from the earlier
        // length cannot satisfy this one.
        const auto summary = text.rfind("osmod.nodes.succeeded");
        ASSERT_NE(summary, std::string::npos);
        text = text.substr(summary);
        for (std::size_t k = 0; k < 3; ++k) {
            const std::string v = rowName(k, length);
            std::size_t seen = 0;
            // Each row's value is counted in the last summary message, stepping past every match.
            // Exactly two are expected: one in the parameter and one in the text.
            for (auto at = done.back().find(v); at != std::string::npos; at = done.back().find(v, at + 1)) ++seen;
            EXPECT_EQ(seen, 2u) << "row " << k;
            EXPECT_NE(text.find(v), std::string::npos) << "row " << k;
        }
    }
}

TEST_F(NodesTest, PatternRunsOverMatchingChildren) {
    write("p/one.TXT", "1");
    write("p/two.txt", "2");
    write("p/three.log", "3");
    // CaseInsensitive lets "*.txt" match one.TXT, while three.log is left out.
    rows({{{u"NodeName", p("p")}, {u"NodePattern", u"*.txt"}, {u"NodeTarget", p("q")}, {u"CaseInsensitive", u"TRUE"}}});
    // A preview plans the copy and makes nothing, not even the target directory.
    previewOn = true;
    configure();
    EXPECT_EQ(run(u"copy"), u"true");
    EXPECT_FALSE(there("q"));
    previewOn = false;
    configure();
    EXPECT_EQ(run(u"copy"), u"true");
    EXPECT_TRUE(there("q/one.TXT"));
    EXPECT_TRUE(there("q/two.txt"));
    EXPECT_FALSE(there("q/three.log"));

    // Without a target only REMOVE may use a pattern; a target that is a file is refused.
    write("afile", "");
    rows({{{u"NodeName", p("p")}, {u"NodePattern", u"*"}},
          {{u"NodeName", p("p")}, {u"NodePattern", u"*"}, {u"NodeTarget", p("afile")}},
          {{u"NodeName", p("afile")}, {u"NodePattern", u"*"}, {u"NodeTarget", p("q")}}});
    // The first row, a COPY with no target, gives incompatibleParameters. The second, whose target
    // is a file, and the third, whose source is a file, each give notADirectory. ATEND runs all
    // three rows before throwing.
    EXPECT_THROW(run(u"copy", u"ATEND"), EIaOsNodes);
    auto inc = messages("osmod.incompatibleParameters");
    ASSERT_EQ(inc.size(), 1u);
    EXPECT_TRUE(has(inc[0], R"(["Opmode","NodeTarget","COPY","",""])")) << inc[0];
    EXPECT_EQ(messages("osmod.nodes.notADirectory").size(), 2u);

    // One failing child: the others are still done, the row fails.
    write("r/a", "a");
    write("r/b", "b");
    write("r/c", "c");
    // r/b becomes a directory while rt/b is a file, so copying b into rt fails. The pattern "?"
    // matches the three one-character names a, b and c.
    std::filesystem::remove(at("r/b"));
    write("r/b/inner", "b is a directory");
    write("rt/b", "a file in the way of directory b");
    rows({{{u"NodeName", p("r")}, {u"NodePattern", u"?"}, {u"NodeTarget", p("rt")}}});
    EXPECT_EQ(run(u"copy", u"NO"), u"false");
    EXPECT_TRUE(there("rt/a"));
    EXPECT_TRUE(there("rt/c"));
    EXPECT_EQ(messages("osmod.nodes.copyANodeFailed").size(), 1u);

    // The bracket class [ab] removes the file a and the directory b, and leaves c.
    rows({{{u"NodeName", p("r")}, {u"NodePattern", u"[ab]"}}});
    EXPECT_EQ(run(u"remove"), u"true");
    EXPECT_FALSE(there("r/a"));
    EXPECT_FALSE(there("r/b"));
    EXPECT_TRUE(there("r/c"));
}

TEST_F(NodesTest, BreakOnErrorModes) {
    // Three rows are written, and the middle one always fails on its lower-case type "file".
    auto three = [&] {
        rows({{{u"NodeName", p("d1")}, {u"NodeType", u"DIRECTORY"}},
              {{u"NodeName", p("d2")}, {u"NodeType", u"file"}},
              {{u"NodeName", p("d3")}, {u"NodeType", u"DIRECTORY"}}});
    };
    three();
    EXPECT_THROW(run(u"create"), EIaOsNodes);
    EXPECT_FALSE(there("d3")) << "the default stops at the first failed row";
    auto failed = messages("osmod.nodes.failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_TRUE(has(failed[0], "\"kind\":103"));
    EXPECT_TRUE(has(failed[0], "Content of table: tOS_NODES"));

    std::filesystem::remove_all(at("d1"));
    three();
    // " atend " is accepted with its spaces and in lower case. The last row still runs, and the
    // run then throws.
    EXPECT_THROW(run(u"create", u" atend "), EIaOsNodes);
    EXPECT_TRUE(there("d3"));

    std::filesystem::remove_all(at("d3"));
    three();
    // With "no" every row runs and the answer is the last row's, which succeeded. The summary
    // message then carries kind 100 instead of 103.
    EXPECT_EQ(run(u"create", u"no"), u"true") << "the last row's result";
    EXPECT_TRUE(there("d3"));
    failed = messages("osmod.nodes.failed");
    EXPECT_TRUE(has(failed.back(), "\"kind\":100")) << failed.back();
}

TEST_F(NodesTest, SkippedRows) {
    // A skipped row's bad mode is never checked. The empty second row is noted as an empty row,
    // and both rows log a "Nothing to do for" line.
    rows({{{u"Condition", u"no"}, {u"NodeName", p("skip")}, {u"NodeType", u"DIRECTORY"}, {u"OpMode", u"NONSENSE"}}, {}});
    EXPECT_EQ(run(u"nodesDo"), u"true");
    EXPECT_FALSE(there("skip"));
    EXPECT_EQ(logsWith("Nothing to do for ").size(), 2u);
    EXPECT_EQ(logsWith("Empty row: ").size(), 1u);
}

TEST_F(NodesTest, VersionsSaveAndRevert) {
    write("v.txt", "one");
    rows({{{u"NodeName", p("v.txt")}}});
    // saveVersion answers the new version number and keeps the old content under name.~N~.
    EXPECT_EQ(run(u"saveVersion"), u"1");
    write("v.txt", "two");
    EXPECT_EQ(run(u"saveVersion"), u"2");
    EXPECT_EQ(read("v.txt.~1~"), "one");
    write("v.txt", "three");
    // Without NodeVersion, revertVersion goes back to the highest saved version, 2.
    EXPECT_EQ(run(u"revertVersion"), u"2");
    EXPECT_EQ(read("v.txt"), "two");
    rows({{{u"NodeName", p("v.txt")}, {u"NodeVersion", u"0.6"}}});
    // NodeVersion "0.6" selects version 1.
    EXPECT_EQ(run(u"revertVersion"), u"1");
    EXPECT_EQ(read("v.txt"), "one");
    rows({{{u"NodeName", p("v.txt")}, {u"NodeVersion", u"7"}}, {{u"NodeName", p("v.txt")}, {u"NodeVersion", u"x"}}});
    // A version that was never saved (7) and a version that is not a number (x) both fail; ATEND
    // lets both report, and the file is left as it was.
    EXPECT_THROW(run(u"revertVersion", u"ATEND"), EIaOsNodes);
    EXPECT_EQ(messages("osmod.nodes.revertVersionANodeFailed").size(), 2u);
    EXPECT_EQ(read("v.txt"), "one");

    // A missing node is created first.
    rows({{{u"NodeName", p("fresh")}, {u"NodeType", u"DIRECTORY"}}});
    // A node that is missing is first created with the row's type; its saved copy fresh.~1~ is
    // then a directory.
    EXPECT_EQ(run(u"saveVersion"), u"1");
    EXPECT_TRUE(std::filesystem::is_directory(at("fresh.~1~")));
}

TEST_F(NodesTest, GetInfoWritesOnlyNeededCells) {
    write("info/f.bin", std::string(2048, 'x'));
    // Only cells holding the exact marker "value(NEEDED)" are written. NodeMountPoint holds the
    // upper-case spelling and must come back unchanged.
    rows({{{u"NodeName", p("info/f.bin")}, {u"NodeType", u"value(NEEDED)"}, {u"NodeSize", u"value(NEEDED)"},
           {u"NodeMountPoint", u"VALUE(NEEDED)"}, {u"NodeModificationTime", u"value(NEEDED)"},
           {u"NodeMountPointType", u"value(NEEDED)"}, {u"NodeVersion", u"stays"}}});
    EXPECT_EQ(run(u"getInfo"), u"true");
    EXPECT_EQ(column(u"tOS_NODES", u"NodeType")[0], u"FILE");
    // NodeSize is reported in kilobytes: 2048 bytes gives "2".
    EXPECT_EQ(column(u"tOS_NODES", u"NodeSize")[0], u"2");
    EXPECT_EQ(column(u"tOS_NODES", u"NodeMountPoint")[0], u"VALUE(NEEDED)");
    EXPECT_EQ(column(u"tOS_NODES", u"NodeMountPointType")[0], u"LOCAL");
    EXPECT_EQ(column(u"tOS_NODES", u"NodeVersion")[0], u"stays");
    EXPECT_FALSE(column(u"tOS_NODES", u"NodeModificationTime")[0].empty());
    EXPECT_NE(column(u"tOS_NODES", u"NodeModificationTime")[0], u"value(NEEDED)");
}

TEST_F(NodesTest, CheckIfAndCheckIfNot) {
    write("c/f.txt", "x");
    struct {
        const char16_t* method;
        args_t row;
        bool ok;
    } cases[] = {
        {u"checkIf", {{u"NodeName", p("c/f.txt")}, {u"NodeType", u"FILE"}}, true},
        {u"checkIf", {{u"NodeName", p("c/f.txt")}}, true},  // NODE matches any type
        {u"checkIf", {{u"NodeName", p("c/f.txt")}, {u"NodeType", u"DIRECTORY"}}, false},
        {u"checkIf", {{u"NodeName", p("c/f.txt")}, {u"NodeVersion", u"0"}, {u"NodeMountPointType", u"LOCAL"}}, true},
        {u"checkIf", {{u"NodeName", p("c/f.txt")}, {u"NodeMountPointFreeSpace", u"5"}}, false},
        {u"checkIf", {{u"NodeName", p("c/none")}}, false},
        {u"checkIfNot", {{u"NodeName", p("c/none")}}, true},
        {u"checkIfNot", {{u"NodeName", p("c/f.txt")}, {u"NodeType", u"DIRECTORY"}}, true},
        {u"checkIfNot", {{u"NodeName", p("c/f.txt")}, {u"NodeType", u"FILE"}}, false},
        {u"checkIfNot", {{u"NodeName", p("c/f.txt")}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(quillon::toUtf8(iastring(c.method) + u" " + row_to_iastring(c.row)));
        rows({c.row});
        if (c.ok) EXPECT_EQ(run(c.method), u"true");
        else EXPECT_THROW(run(c.method), EIaOsNodes);
    }
    auto inc = messages("osmod.incompatibleParameters");
    ASSERT_EQ(inc.size(), 1u);
    // The message spells the free-space column as "NodeMountpointFreespace", and its parameters
    // end with the empty and "5" values.
    EXPECT_TRUE(has(inc[0], R"(["OpMode","NodeMountpointFreespace","CHECKIF","","5"])")) << inc[0];
    EXPECT_FALSE(logsWith("NODETYPE is FILE and not DIRECTORY").empty());
}

TEST_F(NodesTest, LinksFollowedUnlessFalse) {
    write("real/f.txt", "x");
    std::filesystem::create_directory_symlink(at("real"), at("ln"));
    std::filesystem::create_symlink(at("nowhere"), at("broken"));
    // The DIRECTORY row follows ln to real. The LINK row, with FollowLinks "NO", sees the link
    // itself, and both rows match.
    rows({{{u"NodeName", p("ln")}, {u"NodeType", u"DIRECTORY"}}, {{u"NodeName", p("ln")}, {u"NodeType", u"LINK"}, {u"FollowLinks", u"NO"}}});
    EXPECT_EQ(run(u"checkIf"), u"true");
    EXPECT_FALSE(logsWith("Following link  " + at("ln") + " -> " + at("real")).empty());

    rows({{{u"NodeName", p("broken")}}});
    // A dangling link fails getInfo, with a brokenlink message that names the missing target.
    EXPECT_THROW(run(u"getInfo"), EIaOsNodes);
    auto b = messages("osmod.nodes.brokenlink");
    ASSERT_EQ(b.size(), 1u);
    EXPECT_TRUE(has(b[0], at("nowhere"))) << b[0];

    // FollowLinks "false" removes the link and leaves the directory it points to.
    rows({{{u"NodeName", p("ln")}, {u"FollowLinks", u"false"}}});
    EXPECT_EQ(run(u"remove"), u"true");
    EXPECT_FALSE(there("ln"));
    EXPECT_TRUE(there("real/f.txt"));
}

TEST_F(NodesTest, RowChecksAndGetType) {
    rows({{{u"NodeName", p("x")}, {u"OpMode", u"CREATE"}, {u"NodeType", u"FILE"}},
          {{u"NodeName", p("x")}, {u"OpMode", u"BOGUS"}}});
    // One bad row fails the whole evaluation with a CHECKMAP failure. The valid CREATE row does
    // not create x.
    EXPECT_EQ(run(u"evalTable", u"NO"), u"false");
    auto f = messages("osmod.nodes.failed");
    ASSERT_FALSE(f.empty());
    EXPECT_TRUE(has(f[0], "\"CHECKMAP\"]")) << f[0];
    EXPECT_FALSE(logsWith("Check of field OPMODE=BOGUS failed.").empty());
    EXPECT_FALSE(there("x"));

    rows({{{u"NodeName", p("x")}, {u"OpMode", u"CREATE"}, {u"NodeType", u"FILE"}}});
    EXPECT_EQ(run(u"evalTable"), u"true");

    struct {
        args_t map;
        // Lower-case "copy" and "node" are valid in a map. An unknown Recursive value, an empty
        // name, type FIFO and mode CHECKTABLE are not, and every map refused here also makes
        // evalMap throw.
        const char16_t* valid;
    } maps[] = {
        {{{u"NodeName", u"/tmp/x"}, {u"OpMode", u"copy"}, {u"NodeType", u"node"}}, u"true"},
        {{{u"NodeName", u"/tmp/x"}, {u"Recursive", u"maybe"}}, u"false"},
        {{{u"NodeName", u""}}, u"false"},
        {{{u"NodeName", u"/tmp/x"}, {u"NodeType", u"FIFO"}}, u"false"},
        {{{u"NodeName", u"/tmp/x"}, {u"OpMode", u"CHECKTABLE"}}, u"false"},
    };
    for (const auto& m : maps) {
        SCOPED_TRACE(quillon::toUtf8(row_to_iastring(m.map)));
        EXPECT_EQ(call(u"CIaOsNodes", u"isValidMap", m.map), m.valid);
        if (iastring(m.valid) == u"true") EXPECT_EQ(call(u"CIaOsNodes", u"evalMap", m.map), u"true");
        else EXPECT_THROW(call(u"CIaOsNodes", u"evalMap", m.map), EIaOsNodes);
    }

    write("t/f", "");
    std::filesystem::create_symlink(at("t/f"), at("t/l"));
    ::mkfifo(at("t/p").c_str(), 0600);
    // getType reports a symlink as LINK without following it, and reports a FIFO. A missing node
    // gives an empty answer, and so does the lower-case key "nodename".
    EXPECT_EQ(call(u"CIaOsNodes", u"getType", {{u"NodeName", p("t")}}), u"DIRECTORY");
    EXPECT_EQ(call(u"CIaOsNodes", u"getType", {{u"NodeName", p("t/f")}}), u"FILE");
    EXPECT_EQ(call(u"CIaOsNodes", u"getType", {{u"NodeName", p("t/l")}}), u"LINK");
    EXPECT_EQ(call(u"CIaOsNodes", u"getType", {{u"NodeName", p("t/p")}}), u"FIFO");
    EXPECT_EQ(call(u"CIaOsNodes", u"getType", {{u"NodeName", p("t/none")}}), u"");
    EXPECT_EQ(call(u"CIaOsNodes", u"getType", {{u"nodename", p("t")}}), u"");
}

// A map that fails evalMap is reported and its transaction closed as failed, without
// being closed as done first.
TEST_F(NodesTest, FailedEvalMapClosesItsTransactionOnceAsFailed) {
    // The first event after the call must be the kind-103 failure naming CHECKMAP. The transaction
    // line with flag 1 follows it directly, with no other transaction line in between.
    EXPECT_THROW(call(u"CIaOsNodes", u"evalMap", {{u"NodeName", p("x")}, {u"OpMode", u"CHECKTABLE"}}), EIaOsNodes);
    std::vector<std::string> events;
    for (const auto& l : logLines())
        if (has(l, "\"type\":\"txn\"") || has(l, "\"type\":\"message\"")) events.push_back(l);
    ASSERT_GE(events.size(), 2u);
    EXPECT_TRUE(has(events[0], "\"id\":\"osmod.nodes.failed\"") && has(events[0], "\"kind\":103")) << events[0];
    EXPECT_TRUE(has(events[0], "\"CHECKMAP\"]")) << events[0];
    EXPECT_TRUE(has(events[1], "\"type\":\"txn\"") && has(events[1], "\"flag\":1")) << events[1];
}

}  // namespace
