// Any bytes as the settings file: reading must give values or defaults without a fault, and
// a key written into the file must read back as written, whatever else the file holds.
#include "IniFile.h"
#include "SettingsStore.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

const QString& FuzzFile() {
    static const QString path =
        QDir::temp().filePath(QString("fuzz_ini_%1.ini").arg(static_cast<qint64>(getpid())));
    return path;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Most inputs make the reader log a line that says what it ignored; millions of them
    // would only slow the fuzzer down.
    QLoggingCategory::setFilterRules(QStringLiteral("tintafall.settings.warning=false"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        QFile file(FuzzFile());
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            return 0;
        }
        file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    TIniFile ini(FuzzFile());
    TOptionValues options;
    ReadOptions(ini, options);
    TStoredSettings stored;
    ReadStoredSettings(ini, stored);
    if (stored.PlayerNames.size() != 4) {
        std::abort();
    }
    for (const std::string& name : stored.PlayerNames) {
        if (name.size() > TIniFile::kMaxValueLength) {
            std::abort();
        }
    }
    const std::string value = "written " + std::to_string(size);
    if (!ini.WriteString("Options", "GameServer", value)) {
        std::abort();
    }
    if (ini.ReadString("options", "gameserver", "") != value) {
        std::abort();
    }
    if (!ini.WriteInteger("Fuzz", "Number", -12345) ||
        ini.ReadInteger("FUZZ", "NUMBER", 0) != -12345) {
        std::abort();
    }
    return 0;
}
