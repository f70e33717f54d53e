// Helpers of the image-file reader tests: S-record lines, whole HEX and S-record files written
// from pieces of data, ELF files assembled by hand, and images built from the same pieces.
#ifndef MIRX_IMAGE_TEST_SUPPORT_H
#define MIRX_IMAGE_TEST_SUPPORT_H

#include "HexTestSupport.h"
#include "imagefile.h"

#include <elf.h>

#include <algorithm>
#include <cstring>
#include <ostream>

namespace mirx {
// Failure messages show the start, the length and the first differing byte, not megabytes.
inline bool operator==(const Image &a, const Image &b) {
    return a.start == b.start && a.bytes == b.bytes && a.segments == b.segments;
}
inline void PrintTo(const Image &image, std::ostream *os) {
    char text[64];
    std::snprintf(text, sizeof text, "Image{start 0x%08llx, %d bytes, segments",
                  static_cast<unsigned long long>(image.start), image.bytes.size());
    *os << text;
    for (const Segment &s : image.segments) {
        std::snprintf(text, sizeof text, " 0x%08llx+%d", static_cast<unsigned long long>(s.address),
                      s.bytes.size());
        *os << text;
    }
    *os << "}";
}
} // namespace mirx

namespace imagetest {

// One S-record line without line end, with a correct checksum: type 0 to 9, the address in the
// width of the type (2, 3 or 4 bytes).
inline std::string SRec(int type, unsigned address, const Bytes &data = {}) {
    static const int kWidth[10] = {2, 2, 3, 4, 2, 2, 3, 4, 3, 2};
    Bytes raw = {static_cast<unsigned char>(kWidth[type] + data.size() + 1)};
    for (int i = kWidth[type] - 1; i >= 0; --i)
        raw.push_back(static_cast<unsigned char>(address >> (8 * i)));
    raw.insert(raw.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (unsigned char b : raw)
        sum += b;
    raw.push_back(static_cast<unsigned char>(~sum));
    std::string text = "S" + std::to_string(type);
    char pair[3];
    for (unsigned char b : raw) {
        std::snprintf(pair, sizeof pair, "%02X", b);
        text += pair;
    }
    return text;
}

// Data placed at an address.
struct Piece {
    unsigned address;
    Bytes data;
};

// The image the pieces make: lowest to highest address, holes 0xFF, later pieces over earlier.
inline mirx::Image ImageOf(const std::vector<Piece> &pieces) {
    std::uint64_t low = UINT64_MAX, high = 0;
    for (const Piece &p : pieces) {
        low = std::min<std::uint64_t>(low, p.address);
        high = std::max<std::uint64_t>(high, std::uint64_t{p.address} + p.data.size());
    }
    mirx::Image image;
    image.start = low;
    image.bytes = QByteArray(static_cast<int>(high - low), '\xFF');
    std::vector<char> held(static_cast<std::size_t>(high - low), 0);
    for (const Piece &p : pieces) {
        std::memcpy(image.bytes.data() + (p.address - low), p.data.data(), p.data.size());
        std::fill_n(held.begin() + (p.address - low), p.data.size(), 1);
    }
    // The segments: runs of bytes some piece holds.
    for (std::size_t i = 0; i < held.size();) {
        std::size_t end = i;
        while (end < held.size() && held[end] != 0)
            ++end;
        if (end > i)
            image.segments.push_back(
                {low + i, image.bytes.mid(static_cast<int>(i), static_cast<int>(end - i))});
        i = end == i ? i + 1 : end;
    }
    return image;
}

// An Intel HEX file of the pieces in their order: records of up to recordSize bytes that do not
// cross a 64 KiB boundary, a type-04 record wherever the upper address changes, an end record.
inline std::string HexFile(const std::vector<Piece> &pieces, std::size_t recordSize = 16) {
    std::vector<std::string> records;
    long upper = -1;
    for (const Piece &p : pieces) {
        for (std::size_t done = 0; done < p.data.size();) {
            const unsigned address = static_cast<unsigned>(p.address + done);
            if (long(address >> 16) != upper) {
                upper = address >> 16;
                records.push_back(Linear(static_cast<unsigned>(upper)));
            }
            const std::size_t n = std::min(
                {recordSize, p.data.size() - done, std::size_t{0x10000 - (address & 0xFFFF)}});
            records.push_back(
                Rec(0, address & 0xFFFF, Bytes(p.data.begin() + done, p.data.begin() + done + n)));
            done += n;
        }
    }
    records.push_back(Eof());
    return Lines(records);
}

// An S-record file of the pieces in their order: a header, data records of up to recordSize bytes
// in the narrowest address width that holds every address, the record count and the end record.
inline std::string SRecordFile(const std::vector<Piece> &pieces, std::size_t recordSize = 32) {
    std::uint64_t high = 0;
    for (const Piece &p : pieces)
        high = std::max<std::uint64_t>(high, std::uint64_t{p.address} + p.data.size() - 1);
    const int type = high <= 0xFFFF ? 1 : high <= 0xFFFFFF ? 2 : 3;
    std::vector<std::string> records = {SRec(0, 0, {'m', 'i', 'r', 'x'})};
    for (const Piece &p : pieces)
        for (std::size_t done = 0; done < p.data.size(); done += recordSize) {
            const std::size_t n = std::min(recordSize, p.data.size() - done);
            records.push_back(SRec(type, static_cast<unsigned>(p.address + done),
                                   Bytes(p.data.begin() + done, p.data.begin() + done + n)));
        }
    const std::size_t count = records.size() - 1;
    records.push_back(SRec(count <= 0xFFFF ? 5 : 6, static_cast<unsigned>(count)));
    records.push_back(SRec(10 - type, pieces.front().address));
    return Lines(records);
}

// One program header of a hand-made ELF file. The data go into the file after the headers;
// memorySize 0 means the data's size.
struct ElfSegment {
    std::uint32_t type;
    std::uint32_t paddr;
    std::uint32_t vaddr;
    Bytes data;
    std::uint32_t memorySize = 0;
};

// One section header of a hand-made ELF file: size bytes at offset in the data of a segment.
struct ElfSection {
    std::uint32_t type;
    std::uint32_t flags;
    std::size_t segment;
    std::size_t offset;
    std::size_t size;
};

// A 32-bit little-endian ARM executable with the segments: the file header, the program headers
// right after it, then each segment's data, then the section headers (a null one first) when
// there are sections. Returned as it is, for a test to spoil.
inline std::string ElfFile(const std::vector<ElfSegment> &segments,
                           const std::vector<ElfSection> &sections = {}) {
    Elf32_Ehdr header{};
    std::memcpy(header.e_ident, ELFMAG, SELFMAG);
    header.e_ident[EI_CLASS] = ELFCLASS32;
    header.e_ident[EI_DATA] = ELFDATA2LSB;
    header.e_ident[EI_VERSION] = EV_CURRENT;
    header.e_type = ET_EXEC;
    header.e_machine = EM_ARM;
    header.e_version = EV_CURRENT;
    header.e_entry = segments.empty() ? 0 : segments.front().vaddr;
    header.e_phoff = segments.empty() ? 0 : sizeof header;
    header.e_ehsize = sizeof header;
    header.e_phentsize = sizeof(Elf32_Phdr);
    header.e_phnum = static_cast<Elf32_Half>(segments.size());
    header.e_shentsize = sizeof(Elf32_Shdr);
    std::vector<Elf32_Phdr> programHeaders;
    std::uint32_t offset = sizeof header + segments.size() * sizeof(Elf32_Phdr);
    for (const ElfSegment &s : segments) {
        Elf32_Phdr ph{};
        ph.p_type = s.type;
        ph.p_offset = offset;
        ph.p_vaddr = s.vaddr;
        ph.p_paddr = s.paddr;
        ph.p_filesz = static_cast<Elf32_Word>(s.data.size());
        ph.p_memsz = s.memorySize != 0 ? s.memorySize : ph.p_filesz;
        ph.p_flags = PF_R;
        ph.p_align = 1;
        programHeaders.push_back(ph);
        offset += ph.p_filesz;
    }
    if (!sections.empty()) {
        header.e_shoff = offset;
        header.e_shnum = static_cast<Elf32_Half>(sections.size() + 1);
    }
    std::string file(reinterpret_cast<const char *>(&header), sizeof header);
    for (const Elf32_Phdr &ph : programHeaders)
        file.append(reinterpret_cast<const char *>(&ph), sizeof ph);
    for (const ElfSegment &s : segments)
        file.append(s.data.begin(), s.data.end());
    if (!sections.empty())
        file.append(sizeof(Elf32_Shdr), '\0');
    for (const ElfSection &section : sections) {
        Elf32_Shdr sh{};
        sh.sh_type = section.type;
        sh.sh_flags = section.flags;
        sh.sh_addr = static_cast<Elf32_Addr>(segments[section.segment].vaddr + section.offset);
        sh.sh_offset =
            static_cast<Elf32_Off>(programHeaders[section.segment].p_offset + section.offset);
        sh.sh_size = static_cast<Elf32_Word>(section.size);
        sh.sh_addralign = 1;
        file.append(reinterpret_cast<const char *>(&sh), sizeof sh);
    }
    return file;
}

// A PT_LOAD segment whose load and run addresses are the same.
inline ElfSegment Load(std::uint32_t address, const Bytes &data) {
    return ElfSegment{PT_LOAD, address, address, data};
}

inline QByteArray Q(const std::string &s) {
    return QByteArray(s.data(), static_cast<int>(s.size()));
}

} // namespace imagetest

#endif // MIRX_IMAGE_TEST_SUPPORT_H
