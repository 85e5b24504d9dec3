// The CIaOsNodes tests' fixture: tOS_NODES rows in the test's key database, files in its
// temporary directory, accounts in its temporary system root.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "osmod/iaxxhmodif.h"
#include "osmod/module_fixture.h"

namespace nodes_test {

const iastringlist kColumns{u"Condition",        u"OpMode",           u"NodeName",         u"NodeType",
                            u"NodePattern",      u"NodePermission",   u"NodeTarget",       u"NodeVersion",
                            u"NodeMountPoint",   u"NodeMountPointType", u"NodeMountPointFreeSpace",
                            u"NodeMountPointUsedSpace", u"NodeSize", u"NodeCreationTime", u"NodeModificationTime",
                            u"NodeAccessTime",   u"CaseInsensitive",  u"MoveByChance",     u"CopyByChance",
                            u"FollowLinks",      u"NotOnNfs",         u"Recursive",        u"CopyIfNewer"};

class NodesTest : public testing_support::ModuleTest {
protected:
    void SetUp() override {
        ModuleTest::SetUp();
        std::filesystem::create_directories(dir.path() / "etc");
        write("etc/passwd", "root:x:0:0:root:/root:/bin/sh\nalice:x:1501:1600::/home/alice:/bin/sh\n"
                            "bob:x:1502:1600::/home/bob:/bin/sh\n");
        write("etc/group", "root:x:0:\nstaff:x:1600:\ndevs:x:1601:alice\n");
    }
    // A path in the test's directory, as module text.
    iastring p(const std::string& rel) { return quillon::fromUtf8(dir / rel); }
    std::string at(const std::string& rel) { return dir / rel; }
    void write(const std::string& rel, const std::string& content) {
        std::filesystem::create_directories(std::filesystem::path(dir / rel).parent_path());
        std::ofstream(dir / rel, std::ios::binary) << content;
    }
    std::string read(const std::string& rel) {
        std::ifstream in(dir / rel, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    bool there(const std::string& rel) {
        struct stat st {};
        return ::lstat(at(rel).c_str(), &st) == 0;
    }
    void rows(const std::vector<args_t>& r) { table(u"tOS_NODES", kColumns, r); }
    iastring run(const char16_t* method, const iastring& breakOnError = u"") {
        return call(u"CIaOsNodes", method, {{u"field(BREAKONERROR)", breakOnError}});
    }
    // Log lines (type "log") containing `part`.
    std::vector<std::string> logsWith(const std::string& part) {
        std::vector<std::string> out;
        for (const auto& l : logLines())
            if (has(l, "\"type\":\"log\"") && has(l, part)) out.push_back(l);
        return out;
    }
    // getfacl's numeric access (or default) ACL on one line: "user::rw-,user:1501:r--,...".
    std::string acl(const std::string& rel, bool defaults = false) {
        std::string cmd = "getfacl -n -c -p " + std::string(defaults ? "-d " : "-a ") + "-- '" + at(rel) + "' 2>&1";
        FILE* f = ::popen(cmd.c_str(), "r");
        std::string out;
        char buf[512];
        while (f && std::fgets(buf, sizeof buf, f)) {
            std::string line = buf;
            line = line.substr(0, line.find_first_of("\t\n"));
            if (line.empty()) continue;
            out += (out.empty() ? "" : ",") + line;
        }
        if (f) ::pclose(f);
        return out;
    }
};

// A minimal PE32 image with a version resource (the file version ms.ls).
struct Buf {
    std::string b;
    void u16(std::uint16_t v) { b.push_back(char(v & 0xff)), b.push_back(char(v >> 8)); }
    void u32(std::uint32_t v) { u16(std::uint16_t(v & 0xffff)), u16(std::uint16_t(v >> 16)); }
    void str(const std::u16string& s) {
        for (char16_t c : s) u16(c);
        u16(0);
    }
    void align() {
        while (b.size() % 4) b.push_back('\0');
    }
};

// One VS_VERSIONINFO-style block: header, key, value, children.
inline std::string block(const std::u16string& key, const std::string& value, std::uint16_t valueLen, std::uint16_t type,
                  const std::string& children) {
    Buf x;
    x.u16(0), x.u16(valueLen), x.u16(type), x.str(key), x.align();
    x.b += value;
    x.align();
    x.b += children;
    std::uint16_t len = std::uint16_t(x.b.size());
    x.b[0] = char(len & 0xff), x.b[1] = char(len >> 8);
    return x.b;
}

inline std::string peWithVersion(std::uint32_t ms, std::uint32_t ls, const std::u16string& fileVersionText = u"1.2.3.4") {
    Buf fixed;
    fixed.u32(0xFEEF04BD), fixed.u32(0x10000), fixed.u32(ms), fixed.u32(ls), fixed.u32(ms), fixed.u32(ls);
    for (int i = 0; i < 7; ++i) fixed.u32(0);
    Buf val;
    val.str(fileVersionText);
    std::string str = block(u"FileVersion", val.b, std::uint16_t(fileVersionText.size() + 1), 1, "");
    std::string table = block(u"040704b0", "", 0, 1, str);
    std::string sfi = block(u"StringFileInfo", "", 0, 1, table);
    std::string version = block(u"VS_VERSION_INFO", fixed.b, 52, 0, sfi);

    // Resource section at RVA 0x1000, file offset 0x200: type 16 -> id 1 -> lang 0x407 -> data.
    const std::uint32_t rva = 0x1000;
    Buf rs;
    auto dir = [&](std::uint32_t id, std::uint32_t target) {
        rs.u32(0), rs.u32(0), rs.u16(0), rs.u16(0), rs.u16(0), rs.u16(1);
        rs.u32(id), rs.u32(target);
    };
    dir(16, 0x80000000u | 24);
    dir(1, 0x80000000u | 48);
    dir(0x407, 72);
    rs.u32(rva + 88), rs.u32(std::uint32_t(version.size())), rs.u32(0), rs.u32(0);  // data entry at 72
    rs.b += version;
    std::uint32_t rsize = std::uint32_t(rs.b.size());

    Buf pe;
    pe.b.assign(0x40, '\0');
    pe.b[0] = 'M', pe.b[1] = 'Z';
    pe.b[0x3C] = 0x40;
    pe.b += std::string("PE\0\0", 4);
    pe.u16(0x14c), pe.u16(1), pe.u32(0), pe.u32(0), pe.u32(0), pe.u16(224), pe.u16(0x2102);
    Buf opt;
    opt.u16(0x10b);
    opt.b.resize(92, '\0');
    opt.u32(16);  // NumberOfRvaAndSizes
    for (int i = 0; i < 16; ++i) {
        if (i == 2)
            opt.u32(rva), opt.u32(rsize);
        else
            opt.u32(0), opt.u32(0);
    }
    pe.b += opt.b;
    std::string name(".rsrc\0\0\0", 8);
    pe.b += name;
    pe.u32(rsize), pe.u32(rva), pe.u32(rsize), pe.u32(0x200), pe.u32(0), pe.u32(0), pe.u16(0), pe.u16(0), pe.u32(0x40000040);
    pe.b.resize(0x200, '\0');
    pe.b += rs.b;
    return pe.b;
}

}  // namespace nodes_test
