// Shared pieces of the image-file readers (imagefile.h): how a reason is worded and how an image
// is laid out. Internal to mirx_hex.
#ifndef MIRX_IMAGEREASON_H
#define MIRX_IMAGEREASON_H

#include "imagefile.h"

#include <QString>

#include <cstdint>

namespace mirx::detail {

// An address as the console prints addresses: 0x and eight lower-case hex digits.
inline QString hexAddress(quint64 address) {
    return QStringLiteral("0x%1").arg(address, 8, 16, QLatin1Char('0'));
}

// Sets *reason when there is one to set; always false, so that a reader can return it.
inline bool refuse(QString *reason, const QString &text) {
    if (reason != nullptr)
        *reason = text;
    return false;
}

inline QString atLine(long long line, const char *what) {
    return QStringLiteral("line %1: %2").arg(line).arg(QLatin1String(what));
}

// The refusal of an image that would run past the 32-bit address space.
inline QString pastAddressSpace() {
    return QStringLiteral("data runs past 0xffffffff");
}

// The refusal of an image longer than kImageMaxLength.
inline QString tooLarge() {
    return QStringLiteral("image larger than %1 MiB").arg(kImageMaxLength / (1024 * 1024));
}

// Lowest start and highest end (exclusive) of all data, 64-bit so that nothing wraps.
struct Extent {
    std::uint64_t low = UINT64_MAX;
    std::uint64_t high = 0;

    bool empty() const { return low == UINT64_MAX; }
    void add(std::uint64_t start, std::uint64_t length) {
        if (start < low)
            low = start;
        if (start + length > high)
            high = start + length;
    }
    bool tooLong() const { return high - low > std::uint64_t{kImageMaxLength}; }
};

// An image covering the extent, every byte 0xFF.
inline Image blankImage(const Extent &extent) {
    Image image;
    image.start = extent.low;
    image.bytes = QByteArray(static_cast<int>(extent.high - extent.low), '\xFF');
    return image;
}

} // namespace mirx::detail

#endif // MIRX_IMAGEREASON_H
