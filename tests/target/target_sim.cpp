/*
 * Runs the simulator as a child process for one model and turns its recorded traffic back into the
 * host's commands, so that tests can compare plain text. The constructor prepares the optional
 * state file and starts the process with the paths of that file and of the transcript, both in a
 * temporary directory. Later queries read those files afresh on each call. For commands, the
 * host's bytes are joined into one stream, which a cursor walks front to back. connectTarget opens
 * the other end, a target object talking to the simulator's tty.
 */
#include "target_sim.h"

#include "chipconfig.h"
#include "mirxmap.h"
#include "targetfactory.h"
#include "transcript.h"

#include <QFile>

#include <algorithm>

namespace {

// Reads the host's bytes one command at a time.
class Cursor {
public:
    explicit Cursor(const QByteArray &bytes) : bytes_(bytes) {}

    bool atEnd() const { return at_ >= bytes_.size(); }
    // Has no bounds check of its own, so callers test atEnd() first.
    quint8 next() { return static_cast<quint8>(bytes_[at_++]); }
    // The next n bytes; false (and the cursor at the end) when fewer are left.
    bool take(int n, QByteArray *out) {
        if (n < 0 || at_ + n > bytes_.size()) {
            // Jumping to the end stops the loop in decodeHostBytes, so a cut-off command is the
            // last one listed and its remaining bytes are not decoded as new commands.
            at_ = bytes_.size();
            return false;
        }
        *out = bytes_.mid(at_, n);
        at_ += n;
        return true;
    }

private:
    // A reference, so the byte array must outlive the cursor.
    const QByteArray &bytes_;
    int at_ = 0;
};

quint8 u8(const QByteArray &b, int i) {
    return static_cast<quint8>(b[i]);
}

// Most significant byte first: 08 00 04 00 gives 0x08000400. Callers take five bytes, and the
// fifth, the checksum, is not looked at.
quint32 addressOf(const QByteArray &field) {
    return quint32(u8(field, 0)) << 24 | quint32(u8(field, 1)) << 16 | quint32(u8(field, 2)) << 8 |
           u8(field, 3);
}

std::string hex8(quint32 v) {
    return QString::asprintf("%08X", v).toStdString();
}

// Sorts its own copy, so the text does not depend on the order in which the host listed the units.
std::string unitList(std::vector<int> units) {
    std::sort(units.begin(), units.end());
    std::string text;
    for (int u : units)
        text += " " + std::to_string(u);
    return text;
}

// One command after its command byte c and complement; false when the bytes end within it.
bool decodeCommand(quint8 c, Cursor &in, HostCommand *out) {
    QByteArray a, b, data, sum;
    switch (c) {
    case 0x11:
        out->text = "read";
        if (!in.take(5, &a) || !in.take(2, &b))
            return false;
        // The count byte holds the length less one: EF gives 240. The byte after it, its
        // complement, is skipped.
        out->text += " " + hex8(addressOf(a)) + " " + std::to_string(u8(b, 0) + 1);
        return true;
    case 0x31:
        out->text = "write";
        if (!in.take(5, &a) || !in.take(1, &b) || !in.take(u8(b, 0) + 1, &data) ||
            !in.take(1, &sum))
            return false;
        out->text += " " + hex8(addressOf(a)) + " " + std::to_string(data.size());
        out->data = data;
        return true;
    case 0x43: {
        out->text = "erase";
        if (!in.take(2, &a))
            return false;
        if (u8(a, 0) == 0xFF && u8(a, 1) == 0x00) {
            out->text += " all";
            return true;
        }
        // In a page list the second byte is already the first page, and the first byte counts the
        // pages after it: 01 00 02 and a checksum give "erase 0 2".
        std::vector<int> pages{u8(a, 1)};
        if (!in.take(u8(a, 0), &b) || !in.take(1, &sum))
            return false;
        for (char p : b)
            pages.push_back(static_cast<quint8>(p));
        out->text += unitList(pages);
        return true;
    }
    case 0x44: {
        out->text = "xerase";
        if (!in.take(2, &a))
            return false;
        const int value = u8(a, 0) << 8 | u8(a, 1);
        // From FFFC up the value is a special code with just a checksum behind it. Below that it
        // is the unit count less one, with two bytes per unit: 00 01, 00 00, 01 00 give "xerase 0
        // 256".
        if (value >= 0xFFFC) {
            if (!in.take(1, &sum))
                return false;
            out->text += QString::asprintf(" %04X", value).toStdString();
            return true;
        }
        if (!in.take(2 * (value + 1), &b) || !in.take(1, &sum))
            return false;
        std::vector<int> units;
        for (int i = 0; i < b.size(); i += 2)
            units.push_back(u8(b, i) << 8 | u8(b, i + 1));
        out->text += unitList(units);
        return true;
    }
    case 0x21:
        out->text = "go";
        if (!in.take(5, &a))
            return false;
        out->text += " " + hex8(addressOf(a));
        return true;
    default:
        // Takes no parameters, so bytes that follow such a command are decoded as commands
        // themselves.
        out->text = QString::asprintf("cmd %02X", c).toStdString();
        return true;
    }
}

} // namespace

std::vector<HostCommand> decodeHostBytes(const QByteArray &bytes) {
    std::vector<HostCommand> commands;
    Cursor in(bytes);
    while (!in.atEnd()) {
        const quint8 c = in.next();
        HostCommand command;
        // The wake-up byte is sent without a complement, so it must be recognised before the next
        // byte is consumed.
        if (c == 0x7F) {
            command.text = "wake";
        } else if (in.atEnd()) {
            command.text = QString::asprintf("cmd %02X (unfinished)", c).toStdString();
        } else {
            const quint8 complement = in.next();
            // ~c is computed as a negative int; without the cast it would never equal the
            // complement.
            if (complement != static_cast<quint8>(~c))
                command.text = QString::asprintf("bad %02X %02X", c, complement).toStdString();
            else if (!decodeCommand(c, in, &command))
                command.text += " (unfinished)";
        }
        commands.push_back(command);
    }
    return commands;
}

TargetSim::TargetSim(const QString &model, const QStringList &extra, const QByteArray &initialState)
    : statePath_(dir_.filePath(QStringLiteral("chip.bin"))),
      transcriptPath_(dir_.filePath(QStringLiteral("wire.txt"))) {
    BuildMap();
    flashBytes_ = MirxMapInfoList.value(model).FlashSize * 1024;
    if (!initialState.isEmpty()) {
        QFile file(statePath_);
        // Returning here leaves sim_ null, so ok() reports false. On success the file is closed at
        // the end of this block, before the simulator starts.
        if (!file.open(QIODevice::WriteOnly) || file.write(initialState) != initialState.size())
            return;
    }
    std::vector<std::string> args{"--model", model.toStdString()};
    for (const QString &a : extra)
        args.push_back(a.toStdString());
    for (const QString &a :
         {QStringLiteral("--state"), statePath_, QStringLiteral("--transcript"), transcriptPath_})
        args.push_back(QFile::encodeName(a).toStdString());
    sim_ = std::make_unique<mirx_test::SimProcess>(MIRX_SIM_BIN, args);
}

QString TargetSim::tty() const {
    return sim_ ? QFile::decodeName(sim_->tty().c_str()) : QString();
}

QByteArray TargetSim::state() const {
    QFile file(statePath_);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray TargetSim::transcript() const {
    QFile file(transcriptPath_);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

std::vector<HostCommand> TargetSim::hostCommands() const {
    // The bytes the chip received.
    QByteArray fromHost;
    // Joining the lines first lets a command spread over several of them decode whole.
    for (const mirx_test::TranscriptLine &l :
         mirx_test::readTranscript(QFile::encodeName(transcriptPath_).toStdString()))
        if (l.kind == mirx_test::TranscriptLine::Kind::HostToChip)
            fromHost.append(reinterpret_cast<const char *>(l.bytes.data()),
                            static_cast<int>(l.bytes.size()));
    return decodeHostBytes(fromHost);
}

// A start index at or past the end gives an empty list.
std::vector<std::string> TargetSim::hostTexts(size_t from) const {
    std::vector<std::string> texts;
    const std::vector<HostCommand> all = hostCommands();
    for (size_t i = from; i < all.size(); ++i)
        texts.push_back(all[i].text);
    return texts;
}

std::unique_ptr<MirxMCU> connectTarget(const TargetSim &sim, const QString &model,
                                       mirx::WriteProgress *progress) {
    BuildMap();
    // The chip type picks the class, so the catalogue must be built before this lookup.
    std::unique_ptr<MirxMCU> target = mirx::createTarget(MirxMapInfoList.value(model).ChipType);
    if (target->QZ_BL_GetMapDetails(model) != 1)
        return nullptr;
    target->setProgressSink(progress);
    target->QZ_SetComPara(sim.tty(), Baud115200, DataBits8, ParityEven, StopBitsOne);
    target->QZ_SetComTimeout(5000);
    if (target->QZ_OpenCom() != 1 || target->QZ_BL_Init() != 1)
        return nullptr;
    return target;
}

QByteArray factoryOptions(int chipType) {
    const std::vector<uint8_t> opt = sim::FactoryOptionBytes(chipType);
    // Copies the bytes, since the vector ends with this function.
    return QByteArray(reinterpret_cast<const char *>(opt.data()), int(opt.size()));
}

// Neighbours differ by 7 or 8 modulo 256. The i / 251 term keeps the bytes from repeating every
// 256, so a block stored 256 bytes off shows up. With seed 1, byte 1 is 8 and byte 251 is 1 + 1757
// + 1 = 1759, stored as 223.
QByteArray pattern(int n, int seed) {
    QByteArray bytes(n, '\0');
    for (int i = 0; i < n; ++i)
        bytes[i] = static_cast<char>(seed + i * 7 + i / 251);
    return bytes;
}
