// libFuzzer target: any bytes as an S-record file must be read or refused
// cleanly, never touch memory outside the input, and give a bounded image or a
// reason. The same bytes as an Intel HEX file: readIntelHex accepts a subset of
// the files ConvertHexToBin accepts, and gives the converter's image.
#include "Hex2Bin.h"
#include "imagefile.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

void check(bool ok) {
    if (!ok)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 1u << 20)
        return 0;
    // The bytes as they lie, without a NUL after them: a read past their end is
    // caught.
    const QByteArray text =
        QByteArray::fromRawData(reinterpret_cast<const char *>(data), static_cast<int>(size));

    mirx::Image image;
    QString reason;
    if (mirx::readSRecord(text, &image, &reason)) {
        check(reason.isEmpty());
        check(!image.bytes.isEmpty() && image.bytes.size() <= mirx::kImageMaxLength);
        check(image.start + static_cast<quint64>(image.bytes.size()) <= quint64{1} << 32);
        volatile char last = image.bytes.at(image.bytes.size() - 1);
        (void)last;
    } else {
        check(!reason.isEmpty() && image.bytes.isEmpty());
    }

    mirx::Image hex;
    QString hexReason;
    const bool hexOk = mirx::readIntelHex(text, &hex, &hexReason);
    check(hexOk == hexReason.isEmpty());
    const std::string terminated(reinterpret_cast<const char *>(data), size);
    HexToBinData converted{};
    const bool convertedOk = ConvertHexToBin(terminated.c_str(), &converted) == 0;
    check(convertedOk || !hexOk);
    if (hexOk)
        check(hex.start == converted.startAddress && hex.bytes.size() == converted.imageLength &&
              std::memcmp(hex.bytes.constData(), converted.image, converted.imageLength) == 0);
    if (convertedOk)
        std::free(converted.image);
    return 0;
}
