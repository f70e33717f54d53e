// The built-in device catalogue as plain data: one row per chip model.
// BuildMap() turns these rows into MirxMapInfoList; docs/devices.md is generated from them.
#ifndef CATALOGUE_DATA_H
#define CATALOGUE_DATA_H

#include <cstddef>

struct CatalogueRow {
    int chipType;           // 0..7
    const char *code;       // four-character code
    const char *name;       // model name, the catalogue key
    int flashKb;            // flash size in KB
    int pagesPerProtectBit; // pages guarded by one write-protection bit
    int pageSize;           // bytes, below the bank-2 start
    int pageCount;          // erase pages (type 7: exclusive bound of sector numbers)
    int sramKb;             // SRAM size in KB
};

extern const CatalogueRow kCatalogueRows[];
extern const std::size_t kCatalogueRowCount;

// The row whose name equals name when ASCII letters are compared without regard to case (other
// bytes exactly), or null when there is none: the catalogue's spelling of a name typed in the
// wrong case. No two names of the catalogue differ in case only, so at most one row matches.
const CatalogueRow *FindModelIgnoringCase(const char *name);

#endif
