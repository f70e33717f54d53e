// Serves a VirtualChip on a pseudo-terminal: paces the line both ways, keeps the state file and
// the transcript, and survives the host closing and reopening the tty.
#ifndef MIRX_SIM_PTYSERVER_H
#define MIRX_SIM_PTYSERVER_H

#include "board.h"
#include "virtualchip.h"
#include "wiretranscript.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace sim {

struct ServerOptions {
    std::string linkPath;       // symlink to the tty, empty for none
    std::string statePath;      // state file, empty for none
    std::string transcriptPath; // transcript, empty for none
    long hangupAfter = 0;       // hang up after this many received bytes, 0 for never
    Wiring wiring = Wiring::None;
    std::string controlPath; // unix socket for the port's modem-line events, empty for none
    int resetMs = 20;        // after a reset the chip ignores every byte for this long
    int latencyMs = 0;       // the adapter's latency timer, 0 for none (bytes pass at once)
};

// The line as the chip sees it. With pacing, a byte from the host reaches the chip one character
// time after the one before it (and no earlier than one character time after it was read from
// the pty); the chip takes each byte in at that moment, answers after its work and sends its
// answer one character time a byte. Bytes that arrive while the chip erases, programs or runs
// user code are lost, bytes that arrive within the reset time after a reset are dropped. The
// chip's bytes pass through the adapter, which holds them until 62 have gathered or its latency
// timer runs out.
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
    //   open H        the port was opened, H (0/1) its HUPCL flag
    //   close         a descriptor of the port was closed
    //   hupcl H       the port's HUPCL flag was set (1) or cleared (0)
    //   lines D R     DTR and RTS are now asserted (1) or not (0)
    //   lowlatency L  the port's low-latency flag was set (1) or cleared (0): while it is set
    //                 the adapter's latency timer is 1 ms
    // An event waits until the bytes the host wrote before it have reached the chip. A client
    // that goes away with the port still open closes it then, as the kernel does at the exit of
    // a program.

private:
    using Clock = std::chrono::steady_clock;
    // A byte of the chip's answer and when it has left the chip.
    struct Pending {
        Clock::time_point due;
        uint8_t byte;
        bool endsReply; // the last byte of a reply: its transcript line ends here
    };
    // A byte from the host and when it reaches the chip.
    struct Arrival {
        Clock::time_point at;
        uint8_t byte;
        bool follows; // it follows the byte before it on the line without a pause
    };
    // What became of the host bytes of one transcript line.
    enum class Fate { Taken, Lost, Dropped };

    struct Client {
        int fd;
        std::string in;    // bytes of unfinished or not yet applied lines
        int opens = 0;     // opens not yet closed
        bool gone = false; // the client closed its end
    };

    void catchSignals();
    bool openControl(std::string &error);
    void acceptClient();
    void readClient(Client &client);
    void serveClients(); // applies the events whose turn has come, drops the clients gone
    bool inputSettled(); // the bytes read from the host have all reached the chip
    std::string controlEvent(Client &client, const std::string &line);
    void boardNotes(const std::vector<std::string> &notes);
    void drainInput();
    bool receive(); // false when nothing was there to read
    void advance(); // plays the line up to now: bytes reach the chip, answers leave it
    void take(const Arrival &a);
    void hangUp(const std::vector<ChipReply> &replies);
    void schedule(const std::vector<ChipReply> &replies, Clock::time_point at);
    void leave(const Pending &p);
    void passOn(); // the adapter hands its bytes to the host
    void writeToHost();
    Fate fateAt(Clock::time_point at) const;
    Clock::time_point nextWake() const;
    std::chrono::nanoseconds latency() const;
    void persist();
    void flushSent();     // writes the collected chip-to-host line of the transcript
    void flushReceived(); // writes the collected host-to-chip line, its note, pending notes
    void writeLine(Clock::time_point at, TranscriptLine::Kind direction,
                   const std::vector<uint8_t> &b);
    void writeNote(Clock::time_point at, const std::string &text);
    void note(const std::string &text); // now, after the lines being collected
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
    TranscriptWriter transcript_;
    Clock::time_point start_;
    long received_ = 0;
    bool hungUp_ = false;
    bool saveWarned_ = false;
    sigset_t waitMask_; // the signal mask inside ppoll: the stop and reset signals let through

    // Host to chip.
    std::deque<Arrival> inbox_;        // read from the pty, not yet at the chip
    Clock::time_point lastArrival_;    // of the last byte read
    Clock::time_point busyUntil_;      // the chip erases or programs until then (paced line)
    Clock::time_point resettingFrom_;  // the chip starts up after a reset from ...
    Clock::time_point resettingUntil_; // ... until then
    long restarts_ = 0;                // the chip's restarts seen
    // Chip to host.
    std::deque<Pending> queue_;      // the chip's answers, not yet sent
    Clock::time_point lineFreeAt_;   // the chip's last queued byte has left, its work is done
    std::vector<uint8_t> adapter_;   // left the chip, held by the adapter
    Clock::time_point adapterFirst_; // when the first of them left the chip
    std::vector<uint8_t> toHost_;    // handed to the host, to be written to the pty
    bool lowLatency_ = false;
    // The transcript lines being collected.
    std::vector<uint8_t> sentLine_; // chip-to-host bytes of one reply burst
    Clock::time_point sentLineStart_;
    std::vector<uint8_t> receivedLine_; // host-to-chip bytes of one burst with one fate
    Fate receivedFate_ = Fate::Taken;
    Clock::time_point receivedLineStart_, receivedLineEnd_;
    std::vector<std::pair<Clock::time_point, std::string>> pendingNotes_; // of the chip's answers
};

} // namespace sim

#endif
