// Serves a VirtualChip on a pseudo-terminal: paces its answers on the line, keeps the state file
// and the transcript, and survives the host closing and reopening the tty.
#ifndef MIRX_SIM_PTYSERVER_H
#define MIRX_SIM_PTYSERVER_H

#include "board.h"
#include "virtualchip.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <deque>
#include <string>

namespace sim {

struct ServerOptions {
    std::string linkPath;       // symlink to the tty, empty for none
    std::string statePath;      // state file, empty for none
    std::string transcriptPath; // transcript, empty for none
    long hangupAfter = 0;       // hang up after this many received bytes, 0 for never
    Wiring wiring = Wiring::None;
    std::string controlPath; // unix socket for the port's modem-line events, empty for none
};

class PtyServer {
public:
    PtyServer(VirtualChip &chip, const ServerOptions &options);
    ~PtyServer();
    PtyServer(const PtyServer &) = delete;
    PtyServer &operator=(const PtyServer &) = delete;

    // Creates the pty, the link, loads (or creates) the state file, opens the transcript.
    // From here on SIGINT, SIGTERM and SIGUSR1 are held back until run() takes them, so a
    // signal sent as soon as the tty path is known is never lost.
    bool open(std::string &error);
    const std::string &slavePath() const { return slavePath_; }

    // Serves until SIGINT/SIGTERM or a hang-up fault; SIGUSR1 resets the chip. Returns the
    // exit status (0, or 1 when the pty failed).
    int run();

    // The control channel (--control): each client (a program using the port, through the
    // modem-line library) sends one event a line and gets "ok" once it is applied:
    //   open H      the port was opened, H (0/1) its HUPCL flag
    //   close       a descriptor of the port was closed
    //   hupcl H     the port's HUPCL flag was set (1) or cleared (0)
    //   lines D R   DTR and RTS are now asserted (1) or not (0)
    // A client that goes away with the port still open closes it then, as the kernel does at the
    // exit of a program.

private:
    using Clock = std::chrono::steady_clock;
    struct Pending {
        Clock::time_point due;
        uint8_t byte;
        bool endsReply; // the last byte of a reply: its transcript line ends here
    };

    struct Client {
        int fd;
        std::string in; // bytes of an unfinished line
        int opens = 0;  // opens not yet closed
    };

    void catchSignals();
    bool openControl(std::string &error);
    void acceptClient();
    bool serveClient(Client &client); // false when the client is gone
    std::string controlEvent(Client &client, const std::string &line);
    void boardNotes(const std::vector<std::string> &notes);
    void drainInput();
    void schedule(const std::vector<ChipReply> &replies);
    void sendDue();
    bool receive(); // false when nothing was there to read
    void persist();
    void log(const char *direction, const uint8_t *bytes, size_t n);
    void flushSent(); // writes the collected chip-to-host line of the transcript
    void note(const std::string &text);
    std::chrono::nanoseconds charTime() const;

    VirtualChip &chip_;
    ServerOptions options_;
    Board board_;
    int listen_ = -1; // the control socket
    bool controlBound_ = false;
    std::vector<Client> clients_;
    int master_ = -1;
    int slave_ = -1; // kept open so that the host may close and reopen the tty
    std::string slavePath_;
    bool linked_ = false;
    FILE *transcript_ = nullptr;
    Clock::time_point start_;
    Clock::time_point busyUntil_;
    std::deque<Pending> queue_;
    long received_ = 0;
    bool hungUp_ = false;
    bool saveWarned_ = false;
    std::vector<uint8_t> sentLine_; // chip-to-host bytes of one reply burst, for the transcript
    Clock::time_point sentLineStart_;
    sigset_t waitMask_; // the signal mask inside ppoll: the stop and reset signals let through
};

} // namespace sim

#endif
