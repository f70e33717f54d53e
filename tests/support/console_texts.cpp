/*
 * Rebuilds the console's output as exact strings, so that a test can compare a whole run byte for
 * byte. Progress texts replay the redrawing: backspaces, then the new percentage, computed with
 * truncating integer division. The upload texts share one pair of helpers, which keeps a
 * successful and a failing upload identical up to the failing block.
 */
#include "console_texts.h"

#include <cstdio>

#include "bytes.h"

#include <algorithm>

namespace mirx_test {

std::string ok(const std::string &text) {
    return text + " \t\t\t\t [OK] \n\n";
}

std::string ko(const std::string &text) {
    return text + " \t\t\t\t [KO] \n\n";
}

// Codes appear in the order given: {0, 5} yields "erasing 2 sectors : <0><5>".
std::string pagesErased(const std::vector<int> &codes) {
    std::string s = kEraseHeading + "erasing " + std::to_string(codes.size()) + " sectors : ";
    for (int c : codes)
        s += "<" + std::to_string(c) + ">";
    return s + "           [OK]\n";
}

std::string writeProgress(size_t size) {
    if (size == 0)
        return "";
    std::string s;
    const size_t blocks = size / 1024, rest = size % 1024;
    for (size_t i = 1; i <= blocks; ++i) {
        if (i == 1)
            s += "downloading      ";
        // The percentage is i * 1024 * 100 / size: for 2100 bytes the two whole blocks give 48%
        // and 97%. The backspace count follows the width of the new number, not of the one it
        // overwrites.
        const size_t p = i * 102400 / size;
        s += std::string(p > 9 ? 3 : 2, '\b') + std::to_string(p) + "%";
    }
    // A tail of 240 or 480 bytes ends on a full chunk and gets no closing line; the 52 bytes left
    // of 2100 do get it.
    if (rest == 0 || rest % 240 == 0)
        return s;
    return s + "\b\b\b100% \n\n";
}

std::string downloaded(size_t size) {
    return " DOWNLOADING ...\n" + writeProgress(size);
}

std::string verifyDifference(uint32_t address, unsigned image, unsigned chip, int differing,
                             bool notErased) {
    char head[96];
    // The masks hold both bytes to two digits, so the text has a fixed length that fits head.
    std::snprintf(head, sizeof head,
                  "First difference at 0x%08x: the image has 0x%02x, the chip 0x%02x; ",
                  unsigned(address), image & 0xFF, chip & 0xFF);
    std::string line = head + std::to_string(differing) +
                       (differing == 1 ? " byte differs" : " bytes differ") +
                       " in the block read there";
    if (notErased)
        line += " (the chip only lacks bits that the image sets: the flash was most likely not "
                "erased; use -e or -d --erase)";
    return line + "\n";
}

std::string uploadBackspaces(size_t j, size_t flashKb) {
    // Block j ends at (j + 1) * 2048 bytes. With 16 KB of flash, block 0 gives 12% and three
    // backspaces, block 7 gives 100% and four.
    const size_t p = (j + 1) * 204800 / (flashKb * 1024);
    return std::string(p <= 9 ? 2 : p <= 99 ? 3 : 4, '\b');
}

std::string uploadPercent(size_t j, size_t flashKb) {
    return std::to_string((j + 1) * 204800 / (flashKb * 1024)) + "%";
}

std::string uploaded(size_t flashKb) {
    std::string s = "UPLOADING ...\nuploading      ";
    for (size_t j = 0; j < flashKb / 2; ++j)
        s += uploadBackspaces(j, flashKb) + uploadPercent(j, flashKb);
    return s;
}

std::string uploadFailsIn(size_t j, size_t flashKb) {
    std::string s = "UPLOADING ...\nuploading      ";
    for (size_t k = 0; k < j; ++k)
        s += uploadBackspaces(k, flashKb) + uploadPercent(k, flashKb);
    // The backspaces for block j come before its read, so they precede "failed" although no
    // percentage follows.
    return s + uploadBackspaces(j, flashKb) + "failed \n\n";
}

std::string expandPlaceholders(const std::string &text, const std::string &tty,
                               const std::string &dir) {
    return replaceAll(replaceAll(text, "@TTY", tty), "@D", dir);
}

bool addFastLink(std::vector<std::string> &args) {
    const auto c = std::find(args.begin(), args.end(), "-c");
    if (c == args.end())
        return false;
    // Inserting at c + 1 is valid even when "-c" is the last word; c must not be used afterwards.
    args.insert(c + 1, "--fast");
    return true;
}

} // namespace mirx_test
