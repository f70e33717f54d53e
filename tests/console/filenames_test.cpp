// File names as bytes: which names are UTF-8, and that a name shown on the console comes out as
// the bytes it came in as, whatever they are.
#include "filenames.h"

#include <QBuffer>
#include <QByteArray>
#include <QTextStream>
#include <gtest/gtest.h>

#include <random>

namespace {

struct Utf8Case {
    const char *what;
    QByteArray bytes;
    bool valid;
};

TEST(FileNames, Utf8OrNot) {
    const Utf8Case cases[] = {
        {"ASCII", "fw.bin", true},
        {"empty", "", true},
        {"two-byte e acute", "caf\xc3\xa9", true},
        {"three-byte euro", "\xe2\x82\xac", true},
        {"four-byte U+10FFFF", "\xf4\x8f\xbf\xbf", true},
        {"a stray 0xFF", "up\xff.bin", false},
        {"a lone continuation byte", "a\x80", false},
        {"overlong '/'", "\xc0\xaf", false},
        {"overlong three-byte", "\xe0\x80\xaf", false},
        {"a surrogate U+D800", "\xed\xa0\x80", false},
        {"above U+10FFFF", "\xf4\x90\x80\x80", false},
        {"cut at the end", "ab\xe2\x82", false},
        {"a lead without its continuation", "\xc3(", false},
    };
    for (const Utf8Case &c : cases)
        EXPECT_EQ(isp::isUtf8(c.bytes), c.valid) << c.what;
}

// Every byte string survives the way to the console: shown as text, written through the console
// stream, and the bytes are the same again. The run report's form has U+FFFD for each stray byte.
TEST(FileNames, ShownNamesComeOutAsTheirBytes) {
    std::mt19937 random(7);
    std::vector<QByteArray> names = {"fw.bin", "up\xff.bin", "caf\xc3\xa9\xff\xfe", "\xed\xa0\x80",
                                     "\xf0\x9f\x98\x80\xdc"};
    for (int i = 0; i < 200; ++i) {
        QByteArray b(static_cast<int>(random() % 24), '\0');
        for (char &c : b)
            c = static_cast<char>(1 + random() % 255); // a name never holds a NUL
        names.push_back(b);
    }
    for (const QByteArray &name : names) {
        const QString shown = isp::shownName(name);
        EXPECT_EQ(isp::textBytes(shown), name) << name.toHex().constData();
        QBuffer device;
        device.open(QIODevice::WriteOnly);
        QTextStream stream(&device);
        isp::writeNamesAsBytes(stream);
        stream << "The file " << shown << " cannot be written" << Qt::flush;
        EXPECT_EQ(device.data(), "The file " + name + " cannot be written")
            << name.toHex().constData();
        // The report's form is always UTF-8 text, and a UTF-8 name is itself there.
        const QString reported = isp::withReplacementCharacters(shown);
        EXPECT_TRUE(isp::isUtf8(reported.toUtf8())) << name.toHex().constData();
        if (isp::isUtf8(name)) {
            EXPECT_EQ(reported, QString::fromUtf8(name)) << name.toHex().constData();
        }
    }
    EXPECT_EQ(isp::withReplacementCharacters(isp::shownName("up\xff.bin")),
              QStringLiteral("up\uFFFD.bin"));
}

} // namespace
