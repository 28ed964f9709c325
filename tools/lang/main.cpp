// tintafall-lang: compiles language pack sources into .lang files and prints packs back.
//
//   tintafall-lang build SOURCE.txt OUT.lang
//   tintafall-lang dump FILE.lang

#include "LanguagePack.h"
#include "PackSource.h"

#include <QFile>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QString>
#include <cstdio>
#include <string>

namespace {

// Returns the exit code as well, so a caller can print the reason and leave in one statement.
int Fail(const std::string& reason) {
    std::fprintf(stderr, "tintafall-lang: %s\n", reason.c_str());
    return 1;
}

// Exit code 2 marks a wrong command line, as distinct from 1 for a job that failed.
int Usage() {
    std::fprintf(stderr, "usage: tintafall-lang build SOURCE.txt OUT.lang\n"
                         "       tintafall-lang dump FILE.lang\n");
    return 2;
}

// Parses and encodes completely in memory before the output is opened, so a faulty source never
// touches an existing pack.
int Build(const QString& sourceName, const QString& outName) {
    QFile input(sourceName);
    if (!input.open(QIODevice::ReadOnly)) {
        return Fail("cannot read " + sourceName.toStdString());
    }
    const QByteArray raw = input.readAll();
    // The explicit size keeps zero bytes in the file from cutting the text short.
    const std::string text(raw.constData(), static_cast<std::size_t>(raw.size()));
    TPackSource source;
    std::string error;
    if (!ParsePackSource(text, source, error)) {
        return Fail(sourceName.toStdString() + ": " + error);
    }
    std::string bytes;
    if (!EncodePack(source, bytes, error)) {
        return Fail(sourceName.toStdString() + ": " + error);
    }
    // QSaveFile writes to a temporary file and replaces the target only in commit(), so a failed
    // write leaves the old file in place. The conditions below must run in this order: open,
    // write, commit.
    QSaveFile output(outName);
    if (!output.open(QIODevice::WriteOnly) ||
        output.write(bytes.data(), static_cast<qint64>(bytes.size())) !=
            static_cast<qint64>(bytes.size()) ||
        !output.commit()) {
        return Fail("cannot write " + outName.toStdString());
    }
    return 0;
}

// Loads the pack, copies its linked lists into a TPackSource in list order, and prints what
// FormatPackSource makes of it.
int Dump(const QString& fileName) {
    // The reader would log why the pack is refused: a second line beside the tool's own.
    QLoggingCategory::setFilterRules(QStringLiteral("tintafall.i18n.warning=false"));
    TLangPack pack;
    if (!pack.Load(fileName)) {
        return Fail(fileName.toStdString() + ": " + pack.LastError().toStdString());
    }
    TPackSource source;
    source.LanguageName = pack.LanguageName;
    source.Reserved = pack.Reserved;
    for (const TLangSect* section = pack.Sections; section != nullptr; section = section->Next) {
        TSourceSection copy{section->Name, {}};
        for (const TLangText* text = section->Texts; text != nullptr; text = text->Next) {
            copy.Entries.push_back({text->Name, text->Value});
        }
        source.Sections.push_back(std::move(copy));
    }
    std::string text;
    std::string error;
    // The whole text is built before printing, so a name that cannot be written leaves standard
    // output empty.
    if (!FormatPackSource(source, text, error)) {
        return Fail(fileName.toStdString() + ": " + error);
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    // Flushing here turns a write error that shows up only now into exit code 1.
    return std::fflush(stdout) == 0 ? 0 : 1;
}

} // namespace

// argc counts the program name too, so build with its two files makes 4 and dump with its one
// makes 3.
int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "build") {
        return Build(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    }
    if (argc == 3 && std::string(argv[1]) == "dump") {
        return Dump(QString::fromLocal8Bit(argv[2]));
    }
    return Usage();
}
