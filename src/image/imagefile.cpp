// Which reader a file gets, and the Intel HEX reader: ConvertHexToBin for the image, a walk over
// the file's lines for the rules the converter does not make (every line a record or blank, an
// end-of-file record), and on a refused file a second walk over the records to say why.
#include "imagefile.h"

#include "Hex2Bin.h"
#include "imagereason.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace mirx {

static_assert(kImageMaxLength == static_cast<int>(kHexImageMaxLength),
              "every reader has the Intel HEX converter's limit");

ImageFormat imageFormatOf(const QString &fileName, const QByteArray &contents) {
    if (contents.startsWith(QByteArray("\x7F"
                                       "ELF",
                                       4)))
        return ImageFormat::Elf;
    const auto endsIn = [&fileName](std::initializer_list<const char *> suffixes) {
        for (const char *suffix : suffixes)
            if (fileName.endsWith(QLatin1String(suffix), Qt::CaseInsensitive))
                return true;
        return false;
    };
    if (endsIn({".elf", ".axf", ".out"}))
        return ImageFormat::Elf;
    if (endsIn({".srec", ".s19", ".s28", ".s37", ".mot"}))
        return ImageFormat::SRecord;
    if (endsIn({".hex", ".ihx", ".ihex"}))
        return ImageFormat::IntelHex;
    return ImageFormat::Binary;
}

const char *imageFormatName(ImageFormat f) {
    switch (f) {
    case ImageFormat::Binary:
        return "bin";
    case ImageFormat::IntelHex:
        return "hex";
    case ImageFormat::SRecord:
        return "srec";
    case ImageFormat::Elf:
        return "elf";
    }
    return "bin";
}

namespace {

using detail::atLine;
using detail::refuse;

constexpr int kDataRecord = 0x00;
constexpr int kExtendedSegment = 0x02;
constexpr int kExtendedLinear = 0x04;
constexpr int kLastRecordType = 0x05;
// Digits of a record without data: count, two offset bytes, type, checksum.
constexpr std::size_t kEmptyRecordDigits = 2 * 5;

// What is wrong with the record line at colon, one that GetLine or GetHexLineData refused. The
// checks are those of GetHexLineData in its order, then GetLine's CR rule; the line has no length
// limit here, since a line too long for GetLine's buffer always fails one of the checks before.
const char *recordFault(const char *colon) {
    const char *digits = colon + 1;
    std::size_t count = 0;
    while (HexCharToByte(digits[count]) >= 0)
        ++count;
    const char stop = digits[count];
    if (stop != '\r' && stop != '\n' && stop != '\0')
        return "not a hex digit";
    if (count % 2 != 0)
        return "odd number of digits";
    if (count < kEmptyRecordDigits)
        return "record too short";
    const unsigned byteCount = GetFirstByte(digits);
    if (count != kEmptyRecordDigits + 2 * std::size_t{byteCount})
        return "byte count does not match the line";
    unsigned sum = 0;
    for (std::size_t i = 0; i < count; i += 2)
        sum += GetFirstByte(digits + i);
    if ((sum & 0xFF) != 0)
        return "checksum";
    const unsigned type = GetFirstByte(digits + 6);
    if (type > kLastRecordType)
        return nullptr; // worded by the caller, with the type
    if (type == kExtendedSegment || type == kExtendedLinear)
        for (unsigned i = 0; i + 2 < byteCount; ++i)
            if (GetFirstByte(digits + 8 + 2 * i) != 0)
                return type == kExtendedLinear ? "type-04 value wider than 16 bits"
                                               : "type-02 value wider than 16 bits";
    if (stop == '\r' && digits[count + 1] != '\n' && digits[count + 1] != '\0')
        return "CR without LF";
    return "malformed record";
}

QString recordReason(long long line, const char *colon) {
    if (const char *fault = recordFault(colon))
        return atLine(line, fault);
    const QString type = QString::number(GetFirstByte(colon + 7), 16).toUpper();
    return QStringLiteral("line %1: unknown record type %2")
        .arg(line)
        .arg(type.rightJustified(2, QLatin1Char('0')));
}

// Why ConvertHexToBin refused a text: the line of the record it refused (or of the first data
// past 4 GiB), or 0 for a file-wide rule.
struct HexFault {
    long long line = 0;
    QString text;
};

// Why ConvertHexToBin refused text: the same walk over the records (ScanRecords' in Hex2Bin.cpp,
// through the same public functions), then the file-wide rules in the converter's order.
HexFault hexFault(const char *text) {
    char line[kHexLineBufferSize];
    HexLinData record;
    unsigned upper = 0;
    unsigned address = 0;
    bool anyRecord = false;
    bool linear = false;
    bool segment = false;
    long long lineNumber = 1;
    long long pastSpaceLine = 0;
    detail::Extent extent;
    const char *counted = text; // line feeds before here are in lineNumber
    const char *pos = text;
    while (*pos != '\0') {
        const char *colon = std::strchr(pos, ':');
        if (colon == nullptr)
            break;
        for (const char *lf; (lf = static_cast<const char *>(
                                  std::memchr(counted, '\n', std::size_t(colon - counted))));
             counted = lf + 1)
            ++lineNumber;
        counted = colon;
        anyRecord = true;
        const int copied = GetLine(colon, line, sizeof line);
        if (copied <= 0 || GetHexLineData(line, &record) != 0)
            return {lineNumber, recordReason(lineNumber, colon)};
        GetLineAddress(colon, &upper, &address);
        if (record.recordType == kExtendedLinear)
            linear = true;
        if (record.recordType == kExtendedSegment)
            segment = true;
        if (record.recordType == kDataRecord && record.byteCount > 0) {
            extent.add(address, record.byteCount);
            if (pastSpaceLine == 0 && extent.high > std::uint64_t{UINT32_MAX} + 1)
                pastSpaceLine = lineNumber;
        }
        pos = colon + copied;
    }
    if (!anyRecord)
        return {0, QStringLiteral("no records")};
    if (extent.empty())
        return {0, QStringLiteral("no data bytes")};
    if (!linear)
        return {0, segment ? QStringLiteral(
                                 "no type-04 record: segment addresses only, outside the flash")
                           : QStringLiteral("no type-04 record: the addresses lie below 0x10000, "
                                            "outside the flash")};
    if (pastSpaceLine != 0)
        return {pastSpaceLine,
                QStringLiteral("line %1: %2").arg(pastSpaceLine).arg(detail::pastAddressSpace())};
    if (extent.tooLong())
        return {0, detail::tooLarge()};
    return {0, QStringLiteral("out of memory")};
}

// The lines of a HEX file as the reader wants them, the whole text (NUL bytes included): every
// line a record from its first character, or empty but for blanks (spaces, tabs); after the
// end-of-file record only records and empty lines; and an end-of-file record, without which the
// file may have been cut at a line end. The records themselves are the converter's to check.
struct HexLines {
    long long faultLine = 0; // the first line that breaks the rules, 0 when none does
    const char *fault = nullptr;
    bool anyRecord = false;
    bool endRecord = false;
};

HexLines hexLines(const QByteArray &text) {
    HexLines lines;
    std::size_t pos = 0;
    detail::TextLine line;
    const auto broken = [&lines, &line](const char *fault) {
        lines.faultLine = line.number;
        lines.fault = fault;
        return lines;
    };
    while (detail::nextLine(text, &pos, &line)) {
        const char *const begin = line.begin;
        const std::size_t length = line.length;
        if (std::memchr(begin, '\0', length) != nullptr)
            return broken("NUL byte");
        if (length > 0 && begin[0] == ':') {
            lines.anyRecord = true;
            // The type's two digits; a record that is not well formed is refused by the converter
            // on this line or an earlier one.
            if (length > 8 && begin[7] == '0' && begin[8] == '1')
                lines.endRecord = true;
            continue;
        }
        if (!line.blank())
            return broken("not a record");
        if (length > 0 && lines.endRecord)
            return broken("blanks after the end-of-file record");
    }
    return lines;
}

// The bytes the data records of a converted file hold, walked as the converter walks them.
detail::Coverage heldBytes(const char *text, const Image &image) {
    detail::Extent extent;
    extent.add(image.start, static_cast<std::uint64_t>(image.bytes.size()));
    detail::Coverage held(extent);
    char line[kHexLineBufferSize];
    unsigned int upper = 0;
    unsigned int address = 0;
    const char *pos = text;
    while (const char *colon = std::strchr(pos, ':')) {
        const int copied = GetLine(colon, line, sizeof line);
        HexLinData record{};
        if (copied <= 0 || GetHexLineData(line, &record) != 0 ||
            GetLineAddress(colon, &upper, &address) != 0)
            break; // not reached: the converter has read every record
        if (record.recordType == 0x00 && record.byteCount > 0)
            held.hold(address, record.byteCount);
        pos = colon + copied;
    }
    return held;
}

} // namespace

bool readIntelHex(const QByteArray &text, Image *image, QString *reason) {
    // A copy of its own: the text must end in a NUL, which a QByteArray made by fromRawData need
    // not have.
    const QByteArray terminated(text.constData(), text.size());
    const HexLines lines = hexLines(text);
    HexToBinData result{};
    const bool converted = ConvertHexToBin(terminated.constData(), &result) == 0;
    if (!converted || lines.faultLine != 0 || !lines.endRecord) {
        if (converted)
            std::free(result.image);
        // The first faulty line, a record or not; then the file-wide rules.
        const HexFault fault = converted ? HexFault{} : hexFault(terminated.constData());
        if (fault.line != 0 && (lines.faultLine == 0 || fault.line < lines.faultLine))
            return refuse(reason, fault.text);
        if (lines.faultLine != 0)
            return refuse(reason, atLine(lines.faultLine, lines.fault));
        if (!lines.anyRecord)
            return refuse(reason, QStringLiteral("no records"));
        if (!lines.endRecord)
            return refuse(reason, QStringLiteral("no end-of-file record: the file may be cut off"));
        return refuse(reason, fault.text);
    }
    if (image != nullptr) {
        image->start = result.startAddress;
        image->bytes = QByteArray(reinterpret_cast<const char *>(result.image), result.imageLength);
        heldBytes(terminated.constData(), *image).cut(image);
    }
    std::free(result.image);
    return true;
}

Image imageOfBytes(quint64 start, const QByteArray &bytes) {
    Image image;
    image.start = start;
    image.bytes = bytes;
    if (!bytes.isEmpty())
        image.segments.push_back(Segment{start, bytes});
    return image;
}

} // namespace mirx
