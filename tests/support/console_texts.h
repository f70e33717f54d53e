// What the built console prints, as the tests expect it byte for byte, and the words of its
// command line that the tests fill in. Texts may hold "@TTY" for the simulator's tty and "@D" for
// a case's directory; expandPlaceholders puts in the real ones.
//
// The constant texts are inline variables: each is initialised before any namespace-scope
// variable that a test file defines after including this header, so a table of cases may be
// built from them at start-up.
#ifndef MIRX_TESTS_SUPPORT_CONSOLE_TEXTS_H
#define MIRX_TESTS_SUPPORT_CONSOLE_TEXTS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mirx_test {

// A step that succeeded or failed.
std::string ok(const std::string &text);
std::string ko(const std::string &text);

inline const std::string kPrompt = "Press any key to continue ...";
inline const std::string kOpened = ok("opening port");
inline const std::string kActivated = ok("activating device");
inline const std::string kCannotOpen = ko("opening Port") +
                                       "Cannot open the com port, the port may \n be used by "
                                       "another application \n\n" +
                                       kPrompt + "\n";
inline const std::string kNoResponseLine =
    "no response, please review connection , reset your device then press any key to continue "
    "\n\n";
inline const std::string kNoResponse = kNoResponseLine + kPrompt + "\n";
inline const std::string kNoKey = "No key pressed: the run is not started over\n";
inline const std::string kUnknownModel = "Please check the chip name...\n";
// After "activating device" when the chip refuses the size read.
inline const std::string kReadProtectedChip =
    "The chip refused to tell its flash size: it is most likely read-protected. Reads, writes "
    "and erases will be refused until -p --drp removes the protection, which erases the whole "
    "flash\n";
inline const std::string kGone = "The port @TTY is gone: the device hung up\n";

// The likely reason that the cause line after a refused erase, write or read adds.
inline const std::string kWriteProtectionReason =
    "; likely reason: write protection (-p --dwp removes it)";
inline const std::string kReadProtectionReason =
    "; likely reason: read protection (-p --drp removes it, which erases the whole flash)";

inline const std::string kEraseHeading = " ERASING ... \n";
inline const std::string kErasePrompt = "\n Press any key to continue ...\n\n";
inline const std::string kErased = kEraseHeading + ok("erasing all pages");
// A whole-flash erase that the chip refused, with the cause line that names the exchange.
inline std::string eraseRefused(const std::string &cause) {
    return kEraseHeading + ko("erasing all pages") + cause + "\n" + kErasePrompt;
}
// The report of a page (sector) erase that erased every listed page.
std::string pagesErased(const std::vector<int> &codes);

// The progress of a flash write of `size` bytes that succeeds: "downloading" and the percentage
// after each whole 1 KB block, redrawn in place; "100% " and an empty line only after a tail whose
// last chunk is shorter than 240 bytes.
std::string writeProgress(size_t size);
// The heading and the progress of a download of `size` bytes that succeeds.
std::string downloaded(size_t size);

// The line after a failed verify's [KO] that names the first difference: its address, the
// image's and the chip's byte there, how many bytes of the block read there differ, and the hint
// when the chip's bytes only lack bits that the image sets.
std::string verifyDifference(uint32_t address, unsigned image, unsigned chip, int differing,
                             bool notErased);

inline const std::string kVerified = "\n VERIFYING ...\n" + ok("verifying");
inline const std::string kNotVerified = "\n VERIFYING ...\n" + ko("verifying");
inline const std::string kRunning = "Your code is running...\n";
inline const std::string kRunFails = "run fails \n";

// Upload progress before the read of block j (of 2048 bytes) and after it.
std::string uploadBackspaces(size_t j, size_t flashKb);
std::string uploadPercent(size_t j, size_t flashKb);
// An upload of the whole flash that succeeds.
std::string uploaded(size_t flashKb);
// An upload whose read fails in block j.
std::string uploadFailsIn(size_t j, size_t flashKb);

inline const std::string kReadProtectionOn = ok("enabling read protection") + ok("reseting device");
inline const std::string kFlashErasedByUnprotect =
    "Read protection removed: the chip erased its whole flash\n";
inline const std::string kReadProtectionOff =
    ok("disabling read protection") + ok("reseting device") + kFlashErasedByUnprotect;
inline const std::string kWriteProtectionOff =
    ok("disabling write protection") + ok("reseting device");
inline const std::string kOptionsGot = ok("Getting Option bytes  data");
inline const std::string kOptionsSet = ok("Setting Option bytes  data") + ok("reseting device");

// "@TTY" and then "@D" replaced in text.
std::string expandPlaceholders(const std::string &text, const std::string &tty,
                               const std::string &dir);

// The console's words in the fast link mode: "--fast" as the first sub-option of the first "-c".
// false (args untouched) when there is no "-c".
bool addFastLink(std::vector<std::string> &args);

} // namespace mirx_test

#endif // MIRX_TESTS_SUPPORT_CONSOLE_TEXTS_H
