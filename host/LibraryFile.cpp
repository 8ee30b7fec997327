// ELF and PE headers read field by field (little-endian, 64-bit layouts; 32-bit ones are named
// and left to the loader), every offset checked against the file's length.
#include "host/LibraryFile.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

namespace fxhost {

namespace {

// Decides from a library's own headers whether its contents fit in the file. InspectLibraryFile
// opens the path as a File, picks the ELF or PE check by the leading bytes, and hands back the
// reason the check wrote. Both checks pull single fields through File::Field, then compare each
// table's or segment's end with the file size, headers first, because later offsets come from
// earlier fields. A result of true means only that no listed problem was found, so unknown formats
// pass too.
class File {
public:
    explicit File(const std::string& utf8Path) : in_(std::filesystem::u8path(utf8Path), std::ios::binary) {
        if (in_) {
            in_.seekg(0, std::ios::end);
            size_ = static_cast<std::uint64_t>(in_.tellg());
        }
    }
    bool Open() const { return static_cast<bool>(in_); }
    std::uint64_t Size() const { return size_; }
    // Little-endian unsigned field of `bytes` bytes at `offset`; false past the end.
    bool Field(std::uint64_t offset, int bytes, std::uint64_t* value) {
        if (offset + static_cast<std::uint64_t>(bytes) > size_) return false;
        unsigned char b[8] = {};
        // An earlier read that failed leaves the stream's error flags set, and they would make
        // this read fail as well.
        in_.clear();
        in_.seekg(static_cast<std::streamoff>(offset));
        if (!in_.read(reinterpret_cast<char*>(b), bytes)) return false;
        *value = 0;
        // Starts at the highest byte so the result does not depend on the host's byte order: 4D 5A
        // gives 0x5A, then 0x5A4D.
        for (int i = bytes - 1; i >= 0; --i) *value = (*value << 8) | b[i];
        return true;
    }

private:
    std::ifstream in_;
    std::uint64_t size_ = 0;
};

// The ending follows the last letter of `what`: "its segments reach", but "its ELF header
// reaches". `what` must not be empty.
std::string CutShort(const File& f, const std::string& what, std::uint64_t reach) {
    return "the file is cut short: it ends at byte " + std::to_string(f.Size()) + ", but " + what + " reach" +
           (what.back() == 's' ? "" : "es") + " byte " + std::to_string(reach);
}

bool InspectElf(File& f, std::string* problem) {
    std::uint64_t cls = 0, data = 0;
    // The results go unchecked because a failed read leaves the zeros in place, and zero takes the
    // early return below.
    f.Field(4, 1, &cls);
    f.Field(5, 1, &data);
    if (cls != 2 || data != 1) return true;  // 32-bit or big-endian: the loader names it
    std::uint64_t phoff = 0, shoff = 0, phentsize = 0, phnum = 0, shentsize = 0, shnum = 0;
    if (!f.Field(0x20, 8, &phoff) || !f.Field(0x28, 8, &shoff) || !f.Field(0x36, 2, &phentsize) ||
        !f.Field(0x38, 2, &phnum) || !f.Field(0x3A, 2, &shentsize) || !f.Field(0x3C, 2, &shnum)) {
        *problem = CutShort(f, "its ELF header", 0x40);
        return false;
    }
    // The table ends at its offset plus count times entry size: 64 + 9 * 56 = 568, so a 500-byte
    // file is refused here. The factors are 16-bit fields, so their product cannot overflow 64
    // bits.
    if (phoff + phnum * phentsize > f.Size()) {
        *problem = CutShort(f, "its program headers", phoff + phnum * phentsize);
        return false;
    }
    for (std::uint64_t i = 0; i < phnum; ++i) {
        const std::uint64_t at = phoff + i * phentsize;
        std::uint64_t type = 0, offset = 0, filesz = 0;
        if (!f.Field(at, 4, &type) || !f.Field(at + 8, 8, &offset) || !f.Field(at + 32, 8, &filesz)) continue;
        // What the loader maps (PT_LOAD) and reads (PT_DYNAMIC) must be there.
        if ((type == 1 || type == 2) && offset + filesz > f.Size()) {
            *problem = CutShort(f, "its segments", offset + filesz);
            return false;
        }
    }
    // Section headers come last in the file: a file that lost its tail loses them first.
    if (shoff != 0 && shoff + shnum * shentsize > f.Size()) {
        *problem = CutShort(f, "its section headers", shoff + shnum * shentsize);
        return false;
    }
    return true;
}

bool InspectPe(File& f, std::string* problem) {
    std::uint64_t peAt = 0, signature = 0, machine = 0, sections = 0, optionalSize = 0;
    if (!f.Field(0x3C, 4, &peAt)) {
        *problem = CutShort(f, "its DOS header", 0x40);
        return false;
    }
    // The signature's position comes from the file itself, so a stopped copy can have a whole DOS
    // header that points past the end. The 24 bytes are the 4-byte signature and the 20-byte file
    // header.
    if (!f.Field(peAt, 4, &signature)) {
        *problem = CutShort(f, "its PE header", peAt + 24);
        return false;
    }
    if (signature != 0x00004550) return true;  // an old DOS program: the loader names it
    if (!f.Field(peAt + 4, 2, &machine) || !f.Field(peAt + 6, 2, &sections) || !f.Field(peAt + 20, 2, &optionalSize)) {
        *problem = CutShort(f, "its PE header", peAt + 24);
        return false;
    }
    // The processor is checked before the section table, so a library for the wrong machine is
    // reported as that even when it is also cut short.
    if (machine == 0x14C) {
        *problem = "a 32-bit (x86) library; this host and its plugins are 64-bit (x86-64)";
        return false;
    }
    if (machine == 0xAA64) {
        *problem = "a library for ARM64 processors; this host is x86-64";
        return false;
    }
    // The section table follows the optional header, whose size varies. With peAt 128 and
    // optionalSize 240 it starts at 392, and six 40-byte entries end at 632.
    const std::uint64_t table = peAt + 24 + optionalSize;
    if (table + sections * 40 > f.Size()) {
        *problem = CutShort(f, "its section table", table + sections * 40);
        return false;
    }
    for (std::uint64_t i = 0; i < sections; ++i) {
        std::uint64_t rawSize = 0, rawAt = 0;
        if (!f.Field(table + i * 40 + 16, 4, &rawSize) || !f.Field(table + i * 40 + 20, 4, &rawAt)) continue;
        // A section with no raw data, such as uninitialised data, takes no room in the file, so
        // its offset is not checked.
        if (rawSize && rawAt + rawSize > f.Size()) {
            *problem = CutShort(f, "its sections", rawAt + rawSize);
            return false;
        }
    }
    return true;
}

}  // namespace

bool InspectLibraryFile(const std::string& utf8Path, std::string* problem) {
    File f(utf8Path);
    if (!f.Open()) return true;
    std::uint64_t magic = 0;
    // A file under four bytes has no full magic, but two or three bytes starting with "MZ" still
    // count as a PE file cut short.
    if (!f.Field(0, 4, &magic)) {
        if (f.Size() >= 2 && f.Field(0, 2, &magic) && magic == 0x5A4D) {
            *problem = CutShort(f, "its DOS header", 0x40);
            return false;
        }
        return true;
    }
    bool ok = true;
    std::string why;
    if (magic == 0x464C457F) ok = InspectElf(f, &why);
    else if ((magic & 0xFFFF) == 0x5A4D) ok = InspectPe(f, &why);
    if (!ok && problem) *problem = why;
    return ok;
}

}  // namespace fxhost
