#include "filenames.h"

#include <QDir>
#include <QTextCodec>

#include <climits>
#include <sys/stat.h>
#include <unistd.h>

namespace isp {

namespace {

constexpr ushort kStrayBase = 0xDC00; // a stray byte b (0x80..0xFF) stands as kStrayBase + b

bool isStray(QChar c) {
    return c.unicode() >= kStrayBase + 0x80 && c.unicode() <= kStrayBase + 0xFF;
}

// Length of the valid UTF-8 sequence that starts the n bytes at p; 0 when none does.
int sequenceLength(const unsigned char *p, int n) {
    const unsigned char lead = p[0];
    if (lead < 0x80)
        return 1;
    int length = 0;
    unsigned codePoint = 0, lowest = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, codePoint = lead & 0x1Fu, lowest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, codePoint = lead & 0x0Fu, lowest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, codePoint = lead & 0x07u, lowest = 0x10000;
    } else {
        return 0;
    }
    if (n < length)
        return 0;
    for (int i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        codePoint = (codePoint << 6) | (p[i] & 0x3Fu);
    }
    if (codePoint < lowest || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
        return 0;
    return length;
}

// Decodes n bytes; *valid (when given) tells whether all of them were valid UTF-8.
QString decode(const char *bytes, int n, bool *valid) {
    const auto *p = reinterpret_cast<const unsigned char *>(bytes);
    QString text;
    text.reserve(n);
    bool all = true;
    int i = 0;
    while (i < n) {
        const int length = sequenceLength(p + i, n - i);
        if (length == 0) {
            text.append(QChar(static_cast<ushort>(kStrayBase + p[i])));
            all = false;
            ++i;
            continue;
        }
        int run = i + length; // a run of valid sequences decodes in one go
        for (int next; run < n && (next = sequenceLength(p + run, n - run)) > 0;)
            run += next;
        text.append(QString::fromUtf8(bytes + i, run - i));
        i = run;
    }
    if (valid)
        *valid = all;
    return text;
}

QByteArray encode(const QChar *text, int n) {
    QByteArray bytes;
    bytes.reserve(n);
    int start = 0; // the first character not yet encoded
    for (int i = 0; i < n; ++i) {
        if (!isStray(text[i]) || (i > 0 && text[i - 1].isHighSurrogate()))
            continue;
        bytes += QString(text + start, i - start).toUtf8();
        bytes += static_cast<char>(text[i].unicode() - kStrayBase);
        start = i + 1;
    }
    bytes += QString(text + start, n - start).toUtf8();
    return bytes;
}

// UTF-8 with the stray bytes of file names written as themselves. Qt owns and deletes it.
class NameBytesCodec : public QTextCodec {
public:
    QByteArray name() const override { return "x-mirx-utf-8-name-bytes"; }
    int mibEnum() const override { return -3106; }

protected:
    QString convertToUnicode(const char *in, int length, ConverterState *) const override {
        return decode(in, length, nullptr);
    }
    QByteArray convertFromUnicode(const QChar *in, int length,
                                  ConverterState *state) const override {
        // A high surrogate at the end of one piece waits for its low half in the next.
        QString text;
        if (state && state->remainingChars > 0) {
            text.append(QChar(static_cast<ushort>(state->state_data[0])));
            state->remainingChars = 0;
        }
        text.append(in, length);
        if (state && !text.isEmpty() && QChar(text.back()).isHighSurrogate()) {
            state->state_data[0] = text.back().unicode();
            state->remainingChars = 1;
            text.chop(1);
        }
        return encode(text.constData(), text.size());
    }
};

QByteArray absoluteClean(const QByteArray &name) {
    QByteArray path = name;
    if (!path.startsWith('/')) {
        char cwd[PATH_MAX];
        if (::getcwd(cwd, sizeof cwd) != nullptr)
            path = QByteArray(cwd) + '/' + path;
    }
    // Latin-1 keeps every byte as one character, and cleanPath only looks at '/' and '.'.
    return QDir::cleanPath(QString::fromLatin1(path)).toLatin1();
}

} // namespace

bool isUtf8(const QByteArray &bytes) {
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData());
    for (int i = 0, n = bytes.size(); i < n;) {
        const int length = sequenceLength(p + i, n - i);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

QString shownName(const QByteArray &name) {
    return decode(name.constData(), name.size(), nullptr);
}

QByteArray textBytes(const QString &text) {
    return encode(text.constData(), text.size());
}

QString withReplacementCharacters(const QString &text) {
    QString out = text;
    for (int i = 0; i < out.size(); ++i)
        if (isStray(out[i]) && !(i > 0 && QChar(out[i - 1]).isHighSurrogate()))
            out[i] = QChar(QChar::ReplacementCharacter);
    return out;
}

void writeNamesAsBytes(QTextStream &stream) {
    static QTextCodec *const codec = new NameBytesCodec;
    stream.setCodec(codec);
}

bool fileExists(const QByteArray &name) {
    struct stat st {};
    return !name.isEmpty() && ::stat(name.constData(), &st) == 0;
}

bool sameFile(const QByteArray &a, const QByteArray &b) {
    struct stat sa {
    }, sb{};
    if (!a.isEmpty() && !b.isEmpty() && ::stat(a.constData(), &sa) == 0 &&
        ::stat(b.constData(), &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    return absoluteClean(a) == absoluteClean(b);
}

} // namespace isp
