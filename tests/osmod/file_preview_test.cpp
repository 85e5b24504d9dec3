// CIaOsFile in a preview: what reads works, what would change the system is refused by name
// and changes nothing.
#include "file_fixture.h"

#include <sys/stat.h>

using namespace file_test;

class FilePreviewTest : public FileTest {
protected:
    // previewOn is set in the constructor, which gtest runs before SetUp.
    FilePreviewTest() { previewOn = true; }
};

TEST_F(FilePreviewTest, ChangesAreRefusedReadsWork) {
    write("d/f", "old\n");
    const iastring n = node("d/f"), d = node("d");
    // getACL only reads, so preview allows it.
    const iastring acl = on(u"getACL", n);
    struct {
        const char16_t* method;
        args_t args;
    } refused[] = {
        {u"createFile", {{u"nodeName", p("d/new")}}},
        {u"createDirectory", {{u"nodeName", p("d/newdir")}}},
        {u"createLink", {{u"nodeName", p("d/newlink")}, {u"linkTarget", p("d/f")}}},
        {u"remove", {{u"index", n}}},
        {u"copy", {{u"index", n}, {u"nodeTarget", p("d/copy")}, {u"copyMode", u""}}},
        {u"move", {{u"index", n}, {u"nodeTarget", p("d/moved")}}},
        {u"saveVersion", {{u"index", n}}},
        {u"setTimeStamp", {{u"index", n}, {u"ctime", u"1"}, {u"mtime", u"1"}, {u"atime", u"1"}}},
        {u"chmod", {{u"index", n}, {u"mode", u"777"}}},
        {u"chown", {{u"index", n}, {u"owner", u"alice"}}},
        {u"setACL", {{u"index", n}, {u"aclIndex", acl}}},
        {u"newFileStream", {{u"nodeIndex", n}, {u"openMode", u"WRITE"}}},
        {u"newFileStream", {{u"nodeIndex", n}, {u"openMode", u"TRUNCATE"}}},
        {u"createFSExport", {{u"index", d}, {u"shareName", u"s"}, {u"options", u""}}},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(u8(c.method));
        try {
            f(c.method, c.args);
            ADD_FAILURE() << "not refused";
        } catch (const EPreviewRefused& e) {
            // Each refused call raises EPreviewRefused naming CIaOsFile and the method. A call
            // that goes through is a failure.
            EXPECT_NE(u8(e.getText()).find("CIaOsFile." + u8(c.method)), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(read("d/f"), "old\n");
    EXPECT_FALSE(there("d/new") || there("d/newdir") || there("d/newlink") || there("d/copy") || there("d/moved") ||
                 there("d/f.~1~") || there("etc/exports"));
    struct stat st {};
    ASSERT_EQ(::lstat(at("d/f").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);

    // A stream opened for READ works where WRITE and TRUNCATE were refused.
    const iastring s = f(u"newFileStream", {{u"nodeIndex", n}, {u"openMode", u"READ"}});
    EXPECT_EQ(on(u"getLine", s), u"old");
    EXPECT_EQ(on(u"getNodeTypeIndex", n), u"FILE");
    // Since every creation was refused, d still holds only f.
    EXPECT_EQ(on(u"iteratorGet", f(u"newIterator", {{u"nodeIndex", d}})), u"f");
}
