// Writes the bash completion script of Mirx_ISP_Console from its template, with the model names
// of the built-in catalogue in place of the line "@MIRX_MODEL_NAMES@".
// Usage: mirx-completion-gen TEMPLATE OUTPUT
#include "mirxmap.h"

#include <QFile>
#include <QSaveFile>
#include <QStringList>
#include <cstdio>

namespace {

const char kPlaceholder[] = "@MIRX_MODEL_NAMES@";
// Names per line of the generated list, to keep the script readable.
constexpr int kNamesPerLine = 7;

QByteArray ModelNameLines() {
    QStringList lines;
    QStringList line;
    for (auto it = MirxMapInfoList.constBegin(); it != MirxMapInfoList.constEnd(); ++it) {
        line << it.key();
        if (line.size() == kNamesPerLine) {
            lines << line.join(' ');
            line.clear();
        }
    }
    if (!line.isEmpty())
        lines << line.join(' ');
    return lines.join('\n').toUtf8();
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "Usage: %s TEMPLATE OUTPUT\n", argv[0]);
        return 2;
    }
    QFile in(QString::fromLocal8Bit(argv[1]));
    if (!in.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "Cannot read %s\n", argv[1]);
        return 1;
    }
    QByteArray script = in.readAll();
    if (script.count(kPlaceholder) != 1) {
        std::fprintf(stderr, "%s must hold %s exactly once\n", argv[1], kPlaceholder);
        return 1;
    }
    BuildMap();
    script.replace(kPlaceholder, ModelNameLines());

    QSaveFile out(QString::fromLocal8Bit(argv[2]));
    if (!out.open(QIODevice::WriteOnly) || out.write(script) != script.size() || !out.commit()) {
        std::fprintf(stderr, "Cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
