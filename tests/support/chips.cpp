#include "chips.h"

namespace mirx_test {

Bytes factoryOptions(int chipType) {
    if (chipType == 7)
        return bytesOf({0xEF, 0xAA, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x3F, 0xFF, 0xFF,
                        0xFF, 0xFF, 0xFF, 0xFF}) +
               Bytes(16, '\xFF');
    // Each value is followed by its complement: A5 by 5A, FF by 00.
    return bytesOf({0xA5, 0x5A, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF,
                    0x00, 0xFF, 0x00});
}

Bytes optionsWith(const Model &m, std::initializer_list<std::pair<int, int>> changes) {
    Bytes b = factoryOptions(m);
    // Offsets must lie inside the block; a complement changes only if it is listed too.
    for (const auto &c : changes)
        b[static_cast<size_t>(c.first)] = static_cast<char>(c.second);
    return b;
}

bool readProtected(const Model &m, const Bytes &options) {
    const size_t rdp = m.chipType == 7 ? 1 : 0;
    return options.size() <= rdp || options[rdp] != factoryOptions(m)[rdp];
}

} // namespace mirx_test
