// Download files as images: which reader a file gets, and the readers of Intel HEX, Motorola
// S-record and ELF files.
//
// Every reader is a pure function: the file's bytes in, an Image or the reason for refusing the
// file out. Nothing is read from disk or printed, no state is kept between calls, and nothing
// half-understood is returned: a file with any fault is refused as a whole. The range check
// (where the image may go on the chip) is not a reader's business.
#ifndef MIRX_IMAGEFILE_H
#define MIRX_IMAGEFILE_H

#include <QByteArray>
#include <QString>

#include <vector>

namespace mirx {

// A run of bytes the file holds, at its address.
struct Segment {
    quint64 address = 0;
    QByteArray bytes;
    bool operator==(const Segment &o) const { return address == o.address && bytes == o.bytes; }
};

// A file's image: its segments, sorted by address, never overlapping or touching (bytes that
// follow each other are one segment); and the flat view of the same bytes from the lowest to the
// highest address (start, bytes), where the holes between segments read 0xFF.
struct Image {
    quint64 start = 0;
    QByteArray bytes;
    std::vector<Segment> segments;
};

// The image of the flat bytes at start as one segment (a binary file); empty bytes, no segment.
Image imageOfBytes(quint64 start, const QByteArray &bytes);

enum class ImageFormat { Binary, IntelHex, SRecord, Elf };

// Which reader a file gets. ELF when the first four bytes are 7F 45 4C 46, whatever the name;
// otherwise by the name's ending, in any case: .elf .axf .out ELF, .srec .s19 .s28 .s37 .mot
// S-record, .hex .ihx .ihex Intel HEX, anything else Binary.
ImageFormat imageFormatOf(const QString &fileName, const QByteArray &contents);

// "bin", "hex", "srec", "elf".
const char *imageFormatName(ImageFormat f);

// The largest image any reader gives (the Intel HEX converter's kHexImageMaxLength); a file whose
// data lie further apart is refused with the reason "image larger than 4 MiB".
constexpr int kImageMaxLength = 4 * 1024 * 1024;

// The readers. On success: true, *image set. On a refused file: false, *image untouched and
// *reason (when reason is not null) set to a short English phrase without a final period, such as
// "line 12: checksum" or "machine 3, not ARM".
//
// A text file must have been read whole: every line is a record from its first character or
// empty but for blanks (spaces, tabs), a NUL byte anywhere refuses the file, an end record must be
// there (a file cut at a line end has none), and after it only records and empty lines may follow.
// Records after the end record are read.
//
// readIntelHex accepts a subset of the files ConvertHexToBin accepts and gives the same image and
// start address: of those, the files whose lines keep the rules above, with an end-of-file record
// (type 01).
bool readIntelHex(const QByteArray &text, Image *image, QString *reason);

// Records S0 (header, ignored), S1/S2/S3 (data at 16/24/32-bit addresses), S5/S6 (count of the
// data records before it, checked), S7/S8/S9 (end, start address ignored); every checksum checked.
// One record per line, with the lines' rules above; lines end in CR LF or LF (the last one may
// have none). A later record overwrites an earlier one where they overlap.
bool readSRecord(const QByteArray &text, Image *image, QString *reason);

// A 32-bit little-endian ARM ELF file: every PT_LOAD segment with file bytes is placed at its
// physical (load) address p_paddr, p_filesz bytes, so initialised data sit where the start-up code
// copies them from. Segments must not overlap, and no segment's or section's file bytes may lie
// outside the file.
bool readElf(const QByteArray &bytes, Image *image, QString *reason);

} // namespace mirx

#endif // MIRX_IMAGEFILE_H
