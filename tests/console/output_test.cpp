// Status lines and the key-press stop, as they reach standard output.
#include "console.h"

#include <QString>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <pty.h>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace {

// Runs f with standard output sent to a temporary file and returns what was written.
template <typename F> std::string captureStdout(F f) {
    std::fflush(stdout);
    std::FILE *tmp = std::tmpfile();
    const int saved = dup(1);
    dup2(fileno(tmp), 1);
    f();
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    std::string out;
    std::rewind(tmp);
    for (int c; (c = std::fgetc(tmp)) != EOF;)
        out.push_back(static_cast<char>(c));
    std::fclose(tmp);
    return out;
}

struct StatusLineCase {
    const char *text;
    int flag;
    unsigned long address;
    float size;
    int state;
    const char *out;
};

const StatusLineCase kStatusLines[] = {
    {"opening port", 0, 0, 0.0f, STATE_OK, "opening port \t\t\t\t [OK] \n\n"},
    {"erasing", 0, 0, 0.0f, STATE_KO, "erasing \t\t\t\t [KO] \n\n"},
    {"verifying", 0, 0, 0.0f, 5, "verifying \t\t\t\t [KO] \n\n"},
    {"x", 0, 0x8000000, 64.0f, STATE_OK, "x \t @0x 8000000 \t size 64KB \t [OK] \n"},
    {"x", 0, 0x8000000, 64.0f, STATE_KO, "x \t @0x 8000000 \t size 64(KB) \t [KO] \n"},
    {"x", 0, 0xABCDEF, 0.5f, STATE_OK, "x \t @0x abcdef \t size 0.5KB \t [OK] \n"},
    {"x", 0, 0, 1.5e6f, -1, "x \t @0x 0 \t size 1.5e+06(KB) \t [KO] \n"},
    {"x", 3, 0, 0.0f, STATE_OK, "x \t @0x 0 \t size 0KB \t [OK] \n"},
};

TEST(StatusLine, PlainAndAddressForms) {
    for (const StatusLineCase &c : kStatusLines) {
        SCOPED_TRACE(c.out);
        const std::string out = captureStdout([&] {
            write_debug_info(c.text, c.flag, c.address, c.size, static_cast<STATE>(c.state));
        });
        EXPECT_EQ(out, c.out);
    }
}

// Text buffered in the console stream comes out before a status line, not after it.
TEST(StatusLine, ConsoleTextBeforeItIsWrittenFirst) {
    const std::string out = captureStdout([] {
        isp::ConsoleScope scope;
        isp::con() << " ERASING ... ";
        write_debug_info("erasing all pages", 0, 0, 0.0f, STATE_OK);
        isp::con() << "after";
    });
    EXPECT_EQ(out, " ERASING ... erasing all pages \t\t\t\t [OK] \n\nafter");
}

// Standard input stand-in that records what standard output held when it was first read.
struct KeySource {
    int stdoutFd = -1;
    std::string seenAtRead;
    bool read = false;
};

ssize_t readKeys(void *cookie, char *buf, size_t size) {
    auto *src = static_cast<KeySource *>(cookie);
    if (src->read || size < 2)
        return 0;
    src->read = true;
    char seen[256];
    const ssize_t n = pread(src->stdoutFd, seen, sizeof seen, 0);
    src->seenAtRead.assign(seen, n > 0 ? static_cast<size_t>(n) : 0);
    buf[0] = 'a';
    buf[1] = 'b';
    return 2;
}

struct PromptCase {
    isp::Prompt form;
    const char *out;
};

const PromptCase kPrompts[] = {
    {isp::Prompt::WithLineEnd, "report\nPress any key to continue ...\n"},
    {isp::Prompt::WithoutLineEnd, "report\nPress any key to continue ..."},
    {isp::Prompt::Erase, "report\n\n Press any key to continue ...\n\n"},
};

// Each prompt form, and the report before it, is on standard output before the key is read;
// exactly one character is taken.
TEST(KeyPressStop, PromptIsOutBeforeOneCharacterIsRead) {
    for (const PromptCase &c : kPrompts) {
        SCOPED_TRACE(c.out);
        KeySource src;
        cookie_io_functions_t io = {readKeys, nullptr, nullptr, nullptr};
        std::FILE *keys = fopencookie(&src, "r", io);
        ASSERT_NE(keys, nullptr);
        isp::setKeyInput(keys);
        const std::string out = captureStdout([&] {
            src.stdoutFd = 1;
            isp::ConsoleScope scope;
            isp::con() << "report\n";
            isp::keyPressStop(c.form);
        });
        EXPECT_EQ(src.seenAtRead, c.out);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(std::fgetc(keys), 'b');
        isp::setKeyInput(nullptr);
        std::fclose(keys);
    }
}

// On a terminal that reads whole lines, a key and its Enter are one key press: the wait takes the
// rest of the typed line with the key, and the next line is left whole for the next wait.
TEST(KeyPressStop, OnATerminalTheKeyTakesTheRestOfItsLine) {
    for (const char *typed : {"x\nyz\n", "\nyz\n", "xw\nyz\n"}) {
        SCOPED_TRACE(testing::PrintToString(std::string(typed)));
        int master = -1, slave = -1;
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        termios mode{};
        ASSERT_EQ(tcgetattr(slave, &mode), 0);
        ASSERT_NE(mode.c_lflag & ICANON, 0u) << "a new pty reads whole lines";
        std::FILE *keys = fdopen(slave, "r");
        ASSERT_NE(keys, nullptr);
        std::setvbuf(keys, nullptr, _IONBF, 0);
        const ssize_t length = static_cast<ssize_t>(std::strlen(typed));
        ASSERT_EQ(write(master, typed, static_cast<size_t>(length)), length);
        isp::setKeyInput(keys);
        bool pressed = false;
        captureStdout([&] {
            isp::ConsoleScope scope;
            pressed = isp::keyPressStop(isp::Prompt::WithLineEnd);
        });
        isp::setKeyInput(nullptr);
        EXPECT_TRUE(pressed);
        std::string next;
        for (int c; next.size() < 3 && (c = std::fgetc(keys)) != EOF;)
            next.push_back(static_cast<char>(c));
        EXPECT_EQ(next, "yz\n");
        std::fclose(keys);
        close(master);
    }
}

} // namespace
