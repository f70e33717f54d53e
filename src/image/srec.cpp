// The Motorola S-record reader, built like the Intel HEX converter: one pass checks every record
// and finds the extent of the data, a second one fills an image of that extent, so that a later
// record overwrites an earlier one and holes read 0xFF.
#include "imagefile.h"

#include "Hex2Bin.h"
#include "imagereason.h"

#include <algorithm>
#include <cstring>

namespace mirx {

namespace {

using detail::refuse;

// Address bytes of record types S0 to S9; 0 for the reserved S4.
constexpr int kAddressBytes[10] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};

bool isData(int type) {
    return type >= 1 && type <= 3;
}
bool isCount(int type) {
    return type == 5 || type == 6;
}
bool isEnd(int type) {
    return type >= 7;
}

// The byte written as the two hex digits at s (both known to be digits).
unsigned hexByte(const char *s) {
    return static_cast<unsigned>(HexCharToByte(s[0]) * 16 + HexCharToByte(s[1]));
}

// One data record with bytes: where they go and their digits in the text.
struct DataRecord {
    long long line;
    std::uint64_t address;
    const char *digits;
    unsigned length;
};

// Checks one record, the line's text without its line end. Returns nullptr when it is well
// formed (*type, *address, *length and *data are then the record's), else what is wrong, with %1
// standing for the record type's digit where it names the type.
const char *parseRecord(const char *text, std::size_t size, int *type, unsigned *address,
                        unsigned *length, const char **data) {
    if (size < 2 || text[0] != 'S' || text[1] < '0' || text[1] > '9')
        return "not an S-record";
    *type = text[1] - '0';
    const char *digits = text + 2;
    const std::size_t count = size - 2;
    for (std::size_t i = 0; i < count; ++i)
        if (HexCharToByte(digits[i]) < 0)
            return digits[i] == '\r' ? "CR without LF" : "not a hex digit";
    if (count % 2 != 0)
        return "odd number of digits";
    if (count == 0)
        return "record too short";
    const unsigned byteCount = hexByte(digits);
    if (count != 2 * (std::size_t{byteCount} + 1))
        return "byte count does not match the line";
    unsigned sum = 0;
    for (std::size_t i = 0; i < count; i += 2)
        sum += hexByte(digits + i);
    if ((sum & 0xFF) != 0xFF)
        return "checksum";
    const unsigned addressBytes = static_cast<unsigned>(kAddressBytes[*type]);
    if (addressBytes == 0)
        return "unknown record type S%1";
    if (byteCount < addressBytes + 1)
        return "byte count too small for an S%1 record";
    *address = 0;
    for (unsigned i = 0; i < addressBytes; ++i)
        *address = (*address << 8) | hexByte(digits + 2 + 2 * i);
    *length = byteCount - addressBytes - 1;
    *data = digits + 2 + 2 * addressBytes;
    if (*length > 0 && !isData(*type) && *type != 0)
        return "data bytes in an S%1 record";
    return nullptr;
}

// Walks every line of text in file order, checking each record and calling visit(DataRecord)
// for each data record with bytes. Lines empty but for blanks are skipped, up to the end record;
// after it only records and empty lines may follow. Returns false with *reason at the first
// fault; visit may refuse too (returning false after setting *reason). *records tells whether any
// record was seen, *ended whether an end record was.
template <typename Visit>
bool walkRecords(const QByteArray &text, Visit visit, bool *records, bool *ended, QString *reason) {
    std::size_t pos = 0;
    detail::TextLine cut;
    unsigned long long dataRecords = 0;
    *records = false;
    *ended = false;
    while (detail::nextLine(text, &pos, &cut)) {
        const char *const begin = cut.begin;
        const std::size_t length = cut.length;
        const long long line = cut.number;
        if (cut.blank()) {
            if (length > 0 && *ended)
                return refuse(reason,
                              QStringLiteral("line %1: blanks after the end record").arg(line));
            continue;
        }
        *records = true;

        int type = 0;
        unsigned address = 0;
        unsigned count = 0;
        const char *data = nullptr;
        if (const char *fault = parseRecord(begin, length, &type, &address, &count, &data)) {
            QString what = QLatin1String(fault);
            if (what.contains(QLatin1Char('%')))
                what = what.arg(type);
            return refuse(reason, QStringLiteral("line %1: %2").arg(line).arg(what));
        }
        if (isData(type)) {
            ++dataRecords;
            if (count > 0 && !visit(DataRecord{line, address, data, count}))
                return false;
        } else if (isCount(type) && address != dataRecords) {
            return refuse(reason, QStringLiteral("line %1: record count %2, but %3 data records "
                                                 "before it")
                                      .arg(line)
                                      .arg(address)
                                      .arg(dataRecords));
        } else if (isEnd(type)) {
            *ended = true;
        }
    }
    return true;
}

} // namespace

bool readSRecord(const QByteArray &text, Image *image, QString *reason) {
    // Checking pass: every record, and the extent of the data.
    detail::Extent extent;
    bool records = false;
    bool ended = false;
    const bool wellFormed = walkRecords(
        text,
        [&](const DataRecord &r) {
            if (r.address + r.length > std::uint64_t{UINT32_MAX} + 1)
                return refuse(
                    reason,
                    QStringLiteral("line %1: %2").arg(r.line).arg(detail::pastAddressSpace()));
            extent.add(r.address, r.length);
            return true;
        },
        &records, &ended, reason);
    if (!wellFormed)
        return false;
    if (!records)
        return refuse(reason, QStringLiteral("no records"));
    if (!ended)
        return refuse(reason,
                      QStringLiteral("no end record (S7, S8 or S9): the file may be cut off"));
    if (extent.empty())
        return refuse(reason, QStringLiteral("no data bytes"));
    if (extent.tooLong())
        return refuse(reason, detail::tooLarge());

    // Fill pass: records in file order, so that a later one overwrites an earlier one.
    Image out = detail::blankImage(extent);
    detail::Coverage held(extent);
    char *bytes = out.bytes.data();
    walkRecords(
        text,
        [&](const DataRecord &r) {
            char *to = bytes + (r.address - extent.low);
            for (unsigned i = 0; i < r.length; ++i)
                to[i] = static_cast<char>(hexByte(r.digits + 2 * i));
            held.hold(r.address, r.length);
            return true;
        },
        &records, &ended, nullptr);
    held.cut(&out);
    if (image != nullptr)
        *image = out;
    return true;
}

} // namespace mirx
