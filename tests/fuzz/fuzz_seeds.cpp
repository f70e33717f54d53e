// Writes the seed corpora of the walk and virtual chip fuzzers, and the chip fuzzer's dictionary:
// real command lines, and real bootloader sessions with every command for every chip type.
// The outputs are committed; run this after changing the seeds or the input languages:
//
//   fuzz_seeds <tests/fuzz directory>
//
// It rewrites the seeds in corpus-walk/ and corpus-chip/ (other files there stay) and chip.dict.
#include "chip_input.h"
#include "walk_input.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Stops the whole program with status 1 on any failure, so callers have nothing to check, but
// files written before the failure stay replaced. An empty byte vector is valid and gives an empty
// file.
void writeFile(const fs::path &path, const Bytes &bytes) {
    std::FILE *f = std::fopen(path.c_str(), "wb");
    // The result of fclose counts too, because buffered bytes may reach the disk only then and a
    // full disk would otherwise go unnoticed.
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f)) {
        std::fprintf(stderr, "fuzz_seeds: cannot write %s\n", path.c_str());
        std::exit(1);
    }
}

// Regression cases that the fuzzers found stay beside the seeds.
fs::path seedDir(const fs::path &dir) {
    // Creates missing parent directories as well and accepts a directory that already exists. A
    // real failure throws instead of returning.
    fs::create_directories(dir);
    return dir;
}

// ---- The walk -------------------------------------------------------------------------------

struct WalkSeed {
    // Becomes the file name in corpus-walk, so it must be unique: a second seed of the same name
    // would overwrite the first. Renaming a seed leaves its old file behind, since nothing here
    // deletes files.
    const char *name;
    // True runs isp::runProgram, restarts and end of run included; false runs a single isp::walk
    // on a fresh run state.
    bool wholeProgram;
    // How many restart outcomes are honoured, whether from operations or from checkpoints. Once it
    // is used up, a 5 merely lets the walk go on, which keeps the number of restarts finite.
    int restartBudget;
    // One byte is taken per scripted operation, and bytes past the end read as 0, so an empty list
    // lets everything succeed. Higher bits carry more: 0x10 still means go on, but makes a file
    // load set the run address, and the top three bits script the checkpoint that follows.
    Bytes outcomes; // see walk_fuzzer.cpp: 0 succeed, 1 fail and go on, 2 exit 1, 3 exit -1, 5
                    // restart
    std::vector<std::string> words;
};

const WalkSeed kWalkSeeds[] = {
    {"session_bin",
     false,
     0,
     {},
     {"-c", "--pn", "/dev/ttyUSB0", "--br", "115200", "-i", "MirxF041FPN1", "-e", "--all", "-d",
      "--a", "8000000", "--fn", "a.bin", "--v"}},
    {"session_hex_run",
     false,
     0,
     {0, 0, 0, 0x10},
     {"-c", "--pn", "/dev/ttyS1", "--to", "1000", "-i", "MirxQ7C2CTH4", "-e", "--all", "-d", "--fn",
      "fw.hex", "--v", "-r"}},
    {"erase_pages_upload",
     false,
     0,
     {},
     {"-c", "-i", "MirxF1C1CTN1", "-e", "--sec", "3", "1", "2", "3", "-u", "--fn", "o.bin"}},
    {"erase_pages_short", false, 0, {}, {"-c", "-e", "--sec", "3", "1", "2"}},
    {"erase_failed", false, 0, {0, 2}, {"-c", "-e", "--all", "-d", "--fn", "a.bin"}},
    {"second_erase", false, 0, {}, {"-e", "--all", "-e", "--sec", "2", "1", "2", "--all", "-c"}},
    {"upload",
     false,
     0,
     {},
     {"-c", "--pn", "/dev/ttyUSB0", "--to", "1000", "-i", "MirxH2F1CTN2", "-u", "--fn", "a.bin"}},
    {"protect", false, 0, {0, 0, 1}, {"-c", "-i", "MirxG3B2FPH3", "-p", "--dwp", "--drp", "-u"}},
    {"option_bytes",
     false,
     0,
     {},
     {"-c", "-i", "MirxP5E1CTN2", "-o", "junk", "--get", "--fn", "o.bin", "-o", "--set", "--fn",
      "o.bin"}},
    {"download_twice",
     false,
     0,
     {},
     {"-d", "--fn", "a.bin", "--v", "-d", "--a", "0x08000000", "--o", "--fn", "fw.hex"}},
    {"download_missing", false, 0, {3}, {"-c", "-d", "--fn", "missing.bin", "-u"}},
    {"settings", false, 0, {}, {"-c", "--db", "7", "--pr", "NONE", "--sb", "2", "--br", "fast"}},
    {"fast_lines",
     false,
     0,
     {},
     {"-c", "--pn", "/dev/ttyUSB0", "--fast", "--lines", "dtr-rts", "-i", "MirxF041FPN1", "-e",
      "--all"}},
    {"lines_wrong", false, 0, {}, {"-c", "--lines", "DTR-RTS", "-i", "X"}},
    {"plain_word_in_walk", false, 0, {}, {"-c", "--pn", "/dev/ttyUSB0", "foo", "-i", "X"}},
    {"wrong_word_c", false, 0, {}, {"-c", "--xyz", "1", "-i", "X"}},
    {"wrong_word_o", false, 0, {}, {"-o", "--fn", "x.bin", "-r"}},
    {"extra_after_i", false, 0, {}, {"-i", "M", "extra", "-e", "--all"}},
    {"pass_over", false, 0, {}, {"-Rts", "--a", "-Dtr", "-u", "-v", "--fn", "x", "-c"}},
    {"case_sensitive", false, 0, {}, {"-c", "--PN", "x", "-U", "-C"}},
    {"usage", true, 0, {}, {"-?"}},
    {"no_argument", true, 0, {}, {}},
    {"restarts",
     true,
     2,
     {0, 5, 0, 5, 0, 0},
     {"-c", "--to", "1000", "--pn", "/dev/ttyUSB7", "-i", "silent", "-c", "--br", "9600"}},
    {"program_session",
     true,
     1,
     {0, 5},
     {"-c", "-i", "MirxF041FPN1", "-e", "--all", "-d", "--fn", "a.bin", "-r", "--a", "8000000"}},
};

void writeWalkSeeds(const fs::path &dir) {
    for (const WalkSeed &s : kWalkSeeds) {
        walkfuzz::WalkInput input;
        input.wholeProgram = s.wholeProgram;
        input.restartBudget = s.restartBudget;
        input.outcomes = s.outcomes;
        input.words = s.words;
        // The byte layout is left to walk_input.h, whose decode the walk fuzzer uses to read the
        // input back. After a change of that layout the committed seeds are stale until this
        // program runs again.
        writeFile(dir / s.name, walkfuzz::encode(input));
    }
}

// ---- The virtual chip -------------------------------------------------------------------------

constexpr uint8_t kGet = 0x00, kGetVersion = 0x01, kGetId = 0x02, kDevId = 0x06, kRead = 0x11,
                  kGo = 0x21, kWrite = 0x31, kErase = 0x43, kExtErase = 0x44,
                  kWriteUnprotect = 0x73, kReadoutProtect = 0x82, kReadoutUnprotect = 0x92;

constexpr uint32_t kFlash = 0x08000000, kBank2 = 0x08080000, kSram = 0x20000000;

// Decides between the two erase commands: these types get 0x44 with two-byte page numbers, the
// rest 0x43 with one-byte numbers. The refused seeds send the opposite command on purpose, so a
// wrong entry here would swap the accepted and the refused frames of that type.
bool extendedErase(int type) {
    return type == 2 || type == 3 || type == 5 || type == 7;
}
uint32_t optionBlock(int type) {
    return type == 7 ? 0x1FFFC000 : 0x1FFFF800;
}
uint32_t uniqueId(int type) {
    return type == 7 ? 0x1FFF7A10 : 0x1FFFF7E8;
}

// A host session, frame by frame.
class Session {
public:
    // The type steers the erase frames and the factory option bytes; the other frames are the same
    // for all types.
    explicit Session(int type) : type_(type) {}
    const Bytes &bytes() const { return b_; }

    // The other builders all append through here. Nothing is validated, so a malformed frame can
    // be built with it, and the returned reference allows chaining.
    Session &raw(const Bytes &bytes) {
        b_.insert(b_.end(), bytes.begin(), bytes.end());
        return *this;
    }
    Session &wake() { return raw({0x7F}); }
    // The complement is computed as an int, so the cast is needed to keep the low byte: 0x11 is
    // followed by 0xEE.
    Session &command(uint8_t c) { return raw({c, uint8_t(~c)}); }
    // Big-endian, then the XOR of the four bytes: 0x08000400 gives 08 00 04 00 and the checksum
    // 0C.
    Session &address(uint32_t a) {
        const Bytes f = {uint8_t(a >> 24), uint8_t(a >> 16), uint8_t(a >> 8), uint8_t(a)};
        return raw(f).raw({uint8_t(f[0] ^ f[1] ^ f[2] ^ f[3])});
    }
    Session &info() { return command(kGet).command(kGetVersion).command(kGetId).command(kDevId); }
    // The length goes out as n - 1 with its complement, so n must be 1 to 256: 256 gives FF 00 and
    // 12 gives 0B F4.
    Session &read(uint32_t a, int n) {
        return command(kRead).address(a).raw({uint8_t(n - 1), uint8_t(~(n - 1))});
    }
    Session &write(uint32_t a, const Bytes &data) {
        // The checksum covers the length byte as well as the data, so it starts from size - 1 and
        // not from zero. The data must hold 1 to 256 bytes, because an empty block would wrap the
        // length to 0xFF.
        uint8_t sum = uint8_t(data.size() - 1);
        for (uint8_t d : data)
            sum ^= d;
        return command(kWrite).address(a).raw({uint8_t(data.size() - 1)}).raw(data).raw({sum});
    }
    Session &go(uint32_t a) { return command(kGo).address(a); }
    Session &eraseAll() {
        // Both forms carry a whole-erase code and its check byte: FF FF with the XOR 00, or FF
        // with the complement 00.
        if (extendedErase(type_))
            return command(kExtErase).raw({0xFF, 0xFF, 0x00});
        return command(kErase).raw({0xFF, 0x00});
    }
    Session &erasePages(const std::vector<int> &pages) {
        // The count is sent minus one, so the list must not be empty: zero pages would wrap to
        // 0xFFFF, which is the whole-erase code of the extended command.
        const uint16_t n = uint16_t(pages.size() - 1);
        if (extendedErase(type_)) {
            // Count and page numbers are big-endian pairs, and the checksum is the XOR of all of
            // them. Pages 256, 257 and 300 give 00 02 01 00 01 01 01 2C and the checksum 2E.
            Bytes f = {uint8_t(n >> 8), uint8_t(n)};
            for (int p : pages) {
                f.push_back(uint8_t(p >> 8));
                f.push_back(uint8_t(p));
            }
            uint8_t sum = 0;
            for (uint8_t x : f)
                sum ^= x;
            f.push_back(sum);
            return command(kExtErase).raw(f);
        }
        // One byte per page, so a page above 255 would lose its high byte. The seeds send larger
        // numbers just to types with the extended erase.
        Bytes f = {uint8_t(n)};
        for (int p : pages)
            f.push_back(uint8_t(p));
        uint8_t sum = 0;
        for (uint8_t x : f)
            sum ^= x;
        f.push_back(sum);
        return command(kErase).raw(f);
    }
    Session &eraseBank(int bank) { // extended erase only: 1 or 2
        // Any bank other than 1 selects 0xFD. The check byte is the XOR of the two code bytes: FF
        // FE 01 for bank 1, FF FD 02 for bank 2.
        const uint8_t code = uint8_t(bank == 1 ? 0xFE : 0xFD);
        return command(kExtErase).raw({0xFF, code, uint8_t(0xFF ^ code)});
    }
    // The option bytes as the factory leaves them, written back (the chip then resets).
    Session &writeFactoryOptions() {
        if (type_ == 7) {
            // This type takes 16 plain bytes, all 0xFF but three, without the value and complement
            // pairs used below.
            Bytes block(16, 0xFF);
            block[0] = 0xEF;
            block[1] = 0xAA;
            block[9] = 0x3F;
            return write(optionBlock(7), block);
        }
        Bytes block;
        // Eight pairs of a value and its complement: A5 5A, then FF 00 seven times, 16 bytes in
        // all.
        for (int i = 0; i < 8; ++i) {
            block.push_back(i == 0 ? 0xA5 : 0xFF);
            block.push_back(i == 0 ? 0x5A : 0x00);
        }
        return write(optionBlock(type_), block);
    }

private:
    int type_;
    Bytes b_;
};

// The pattern 1, 8, 15 and so on, wrapping at 256. As 7 is odd, 256 consecutive bytes hold each
// value once, so shifted or swapped data shows up when it is read back.
Bytes counting(size_t n) {
    Bytes data(n);
    for (size_t i = 0; i < n; ++i)
        data[i] = uint8_t(i * 7 + 1);
    return data;
}

// A host session as frame tokens (chip_input.h): the fuzzer adds the checksums.
class Tokens {
public:
    const Bytes &bytes() const { return b_; }
    Tokens &wake() { return put({chipfuzz::kWakeupToken}); }
    // The command must be listed in kCommands. For an unknown one commandToken returns the raw
    // kind, which would swallow the next token as its byte.
    Tokens &command(uint8_t c) { return put({chipfuzz::commandToken(c)}); }
    // The offset travels as a two's complement byte, so -16 is sent as F0. The address itself is
    // worked out from the chip under test, not here.
    Tokens &at(chipfuzz::Anchor anchor, int8_t k) {
        return put({chipfuzz::kBoundaryToken, anchor, uint8_t(k)});
    }
    Tokens &count(int n) { return put({chipfuzz::kCountToken, uint8_t(n - 1)}); }
    Tokens &data(const Bytes &d) {
        // As with the other token kinds that carry a checksum, the low nibble stays zero here;
        // setting kBadChecksum in it would ask for an inverted one.
        put({chipfuzz::kWriteToken, uint8_t(d.size() - 1)});
        return put(d);
    }
    Tokens &pages(const Bytes &p) {
        put({chipfuzz::kEraseToken, uint8_t(p.size() - 1)});
        return put(p);
    }
    Tokens &extPages(const std::vector<int> &p) {
        put({chipfuzz::kExtEraseToken, uint8_t(p.size() - 1)});
        for (int page : p)
            put({uint8_t(page >> 8), uint8_t(page)});
        return *this;
    }
    // The value lands in the low nibble and is subtracted from 0xFFFF: 0 erases everything, 1
    // gives 0xFFFE for bank 1 and 2 gives 0xFFFD for bank 2.
    Tokens &special(int bank) { return put({uint8_t(chipfuzz::kSpecialToken | bank)}); }
    Tokens &raw(uint8_t byte) { return put({chipfuzz::kRawToken, byte}); }

private:
    Tokens &put(const Bytes &bytes) {
        b_.insert(b_.end(), bytes.begin(), bytes.end());
        return *this;
    }
    Bytes b_;
};

struct ChipSeed {
    std::string name;
    // Must be exactly the three header bytes of chip_input.h, or the first host bytes would be
    // taken for settings.
    Bytes header;
    // Raw line bytes or frame tokens; the kFramed bit in the third header byte has to agree.
    Bytes host;
};

std::vector<ChipSeed> chipSeeds() {
    std::vector<ChipSeed> seeds;
    // The piece length is stored minus one, so these mean 16 bytes and 1 byte between checks of
    // the replies.
    const uint8_t pieceOf16 = 0x0F, byteByByte = 0x00;
    for (int t = 0; t < 8; ++t) {
        const std::string type = "t" + std::to_string(t) + "_";
        const uint8_t ty = uint8_t(t);

        Session info(t);
        info.wake().info().read(uniqueId(t), 12).read(optionBlock(t), 16);
        seeds.push_back({type + "info", {ty, 0, pieceOf16}, info.bytes()});

        Session flash(t);
        flash.wake()
            .eraseAll()
            .write(kFlash, counting(256))
            .read(kFlash, 256)
            .write(kFlash + 1024, counting(16))
            .erasePages({0, 1})
            .read(kFlash + 1024, 16)
            .write(kSram, counting(64))
            .read(kSram, 64);
        seeds.push_back({type + "flash", {ty, 0, pieceOf16}, flash.bytes()});

        Session protect(t);
        // The wake-up byte is repeated after each step that resets the chip, since a reset chip
        // has to be woken before it takes commands. The read command is sent without an address,
        // as its refusal ends the exchange there.
        protect.wake()
            .writeFactoryOptions()
            .wake()
            .read(optionBlock(t), 16)
            .command(kWriteUnprotect)
            .wake()
            .command(kReadoutProtect)
            .wake()
            .command(kRead) // refused while read protection is on
            .command(kReadoutUnprotect)
            .wake()
            .info();
        seeds.push_back({type + "protection", {ty, 0, byteByByte}, protect.bytes()});

        Session run(t);
        // With pieces of four bytes, the go frame ends on byte 33 of the session and the three raw
        // bytes fill that piece up to byte 36. The reset then falls just before the second wake-up
        // byte, which opens the next piece. Changing the length of any earlier frame shifts this.
        run.wake().write(kSram, counting(16)).go(kSram).raw({0x7F, 0x00, 0xFF}).wake().info();
        seeds.push_back(
            {type + "go_reset", {ty, 0, uint8_t(chipfuzz::kResetWhenRunning | 3)}, run.bytes()});

        // Frames the chip refuses: bad complement, unknown command, bad address checksum,
        // odd write length, the other erase command, a read past the flash end.
        Session refused(t);
        // Each frame has one thing wrong. The three-byte write, for instance, carries its correct
        // checksum, so that the length is what gets it refused.
        refused.wake()
            .raw({kGet, kGet})
            .command(0x55)
            .command(kRead)
            .raw({0x08, 0x00, 0x00, 0x00, 0x00})
            .command(kWrite)
            .address(kFlash)
            .raw({0x02, 1, 2, 3, 0x02 ^ 1 ^ 2 ^ 3})
            .command(extendedErase(t) ? kErase : kExtErase)
            .read(0x20000000 - 16, 16)
            .wake();
        seeds.push_back(
            {type + "refused", {ty, 0, uint8_t(chipfuzz::kResetWhenSilent | 7)}, refused.bytes()});
    }

    // Framed sessions at the ends of every memory, on the smallest and the largest geometry.
    for (int t = 0; t < 8; ++t) {
        using namespace chipfuzz;
        // One token stream serves both geometries, because the anchors are resolved against
        // whichever chip the header selects.
        Tokens tokens;
        tokens.wake().command(kGet);
        // Offset and length cancel out, so the access ends exactly on the last byte of the memory.
        // The other end anchors below are used the same way.
        tokens.command(kRead).at(kFlashEnd, -16).count(16);
        tokens.command(kRead).at(kSramEnd, -4).count(4);
        tokens.command(kRead).at(kOptionStart, 0).count(16);
        tokens.command(kRead).at(kOption2End, -8).count(8);
        tokens.command(kRead).at(kSystemEnd, -32).count(32);
        tokens.command(kWrite).at(kFlashEnd, -8).data(counting(8));
        tokens.command(kWrite).at(kSramStart, 0).data(counting(16));
        if (extendedErase(t)) {
            tokens.command(kExtErase).extPages({0, 1});
            tokens.command(kExtErase).special(0);
        } else {
            tokens.command(kErase).pages({0, 1});
            // The page-list token always adds a page count and cannot express the whole-erase
            // code, so its two bytes go out as raw tokens.
            tokens.command(kErase).raw(0xFF).raw(0x00);
        }
        // Comes last because a successful go leaves the chip running user code; the reset bit in
        // the header then brings it back.
        tokens.command(kGo).at(kSramStart, 0);
        const std::string type = "t" + std::to_string(t) + "_framed_";
        const uint8_t framed = kFramed | kResetWhenRunning | 0x0F;
        seeds.push_back({type + "smallest", {uint8_t(t), 0, framed}, tokens.bytes()});
        seeds.push_back({type + "largest", {uint8_t(t), kFromLargest, framed}, tokens.bytes()});
    }

    // The largest geometries: bank 2 above 512 KB, and the type 7 sectors.
    for (int t : {2, 3, 5}) {
        // Pages from 256 up need the high byte of the page number, which the small page lists
        // above leave at zero.
        Session banks(t);
        banks.wake()
            .write(kBank2, counting(32))
            .erasePages({256, 257, 300})
            .eraseBank(2)
            .eraseBank(1)
            .read(kBank2, 32);
        seeds.push_back({"t" + std::to_string(t) + "_bank2",
                         {uint8_t(t), chipfuzz::kFromLargest, pieceOf16},
                         banks.bytes()});
    }
    Session sectors(7);
    sectors.wake()
        .write(kFlash + 0x20000, counting(64))
        .erasePages({5, 11, 12})
        .eraseBank(1)
        .read(kFlash + 0x20000, 64);
    seeds.push_back({"t7_sectors", {7, chipfuzz::kFromLargest, pieceOf16}, sectors.bytes()});
    return seeds;
}

void writeChipSeeds(const fs::path &dir) {
    for (const ChipSeed &s : chipSeeds()) {
        Bytes input = s.header;
        input.insert(input.end(), s.host.begin(), s.host.end());
        writeFile(dir / s.name, input);
    }
}

// Frame pieces the fuzzer may splice in: the commands with their complements, the addresses of
// each memory with their checksums, the whole-flash and bank erase codes.
void writeChipDictionary(const fs::path &path) {
    std::string text = "# Written by fuzz_seeds: pieces of bootloader frames from the host.\n";
    // Appends one libFuzzer dictionary line, such as wakeup="\x7F". Each byte is written as an
    // escape, so quotes and backslashes in the data need no special care.
    auto entry = [&](const std::string &name, const Bytes &bytes) {
        text += name + "=\"";
        for (uint8_t b : bytes) {
            // Backslash, x, two digits and the terminating NUL: exactly five characters.
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", b);
            text += hex;
        }
        text += "\"\n";
    };
    const struct {
        const char *name;
        uint8_t code;
    } commands[] = {{"get", kGet},
                    {"get_version", kGetVersion},
                    {"get_id", kGetId},
                    {"device_id", kDevId},
                    {"read", kRead},
                    {"go", kGo},
                    {"write", kWrite},
                    {"erase", kErase},
                    {"extended_erase", kExtErase},
                    {"write_unprotect", kWriteUnprotect},
                    {"readout_protect", kReadoutProtect},
                    {"readout_unprotect", kReadoutUnprotect}};
    entry("wakeup", {0x7F});
    for (const auto &c : commands)
        entry(c.name, {c.code, uint8_t(~c.code)});
    const struct {
        const char *name;
        uint32_t address;
    } addresses[] = {{"flash", kFlash},
                     {"bank2", kBank2},
                     {"sram", kSram},
                     {"option_bytes", 0x1FFFF800},
                     {"option_block1_t7", 0x1FFFC000},
                     {"option_block2_t7", 0x1FFEC000},
                     {"system", 0x1FFFF000},
                     {"system_t7", 0x1FFF7800},
                     {"unique_id", uniqueId(0)},
                     {"unique_id_t7", uniqueId(7)}};
    for (const auto &a : addresses)
        entry(std::string("address_") + a.name, Session(0).address(a.address).bytes());
    // The length entries hold the count minus one and its complement, as Session::read sends them.
    entry("read_256", {0xFF, 0x00});
    entry("read_16", {0x0F, 0xF0});
    entry("erase_whole", {0xFF, 0x00});
    entry("ext_erase_whole", {0xFF, 0xFF, 0x00});
    entry("ext_erase_bank1", {0xFF, 0xFE, 0x01});
    entry("ext_erase_bank2", {0xFF, 0xFD, 0x02});
    std::FILE *f = std::fopen(path.c_str(), "w");
    if (!f || std::fputs(text.c_str(), f) < 0 || std::fclose(f)) {
        std::fprintf(stderr, "fuzz_seeds: cannot write %s\n", path.c_str());
        std::exit(1);
    }
}

} // namespace

int main(int argc, char **argv) {
    // A wrong call returns 2, which tells it apart from a failed write, which exits with 1.
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds <tests/fuzz directory>\n");
        return 2;
    }
    const fs::path dir = argv[1];
    writeWalkSeeds(seedDir(dir / "corpus-walk"));
    writeChipSeeds(seedDir(dir / "corpus-chip"));
    // Relies on the calls before it: creating the corpus directories also creates the given
    // directory if it was missing, while opening the dictionary file would not.
    writeChipDictionary(dir / "chip.dict");
    return 0;
}
