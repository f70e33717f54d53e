// Console output: status lines, the usage text, the run's console stream and the key-press stop.
// Everything the programmer tells its user goes to standard output through these.
#ifndef MIRX_CONSOLE_CONSOLE_H
#define MIRX_CONSOLE_CONSOLE_H

#include <QTextStream>
#include <cstdio>

// Outcome of a step as printed on a status line. The underlying type is fixed so that any int
// may be passed: every non-zero value prints as [KO].
enum STATE : int { STATE_OK = 0, STATE_KO = 1 };

// Prints one status line on standard output through a stream of its own.
// Plain form (flag, address and size all zero): text, " \t\t\t\t [OK] \n" or " \t\t\t\t [KO] \n",
// then one more line end. Address form otherwise: text, " \t @0x ", address in lower-case hex,
// " \t size ", size, then "KB \t [OK] \n" or "(KB) \t [KO] \n".
void write_debug_info(const char *text, int flag, unsigned long address, float sizeKB, STATE state);

// Prints the banner and the usage text on standard output, flushing after each line.
void man();

namespace isp {

// The console stream of the current run: a buffered text stream on standard output. Text reaches
// the terminal at Qt::endl, Qt::flush or when the run ends.
QTextStream &con();

// Creates the console stream for one run and destroys it (writing out what is buffered) at the
// end of the scope. Tests may hand in their own stream instead of standard output.
class ConsoleScope {
public:
    ConsoleScope();
    explicit ConsoleScope(QTextStream *stream);
    ~ConsoleScope();
    ConsoleScope(const ConsoleScope &) = delete;
    ConsoleScope &operator=(const ConsoleScope &) = delete;

private:
    QTextStream *owned_ = nullptr;
    QTextStream *previous_ = nullptr;
};

// The three forms of the prompt written before waiting for a key.
enum class Prompt {
    WithLineEnd,    // "Press any key to continue ..." and a line end
    WithoutLineEnd, // "Press any key to continue ..." and a flush
    Erase,          // "\n Press any key to continue ...\n" and a line end
};

// Writes the prompt (everything buffered reaches the terminal first), then reads one character
// from standard input and discards it. Returns false at end of input (nobody to press a key),
// at once, and when a stop is requested (stoprequest.h) while it waits.
bool keyPressStop(Prompt form);

// Where keyPressStop reads from; standard input unless a test sets another file.
void setKeyInput(std::FILE *in);

} // namespace isp

#endif
