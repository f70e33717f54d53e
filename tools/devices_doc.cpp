// Prints the device list (docs/devices.md) from the built-in catalogue.
// Usage: mirx-devices-doc [output-file]   (standard output when no file is named)
#include "mirxmap.h"
#include "model_naming.h"

#include <QSaveFile>
#include <QString>
#include <cstdio>
#include <map>
#include <tuple>

namespace {

QString Row(const QStringList &cells) {
    return "| " + cells.join(" | ") + " |\n";
}

QString HeaderRow(const QStringList &cells) {
    QStringList rule;
    for (int i = 0; i < cells.size(); ++i)
        rule << "---";
    return Row(cells) + Row(rule);
}

QString Num(int value) {
    return QString::number(value);
}

QString Intro() {
    return QString("# Mirx device catalogue\n\n"
                   "Generated from the built-in catalogue by `tools/devices_doc.cpp`; do not edit "
                   "by hand. Regenerate with\n\n"
                   "    cmake --build <build-dir> --target devices-doc\n\n"
                   "or `<build-dir>/tools/mirx-devices-doc docs/devices.md`. The test "
                   "`target_tests` fails while this file differs from the tool's output.\n\n"
                   "The catalogue holds %1 models. The name given to `-i` must match a model "
                   "name exactly, including letter case.\n\n")
        .arg(MirxMapInfoList.size());
}

QString NamingSection() {
    QString out = "## Model names\n\n"
                  "Every model name has twelve characters:\n\n";
    out += HeaderRow({"Position", "Meaning"});
    out += Row({"1-4", "`Mirx`, the family"});
    out += Row({"5-6", "series: a letter and the chip type digit"});
    out += Row({"7", "flash size letter"});
    out += Row({"8", "memory layout digit"});
    out += Row({"9", "pin count letter"});
    out += Row({"10", "package letter"});
    out += Row({"11", "temperature range letter"});
    out += Row({"12", "silicon revision digit of the series"});
    out += "\nExample: `MirxQ7K2VBN4` is series Q7 (chip type 7), 3072 KB flash, memory "
           "layout 2, 100 pins, BGA package, -40 to 85 C, revision 4.\n\n";

    out += "### Series\n\n" + HeaderRow({"Series", "Chip type", "Revision", "Line"});
    for (const SeriesInfo &s : kSeries)
        out += Row({s.code, Num(s.chipType), QString(QChar(s.revision)), s.line});
    out += "\n### Flash size letters\n\n" + HeaderRow({"Letter", "Flash KB"});
    for (const NamingLetter &l : kFlashLetters)
        out += Row({QString(QChar(l.letter)), Num(l.value)});
    out += "\n### Pin count letters\n\n" + HeaderRow({"Letter", "Pins"});
    for (const NamingLetter &l : kPinLetters)
        out += Row({QString(QChar(l.letter)), Num(l.value)});
    out += "\n### Package letters\n\n" + HeaderRow({"Letter", "Package"});
    for (const NamingLetter &l : kPackageLetters)
        out += Row({QString(QChar(l.letter)), l.text});
    out += "\n### Temperature range letters\n\n" + HeaderRow({"Letter", "Ambient temperature"});
    for (const NamingLetter &l : kTemperatureLetters)
        out += Row({QString(QChar(l.letter)), l.text});
    return out;
}

QString LayoutSection() {
    // (series index, flash KB, layout digit) -> one entry with that layout.
    std::map<std::tuple<int, int, int>, const MirxMap *> layouts;
    for (const MirxMap &m : MirxMapInfoList) {
        ModelNameParts parts;
        if (DecodeModelName(m.ChipName, &parts))
            layouts.emplace(std::make_tuple(parts.series->chipType, m.FlashSize, parts.layout), &m);
    }
    QString out = "\n### Memory layout digits\n\n"
                  "The layouts of one series and flash size are numbered from 1 in ascending "
                  "order of SRAM, then page size, then page count:\n\n";
    out += HeaderRow({"Series", "Flash KB", "Digit", "SRAM KB", "Page size", "Page count",
                      "Pages per protection bit"});
    for (const auto &[key, m] : layouts) {
        out += Row({kSeries[std::get<0>(key)].code, Num(m->FlashSize), Num(std::get<2>(key)),
                    Num(m->SramSize), Num(m->PageSize), Num(m->PageCount),
                    Num(m->PagesPerProtectBit)});
    }
    return out;
}

QString CodeSection() {
    return "\n## Codes\n\n"
           "Every model carries a four-character code: the chip type digit, or `9` for the "
           "chip type 7 models with page count 256 (chips whose flash can be split into two "
           "banks), "
           "followed by a "
           "three-digit serial number.\n\n"
           "For chip type 7 the page count is the exclusive bound of the sector numbers "
           "accepted by a page erase; its page size and pages per protection bit are not used "
           "by the sector layout.\n";
}

QString CodeText(uint32_t code) {
    QString text;
    for (int i = 0; i < 4; ++i)
        text += QChar(static_cast<char>((code >> (8 * i)) & 0xFF));
    return text;
}

QString ModelsSection() {
    QString out = "\n## Models\n";
    for (const SeriesInfo &s : kSeries) {
        int count = 0;
        for (const MirxMap &m : MirxMapInfoList)
            count += m.ChipType == s.chipType;
        out += QString("\n### Chip type %1 (%2 models)\n\n").arg(s.chipType).arg(count);
        out += HeaderRow({"Model", "Chip type", "Code", "Flash KB", "Page size", "Page count",
                          "Pages per protection bit", "SRAM KB", "Pins", "Package", "Temperature"});
        for (const MirxMap &m : MirxMapInfoList) {
            if (m.ChipType != s.chipType)
                continue;
            ModelNameParts parts;
            const bool known = DecodeModelName(m.ChipName, &parts);
            out +=
                Row({"`" + m.ChipName + "`", Num(m.ChipType), "`" + CodeText(m.ChipCode) + "`",
                     Num(m.FlashSize), Num(m.PageSize), Num(m.PageCount), Num(m.PagesPerProtectBit),
                     Num(m.SramSize), known ? Num(parts.pins->value) : "?",
                     known ? QString(parts.package->text) : "?",
                     known ? QString(parts.temperature->text) : "?"});
        }
    }
    return out;
}

} // namespace

int main(int argc, char **argv) {
    if (argc > 2) {
        std::fprintf(stderr, "Usage: %s [output-file]\n", argv[0]);
        return 2;
    }
    BuildMap();
    const QByteArray doc =
        (Intro() + NamingSection() + LayoutSection() + CodeSection() + ModelsSection()).toUtf8();

    if (argc == 1) {
        const bool ok = std::fwrite(doc.constData(), 1, static_cast<std::size_t>(doc.size()),
                                    stdout) == static_cast<std::size_t>(doc.size());
        return (ok && std::fflush(stdout) == 0) ? 0 : 1;
    }
    QSaveFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::WriteOnly) || file.write(doc) != doc.size() || !file.commit()) {
        std::fprintf(stderr, "Cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
