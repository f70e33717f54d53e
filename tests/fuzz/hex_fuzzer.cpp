// libFuzzer target: any bytes as HEX file text must convert or fail cleanly, never touch memory
// outside a buffer, and a successful image must be bounded and fully owned by the caller.
#include "Hex2Bin.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<char> text(data, data + size);
    text.push_back('\0');

    HexToBinData result{};
    if (ConvertHexToBin(text.data(), &result) == 0) {
        if (result.image == nullptr || result.imageLength <= 0 ||
            static_cast<unsigned>(result.imageLength) > kHexImageMaxLength)
            std::abort();
        volatile unsigned char sink = result.image[result.imageLength - 1];
        (void)sink;
        std::free(result.image);
    }

    // The line-level functions on the same text, with their buffers exactly as large as allowed.
    char line[kHexLineBufferSize];
    const int copied = GetLine(text.data(), line);
    if (copied > 0) {
        if (std::strlen(line) != static_cast<size_t>(copied))
            std::abort();
        HexLinData record;
        if (GetHexLineData(line, &record) == 0 && record.byteCount > kHexMaxDataBytes)
            std::abort();
    }
    unsigned upper = 0, address = 0;
    GetLineAddress(text.data(), &upper, &address);
    return 0;
}
