// Catalogue record, lookup and the process-wide catalogue.
#include "mirxmap.h"

#include "catalogue_data.h"

// No lock guards the map, so it must be filled before another thread looks names up.
QMap<QString, MirxMap> MirxMapInfoList;

MirxMap::MirxMap()
    : FlashSize(0), SramSize(0), PagesPerProtectBit(0), PageSize(0), PageCount(0), ChipType(0),
      ChipCode(0) {}

MirxMap::MirxMap(int chipType, const char *code, const char *name, int flashKb,
                 int pagesPerProtectBit, int pageSize, int pageCount, int sramKb)
    : FlashSize(flashKb), SramSize(static_cast<uint16_t>(sramKb)),
      PagesPerProtectBit(pagesPerProtectBit), PageSize(pageSize), PageCount(pageCount),
      ChipType(chipType), ChipCode(0), ChipName(QString::fromUtf8(name)) {
    // The code's bytes in memory order, first character at the lowest address. A shorter
    // code text is zero-padded instead of reading past its terminator.
    unsigned char bytes[4] = {0, 0, 0, 0};
    for (int i = 0; code != nullptr && i < 4 && code[i] != '\0'; ++i)
        bytes[i] = static_cast<unsigned char>(code[i]);
    // The shifts make the first character the lowest byte on any host: "ABCD" gives 0x44434241.
    ChipCode = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
               static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

int MirxMap::SetMapDetail(const QString &name) {
    // constFind leaves the map alone, whereas operator[] would insert an empty record for an
    // unknown name.
    const auto it = MirxMapInfoList.constFind(name);
    if (it == MirxMapInfoList.constEnd())
        return 0;
    const MirxMap &entry = it.value();
    // ChipCode is not among the copied fields, so after a lookup it need not belong to the model
    // now named in ChipName.
    FlashSize = entry.FlashSize;
    PagesPerProtectBit = entry.PagesPerProtectBit;
    PageSize = entry.PageSize;
    ChipName = entry.ChipName;
    ChipType = entry.ChipType;
    SramSize = entry.SramSize;
    PageCount = entry.PageCount;
    return 1;
}

void BuildMap() {
    for (std::size_t i = 0; i < kCatalogueRowCount; ++i) {
        const CatalogueRow &r = kCatalogueRows[i];
        // insert replaces the value of an existing key, so a second run ends with the same
        // entries, and of two rows with one name the later would win.
        MirxMapInfoList.insert(QString::fromUtf8(r.name),
                               MirxMap(r.chipType, r.code, r.name, r.flashKb, r.pagesPerProtectBit,
                                       r.pageSize, r.pageCount, r.sramKb));
    }
}
