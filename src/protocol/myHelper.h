// myHelper: the hex-text conversions with which bootloader commands are built and replies are
// examined, and the console's busy wait.
#ifndef MIRX_MYHELPER_H
#define MIRX_MYHELPER_H

#include <QByteArray>
#include <QString>

#include <chrono>

class myHelper {
public:
    // Every byte as two upper-case hex digits, pairs separated by one space: 0x7F 0x79 gives
    // "7F 79", one byte gives two characters, no bytes give "".
    static QString byteArrayToHexStr(const QByteArray &data) {
        const QByteArray hex = data.toHex();
        QString text;
        text.reserve(hex.size() * 3 / 2);
        for (int i = 0; i + 1 < hex.size(); i += 2) {
            text += QChar::fromLatin1(hex.at(i));
            text += QChar::fromLatin1(hex.at(i + 1));
            text += QLatin1Char(' ');
        }
        return text.trimmed().toUpper();
    }

    // Reads the text two characters per byte (high digit first), skipping a space wherever a
    // byte would start. A character that is not a hex digit counts as -1 (an invalid high digit
    // gives 0xF0 + low, an invalid low digit subtracts one, modulo 256). A last character
    // without a partner is dropped. "7F 79" gives 0x7F 0x79, "ZZ" gives 0xEF.
    static QByteArray hexStrToByteArray(const QString &text) {
        const int length = text.size();
        QByteArray bytes(length / 2, '\0');
        int made = 0;
        int j = 0;
        while (j < length) {
            if (text.at(j) == QLatin1Char(' ')) {
                ++j;
                continue;
            }
            if (j + 1 >= length)
                break;
            const int value = hexDigit(text.at(j)) * 16 + hexDigit(text.at(j + 1));
            bytes[made++] = static_cast<char>(value & 0xFF);
            j += 2;
        }
        bytes.truncate(made);
        return bytes;
    }

    // Busy wait: reads the monotonic clock until strictly more than `ms` milliseconds have
    // passed since the first reading. Neither sleeps the thread nor processes events.
    static void sleep(int ms) {
        using Clock = std::chrono::steady_clock;
        const Clock::time_point start = Clock::now();
        while (
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count() <=
            ms) {
        }
    }

private:
    static int hexDigit(QChar c) {
        const ushort u = c.unicode();
        if (u >= '0' && u <= '9')
            return u - '0';
        if (u >= 'A' && u <= 'F')
            return u - 'A' + 10;
        if (u >= 'a' && u <= 'f')
            return u - 'a' + 10;
        return -1;
    }
};

#endif // MIRX_MYHELPER_H
