/*
 * Times how long the chip takes to acknowledge a WRITE frame, to tell whether the line holds the
 * host's bytes to their character times. The tty is opened raw with parity, a wake-up byte must be
 * answered, and then three command, address and frame sequences follow. The caller gets the
 * smallest time, or an error text with ok still false.
 */
#include "probe.h"

#include "usage.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace bench {

namespace {

constexpr uint8_t kAck = 0x79;
// The SRAM the probe writes: above the bootloader's own 2 KB, which the chip refuses.
constexpr uint32_t kSramStart = 0x20000800;
// The fast link mode's WRITE frame.
const int kFrameBytes = mirx::fastProfile().writeFrameBytes;

bool writeAll(int fd, const std::vector<uint8_t> &bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// One reply byte within timeoutMs; -1 on time-out.
int readByte(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0)
        return -1;
    uint8_t b = 0;
    return ::read(fd, &b, 1) == 1 ? b : -1;
}

// Sends request and reads one ACK.
bool acknowledged(int fd, const std::vector<uint8_t> &request) {
    return writeAll(fd, request) && readByte(fd, 2000) == kAck;
}

} // namespace

ProbeResult probeRequestPacing(const std::string &tty, const Line &line) {
    ProbeResult r;
    // A paced line carries the data plus a length byte, a checksum and the ACK: 256 data bytes
    // make 259 characters.
    r.pacedAckUs = (kFrameBytes + 2 + 1) * line.charUs();
    const int fd = ::open(tty.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        r.error = "cannot open " + tty + ": " + std::strerror(errno);
        return r;
    }
    termios tio{};
    ::tcgetattr(fd, &tio);
    ::cfmakeraw(&tio);
    // cfmakeraw() clears PARENB and sets eight data bits, so parity has to be switched on after
    // it.
    tio.c_cflag |= PARENB | CLOCAL | CREAD;
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    ::cfsetspeed(&tio, line.baud == 115200 ? B115200 : B57600);
    ::tcsetattr(fd, TCSANOW, &tio);

    if (!acknowledged(fd, {0x7F})) {
        r.error = "no answer to the wake-up byte";
        ::close(fd);
        return r;
    }
    double best = 1e9;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const uint32_t a = kSramStart + static_cast<uint32_t>(attempt) * kFrameBytes;
        std::vector<uint8_t> address{uint8_t(a >> 24), uint8_t(a >> 16), uint8_t(a >> 8),
                                     uint8_t(a)};
        // XOR of the four address bytes: the second attempt writes to 0x20000900, whose checksum
        // is 0x20 ^ 0x09 = 0x29.
        address.push_back(address[0] ^ address[1] ^ address[2] ^ address[3]);
        std::vector<uint8_t> frame{uint8_t(kFrameBytes - 1)};
        uint8_t sum = frame[0];
        for (int i = 0; i < kFrameBytes; ++i) {
            frame.push_back(uint8_t(i));
            sum ^= uint8_t(i);
        }
        frame.push_back(sum);
        if (!acknowledged(fd, {0x31, 0xCE}) || !acknowledged(fd, address)) {
            r.error = "WRITE to SRAM refused";
            ::close(fd);
            return r;
        }
        // The clock starts once the address is acknowledged, so the time covers just the frame and
        // its ACK.
        const double t0 = now();
        if (!acknowledged(fd, frame)) {
            r.error = "WRITE frame to SRAM not acknowledged";
            ::close(fd);
            return r;
        }
        best = std::min(best, (now() - t0) * 1e6);
    }
    ::close(fd);
    r.ok = true;
    r.frameAckUs = best;
    // With 24 ms for a paced line, a best time of 23 ms counts as paced and one of 1 ms does not.
    r.requestsPaced = best > r.pacedAckUs / 2;
    return r;
}

} // namespace bench
