// File names as the bytes they are. A name from the command line reaches open, stat and rename
// as its exact bytes: Qt's own conversion (QFile::decodeName) replaces a byte that is not UTF-8,
// and the program would then read or write another file than the one it was told.
//
// For the console's lines a name becomes a QString in which each byte that is not part of valid
// UTF-8 stands for itself as one code point of U+DC80..U+DCFF (a lone low surrogate, which no
// UTF-8 text decodes to). The console stream encodes such a code point back into its byte, so the
// line shows the name's bytes as they are; the run report shows U+FFFD instead.
#ifndef MIRX_CONSOLE_FILENAMES_H
#define MIRX_CONSOLE_FILENAMES_H

#include <QByteArray>
#include <QString>
#include <QTextStream>

namespace isp {

// Whether the bytes are valid UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool isUtf8(const QByteArray &bytes);

// The name for the console's lines, its stray bytes kept as above.
QString shownName(const QByteArray &name);
// The bytes of such a text: UTF-8, each stray byte's code point as that byte again.
QByteArray textBytes(const QString &text);
// The text with each stray byte's code point replaced by U+FFFD (the run report's JSON).
QString withReplacementCharacters(const QString &text);

// Makes the stream write its text as textBytes gives it.
void writeNamesAsBytes(QTextStream &stream);

// Whether something exists under the name (stat follows a symbolic link).
bool fileExists(const QByteArray &name);
// Whether two names are one file: the same file when both exist, else the same absolute path
// once "." and ".." and repeated slashes are taken out.
bool sameFile(const QByteArray &a, const QByteArray &b);

} // namespace isp

#endif // MIRX_CONSOLE_FILENAMES_H
