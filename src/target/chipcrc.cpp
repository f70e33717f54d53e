#include "chipcrc.h"

#include "crcstub_image.h"

#include <algorithm>
#include <array>

namespace mirx {

namespace {

constexpr quint32 kPolynomial = 0xEDB88320;

std::array<quint32, 256> makeTable() {
    std::array<quint32, 256> table{};
    for (quint32 n = 0; n < 256; ++n) {
        quint32 c = n;
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 1) ? (c >> 1) ^ kPolynomial : c >> 1;
        table[n] = c;
    }
    return table;
}

const std::array<quint32, 256> &table() {
    static const std::array<quint32, 256> t = makeTable();
    return t;
}

// a(x) b(x) modulo the polynomial, both in the reflected form (bit 31 is x^0).
quint32 multiplyModP(quint32 a, quint32 b) {
    quint32 product = 0;
    for (quint32 m = 1u << 31; m != 0; m >>= 1) {
        if (a & m)
            product ^= b;
        b = (b & 1) ? (b >> 1) ^ kPolynomial : b >> 1;
    }
    return product;
}

// x^(8 n) modulo the polynomial: n zero bytes' worth of shifting.
quint32 shiftForBytes(quint64 n) {
    quint32 result = 1u << 31;      // x^0
    quint32 power = 1u << (31 - 8); // x^8
    for (; n != 0; n >>= 1) {
        if (n & 1)
            result = multiplyModP(power, result);
        power = multiplyModP(power, power);
    }
    return result;
}

void putWord(QByteArray &bytes, int at, quint32 value) {
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

void appendWord(QByteArray &bytes, quint32 value) {
    bytes.append(4, '\0');
    putWord(bytes, bytes.size() - 4, value);
}

quint32 wordAt(const QByteArray &bytes, int at) {
    quint32 value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | static_cast<quint8>(bytes[at + i]);
    return value;
}

} // namespace

quint32 crc32(const char *data, qint64 size, quint32 crc) {
    const std::array<quint32, 256> &t = table();
    crc = ~crc;
    for (qint64 i = 0; i < size; ++i)
        crc = t[(crc ^ static_cast<quint8>(data[i])) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

quint32 crc32(const QByteArray &bytes, quint32 crc) {
    return crc32(bytes.constData(), bytes.size(), crc);
}

quint32 crc32Combine(quint32 crcA, quint32 crcB, quint64 lengthB) {
    return multiplyModP(shiftForBytes(lengthB), crcA) ^ crcB;
}

quint32 blankCrc(quint64 size) {
    static const QByteArray block(4096, '\xFF');
    quint32 crc = 0;
    for (; size >= quint64(block.size()); size -= quint64(block.size()))
        crc = crc32(block, crc);
    return crc32(block.constData(), qint64(size), crc);
}

namespace chipcrc {

namespace {

using crcstub::kLayout;

constexpr int kResultHeaderWords = 4; // magic, nonce, parameter CRC, status

// The most instructions a run may take and stay under kRunLimitUs.
constexpr quint64 kMostInstructions = quint64(kRunLimitUs - 1) * 2 * kCoreMhz / 3;

quint64 pieceInstructions(quint64 length) {
    return kRangeInstructions + (length + 3) / 4 * kWordInstructions;
}

} // namespace

bool hasRoom(int sramKb) {
    return sramKb > 0 &&
           quint64(sramKb) * 1024 >= quint64(kBootloaderSramBytes) + kLayout.footprint;
}

quint32 helperBase(int sramKb) {
    return hasRoom(sramKb) ? kSramStart + quint32(sramKb) * 1024 - kLayout.footprint : 0;
}

quint64 estimateInstructions(const Run &run) {
    quint64 n = kRunInstructions;
    for (const Piece &p : run)
        n += pieceInstructions(p.length);
    return n;
}

qint64 estimateUs(const Run &run) {
    // 1.5 cycles an instruction at kCoreMhz: 3 / (2 kCoreMhz) microseconds, rounded up.
    const quint64 divisor = 2 * kCoreMhz;
    return qint64((estimateInstructions(run) * 3 + divisor - 1) / divisor);
}

std::vector<Run> planRuns(const std::vector<Range> &ranges) {
    std::vector<Run> runs;
    Run run;
    quint64 used = kRunInstructions;
    for (size_t i = 0; i < ranges.size(); ++i) {
        quint64 address = ranges[i].first;
        quint64 left = ranges[i].size;
        while (left > 0) {
            // A range that an empty run would take whole is not cut: it starts the next run.
            const bool full = int(run.size()) >= kLayout.maxRanges ||
                              used + pieceInstructions(4) > kMostInstructions ||
                              (used + pieceInstructions(left) > kMostInstructions &&
                               kRunInstructions + pieceInstructions(left) <= kMostInstructions);
            if (full && !run.empty()) {
                runs.push_back(run);
                run.clear();
                used = kRunInstructions;
            }
            const quint64 room =
                (kMostInstructions - used - kRangeInstructions) / kWordInstructions * 4;
            const quint64 take = std::min(left, room);
            run.push_back({quint32(address), quint32(take), int(i)});
            used += pieceInstructions(take);
            address += take;
            left -= take;
        }
    }
    if (!run.empty())
        runs.push_back(run);
    return runs;
}

QByteArray parameterBlock(quint32 nonce, const Run &run) {
    QByteArray block;
    block.reserve(8 + 8 * int(run.size()));
    appendWord(block, nonce);
    appendWord(block, quint32(run.size()));
    for (const Piece &p : run) {
        appendWord(block, p.address);
        appendWord(block, p.length);
    }
    return block;
}

QByteArray sramImage(quint32 base, quint32 nonce, const Run &run) {
    QByteArray image(reinterpret_cast<const char *>(crcstub::kCode), crcstub::kCodeBytes);
    putWord(image, 0, base + wordAt(image, 0)); // the stack top
    putWord(image, 4, base + wordAt(image, 4)); // the entry, its Thumb bit kept
    image.append(int(kLayout.params) - image.size(), '\0');
    image.append(parameterBlock(nonce, run));
    return image;
}

quint32 resultsAddress(quint32 base) {
    return base + kLayout.results;
}

int resultBytes(const Run &run) {
    return 4 * (kResultHeaderWords + int(run.size()) + 1);
}

Verdict checkResults(const QByteArray &results, quint32 nonce, const QByteArray &parameters,
                     std::vector<quint32> *crcs) {
    const int pieces = (parameters.size() - 8) / 8;
    const int sealAt = 4 * (kResultHeaderWords + pieces);
    if (pieces < 0 || results.size() < sealAt + 4)
        return Verdict::Short;
    if (wordAt(results, 0) != kLayout.magic)
        return Verdict::NoMagic;
    if (wordAt(results, 4) != nonce)
        return Verdict::WrongNonce;
    if (wordAt(results, 8) != crc32(parameters))
        return Verdict::WrongParameterCrc;
    if (wordAt(results, sealAt) != crc32(results.constData() + 4, sealAt - 4))
        return Verdict::WrongSeal;
    if (wordAt(results, 12) != 0)
        return Verdict::Refused;
    if (crcs) {
        crcs->clear();
        for (int i = 0; i < pieces; ++i)
            crcs->push_back(wordAt(results, 4 * (kResultHeaderWords + i)));
    }
    return Verdict::Believed;
}

const char *verdictText(Verdict verdict) {
    switch (verdict) {
    case Verdict::Believed:
        return "confirmed";
    case Verdict::Short:
        return "the results are cut short";
    case Verdict::NoMagic:
        return "no magic word (the helper did not finish, or the reset cleared SRAM)";
    case Verdict::WrongNonce:
        return "the results are of another run (wrong nonce)";
    case Verdict::WrongParameterCrc:
        return "the helper read other parameters than were written (wrong parameter CRC)";
    case Verdict::WrongSeal:
        return "the results do not match their seal";
    case Verdict::Refused:
        return "the helper refused its parameters";
    }
    return "";
}

std::vector<quint32> joinPieces(int rangeCount, const std::vector<Run> &runs,
                                const std::vector<quint32> &pieceCrcs) {
    std::vector<quint32> crcs(size_t(qMax(rangeCount, 0)), 0);
    std::vector<bool> started(crcs.size(), false);
    size_t k = 0;
    for (const Run &run : runs)
        for (const Piece &p : run) {
            if (k >= pieceCrcs.size() || p.range < 0 || size_t(p.range) >= crcs.size())
                return {};
            const size_t r = size_t(p.range);
            crcs[r] = started[r] ? crc32Combine(crcs[r], pieceCrcs[k], p.length) : pieceCrcs[k];
            started[r] = true;
            ++k;
        }
    return crcs;
}

const char *endText(End end) {
    switch (end) {
    case End::Done:
        return "done";
    case End::NoRoom:
        return "too little free SRAM for the helper";
    case End::NotFlash:
        return "a range outside the flash";
    case End::ReadProtection:
        return "read protection";
    case End::GoRefused:
        return "GO refused";
    case End::ChipSilent:
        return "the chip did not come back after GO";
    case End::Unconfirmed:
        return "the helper's result was not confirmed";
    case End::LinkFailed:
        return "the link failed";
    case End::Stopped:
        return "stopped";
    }
    return "";
}

} // namespace chipcrc
} // namespace mirx
