// The fast mode's flash checksum helper, as the console uses it: -d --v compares the chip's CRC-32
// of each page or sector it verifies with the image's and reads back only the units that differ;
// -d --erase leaves out the units that already hold the image. Where the helper cannot be used,
// one line says why and the step is done as without it; a chip that does not come back from the
// helper is reset through the lines when it can be, else the step ends there.
#include "actions.h"

#include "actions_common.h"

#include "chipcrc.h"
#include "console.h"
#include "stoprequest.h"

#include <QJsonArray>

#include <algorithm>

namespace isp {

using detail::chip;

namespace {

// Why the helper's CRCs are not there, in words. A refused WRITE of the helper is what read
// protection gives; on a chip that told its flash size at -i (so not read-protected then) it is
// only said as the refusal it is.
QString reasonOf(const mirx::chipcrc::Outcome &outcome, bool readProtected) {
    if (outcome.end == mirx::chipcrc::End::ReadProtection && !readProtected)
        return QStringLiteral("the chip refused to have it written into its SRAM");
    const QString end = QLatin1String(mirx::chipcrc::endText(outcome.end));
    if (outcome.end != mirx::chipcrc::End::Unconfirmed)
        return end;
    return end + QStringLiteral(", ") + QLatin1String(mirx::chipcrc::verdictText(outcome.verdict));
}

} // namespace

bool ChipActions::usesHelper(const RunState &run) const {
    return run.fastLink && !run.noStub;
}

bool ChipActions::resetThroughLines() {
    if (wiring_ == Wiring::None || !chip().QZ_IsComOpen())
        return false;
    enterBootloader();
    if (wiring_ == Wiring::None)
        return false; // the port cannot drive the lines after all (its line said so)
    return chip().QZ_BL_Wake();
}

ChipActions::OnChip ChipActions::chipCrcs(RunState &run, const std::vector<mirx::Range> &ranges,
                                          const QString &instead, std::vector<quint32> *crcs) {
    // A range asked for twice (a unit the image fills whole: its image bytes and the unit) is
    // checked once.
    std::vector<mirx::Range> distinct;
    std::vector<size_t> slot(ranges.size());
    for (size_t i = 0; i < ranges.size(); ++i) {
        const auto seen = std::find(distinct.begin(), distinct.end(), ranges[i]);
        slot[i] = static_cast<size_t>(seen - distinct.begin());
        if (seen == distinct.end())
            distinct.push_back(ranges[i]);
    }
    mirx::chipcrc::Outcome outcome;
    if (chip().QZ_BL_ChipCrc(distinct, &outcome) == 1 && outcome.crcs.size() == distinct.size()) {
        crcs->clear();
        for (size_t i = 0; i < ranges.size(); ++i)
            crcs->push_back(outcome.crcs[slot[i]]);
        return OnChip::Checked;
    }
    if (outcome.end == mirx::chipcrc::End::Stopped || mirx::stopRequested())
        return OnChip::Stopped;
    if (chip().QZ_PortLost())
        return OnChip::Instead; // the step's own exchanges fail and say the rest
    QTextStream &out = con();
    if (outcome.end != mirx::chipcrc::End::ChipSilent) {
        out << "The checksum helper is not used: " << reasonOf(outcome, readProtected_) << "; "
            << instead << Qt::endl;
        return OnChip::Instead;
    }
    if (resetThroughLines()) {
        run.noStub = true;
        out << "The chip did not come back from the checksum helper: it was reset through the "
               "lines, and the run goes on without the helper; "
            << instead << Qt::endl;
        return OnChip::Instead;
    }
    const QString line = QStringLiteral("The chip did not come back from the checksum helper: it "
                                        "must be reset by hand (-c --no-stub avoids the helper)");
    out << line << Qt::endl;
    report_.setFailure(line);
    chipLost_ = true;
    return OnChip::Lost;
}

ChipActions::OnChip ChipActions::verifyOnChip(RunState &run, std::vector<mirx::Segment> *ranges) {
    if (!usesHelper(run) || ranges->empty())
        return OnChip::Instead;
    MirxMCU &t = chip();
    // Each range cut at the boundaries of the pages or sectors it covers.
    std::vector<mirx::Segment> pieces;
    std::vector<mirx::Range> checked;
    for (const mirx::Segment &s : *ranges) {
        const std::vector<MirxMCU::Unit> units = t.QZ_UnitsCovering(s.address, s.bytes.size());
        if (units.empty())
            return OnChip::Instead; // not in flash (an image in SRAM): read back, as ever
        const quint64 end = s.address + static_cast<quint64>(s.bytes.size());
        for (const MirxMCU::Unit &u : units) {
            const quint64 first = qMax(s.address, u.first);
            const quint64 last = qMin(end, u.first + u.size);
            if (last <= first)
                continue;
            pieces.push_back({first, s.bytes.mid(static_cast<int>(first - s.address),
                                                 static_cast<int>(last - first))});
            checked.push_back({first, last - first});
        }
    }
    std::vector<quint32> crcs;
    const OnChip result = chipCrcs(run, checked, QStringLiteral("the flash is read back"), &crcs);
    if (result != OnChip::Checked)
        return result;
    // What stays to read back: the units whose CRC is not the image's.
    ranges->clear();
    for (size_t i = 0; i < pieces.size(); ++i)
        if (crcs[i] != mirx::crc32(pieces[i].bytes))
            ranges->push_back(pieces[i]);
    return OnChip::Checked;
}

Next ChipActions::skipHeldUnits(RunState &run, mirx::FlashPlan *plan, bool sectors,
                                RunReport::Step &step) {
    if (!usesHelper(run) || plan->units.empty())
        return Next::goOn();
    const std::vector<mirx::Range> ranges = mirx::unitCheckRanges(*plan);
    if (ranges.empty())
        return Next::goOn();
    const QLatin1String units(sectors ? "sectors" : "pages");
    std::vector<quint32> crcs;
    switch (chipCrcs(run, ranges,
                     QStringLiteral("every %1 is erased and written")
                         .arg(QLatin1String(sectors ? "sector" : "page")),
                     &crcs)) {
    case OnChip::Checked:
        break;
    case OnChip::Instead:
        return Next::goOn();
    case OnChip::Stopped:
        return interrupted();
    case OnChip::Lost:
        return failExit(1);
    }
    const size_t before = plan->units.size();
    std::vector<mirx::EraseUnit> skipped;
    *plan = mirx::withChipCrcs(*plan, crcs, &skipped);
    QJsonArray numbers;
    for (const mirx::EraseUnit &u : skipped)
        numbers.append(u.number);
    step.set("skipped", numbers);
    if (!skipped.empty())
        con() << skipped.size() << " of " << before << " " << units << " already "
              << (skipped.size() == 1 ? "holds" : "hold") << " the image: not erased, not written"
              << Qt::endl;
    return Next::goOn();
}

} // namespace isp
