// Decoding of catalogue model names.
#include "model_naming.h"

#include <QByteArray>
#include <cstring>

namespace {

template <std::size_t N>
const NamingLetter *FindLetter(const NamingLetter (&table)[N], char letter) {
    for (const NamingLetter &row : table)
        if (row.letter == letter)
            return &row;
    return nullptr;
}

// Compares exactly two characters because twoChars points into the middle of a longer name, with
// no terminator after the code.
const SeriesInfo *FindSeries(const char *twoChars) {
    for (const SeriesInfo &row : kSeries)
        if (std::strncmp(row.code, twoChars, 2) == 0)
            return &row;
    return nullptr;
}

} // namespace

bool DecodeModelName(const QString &name, ModelNameParts *parts) {
    constexpr int kLength = 12;
    if (parts == nullptr || name.size() != kLength)
        return false;
    // Rejecting non-ASCII first keeps the Latin-1 conversion lossless, one byte per character, so
    // the fixed indexes below hold.
    for (const QChar c : name)
        if (c.unicode() > 0x7F)
            return false;
    const QByteArray text = name.toLatin1();
    const char *s = text.constData();
    if (std::strncmp(s, "Mirx", 4) != 0)
        return false;

    ModelNameParts found;
    found.series = FindSeries(s + 4);
    found.flash = FindLetter(kFlashLetters, s[6]);
    // Layout 0 means an invalid digit, since valid layouts start at 1.
    found.layout = (s[7] >= '1' && s[7] <= '9') ? s[7] - '0' : 0;
    found.pins = FindLetter(kPinLetters, s[8]);
    found.package = FindLetter(kPackageLetters, s[9]);
    found.temperature = FindLetter(kTemperatureLetters, s[10]);
    // The series null test must come before its revision is read. MirxQ7K2VBN3 fails here because
    // series Q7 requires revision '4'.
    if (found.series == nullptr || found.flash == nullptr || found.layout == 0 ||
        found.pins == nullptr || found.package == nullptr || found.temperature == nullptr ||
        s[11] != found.series->revision)
        return false;
    *parts = found;
    return true;
}
