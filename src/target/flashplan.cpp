#include "flashplan.h"

#include "chipcrc.h"

#include <algorithm>
#include <utility>

namespace mirx {

namespace {

quint64 endOf(const Range &r) {
    return r.first + r.size;
}

// The unit holding address; size 0 when the geometry has none there.
EraseUnit unitAt(const PlanGeometry &g, quint64 address) {
    if (address < g.flashStart || address - g.flashStart >= g.flashBytes)
        return {};
    if (g.sectors) {
        const quint16 n = sectorOfAddress(address);
        return {n, sectorRange(n)};
    }
    const quint16 n = pageOfAddress(g.pages, address);
    return {n, pageRange(g.pages, n)};
}

bool inFlash(const PlanGeometry &g, const Range &r) {
    return r.size > 0 && r.first >= g.flashStart && endOf(r) <= g.flashStart + g.flashBytes;
}

// Whether [first, first + length) lies wholly inside one of the sorted, merged ranges.
bool within(const std::vector<Range> &ranges, quint64 first, quint64 length) {
    for (const Range &r : ranges)
        if (first >= r.first && first + length <= endOf(r))
            return true;
    return false;
}

// Whether [first, first + length) meets one of the ranges.
bool meets(const std::vector<Range> &ranges, quint64 first, quint64 length) {
    for (const Range &r : ranges)
        if (first < endOf(r) && r.first < first + length)
            return true;
    return false;
}

// The parts of `whole` that none of the sorted, merged ranges covers.
std::vector<Range> without(const Range &whole, const std::vector<Range> &ranges) {
    std::vector<Range> rest;
    quint64 at = whole.first;
    for (const Range &r : ranges) {
        if (endOf(r) <= at || r.first >= endOf(whole))
            continue;
        if (r.first > at)
            rest.push_back({at, r.first - at});
        at = std::max(at, endOf(r));
    }
    if (at < endOf(whole))
        rest.push_back({at, endOf(whole) - at});
    return rest;
}

// The parts of the sorted, merged ranges that lie in `whole`.
std::vector<Range> inside(const std::vector<Range> &ranges, const Range &whole) {
    std::vector<Range> parts;
    for (const Range &r : ranges) {
        const quint64 first = std::max(r.first, whole.first);
        const quint64 end = std::min(endOf(r), endOf(whole));
        if (first < end)
            parts.push_back({first, end - first});
    }
    return parts;
}

// For each unit: the index of the last frame sent that writes into it (-1 for none).
std::vector<int> lastFrames(const std::vector<EraseUnit> &units,
                            const std::vector<PlanFrame> &frames) {
    std::vector<int> last;
    for (const EraseUnit &u : units) {
        int at = -1;
        for (std::size_t i = 0; i < frames.size(); ++i)
            if (frames[i].send &&
                meets({u.range}, frames[i].address, static_cast<quint64>(frames[i].frame.length)))
                at = static_cast<int>(i);
        last.push_back(at);
    }
    return last;
}

} // namespace

std::vector<Range> mergedRanges(std::vector<Range> ranges) {
    ranges.erase(
        std::remove_if(ranges.begin(), ranges.end(), [](const Range &r) { return r.size == 0; }),
        ranges.end());
    std::sort(ranges.begin(), ranges.end(),
              [](const Range &a, const Range &b) { return a.first < b.first; });
    std::vector<Range> merged;
    for (const Range &r : ranges) {
        if (!merged.empty() && r.first <= endOf(merged.back())) {
            const quint64 end = std::max(endOf(merged.back()), endOf(r));
            merged.back().size = end - merged.back().first;
        } else {
            merged.push_back(r);
        }
    }
    return merged;
}

std::vector<EraseUnit> unitsHolding(const PlanGeometry &g, const std::vector<Segment> &segments,
                                    bool *valid) {
    *valid = true;
    std::vector<EraseUnit> units;
    for (const Segment &s : segments) {
        const quint64 end = s.address + static_cast<quint64>(s.bytes.size());
        for (quint64 a = s.address; a < end;) {
            const EraseUnit u = unitAt(g, a);
            if (u.range.size == 0 || a < u.range.first || a >= endOf(u.range)) {
                *valid = false; // the numbering does not hold this address: nothing to rely on
                return {};
            }
            if (units.empty() || !(units.back() == u))
                units.push_back(u);
            a = endOf(u.range);
        }
    }
    return units;
}

FlashPlan planDownload(const std::vector<Segment> &segments, const PlanGeometry &g,
                       const PlanOptions &options) {
    FlashPlan plan;
    if (segments.empty())
        return plan;
    std::vector<Range> image;
    for (const Segment &s : segments)
        image.push_back({s.address, static_cast<quint64>(s.bytes.size())});
    image = mergedRanges(image);
    plan.image = image;
    const Range flat{image.front().first, endOf(image.back()) - image.front().first};
    const bool flash = inFlash(g, flat);

    // The units to erase and the bytes of them to keep.
    std::vector<Range> erasedNow;
    if (options.erase && !options.flashErased && flash) {
        bool valid = false;
        plan.units = unitsHolding(g, segments, &valid);
        if (!valid) {
            plan.valid = false;
            plan.units.clear();
            return plan;
        }
        for (const EraseUnit &u : plan.units) {
            erasedNow.push_back(u.range);
            for (const Range &r : without(u.range, image))
                plan.keep.push_back(r);
        }
        erasedNow = mergedRanges(erasedNow);
        plan.keep = mergedRanges(plan.keep);
    }

    // The write extent: the erased units and the image.
    const Range extent = plan.units.empty()
                             ? flat
                             : Range{std::min(flat.first, plan.units.front().range.first),
                                     std::max(endOf(flat), endOf(plan.units.back().range)) -
                                         std::min(flat.first, plan.units.front().range.first)};
    plan.writeAt = extent.first;
    plan.bytes = QByteArray(static_cast<int>(extent.size), '\xFF');
    for (const Segment &s : segments)
        std::copy(s.bytes.begin(), s.bytes.end(), plan.bytes.begin() + (s.address - extent.first));

    // What the frames carry: the image and the kept bytes. Only the standard profile without
    // --erase writes the flat image, holes too.
    std::vector<Range> held = image;
    held.insert(held.end(), plan.keep.begin(), plan.keep.end());
    held = mergedRanges(held);
    const bool onlyHeld = options.erase || options.fast;
    std::vector<Range> erased = options.knownErased;
    erased.insert(erased.end(), erasedNow.begin(), erasedNow.end());
    erased = mergedRanges(erased);

    for (const Frame &f : writePlan(static_cast<qint64>(extent.size), options.writeFrameBytes)) {
        PlanFrame pf;
        pf.frame = f;
        pf.address = extent.first + f.offset;
        const quint64 length = static_cast<quint64>(f.length);
        pf.send = !onlyHeld || meets(held, pf.address, length);
        pf.skipIfErased = options.fast && flash && within(erased, pf.address, length);
        plan.frames.push_back(pf);
    }
    plan.unitLastFrame = lastFrames(plan.units, plan.frames);
    plan.verify = onlyHeld ? held : std::vector<Range>{flat};
    return plan;
}

std::vector<Range> unitCheckRanges(const FlashPlan &plan) {
    std::vector<Range> ranges;
    for (const EraseUnit &u : plan.units) {
        for (const Range &r : inside(plan.image, u.range))
            ranges.push_back(r);
        ranges.push_back(u.range);
    }
    return ranges;
}

FlashPlan withChipCrcs(const FlashPlan &plan, const std::vector<quint32> &crcs,
                       std::vector<EraseUnit> *skipped) {
    std::vector<EraseUnit> untold;
    if (skipped == nullptr)
        skipped = &untold;
    skipped->clear();
    if (!plan.valid || plan.units.empty() || crcs.size() != unitCheckRanges(plan).size())
        return plan;

    // What each unit holds, by its CRCs.
    FlashPlan out = plan;
    out.units.clear();
    std::vector<Range> skippedRanges;
    std::vector<Range> unerased; // skipped and blank: neither erased nor kept
    std::size_t at = 0;
    for (const EraseUnit &u : plan.units) {
        bool holds = true;
        for (const Range &r : inside(plan.image, u.range)) {
            const qint64 offset = static_cast<qint64>(r.first - plan.writeAt);
            holds = holds && offset >= 0 &&
                    offset + static_cast<qint64>(r.size) <= plan.bytes.size() &&
                    crcs[at] == crc32(plan.bytes.constData() + offset, static_cast<qint64>(r.size));
            ++at;
        }
        const bool blank = crcs[at++] == blankCrc(u.range.size);
        if (holds) {
            skipped->push_back(u);
            skippedRanges.push_back(u.range);
            unerased.push_back(u.range);
        } else if (blank) {
            out.blank.push_back(u);
            unerased.push_back(u.range);
        } else {
            out.units.push_back(u);
        }
    }
    if (skipped->empty() && out.blank.empty())
        return plan;
    skippedRanges = mergedRanges(skippedRanges);
    unerased = mergedRanges(unerased);

    // Only the erased units keep bytes; the image and those are what the frames carry.
    out.keep.clear();
    for (const Range &k : plan.keep)
        for (const Range &r : without(k, unerased))
            out.keep.push_back(r);
    std::vector<Range> held = plan.image;
    held.insert(held.end(), out.keep.begin(), out.keep.end());
    held = mergedRanges(held);

    // Each frame cut at the edges of the skipped units; the parts inside them are not sent, the
    // others only where they still carry image or kept bytes. The block marks go with the last
    // part.
    out.frames.clear();
    for (const PlanFrame &f : plan.frames) {
        const Range whole{f.address, static_cast<quint64>(f.frame.length)};
        std::vector<std::pair<Range, bool>> parts; // the part, inside a skipped unit
        for (const Range &r : inside(skippedRanges, whole))
            parts.push_back({r, true});
        for (const Range &r : without(whole, skippedRanges))
            parts.push_back({r, false});
        std::sort(parts.begin(), parts.end(),
                  [](const std::pair<Range, bool> &a, const std::pair<Range, bool> &b) {
                      return a.first.first < b.first.first;
                  });
        for (std::size_t i = 0; i < parts.size(); ++i) {
            const Range &r = parts[i].first;
            PlanFrame part = f;
            part.address = r.first;
            part.frame.offset = f.frame.offset + (r.first - f.address);
            part.frame.length = static_cast<int>(r.size);
            part.send = f.send && !parts[i].second && meets(held, r.first, r.size);
            if (i + 1 < parts.size()) {
                part.frame.endsBlock = false;
                part.frame.shortTailEnd = false;
            }
            out.frames.push_back(part);
        }
    }
    out.unitLastFrame = lastFrames(out.units, out.frames);

    // The kept bytes of the skipped and blank units leave the verify with them: they were not
    // read (the plan's bytes hold 0xFF there).
    out.verify = held;
    return out;
}

} // namespace mirx
