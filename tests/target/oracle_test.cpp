// The host's page and sector numbering held against the virtual chip's own geometry, which is
// written from the chip's side, for every model of the catalogue: at the first and the last byte
// of every page or sector of the model's flash, the target object of the model's class must name
// the unit the chip would erase for that number.
#include "chipconfig.h"
#include "mirxmap.h"
#include "targetfactory.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

// The chip the simulator makes of a catalogue record.
sim::ChipConfig chipOf(const MirxMap &m) {
    sim::ChipConfig cfg;
    cfg.chipType = m.ChipType;
    cfg.flashKb = m.FlashSize;
    cfg.pageSize = m.PageSize;
    cfg.pagesPerProtectBit = m.PagesPerProtectBit;
    cfg.sramKb = m.SramSize;
    cfg.code = "MIRX";
    return cfg;
}

TEST(HostAgainstChip, EveryModelNumbersItsPagesAndSectorsAsTheChipDoes) {
    BuildMap();
    ASSERT_EQ(MirxMapInfoList.size(), 330);
    for (auto it = MirxMapInfoList.constBegin(); it != MirxMapInfoList.constEnd(); ++it) {
        const std::string model = it.key().toStdString();
        const sim::ChipConfig cfg = chipOf(it.value());
        ASSERT_EQ(sim::ValidateConfig(cfg), "") << model;

        auto target = mirx::createTarget(it.value().ChipType);
        ASSERT_EQ(target->QZ_BL_GetMapDetails(it.key()), 1) << model;

        // The units cover the flash without gap.
        const int units = sim::EraseUnitCount(cfg);
        ASSERT_GT(units, 0) << model;
        const sim::EraseUnit last = sim::EraseUnitAt(cfg, units - 1);
        EXPECT_EQ(quint64(last.offset) + last.size, quint64(cfg.flashKb) * 1024) << model;

        int mismatches = 0;
        std::ostringstream first;
        for (int n = 0; n < units; ++n) {
            const sim::EraseUnit u = sim::EraseUnitAt(cfg, n);
            for (quint64 offset : {quint64(u.offset), quint64(u.offset) + u.size - 1}) {
                const quint64 address = sim::kFlashBase + offset;
                const int host = target->QZ_AddressToPageNo(address);
                if (host == n)
                    continue;
                if (mismatches++ == 0)
                    first << "address 0x" << std::hex << address << std::dec << ": host says "
                          << host << ", the chip's unit there is " << n << " (0x" << std::hex
                          << sim::kFlashBase + u.offset << ", " << std::dec << u.size << " bytes)";
            }
        }
        EXPECT_EQ(mismatches, 0) << model << ", first at " << first.str();
    }
}

} // namespace
