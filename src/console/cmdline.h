// The command line: word classes, the console's word vocabulary, value parsing and the walk that
// runs the main options in the order written.
#ifndef MIRX_CONSOLE_CMDLINE_H
#define MIRX_CONSOLE_CMDLINE_H

#include "actions.h"
#include "runstate.h"

#include <QtGlobal>

// True when the word is exactly one of the 12 main option words ("-c", "-i", ... "-Dtr").
bool IsFatherCmd(const char *word);
// True when the word is exactly one of the 38 sub-option words ("--pn", ... "--Lo", "--fast",
// "--lines", "--erase", "--report", "--no-stub").
bool IsSubCmd(const char *word);
// "NONE" 0, "ODD" 1, any other word 2 (even).
int ParityToInt(const char *word);
// "OFF" 0, "ECHO" 1, "LISTEN" 2, any other word 0.
int ModeToInt(const char *word);
// "ON" true, any other word false.
bool StatusToBool(const char *word);

namespace isp {

// Whole-word, byte-for-byte, case-sensitive comparison: how every word of the command line is
// matched.
bool sameWord(const char *a, const char *b);

// Reads a decimal integer the way strtol with base 10 does (leading blanks and sign, digits up to
// the first other character; no digits gives 0), kept as a 32-bit int.
int decimalValue(const char *word);
// True when the whole word is one decimal integer that fits a long (leading blanks and a sign
// allowed); *value receives it.
bool wholeDecimal(const char *word, long *value);
// Reads a hexadecimal address with or without a leading "0x"/"0X". A word that is not entirely
// such a number, or does not fit 64 bits, gives 0.
quint64 hexAddress(const char *word);

// The wiring named by a value word of --lines (case-sensitive); false for any other word.
bool wiringValue(const char *word, Wiring *wiring);
// The value word of a wiring ("" for none).
const char *wiringWord(Wiring wiring);
// The value words of --lines as a list for messages.
extern const char *const kWiringWords;

// Walks the words argv[1] .. argv[argc - 1] once, running each main option's handler. Returns
// Exit with the run's exit status, or Restart when the run must start over.
Next walk(int argc, char **argv, RunState &run, Actions &actions);

// The whole program: start-up, usage or walk, and the restarts the walk asks for. Each run gets a
// new core application object, console stream and run state; the settings globals carry over.
// Returns the exit status (-1 is seen as 255 by the shell).
int runProgram(int argc, char **argv, Actions &actions);

} // namespace isp

#endif
