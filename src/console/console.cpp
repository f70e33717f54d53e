#include "console.h"

#include "filenames.h"

#include "stoprequest.h"

#include <QString>

#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

QTextStream *g_console = nullptr;
std::FILE *g_keyInput = nullptr;

const char *const kUsage[] = {
    "Vantrel MCU ISP Console v1.0.0 \n\n",
    " Usage : \n\n",
    " ./Mirx_ISP_Console [options] [Agrument] [[options] [Agrument]...] \n\n",
    "  -?                   (Show this help) \n",
    "  -c                   (Establish connection to the tty port) \n",
    "     --pn  port_nb     : e.g: /dev/ttyUSB0, /dev/ttyS1 ..., default /dev/ttyS1 \n",
    "     --br  baud_rate   : e.g: 115200, 57600 ..., default 57600 \n",
    "     --db  data_bits   : value in {5,6,7,8} ..., default 8 \n",
    "     --pr  parity      : value in {NONE,ODD,EVEN} ..., default EVEN \n",
    "     --sb  stop_bits   : value in {1,1.5,2} ..., default 1 \n",
    "     --to  time_out    : (ms) e.g 1000, 2000, 3000 ..., default 5000 \n",
    "  -i  device_name      (e.g MirxQ7K2VBN4, [See the name in the chip]) \n",
    "  -e                   (erase flash pages\n",
    "     --all all pages   : erase all pages\n",
    "     --sec number_of_pages_group pages_group_codes : erase specified group pages \n",
    "  -u                   (Upload flash contents to a .bin file )\n",
    "     --fn  file_name   : full path name of the file \n",
    "  -d                   (Download the content of a file into MCU flash) \n",
    "     --a   address(hex): address in hexadecimal; ignored if it is not a binary file \n",
    "     --fn  file_name   : full path name (.bin or .hex) \n",
    "     --v               : verify after download \n",
    "  -r                   (Run the flash code at the specified address \n",
    "     --a   address(hex)  : address in hexadecimal \n",
    "  -p        (Enable or Disable protections) \n",
    "     --dwp  : disable write protection \n",
    "     --drp  : disable read protection \n",
    "     --erp  : enable read protection, all arguments following this one will fail \n",
    "  -o              (Get or Set option bytes to a .bin file ) \n",
    "     --get --fn file_name : get option bytes from the device \n",
    "                            and write it in the specified file \n",
    "     --set --fn file_name : load option bytes from the specified file \n",
    "                            and write it to the device \n",
    // What this program adds to the options above, one line each.
    "\n More options : \n\n",
    "  -c                   (Establish connection to the tty port) \n",
    "     --fast            : fast link mode: no fixed waits, 256-byte frames \n",
    "     --no-stub         : fast mode without the checksum helper: read every byte back \n",
    "     --lines wiring    : drive reset and BOOT0 by DTR/RTS, e.g: dtr-rts, rts-dtr-inv \n",
    "     --report file_name: append a record of the run (one JSON line) to the file \n",
    "  -d                   (Download the content of a file into MCU flash) \n",
    "     --erase           : erase only the pages holding image bytes; put it before --fn \n",
    "     --fn  file_name   : also S-record (.srec .s19 .s28 .s37 .mot), ELF (.elf .axf .out) \n",
};

// Text written before a status line or the usage must not stay behind in the console stream.
void flushConsole() {
    if (g_console)
        g_console->flush();
}

} // namespace

void write_debug_info(const char *text, int flag, unsigned long address, float sizeKB,
                      STATE state) {
    flushConsole();
    const bool ok = state == STATE_OK;
    QTextStream out(stdout, QIODevice::WriteOnly);
    out << text;
    if (flag == 0 && address == 0 && sizeKB == 0.0f) {
        out << (ok ? " \t\t\t\t [OK] \n" : " \t\t\t\t [KO] \n") << Qt::endl;
    } else {
        out << " \t @0x " << QString::number(address, 16) << " \t size " << sizeKB
            << (ok ? "KB \t [OK] \n" : "(KB) \t [KO] \n");
    }
}

void man() {
    flushConsole();
    QTextStream out(stdout, QIODevice::WriteOnly);
    for (const char *piece : kUsage)
        out << piece << Qt::flush;
}

namespace isp {

QTextStream &con() {
    // A console stream always exists while a run is active; outside a run (a library user that
    // never opened one) text goes to a stream on standard output.
    struct Fallback {
        QTextStream stream{stdout, QIODevice::WriteOnly};
        Fallback() { writeNamesAsBytes(stream); }
    };
    static Fallback fallback;
    return g_console ? *g_console : fallback.stream;
}

ConsoleScope::ConsoleScope()
    : owned_(new QTextStream(stdout, QIODevice::ReadWrite)), previous_(g_console) {
    writeNamesAsBytes(*owned_); // file names print as the bytes they are
    g_console = owned_;
}

ConsoleScope::ConsoleScope(QTextStream *stream) : previous_(g_console) {
    g_console = stream;
}

ConsoleScope::~ConsoleScope() {
    if (g_console)
        g_console->flush();
    g_console = previous_;
    delete owned_;
}

bool keyPressStop(Prompt form) {
    QTextStream &out = con();
    switch (form) {
    case Prompt::WithLineEnd:
        out << "Press any key to continue ..." << Qt::endl;
        break;
    case Prompt::WithoutLineEnd:
        out << "Press any key to continue ..." << Qt::flush;
        break;
    case Prompt::Erase:
        out << "\n Press any key to continue ...\n" << Qt::endl;
        break;
    }
    // Wait for the key where a stop request can be seen: a signal ends the wait, also one that
    // comes just before it begins, and the request is honoured instead of the key.
    std::FILE *in = g_keyInput ? g_keyInput : stdin;
    const int fd = fileno(in);
    if (fd >= 0 && mirx::waitUnlessStopped(fd, POLLIN, -1) == mirx::WaitEnd::Stopped)
        return false;
    if (mirx::stopRequested())
        return false;
    const int key = std::fgetc(in);
    if (key == EOF)
        return false;
    // On a terminal that reads whole lines, the key came with the rest of its line (at least
    // the Enter that sent it): that is still one key press, so the rest of the line goes.
    termios mode{};
    if (key != '\n' && fd >= 0 && ::isatty(fd) && ::tcgetattr(fd, &mode) == 0 &&
        (mode.c_lflag & ICANON) != 0) {
        for (int c = std::fgetc(in); c != EOF && c != '\n'; c = std::fgetc(in)) {
        }
    }
    return true;
}

void setKeyInput(std::FILE *in) {
    g_keyInput = in;
}

} // namespace isp
