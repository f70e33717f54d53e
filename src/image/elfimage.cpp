// The ELF reader, through libelf on a copy of the file's bytes: the identification and the
// program headers are checked, then the file bytes of every loadable segment are placed at the
// segment's physical address.
#include "imagefile.h"

#include "imagereason.h"

#include <libelf.h>

#include <algorithm>
#include <vector>

namespace mirx {

namespace {

using detail::hexAddress;
using detail::refuse;

// File bytes of a PT_LOAD segment (or of a section in one) and where they go.
struct LoadPiece {
    std::uint64_t address;
    std::uint64_t offset;
    std::uint64_t length;
    std::size_t segment; // index among the loadable segments
};

// The identification bytes, checked before libelf sees the file so that each fault has its own
// reason. An empty string when they describe a 32-bit little-endian ELF file.
QString identFault(const QByteArray &bytes) {
    if (bytes.size() < 4 || !bytes.startsWith(QByteArray("\x7F"
                                                         "ELF",
                                                         4)))
        return QStringLiteral("no ELF header");
    if (bytes.size() < EI_NIDENT)
        return QStringLiteral("truncated ELF header");
    const int elfClass = static_cast<unsigned char>(bytes[EI_CLASS]);
    if (elfClass == ELFCLASS64)
        return QStringLiteral("class 64-bit, not 32-bit");
    if (elfClass != ELFCLASS32)
        return QStringLiteral("class %1, not 32-bit").arg(elfClass);
    const int data = static_cast<unsigned char>(bytes[EI_DATA]);
    if (data == ELFDATA2MSB)
        return QStringLiteral("big-endian, not little-endian");
    if (data != ELFDATA2LSB)
        return QStringLiteral("data encoding %1, not little-endian").arg(data);
    const int version = static_cast<unsigned char>(bytes[EI_VERSION]);
    if (version != EV_CURRENT)
        return QStringLiteral("ELF version %1, not 1").arg(version);
    return {};
}

// The loadable segments with file bytes of an ELF file that passed identFault, or the reason to
// refuse it.
bool loadableSegments(Elf *elf, std::uint64_t fileSize, std::vector<LoadPiece> *segments,
                      QString *reason) {
    const Elf32_Ehdr *header = elf32_getehdr(elf);
    if (elf_kind(elf) != ELF_K_ELF || header == nullptr)
        return refuse(reason, QStringLiteral("truncated ELF header"));
    if (header->e_machine != EM_ARM)
        return refuse(reason, QStringLiteral("machine %1, not ARM").arg(header->e_machine));
    // libelf counts only the program headers that lie in the file; the file header says how many
    // there are (PN_XNUM: more than fit in it, the count is elsewhere and libelf's is taken).
    std::size_t count = 0;
    if (elf_getphdrnum(elf, &count) != 0)
        return refuse(reason, QStringLiteral("program headers outside the file"));
    const std::uint64_t declared = header->e_phnum == PN_XNUM ? count : header->e_phnum;
    if (declared == 0)
        return refuse(reason, QStringLiteral("no loadable bytes"));
    if (header->e_phentsize != sizeof(Elf32_Phdr))
        return refuse(reason, QStringLiteral("program headers of %1 bytes, not %2")
                                  .arg(header->e_phentsize)
                                  .arg(sizeof(Elf32_Phdr)));
    const Elf32_Phdr *headers = elf32_getphdr(elf);
    if (count != declared || headers == nullptr ||
        std::uint64_t{header->e_phoff} + declared * sizeof(Elf32_Phdr) > fileSize)
        return refuse(reason, QStringLiteral("program headers outside the file"));
    for (std::size_t i = 0; i < count; ++i) {
        const Elf32_Phdr &h = headers[i];
        if (h.p_type != PT_LOAD || h.p_filesz == 0)
            continue;
        if (std::uint64_t{h.p_offset} + h.p_filesz > fileSize)
            return refuse(reason, QStringLiteral("segment data outside the file"));
        if (std::uint64_t{h.p_paddr} + h.p_filesz > std::uint64_t{UINT32_MAX} + 1)
            return refuse(reason, QStringLiteral("segment at %1: %2")
                                      .arg(hexAddress(h.p_paddr), detail::pastAddressSpace()));
        segments->push_back(LoadPiece{h.p_paddr, h.p_offset, h.p_filesz, segments->size()});
    }
    if (segments->empty())
        return refuse(reason, QStringLiteral("no loadable bytes"));
    return true;
}

// The bytes to load: the file bytes of each loadable segment that belong to a section with
// contents, at the segment's physical address plus their place in it. The linker puts more into a
// segment (the ELF headers when they fit below the first section, the padding between sections),
// which objcopy and the HEX file made from the same ELF file leave out, and a file programmed
// through either must give the same flash. A file without section headers gives whole segments.
bool loadedPieces(Elf *elf, std::uint64_t fileSize, const std::vector<LoadPiece> &segments,
                  std::vector<LoadPiece> *pieces, QString *reason) {
    // libelf finds no sections where the section headers lie outside the file; the file header
    // says whether there are some (e_shnum 0 with an offset: more than it can count).
    const Elf32_Ehdr *header = elf32_getehdr(elf);
    std::size_t sections = 0;
    const bool counted = elf_getshdrnum(elf, &sections) == 0;
    const bool declared = header->e_shnum != 0 || header->e_shoff != 0;
    if (!counted || (declared && sections == 0) ||
        (header->e_shnum != 0 &&
         (sections != header->e_shnum ||
          std::uint64_t{header->e_shoff} + sections * std::uint64_t{header->e_shentsize} >
              fileSize)))
        return refuse(reason, QStringLiteral("section headers outside the file"));
    if (sections != 0 && header->e_shentsize != sizeof(Elf32_Shdr))
        return refuse(reason, QStringLiteral("section headers of %1 bytes, not %2")
                                  .arg(header->e_shentsize)
                                  .arg(sizeof(Elf32_Shdr)));
    if (sections == 0) {
        *pieces = segments;
        return true;
    }
    for (Elf_Scn *scn = elf_nextscn(elf, nullptr); scn != nullptr; scn = elf_nextscn(elf, scn)) {
        const Elf32_Shdr *sh = elf32_getshdr(scn);
        if (sh == nullptr)
            return refuse(reason, QStringLiteral("section headers outside the file"));
        if (sh->sh_type == SHT_NOBITS || sh->sh_size == 0)
            continue;
        const std::uint64_t begin = sh->sh_offset, end = begin + sh->sh_size;
        // Any section's bytes, loaded or not: a file cut short or damaged, which objcopy refuses
        // too.
        if (end > fileSize)
            return refuse(reason, QStringLiteral("section data outside the file"));
        if ((sh->sh_flags & SHF_ALLOC) == 0)
            continue;
        // The segment that holds the section's first byte; a section in none is not loaded.
        for (std::size_t i = 0; i < segments.size(); ++i) {
            const LoadPiece &s = segments[i];
            if (begin < s.offset || begin >= s.offset + s.length)
                continue;
            if (end > s.offset + s.length)
                return refuse(reason, QStringLiteral("section at %1 runs past its segment")
                                          .arg(hexAddress(s.address + (begin - s.offset))));
            pieces->push_back(LoadPiece{s.address + (begin - s.offset), begin, sh->sh_size, i});
            break;
        }
    }
    if (pieces->empty())
        return refuse(reason, QStringLiteral("no loadable bytes"));
    return true;
}

} // namespace

bool readElf(const QByteArray &bytes, Image *image, QString *reason) {
    const QString fault = identFault(bytes);
    if (!fault.isEmpty())
        return refuse(reason, fault);

    if (bytes.size() < static_cast<int>(sizeof(Elf32_Ehdr)))
        return refuse(reason, QStringLiteral("truncated ELF header"));
    elf_version(EV_CURRENT);
    // libelf takes a writable buffer: a copy of its own, released after elf_end.
    QByteArray copy(bytes.constData(), bytes.size());
    Elf *elf = elf_memory(copy.data(), static_cast<std::size_t>(copy.size()));
    if (elf == nullptr) // with the whole file header there, libelf refuses the section headers
        return refuse(reason, QStringLiteral("section headers outside the file"));
    std::vector<LoadPiece> segments, pieces;
    const bool loadable =
        loadableSegments(elf, static_cast<std::uint64_t>(bytes.size()), &segments, reason) &&
        loadedPieces(elf, static_cast<std::uint64_t>(bytes.size()), segments, &pieces, reason);
    elf_end(elf);
    if (!loadable)
        return false;

    std::sort(pieces.begin(), pieces.end(),
              [](const LoadPiece &a, const LoadPiece &b) { return a.address < b.address; });
    detail::Extent extent;
    std::size_t last = 0; // the segment of the piece that reaches furthest so far
    for (const LoadPiece &p : pieces) {
        // Sorted by address, so an overlap begins where this piece does.
        if (!extent.empty() && p.address < extent.high)
            return refuse(reason,
                          QStringLiteral("overlapping %1 at %2")
                              .arg(QLatin1String(p.segment == last ? "sections" : "segments"),
                                   hexAddress(p.address)));
        if (p.address + p.length > extent.high)
            last = p.segment;
        extent.add(p.address, p.length);
    }
    if (extent.tooLong())
        return refuse(reason, detail::tooLarge());

    Image out = detail::blankImage(extent);
    detail::Coverage held(extent);
    for (const LoadPiece &p : pieces) {
        std::copy_n(bytes.constData() + p.offset, p.length,
                    out.bytes.data() + (p.address - extent.low));
        held.hold(p.address, p.length);
    }
    held.cut(&out);
    if (image != nullptr)
        *image = out;
    return true;
}

} // namespace mirx
