// modemlines_probe: a tiny serial-port user, run under the mirx_modemlines preload by the tests.
// It opens the virtual chip's tty, drives DTR and RTS with the ordinary ioctls and tries the
// chip's wake-up byte, one step per argument:
//
//   open          opens the tty (a descriptor of the port: DTR and RTS get asserted)
//   tap           opens the tty behind the preload's back (a raw system call): a descriptor that
//                 is not the port, to try the chip while the port is closed
//   close         closes the descriptor opened last
//   dtr=1 dtr=0   asserts or clears DTR on the descriptor opened last (TIOCMBIS / TIOCMBIC);
//   rts=1 rts=0   the same for RTS
//   hupcl=1|0     sets or clears HUPCL with tcsetattr
//   lines         prints the lines as TIOCMGET gives them: "DTR=1 RTS=0"
//   wake          sends 0x7F and prints the answer in hex ("79", "1F"), or "--" when none
//                 comes within 20 s (only a dead or stuck chip takes that long)
//   quiet         the same for a chip expected to stay silent: "--" after 300 ms of silence
//   exit          ends the program at once, descriptors still open (the kernel closes them)
//
// Exit status 0, or 1 with a line on standard error when a step fails.
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kAnswerPatienceMs = 20000;
constexpr int kQuietMs = 300;

int Fail(const std::string &step) {
    std::fprintf(stderr, "modemlines_probe: %s failed: %s\n", step.c_str(), std::strerror(errno));
    return 1;
}

bool Wake(int fd, int patienceMs, std::string &answer) {
    tcflush(fd, TCIFLUSH);
    const unsigned char wakeup = 0x7F;
    if (write(fd, &wakeup, 1) != 1)
        return false;
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, patienceMs);
    if (ready < 0)
        return false;
    unsigned char byte = 0;
    if (ready == 0 || read(fd, &byte, 1) != 1) {
        answer = "--";
        return true;
    }
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", byte);
    answer = hex;
    return true;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: modemlines_probe TTY STEP...\n");
        return 2;
    }
    const char *tty = argv[1];
    std::vector<int> fds;
    for (int i = 2; i < argc; ++i) {
        const std::string step = argv[i];
        const int fd = fds.empty() ? -1 : fds.back();
        if (step == "open" || step == "tap") {
            const int flags = O_RDWR | O_NOCTTY | O_CLOEXEC;
            const int opened =
                step == "open" ? open(tty, flags) : int(syscall(SYS_openat, AT_FDCWD, tty, flags));
            if (opened < 0)
                return Fail(step);
            fds.push_back(opened);
            continue;
        }
        if (step == "exit") {
            std::fflush(stdout);
            _exit(0);
        }
        if (fd < 0) {
            std::fprintf(stderr, "modemlines_probe: %s before open\n", step.c_str());
            return 1;
        }
        if (step == "close") {
            if (close(fd) != 0)
                return Fail(step);
            fds.pop_back();
        } else if (step == "dtr=1" || step == "dtr=0" || step == "rts=1" || step == "rts=0") {
            int bit = step[0] == 'd' ? TIOCM_DTR : TIOCM_RTS;
            if (ioctl(fd, step[4] == '1' ? TIOCMBIS : TIOCMBIC, &bit) != 0)
                return Fail(step);
        } else if (step == "hupcl=1" || step == "hupcl=0") {
            termios tio{};
            if (tcgetattr(fd, &tio) != 0)
                return Fail(step);
            if (step == "hupcl=1")
                tio.c_cflag |= HUPCL;
            else
                tio.c_cflag &= ~tcflag_t(HUPCL);
            if (tcsetattr(fd, TCSANOW, &tio) != 0)
                return Fail(step);
        } else if (step == "lines") {
            int bits = 0;
            if (ioctl(fd, TIOCMGET, &bits) != 0)
                return Fail(step);
            std::printf("DTR=%d RTS=%d\n", (bits & TIOCM_DTR) ? 1 : 0, (bits & TIOCM_RTS) ? 1 : 0);
        } else if (step == "wake" || step == "quiet") {
            std::string answer;
            if (!Wake(fd, step == "wake" ? kAnswerPatienceMs : kQuietMs, answer))
                return Fail(step);
            std::printf("%s\n", answer.c_str());
        } else {
            std::fprintf(stderr, "modemlines_probe: unknown step %s\n", step.c_str());
            return 2;
        }
    }
    return 0;
}
