// The scheme behind the catalogue's model names.
//
// A model name has twelve ASCII characters:
//   "Mirx"  family
//   5-6     series: a letter and the chip type digit (kSeries)
//   7       flash size letter (kFlashLetters)
//   8       memory layout digit: the layouts (SRAM, page size, page count) of one series and
//           flash size, numbered from 1 in ascending order of SRAM, then page size, then
//           page count
//   9       pin count letter (kPinLetters)
//   10      package letter (kPackageLetters)
//   11      temperature range letter (kTemperatureLetters)
//   12      silicon revision digit of the series (kSeries)
// Example: MirxQ7K2VBN4 is series Q7 (chip type 7), 3072 KB flash, memory layout 2, 100 pins,
// BGA package, -40 to 85 C, revision 4.
#ifndef MODEL_NAMING_H
#define MODEL_NAMING_H

#include <QString>

struct SeriesInfo {
    const char *code; // two characters, e.g. "Q7"
    int chipType;
    char revision;
    const char *line; // what the series is
};

struct NamingLetter {
    char letter;
    int value; // flash KB or pin count; 0 where the letter stands for a text
    const char *text;
};

inline constexpr SeriesInfo kSeries[] = {
    {"F0", 0, '1', "Foundation line, 16 to 128 KB"},
    {"F1", 1, '1', "Foundation line, 256 to 512 KB"},
    {"H2", 2, '2', "High-density line, 768 to 3072 KB"},
    {"G3", 3, '3', "General-purpose line, 64 to 3072 KB"},
    {"L4", 4, '1', "Low-power line, 16 to 128 KB"},
    {"P5", 5, '2', "Performance line, 256 to 3072 KB"},
    {"E6", 6, '1', "Entry line, 16 to 128 KB"},
    {"Q7", 7, '4', "Sector-flash line, 128 to 3072 KB"},
};

// kSeries is indexed by chip type.
constexpr bool SeriesIndexedByChipType() {
    int i = 0;
    for (const SeriesInfo &s : kSeries)
        if (s.chipType != i++)
            return false;
    return i == 8;
}
static_assert(SeriesIndexedByChipType(), "kSeries must list chip types 0 to 7 in order");

inline constexpr NamingLetter kFlashLetters[] = {
    {'4', 16, ""},   {'6', 32, ""},   {'8', 64, ""},   {'B', 128, ""},
    {'C', 256, ""},  {'D', 384, ""},  {'E', 512, ""},  {'F', 768, ""},
    {'G', 1024, ""}, {'I', 2048, ""}, {'K', 3072, ""},
};

inline constexpr NamingLetter kPinLetters[] = {
    {'F', 20, ""}, {'G', 28, ""},  {'K', 32, ""},  {'C', 48, ""},
    {'R', 64, ""}, {'V', 100, ""}, {'Z', 144, ""}, {'I', 176, ""},
};

inline constexpr NamingLetter kPackageLetters[] = {
    {'P', 0, "TSSOP"}, {'U', 0, "QFN"}, {'T', 0, "LQFP"}, {'Y', 0, "WLCSP"}, {'B', 0, "BGA"},
};

inline constexpr NamingLetter kTemperatureLetters[] = {
    {'N', 0, "-40 to 85 C"},
    {'H', 0, "-40 to 105 C"},
};

struct ModelNameParts {
    const SeriesInfo *series = nullptr;
    const NamingLetter *flash = nullptr;
    int layout = 0; // memory layout digit, 1..9
    const NamingLetter *pins = nullptr;
    const NamingLetter *package = nullptr;
    const NamingLetter *temperature = nullptr;
};

// Splits `name` by the scheme above. Returns false, leaving `parts` as it was, when the name
// does not follow it (wrong length, unknown letter, or a revision that is not the series').
bool DecodeModelName(const QString &name, ModelNameParts *parts);

#endif
