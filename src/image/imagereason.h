// Shared pieces of the image-file readers (imagefile.h): how a reason is worded and how an image
// is laid out. Internal to mirx_image.
#ifndef MIRX_IMAGEREASON_H
#define MIRX_IMAGEREASON_H

#include "imagefile.h"

#include <QString>

#include <algorithm>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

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

// One line of a text file: its bytes without the line end (LF, or CR LF, or a CR that ends the
// text) and its number from 1.
struct TextLine {
    const char *begin = nullptr;
    std::size_t length = 0;
    long long number = 0;
    bool blank() const { // empty, or blanks and tabs only
        return std::all_of(begin, begin + length, [](char c) { return c == ' ' || c == '\t'; });
    }
};

// Cuts the next line from text at *pos; false after the last one.
inline bool nextLine(const QByteArray &text, std::size_t *pos, TextLine *line) {
    const std::size_t size = static_cast<std::size_t>(text.size());
    if (*pos >= size)
        return false;
    const char *begin = text.constData() + *pos;
    const auto *lf = static_cast<const char *>(std::memchr(begin, '\n', size - *pos));
    std::size_t length = lf != nullptr ? static_cast<std::size_t>(lf - begin) : size - *pos;
    *pos += length + (lf != nullptr ? 1 : 0);
    if (length > 0 && begin[length - 1] == '\r')
        --length;
    line->begin = begin;
    line->length = length;
    ++line->number;
    return true;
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

// Which bytes of an extent a file holds, one mark per byte; the segments of a flat image are the
// runs of held bytes.
class Coverage {
public:
    explicit Coverage(const Extent &extent)
        : low_(extent.low), held_(static_cast<std::size_t>(extent.high - extent.low), 0) {}
    // Bytes outside the extent are not marked (the callers' extent holds them all).
    void hold(std::uint64_t start, std::uint64_t length) {
        const std::uint64_t size = held_.size();
        if (start < low_ || start - low_ >= size)
            return;
        const std::uint64_t from = start - low_;
        const std::uint64_t count = std::min<std::uint64_t>(length, size - from);
        std::fill_n(held_.begin() + static_cast<std::ptrdiff_t>(from), count, 1);
    }
    // The image's segments from its flat bytes.
    void cut(Image *image) const {
        image->segments.clear();
        std::size_t i = 0;
        while (i < held_.size()) {
            if (held_[i] == 0) {
                ++i;
                continue;
            }
            std::size_t end = i;
            while (end < held_.size() && held_[end] != 0)
                ++end;
            image->segments.push_back(Segment{
                low_ + i, image->bytes.mid(static_cast<int>(i), static_cast<int>(end - i))});
            i = end;
        }
    }

private:
    std::uint64_t low_;
    std::vector<char> held_;
};

} // namespace mirx::detail

#endif // MIRX_IMAGEREASON_H
