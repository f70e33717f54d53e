#include "Hex2Bin.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

enum RecordType : char {
    kData = 0x00,
    kEndOfFile = 0x01,
    kExtendedSegment = 0x02,
    kStartSegment = 0x03,
    kExtendedLinear = 0x04,
    kStartLinear = 0x05,
};

// Record fields before the data: byte count, two offset bytes, type.
constexpr int kHeaderBytes = 4;

bool IsLineEnd(const char *s) {
    return (s[0] == '\r' && s[1] == '\n' && s[2] == '\0') || (s[0] == '\n' && s[1] == '\0') ||
           (s[0] == '\r' && s[1] == '\0') || s[0] == '\0';
}

// Data bytes of a type-02 or type-04 record as one big-endian number (modulo 2^32).
unsigned int RecordValue(const HexLinData &record) {
    unsigned int value = 0;
    for (int i = 0; i < record.byteCount; ++i)
        value = (value << 8) | record.bytes[i];
    return value;
}

// Applies one parsed record to the running address base; see GetLineAddress.
void ApplyRecord(const HexLinData &record, unsigned int *upper, unsigned int *address) {
    switch (record.recordType) {
    case kExtendedLinear:
        *upper = RecordValue(record) << 16;
        break;
    case kExtendedSegment:
        *upper = RecordValue(record) << 4;
        break;
    case kData:
        break;
    default:
        return;
    }
    *address = *upper + static_cast<unsigned int>(record.offset);
}

// Walks every record of text in file order, applying it to the address base (which starts at 0)
// and then calling visit(record, address); address is meaningful for data records. Stops early when
// visit returns false. Returns -1 when a record line does not parse.
template <typename Visit> int ScanRecords(const char *text, Visit visit) {
    char line[kHexLineBufferSize];
    HexLinData record;
    unsigned int upper = 0;
    unsigned int address = 0;
    const char *pos = text;
    while (*pos != '\0') {
        const char *colon = std::strchr(pos, ':');
        if (colon == nullptr)
            break;
        const int copied = GetLine(colon, line, sizeof line);
        if (copied <= 0 || GetHexLineData(line, &record) != 0)
            return -1;
        ApplyRecord(record, &upper, &address);
        if (!visit(record, address))
            break;
        pos = colon + copied;
    }
    return 0;
}

// Lowest start and highest end (exclusive) of all data records, 64-bit so that nothing wraps.
// Data records without bytes hold nothing and neither start nor stretch the image.
struct Extent {
    std::uint64_t low = UINT64_MAX;
    std::uint64_t high = 0;
};

int DataExtent(const char *text, Extent *extent) {
    const int rc = ScanRecords(text, [extent](const HexLinData &record, unsigned int address) {
        if (record.recordType == kData && record.byteCount > 0) {
            const std::uint64_t end = std::uint64_t{address} + record.byteCount;
            if (address < extent->low)
                extent->low = address;
            if (end > extent->high)
                extent->high = end;
        }
        return true;
    });
    if (rc != 0 || extent->low == UINT64_MAX)
        return -1;
    return 0;
}

} // namespace

int HexCharToByte(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

unsigned char GetFirstByte(const char *s) {
    if (s == nullptr || s[0] == '\0')
        return 0;
    const int value = 16 * HexCharToByte(s[0]) + HexCharToByte(s[1]);
    return static_cast<unsigned char>(value & 0xFF);
}

int GetLine(const char *text, char *line, std::size_t lineSize) {
    if (text == nullptr || line == nullptr || lineSize == 0)
        return -1;
    const char *start = std::strchr(text, ':');
    if (start == nullptr)
        return -1;
    std::size_t n = std::strcspn(start, "\r\n");
    if (start[n] == '\r' && start[n + 1] == '\n')
        n += 2;
    else if (start[n] == '\n' || (start[n] == '\r' && start[n + 1] == '\0'))
        n += 1;
    else if (start[n] == '\r') {
        line[0] = '\0'; // a CR that ends nothing
        return 0;
    }
    if (n + 1 > lineSize) {
        line[0] = '\0';
        return 0;
    }
    std::memcpy(line, start, n);
    line[n] = '\0';
    return static_cast<int>(n);
}

int GetHexLineData(const char *line, HexLinData *record) {
    if (line == nullptr || record == nullptr || line[0] != ':')
        return -1;
    std::memset(record, 0, sizeof *record);
    const char *digits = line + 1;
    std::size_t count = 0;
    while (HexCharToByte(digits[count]) >= 0)
        ++count;
    if (!IsLineEnd(digits + count) || count % 2 != 0 || count < 2 * (kHeaderBytes + 1))
        return -1;
    const unsigned char byteCount = GetFirstByte(digits);
    if (count != 2 * (kHeaderBytes + std::size_t{byteCount} + 1))
        return -1;

    unsigned int sum = 0;
    for (std::size_t i = 0; i < count; i += 2)
        sum += GetFirstByte(digits + i);
    const char type = static_cast<char>(GetFirstByte(digits + 6));
    if ((sum & 0xFF) != 0 || type < kData || type > kStartLinear)
        return -1;
    // An address record holds a 16-bit value: bytes above those two would move the base past
    // 32 bits, so they must be zero instead of being dropped silently.
    if (type == kExtendedSegment || type == kExtendedLinear)
        for (int i = 0; i + 2 < byteCount; ++i)
            if (GetFirstByte(digits + 2 * (kHeaderBytes + i)) != 0)
                return -1;

    record->byteCount = byteCount;
    record->offset = GetFirstByte(digits + 2) * 256 + GetFirstByte(digits + 4);
    record->recordType = type;
    for (int i = 0; i < byteCount; ++i)
        record->bytes[i] = GetFirstByte(digits + 2 * (kHeaderBytes + i));
    return 0;
}

int GetFirstDataLine(const char *text, unsigned char type, HexLinData *record) {
    if (text == nullptr || text[0] == '\0' || record == nullptr)
        return -1;
    bool found = false;
    const int rc = ScanRecords(text, [&](const HexLinData &candidate, unsigned int) {
        if (static_cast<unsigned char>(candidate.recordType) != type)
            return true;
        *record = candidate;
        found = true;
        return false;
    });
    return rc == 0 && found ? 0 : -1;
}

namespace {

// The first type-04 record's base (a file without one is refused) and the data extent.
int BaseAndExtent(const char *text, unsigned int *upper, Extent *extent) {
    HexLinData linear;
    if (GetFirstDataLine(text, kExtendedLinear, &linear) != 0 || DataExtent(text, extent) != 0)
        return -1;
    *upper = RecordValue(linear) << 16;
    return 0;
}

} // namespace

int GetStartAddress(const char *text, unsigned int *start, unsigned int *upper) {
    if (start == nullptr || upper == nullptr)
        return -1;
    Extent extent;
    if (BaseAndExtent(text, upper, &extent) != 0)
        return -1;
    *start = static_cast<unsigned int>(extent.low);
    return 0;
}

int GetLineAddress(const char *text, unsigned int *upper, unsigned int *address) {
    if (upper == nullptr || address == nullptr)
        return -1;
    char line[kHexLineBufferSize];
    HexLinData record;
    if (GetLine(text, line, sizeof line) <= 0 || GetHexLineData(line, &record) != 0)
        return -1;
    ApplyRecord(record, upper, address);
    return 0;
}

int ConvertHexToBin(const char *text, HexToBinData *result) {
    if (text == nullptr || text[0] == '\0' || result == nullptr)
        return -1;
    // Every record has parsed once the extent is known; bound the image before allocating it.
    unsigned int upper = 0;
    Extent extent;
    if (BaseAndExtent(text, &upper, &extent) != 0 || extent.high > std::uint64_t{UINT32_MAX} + 1 ||
        extent.high - extent.low > kHexImageMaxLength)
        return -1;
    const unsigned int start = static_cast<unsigned int>(extent.low);
    const std::size_t length = static_cast<std::size_t>(extent.high - extent.low);
    auto *image = static_cast<unsigned char *>(std::malloc(length + 1));
    if (image == nullptr)
        return -1;
    std::memset(image, 0xFF, length);

    // Fill pass: records in file order, so a later record overwrites an earlier one.
    const int rc = ScanRecords(text, [&](const HexLinData &record, unsigned int address) {
        if (record.recordType == kData && record.byteCount > 0)
            std::memcpy(image + (address - start), record.bytes, record.byteCount);
        return true;
    });
    if (rc != 0) {
        std::free(image);
        return -1;
    }
    result->startAddress = start;
    result->imageLength = static_cast<int>(length);
    result->image = image;
    return 0;
}
