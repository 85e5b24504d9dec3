// A portable reader of the version resource (VS_VERSIONINFO) of PE files: the fixed file
// information and the StringFileInfo tables. Every offset is checked against the file;
// a malformed file simply has no version.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "syslib/fsinternal.h"

namespace syslib::fs {
namespace {

// Resource type number of the version resource in a PE resource tree.
constexpr std::uint32_t kRtVersion = 16;
// Upper bounds on the bytes read for the resource directory and the version block, so a forged
// size cannot demand a huge buffer.
constexpr std::size_t kMaxResourceDir = 64u << 20;
constexpr std::size_t kMaxVersionBlock = 1u << 20;

struct Bytes {
    std::vector<unsigned char> d;
    // Written as a subtraction so that a large `off` plus `n` cannot wrap around and pass.
    bool has(std::size_t off, std::size_t n) const { return off <= d.size() && n <= d.size() - off; }
    // PE fields are little-endian; these assemble them byte by byte whatever the host's order, and
    // rely on a prior has() check.
    std::uint16_t u16at(std::size_t off) const { return std::uint16_t(d[off] | d[off + 1] << 8); }
    std::uint32_t u32at(std::size_t off) const {
        return std::uint32_t(d[off]) | std::uint32_t(d[off + 1]) << 8 | std::uint32_t(d[off + 2]) << 16 | std::uint32_t(d[off + 3]) << 24;
    }
};

bool readAt(int fd, std::uint64_t off, std::size_t n, Bytes& out) {
    out.d.resize(n);
    std::size_t got = 0;
    while (got < n) {
        ssize_t r = ::pread(fd, out.d.data() + got, n - got, off_t(off + got));
        if (r < 0 && errno == EINTR) continue;
        // End of file before `n` bytes (r == 0) counts as failure, so a truncated file simply has
        // no version.
        if (r <= 0) return false;
        got += std::size_t(r);
    }
    return true;
}

struct Section {
    std::uint32_t va, vsize, raw, rawSize;
};

bool rvaToOffset(const std::vector<Section>& secs, std::uint32_t rva, std::uint64_t& off) {
    for (const auto& s : secs) {
        // A section covers whichever of its virtual and raw sizes is larger; the first section
        // holding the RVA decides the file offset.
        std::uint32_t size = std::max(s.vsize, s.rawSize);
        if (rva >= s.va && rva - s.va < size) {
            off = std::uint64_t(s.raw) + (rva - s.va);
            return true;
        }
    }
    return false;
}

// The first entry of a resource directory level (or the one with `id`).
bool dirEntry(const Bytes& r, std::size_t dir, bool wantId, std::uint32_t id, std::uint32_t& target) {
    if (!r.has(dir, 16)) return false;
    // A directory level has a 16-byte header whose last two 16-bit fields count named and numbered
    // entries; 8-byte entries follow it.
    std::size_t count = std::size_t(r.u16at(dir + 12)) + r.u16at(dir + 14);
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t e = dir + 16 + i * 8;
        if (!r.has(e, 8)) return false;
        std::uint32_t name = r.u32at(e);
        if (wantId && name != id) continue;
        target = r.u32at(e + 4);
        return true;
    }
    return false;
}

std::u16string utf16At(const Bytes& b, std::size_t off, std::size_t end, std::size_t& after) {
    std::u16string s;
    // Reads 16-bit units until a NUL or the end; `after` points past the NUL, where the value area
    // begins once rounded up to 4.
    while (off + 1 < end) {
        char16_t c = b.u16at(off);
        off += 2;
        if (c == 0) break;
        s.push_back(c);
    }
    after = off;
    return s;
}

std::size_t align4(std::size_t x) { return (x + 3) & ~std::size_t(3); }

struct Block {
    std::u16string key;
    std::size_t value = 0, valueBytes = 0, children = 0, end = 0;
};

bool parseBlock(const Bytes& b, std::size_t off, std::size_t limit, Block& out) {
    if (!b.has(off, 6)) return false;
    // Each block starts with its total length, its value length and a type; type 1 means text,
    // whose value length is counted in 16-bit units.
    std::size_t len = b.u16at(off), vlen = b.u16at(off + 2), type = b.u16at(off + 4);
    if (len < 6 || off + len > limit) return false;
    out.end = off + len;
    std::size_t after = 0;
    out.key = utf16At(b, off + 6, out.end, after);
    // Example: a key "VS_VERSION_INFO" at offset 6 takes 16 units (32 bytes) with its NUL, ending
    // at 38, so the value starts at 40.
    out.value = align4(after);
    out.valueBytes = type == 1 ? vlen * 2 : vlen;
    // A value claiming more bytes than its block holds is cut at the block's end rather than
    // refused.
    if (out.value + out.valueBytes > out.end) out.valueBytes = out.end > out.value ? out.end - out.value : 0;
    out.children = align4(out.value + out.valueBytes);
    return true;
}

bool parseVersionBlock(const Bytes& b, CSyVersionInfo& info) {
    Block root;
    if (!parseBlock(b, 0, b.d.size(), root) || root.key != u"VS_VERSION_INFO") return false;
    // The fixed file information is 52 bytes and opens with the signature 0xFEEF04BD; the two
    // version pairs sit at 8 and 16.
    if (root.valueBytes < 52 || b.u32at(root.value) != 0xFEEF04BD) return false;
    info.fileVersionMS = b.u32at(root.value + 8);
    info.fileVersionLS = b.u32at(root.value + 12);
    info.productVersionMS = b.u32at(root.value + 16);
    info.productVersionLS = b.u32at(root.value + 20);
    // Each loop advances to the 4-aligned end of a block whose length is at least 6, so it always
    // moves forward. A malformed child ends the walk but keeps what was read.
    for (std::size_t c = root.children; c < root.end;) {
        Block sfi;
        if (!parseBlock(b, c, root.end, sfi)) break;
        if (sfi.key == u"StringFileInfo") {
            for (std::size_t t = sfi.children; t < sfi.end;) {
                Block table;
                if (!parseBlock(b, t, sfi.end, table)) break;
                auto& strings = info.strings[table.key];
                for (std::size_t s = table.children; s < table.end;) {
                    Block str;
                    if (!parseBlock(b, s, table.end, str)) break;
                    std::size_t after = 0;
                    strings[str.key] = utf16At(b, str.value, str.value + str.valueBytes, after);
                    s = align4(str.end);
                }
                t = align4(table.end);
            }
        }
        c = align4(sfi.end);
    }
    return true;
}

// The version of the open file `fd`; reading stops as soon as the bytes show no PE file.
bool readFromFd(const Fd& fd, CSyVersionInfo& info) {
    Bytes h;
    if (!readAt(fd.get(), 0, 64, h) || h.d[0] != 'M' || h.d[1] != 'Z') return false;
    std::uint32_t peOff = h.u32at(0x3C);
    Bytes pe;
    // The 32-bit value at 0x3C locates the "PE\0\0" signature, whose following header gives the
    // section count at 6 and the optional header size at 20.
    if (!readAt(fd.get(), peOff, 24, pe) || std::memcmp(pe.d.data(), "PE\0\0", 4) != 0) return false;
    std::size_t nsec = pe.u16at(6), optSize = pe.u16at(20);
    Bytes opt;
    if (optSize < 96 || nsec == 0 || nsec > 96 || !readAt(fd.get(), peOff + 24, optSize, opt)) return false;
    std::uint16_t magic = opt.u16at(0);
    // The data directories start at 112 in a 64-bit optional header (magic 0x20b) and at 96 in a
    // 32-bit one (0x10b).
    std::size_t dirs = magic == 0x20b ? 112 : magic == 0x10b ? 96 : 0;
    // The resource directory is entry 2, at dirs + 16, so at least 3 entries must be declared.
    if (!dirs || !opt.has(dirs - 4, 4) || opt.u32at(dirs - 4) < 3 || !opt.has(dirs + 2 * 8, 8)) return false;
    std::uint32_t resRva = opt.u32at(dirs + 16), resSize = opt.u32at(dirs + 20);
    if (resRva == 0 || resSize == 0 || resSize > kMaxResourceDir) return false;
    Bytes st;
    if (!readAt(fd.get(), std::uint64_t(peOff) + 24 + optSize, nsec * 40, st)) return false;
    std::vector<Section> secs;
    for (std::size_t i = 0; i < nsec; ++i)
        secs.push_back({st.u32at(i * 40 + 12), st.u32at(i * 40 + 8), st.u32at(i * 40 + 20), st.u32at(i * 40 + 16)});
    std::uint64_t resOff = 0;
    Bytes res;
    if (!rvaToOffset(secs, resRva, resOff) || !readAt(fd.get(), resOff, resSize, res)) return false;
    // type RT_VERSION -> first name -> first language -> data entry
    std::uint32_t t = 0;
    // A set high bit marks a subdirectory; the walk needs subdirectories for the first two levels
    // and a data entry (bit clear) at the third.
    if (!dirEntry(res, 0, true, kRtVersion, t) || !(t & 0x80000000u)) return false;
    if (!dirEntry(res, t & 0x7fffffffu, false, 0, t) || !(t & 0x80000000u)) return false;
    if (!dirEntry(res, t & 0x7fffffffu, false, 0, t) || (t & 0x80000000u) || !res.has(t, 16)) return false;
    std::uint32_t dataRva = res.u32at(t), dataSize = res.u32at(t + 4);
    std::uint64_t dataOff = 0;
    Bytes block;
    if (dataSize == 0 || dataSize > kMaxVersionBlock || !rvaToOffset(secs, dataRva, dataOff) || !readAt(fd.get(), dataOff, dataSize, block))
        return false;
    return parseVersionBlock(block, info);
}

}  // namespace

// Opens `name` relative to the directory descriptor; a file that cannot be opened reads as having
// no version.
bool readPeVersionAt(int dir, const std::string& name, CSyVersionInfo& info) {
    Fd fd(::openat(dir, name.c_str(), O_RDONLY | O_CLOEXEC));
    return fd && readFromFd(fd, info);
}

// Unlike readPeVersionAt, an open failure raises an OS error, and a file without a readable
// version resource raises NOT_FOUND.
CSyVersionInfo versionInfoOrThrow(const std::string& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) throwOsError("open", path);
    CSyVersionInfo info;
    if (!readFromFd(fd, info))
        throw ESyException(ESyException::NOT_FOUND, SY_ERROR_RESOURCE_TYPE_NOT_FOUND,
                           u16("GetFileVersionInfo(" + path + "): The specified resource type cannot be found in the image file."));
    return info;
}

}  // namespace syslib::fs
