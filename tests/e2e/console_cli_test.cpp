// The console program run as a user runs it: exact arguments, standard input at end of file,
// exact standard output and exit status. The cases are chosen so that no chip is needed: usage,
// wrong words, sub-options as last words, case sensitivity.
#include "process.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <dirent.h>
#include <map>
#include <signal.h>
#include <unistd.h>

namespace {

using mirx_test::ProcessResult;
using mirx_test::RunningProcess;
using mirx_test::runToEnd;

const std::string kProgram = MIRX_CONSOLE_BIN;

const std::string kUsage =
    "Vantrel MCU ISP Console v1.0.0 \n\n"
    " Usage : \n\n"
    " ./Mirx_ISP_Console [options] [Agrument] [[options] [Agrument]...] \n\n"
    "  -?                   (Show this help) \n"
    "  -c                   (Establish connection to the tty port) \n"
    "     --pn  port_nb     : e.g: /dev/ttyUSB0, /dev/ttyS1 ..., default /dev/ttyS1 \n"
    "     --br  baud_rate   : e.g: 115200, 57600 ..., default 57600 \n"
    "     --db  data_bits   : value in {5,6,7,8} ..., default 8 \n"
    "     --pr  parity      : value in {NONE,ODD,EVEN} ..., default EVEN \n"
    "     --sb  stop_bits   : value in {1,1.5,2} ..., default 1 \n"
    "     --to  time_out    : (ms) e.g 1000, 2000, 3000 ..., default 5000 \n"
    "  -i  device_name      (e.g MirxQ7K2VBN4, [See the name in the chip]) \n"
    "  -e                   (erase flash pages\n"
    "     --all all pages   : erase all pages\n"
    "     --sec number_of_pages_group pages_group_codes : erase specified group pages \n"
    "  -u                   (Upload flash contents to a .bin file )\n"
    "     --fn  file_name   : full path name of the file \n"
    "  -d                   (Download the content of a file into MCU flash) \n"
    "     --a   address(hex): address in hexadecimal; ignored if it is not a binary file \n"
    "     --fn  file_name   : full path name (.bin or .hex) \n"
    "     --v               : verify after download \n"
    "  -r                   (Run the flash code at the specified address \n"
    "     --a   address(hex)  : address in hexadecimal \n"
    "  -p        (Enable or Disable protections) \n"
    "     --dwp  : disable write protection \n"
    "     --drp  : disable read protection \n"
    "     --erp  : enable read protection, all arguments following this one will fail \n"
    "  -o              (Get or Set option bytes to a .bin file ) \n"
    "     --get --fn file_name : get option bytes from the device \n"
    "                            and write it in the specified file \n"
    "     --set --fn file_name : load option bytes from the specified file \n"
    "                            and write it to the device \n"
    // What the program adds to the options above.
    "\n More options : \n\n"
    "  -c                   (Establish connection to the tty port) \n"
    "     --fast            : fast link mode: no fixed waits, 256-byte frames \n"
    "     --no-stub         : fast mode without the checksum helper: read every byte back \n"
    "     --lines wiring    : drive reset and BOOT0 by DTR/RTS, e.g: dtr-rts, rts-dtr-inv \n"
    "     --report file_name: append a record of the run (one JSON line) to the file \n"
    "  -d                   (Download the content of a file into MCU flash) \n"
    "     --erase           : erase only the pages holding image bytes; put it before --fn \n"
    "     --fn  file_name   : also S-record (.srec .s19 .s28 .s37 .mot), ELF (.elf .axf .out) \n";

const std::string kPrompt = "Press any key to continue ...";

struct CliCase {
    std::vector<std::string> args;
    std::string out;
    int status;
};

const CliCase kCases[] = {
    // No argument: nothing at all. One argument, whatever it is: banner and usage.
    {{}, "", 0},
    {{"-?"}, kUsage, 0},
    {{"-c"}, kUsage, 0},
    {{"hello"}, kUsage, 0},
    {{"--fn"}, kUsage, 0},

    // A plain word at main-option level: ignored as the last word, otherwise reported (status 1).
    {{"foo", "bar"}, "Wrong parameter [foo]\n\n", 1},
    {{"-C", "--pn", "x"}, "Wrong parameter [-C]\n\n", 1},
    {{"-E", "--all"}, "Wrong parameter [-E]\n\n", 1},
    {{"-o", "-E", "--all", "x", "-c"}, "Wrong parameter [x]\n" + kPrompt, 1},
    {{"-v", "foo", "-c"}, "Wrong parameter [foo]\n\n", 1},

    // Wrong words in each main option's list, reported and as the last word.
    {{"-c", "--xyz", "1", "-i", "X"}, "Wrong parameter [--xyz]\n\n" + kPrompt + "\n", 1},
    {{"-c", "--FN", "x", "-i", "X"}, "Wrong parameter [--FN]\n\n" + kPrompt + "\n", 1},
    {{"-c", "--xyz"}, "\n" + kPrompt + "\n", 1},
    {{"-e", "foo", "-c"}, "Wrong parameter [foo]\n" + kPrompt + "\n", 1},
    {{"-e", "foo"}, kPrompt + "\n", 1},
    {{"-u", "foo", "-c"}, "Wrong parameter [foo]\n" + kPrompt + "\n", 1},
    {{"-u", "--FN"}, kPrompt + "\n", 1},
    {{"-d", "foo", "-c"}, "\nWrong parameter [foo]\n\n" + kPrompt + "\n", 1},
    {{"-d", "foo"}, kPrompt + "\n", 1},
    {{"-r", "foo", "-c"}, "Wrong parameter [foo]\n" + kPrompt, 1},
    {{"-r", "foo"}, kPrompt, 1},
    {{"-p", "--ERP", "-c"}, "Wrong parameter [--ERP]\n" + kPrompt, 1},
    {{"-p", "foo"}, kPrompt, 1},
    {{"-o", "--fn", "x.bin", "-r"}, "Wrong parameter [x.bin]\n" + kPrompt, 1},
    {{"-o", "--fn", "x.bin"}, kPrompt, 1},
    {{"-o", "--erp"}, kPrompt, 1},

    // A malformed page list of --sec erases nothing.
    {{"-e", "--sec", "3", "1", "2"},
     " ERASING ... \nThe page list of --sec needs 3 page codes, 2 given\n" + kPrompt + "\n",
     1},
    {{"-e", "--sec", "2", "1", "x", "-c"},
     " ERASING ... \nThe page list of --sec has a page code that is not a decimal number [x]\n" +
         kPrompt + "\n",
     1},

    // An unknown wiring for --lines is refused before the port is opened.
    {{"-c", "--lines", "DTR-RTS", "-i", "X"},
     "Unknown wiring [DTR-RTS] for --lines: use dtr-rts, rts-dtr, dtr-rts-inv or rts-dtr-inv\n" +
         kPrompt + "\n",
     1},
    // A port name that is not UTF-8 is refused before anything is opened, its bytes shown.
    {{"-c", "--pn", "/dev/tty\xff", "-i", "X"},
     "The port name /dev/tty\xff is not valid UTF-8: no port is opened by that name\n" + kPrompt +
         "\n",
     1},

    // Sub-options as the last word, and options that do nothing.
    {{"-o", "--get"}, "", 0},
    {{"-o", "--set"}, "", 0},
    {{"-o", "junk", "--set", "x.bin", "--fn"}, "", 0},
    {{"-d", "--a"}, "", 0},
    {{"-d", "--v"}, "", 0},
    {{"-?", "-o"}, "", 0},
    {{"-v", "--fn", "x", "-Rts", "--a", "1", "-Dtr"}, "", 0},
};

std::string describe(const CliCase &c) {
    std::string s = "args:";
    for (const std::string &a : c.args)
        s += " [" + a + "]";
    return s;
}

TEST(ConsoleCli, OutputAndExitStatus) {
    for (const CliCase &c : kCases) {
        SCOPED_TRACE(describe(c));
        const ProcessResult r = runToEnd(kProgram, c.args);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.status, c.status) << r.failure;
    }
}

// The prompt without a line end is on the terminal before the program waits for a key, and the
// program ends only after the key.
TEST(ConsoleCli, PromptIsWrittenBeforeTheKeyWait) {
    signal(SIGPIPE, SIG_IGN);
    RunningProcess p(kProgram, {"-r", "foo", "-c"});
    ASSERT_TRUE(p.started()) << p.failure();
    const std::string expected = "Wrong parameter [foo]\n" + kPrompt;
    EXPECT_EQ(p.readUntilContains(kPrompt), expected);
    EXPECT_TRUE(p.stillRunning());
    p.writeInput("\n");
    const ProcessResult r = p.finish();
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.status, 1);
}

// What the open descriptors of a running program refer to, by number ("pipe:[1234]").
std::map<int, std::string> descriptors(pid_t pid) {
    std::map<int, std::string> found;
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR *d = opendir(dir.c_str());
    if (!d)
        return found;
    while (const dirent *e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        char target[256];
        const ssize_t n = readlink((dir + "/" + e->d_name).c_str(), target, sizeof target);
        if (n > 0)
            found[std::atoi(e->d_name)] = std::string(target, static_cast<size_t>(n));
    }
    closedir(d);
    return found;
}

// Two programs waiting for their keys at once: the second holds no end of the first's pipes, so
// the first sees the end of its input, and ends, while the second still waits.
TEST(ConsoleCli, ProgramsRunningAtOnceHoldOnlyTheirOwnPipes) {
    signal(SIGPIPE, SIG_IGN);
    const std::string expected = "Wrong parameter [foo]\n" + kPrompt;
    RunningProcess first(kProgram, {"-r", "foo", "-c"});
    ASSERT_TRUE(first.started()) << first.failure();
    ASSERT_EQ(first.readUntilContains(kPrompt), expected);
    RunningProcess second(kProgram, {"-r", "foo", "-c"});
    ASSERT_TRUE(second.started()) << second.failure();
    ASSERT_EQ(second.readUntilContains(kPrompt), expected);

    const std::map<int, std::string> firstFds = descriptors(first.pid());
    ASSERT_EQ(firstFds.count(0), 1u);
    ASSERT_EQ(firstFds.count(1), 1u);
    ASSERT_EQ(firstFds.at(0).rfind("pipe:", 0), 0u) << firstFds.at(0);
    ASSERT_EQ(firstFds.at(1).rfind("pipe:", 0), 0u) << firstFds.at(1);
    const std::map<int, std::string> secondFds = descriptors(second.pid());
    ASSERT_EQ(secondFds.count(0), 1u);
    for (const auto &fd : secondFds) {
        ASSERT_NE(fd.second, firstFds.at(0)) << "descriptor " << fd.first << " of the second";
        ASSERT_NE(fd.second, firstFds.at(1)) << "descriptor " << fd.first << " of the second";
    }

    const ProcessResult r = first.finish();
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.status, 1) << r.failure;
    EXPECT_TRUE(second.stillRunning());
    second.writeInput("\n");
    const ProcessResult r2 = second.finish();
    EXPECT_EQ(r2.out, expected);
    EXPECT_EQ(r2.status, 1) << r2.failure;
}

} // namespace
