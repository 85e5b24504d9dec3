// A minimal PE file carrying a version resource, for tests of the version reader and of
// copy-if-newer.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {
namespace pe_detail {

// Builds little-endian bytes in a string: u16 writes the low byte first, and u32 writes the low
// half first, so 0x10000 becomes the bytes 00 00 01 00.
struct Buf {
    std::string b;
    void u16(std::uint16_t v) { b.push_back(char(v & 0xff)), b.push_back(char(v >> 8)); }
    void u32(std::uint32_t v) { u16(std::uint16_t(v & 0xffff)), u16(std::uint16_t(v >> 16)); }
    // Writes each UTF-16 unit and then a zero terminator, so u"ab" takes 6 bytes.
    void str(const std::u16string& s) {
        for (char16_t c : s) u16(c);
        u16(0);
    }
    // Pads with NULs to a multiple of 4 bytes, which puts the value and the children of a block on
    // 4-byte boundaries.
    void align() {
        while (b.size() % 4) b.push_back('\0');
    }
};

// One VS_VERSIONINFO-style block: header, key, value, children.
inline std::string block(const std::u16string& key, const std::string& value, std::uint16_t valueLen, std::uint16_t type,
                  const std::string& children) {
    // The length field is first written as 0 and patched at the end, once the size of the whole
    // block is known; the 6-byte header is followed by the key.
    Buf x;
    x.u16(0), x.u16(valueLen), x.u16(type), x.str(key), x.align();
    x.b += value;
    x.align();
    x.b += children;
    // The length covers the header, key, value, padding and children, but not the padding a caller
    // adds after the block.
    std::uint16_t len = std::uint16_t(x.b.size());
    x.b[0] = char(len & 0xff), x.b[1] = char(len >> 8);
    return x.b;
}

}  // namespace pe_detail

// A PE file whose version resource holds `strings` (key, text) in the string table
// `tableKey` ("040704b0": German, Unicode).
inline std::string peWithStrings(std::uint32_t ms, std::uint32_t ls, const std::u16string& tableKey,
                                 const std::vector<std::pair<std::u16string, std::u16string>>& strings) {
    using namespace pe_detail;
    Buf fixed;
    // The fixed info is a signature, a struct version and then the file and product versions (both
    // ms/ls), followed by seven zero words: 13 words, or 52 bytes, which is the valueLen passed
    // below.
    fixed.u32(0xFEEF04BD), fixed.u32(0x10000), fixed.u32(ms), fixed.u32(ls), fixed.u32(ms), fixed.u32(ls);
    for (int i = 0; i < 7; ++i) fixed.u32(0);
    std::string str;
    for (const auto& [key, text] : strings) {
        Buf val;
        val.str(text);
        str += block(key, val.b, std::uint16_t(text.size() + 1), 1, "");
        while (str.size() % 4) str.push_back('\0');
    }
    // The blocks nest as strings in a table, the table in StringFileInfo, and that in
    // VS_VERSION_INFO; type 1 marks text and 0 marks binary.
    std::string table = block(tableKey, "", 0, 1, str);
    std::string sfi = block(u"StringFileInfo", "", 0, 1, table);
    std::string version = block(u"VS_VERSION_INFO", fixed.b, 52, 0, sfi);

    // Resource section at RVA 0x1000, file offset 0x200: type 16 -> id 1 -> lang 0x407 -> data.
    const std::uint32_t rva = 0x1000;
    Buf rs;
    // Each level is a 16-byte directory header holding one id entry, plus an 8-byte entry, so
    // levels sit at 0, 24 and 48; the high bit marks a subdirectory offset.
    auto dir = [&](std::uint32_t id, std::uint32_t target) {
        rs.u32(0), rs.u32(0), rs.u16(0), rs.u16(0), rs.u16(0), rs.u16(1);
        rs.u32(id), rs.u32(target);
    };
    dir(16, 0x80000000u | 24);
    dir(1, 0x80000000u | 48);
    dir(0x407, 72);
    // The data entry takes 16 bytes, so the version data starts at 72 + 16 = 88, and its RVA is
    // the section RVA plus 88.
    rs.u32(rva + 88), rs.u32(std::uint32_t(version.size())), rs.u32(0), rs.u32(0);  // data entry at 72
    rs.b += version;
    std::uint32_t rsize = std::uint32_t(rs.b.size());

    Buf pe;
    pe.b.assign(0x40, '\0');
    pe.b[0] = 'M', pe.b[1] = 'Z';
    // e_lfanew at 0x3C points right past the 0x40-byte DOS header.
    pe.b[0x3C] = 0x40;
    pe.b += std::string("PE\0\0", 4);
    // Machine i386, one section, and a 224-byte optional header.
    pe.u16(0x14c), pe.u16(1), pe.u32(0), pe.u32(0), pe.u32(0), pe.u16(224), pe.u16(0x2102);
    Buf opt;
    opt.u16(0x10b);
    // Zero-fills up to offset 92 so the count lands there: 92 + 4 + 16 × 8 = 224.
    opt.b.resize(92, '\0');
    opt.u32(16);  // NumberOfRvaAndSizes
    for (int i = 0; i < 16; ++i) {
        // Data directory 2 is the resource table.
        if (i == 2)
            opt.u32(rva), opt.u32(rsize);
        else
            opt.u32(0), opt.u32(0);
    }
    pe.b += opt.b;
    std::string name(".rsrc\0\0\0", 8);
    pe.b += name;
    // The section's raw data starts at 0x200 and equals its virtual size.
    pe.u32(rsize), pe.u32(rva), pe.u32(rsize), pe.u32(0x200), pe.u32(0), pe.u32(0), pe.u16(0), pe.u16(0), pe.u32(0x40000040);
    // The headers total 328 bytes; padding to 0x200 makes the section start where its header says.
    pe.b.resize(0x200, '\0');
    pe.b += rs.b;
    return pe.b;
}

// The FileVersion text does not depend on ms and ls.
inline std::string peWithVersion(std::uint32_t ms, std::uint32_t ls, const std::u16string& fileVersionText = u"1.2.3.4") {
    return peWithStrings(ms, ls, u"040704b0", {{u"FileVersion", fileVersionText}});
}

}  // namespace testing_support
