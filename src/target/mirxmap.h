// One catalogue record of a Mirx chip model and the process-wide catalogue.
#ifndef MIRXMAP_H
#define MIRXMAP_H

#include <QMap>
#include <QString>
#include <cstdint>

class MirxMap {
public:
    MirxMap();
    // Catalogue constructor: chip type, four-character code, model name, flash KB,
    // pages per write-protection bit, page size in bytes, page count, SRAM KB.
    MirxMap(int chipType, const char *code, const char *name, int flashKb, int pagesPerProtectBit,
            int pageSize, int pageCount, int sramKb);

    // Looks `name` up in MirxMapInfoList (exact, case-sensitive) and copies the entry into
    // this record (every field but ChipCode). Returns 1 when found; 0 leaves the record as it was.
    int SetMapDetail(const QString &name);

    int32_t FlashSize;          // KB
    uint16_t SramSize;          // KB
    int32_t PagesPerProtectBit; // pages guarded by one write-protection bit
    int32_t PageSize;           // bytes, below the bank-2 start
    int32_t PageCount;          // erase pages (type 7: exclusive bound of sector numbers)
    int32_t ChipType;           // 0..7
    uint32_t ChipCode;          // the four code characters, first at the lowest address
    QString ChipName;
};

// The catalogue: model name -> record. Empty until BuildMap() runs.
extern QMap<QString, MirxMap> MirxMapInfoList;

// Fills MirxMapInfoList from the built-in table (330 models). Calling it again changes nothing.
void BuildMap();

#endif
