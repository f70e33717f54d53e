// Intel HEX to flat binary conversion.
//
// Plain functions on NUL-terminated text; no state is kept between calls and nothing is printed.
// Every function returns 0 on success and -1 on failure unless stated otherwise.
//
// Accepted input: records of types 00 (data), 01 (end of file), 02 (extended segment address),
// 03 (start segment address), 04 (extended linear address) and 05 (start linear address), each
// carrying up to 255 data bytes and a correct checksum, one record per line. A line ends with
// CR LF, a bare LF, or the end of the text. Text outside records (before a line's ':') is skipped.
#ifndef MIRX_HEX2BIN_H
#define MIRX_HEX2BIN_H

#include <cstddef>

// Largest number of data bytes one record can carry (its byte count is one byte).
constexpr int kHexMaxDataBytes = 255;
// A record line: ':', count, offset, type, data and checksum digits, then CR LF and a NUL.
constexpr std::size_t kHexLineBufferSize = 1 + 2 * (1 + 2 + 1 + kHexMaxDataBytes + 1) + 2 + 1;
// Largest image ConvertHexToBin builds: the largest flash of the family (3 MB) plus a margin.
// Files whose records lie further apart are refused instead of allocating a huge image.
constexpr unsigned int kHexImageMaxLength = 4u * 1024u * 1024u;

// One parsed record; zeroed before it is filled.
struct HexLinData {
    unsigned char bytes[kHexMaxDataBytes + 1]; // data bytes in file order
    unsigned char byteCount;                   // number of data bytes
    int offset;                                // 16-bit load offset
    char recordType;                           // 0x00 .. 0x05
};

// Result of a conversion. `image` is allocated with malloc (imageLength + 1 bytes, the last one
// unused) and released by the caller with free. On failure no field is to be used and no memory
// is left allocated.
struct HexToBinData {
    int imageLength;
    unsigned int startAddress;
    unsigned char *image;
};

// Value of one hex digit (0-9, a-f, A-F), -1 for any other character.
int HexCharToByte(char c);

// The byte written as the two characters at s, (16 * high + low) modulo 256, each character valued
// as by HexCharToByte (a non-digit counts as -1). An empty string gives 0; a one-character string
// is read up to its terminator only.
unsigned char GetFirstByte(const char *s);

// Finds the first ':' in text and copies the line from it through its line end (CR LF, LF, or none
// at the end of the text) into line, NUL-terminated. Returns the number of characters copied, -1
// when there is no ':' (or text/line is null), and 0 with an empty line when the line does not fit
// lineSize characters including the NUL or ends in a CR that is not followed by LF.
int GetLine(const char *text, char *line, std::size_t lineSize = kHexLineBufferSize);

// Parses one record line (as GetLine copies it) into record. Fails unless the line is ':' followed
// only by hex digits up to its line end, the digits match the byte count, the checksum is right,
// the record type is 00 to 05 and an address record (02, 04) holds a value of at most 16 bits.
int GetHexLineData(const char *line, HexLinData *record);

// Copies the first record of the given type in text into record. Fails on an empty text, on a line
// before that record that does not parse, and when no such record exists.
int GetFirstDataLine(const char *text, unsigned char type, HexLinData *record);

// start: the lowest absolute address of all data records; upper: the address base of the first
// extended linear address record. Fails when there is no type-04 record, no data record with at
// least one byte, or any record does not parse.
int GetStartAddress(const char *text, unsigned int *start, unsigned int *upper);

// Parses the first record line in text. upper is the current address base: a type-04 record sets
// it to its value * 65536, a type-02 record to its value * 16. For those and for data records,
// address becomes upper + the record's offset; other types change nothing.
int GetLineAddress(const char *text, unsigned int *upper, unsigned int *address);

// Converts a whole file text into one image running from the lowest to the highest address of all
// data records. Holes read 0xFF; where records overlap the later one in the file wins. The address
// base starts at 0 and is set by each type-02 or type-04 record for the data records after it.
// Fails on any malformed record, without a type-04 record or any data byte, or when the image would
// be larger than kHexImageMaxLength.
int ConvertHexToBin(const char *text, HexToBinData *result);

#endif // MIRX_HEX2BIN_H
