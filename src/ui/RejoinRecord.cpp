/*
 * Stores a TRejoinRecord as a short text file and reads it back. The writer puts out a header and
 * one line for each field; the reader accepts the lines in any order, but hands back a record only
 * when the header matches, each known value parses and the needed fields are present. Both sides
 * must agree on the field names and on how the key and the name are encoded.
 */
#include "RejoinRecord.h"

#include "ProgramDirectory.h"
#include "UiLog.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>

#include <algorithm>

namespace {

// One "Key=value" line each, in this order; the file is the program's own, never edited by
// hand, but a file that does not read as one is ignored rather than trusted in part.
constexpr char kHeader[] = "[Rejoin]";

} // namespace

QString DefaultRejoinFile() {
    const QFileInfo settings(SettingsFile());
    return settings.dir().filePath(QStringLiteral("Tintafall.rejoin"));
}

std::optional<TRejoinRecord> ReadRejoinRecord(const QString& path) {
    QFile file(path);
    // Having no record is an ordinary case, so it is not logged.
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    // Reads at most 4096 bytes, which bounds the work on a file that is something else.
    const QList<QByteArray> lines = file.read(4096).split('\n');
    if (lines.isEmpty() || lines.front().trimmed() != kHeader) {
        return std::nullopt;
    }
    TRejoinRecord record;
    bool hasHost = false;
    bool hasKey = false;
    for (const QByteArray& line : lines) {
        const int equals = line.indexOf('=');
        // Skips lines without "=" (-1), the header among them, and lines with nothing before it
        // (0). Unknown names pass unnoticed further down, and of a repeated name the last line
        // counts.
        if (equals <= 0) {
            continue;
        }
        const QByteArray name = line.left(equals);
        const QByteArray value = line.mid(equals + 1).trimmed();
        bool ok = true;
        if (name == "Host") {
            record.Host = value.toStdString();
            hasHost = !record.Host.empty();
        } else if (name == "Port") {
            const uint port = value.toUInt(&ok);
            // Checked before the cast, which would turn 65537 into port 1.
            ok = ok && port > 0 && port <= 65535;
            record.Port = static_cast<uint16_t>(port);
        } else if (name == "Seat") {
            record.Seat = value.toInt(&ok);
        } else if (name == "Key") {
            const QByteArray bytes = QByteArray::fromHex(value);
            // fromHex skips characters that are not hex digits, so the length shows whether the
            // value was whole. It also keeps the copy within the fixed-size key.
            ok = bytes.size() == static_cast<qsizetype>(peer::kSeatKeyBytes);
            if (ok) {
                std::copy(bytes.begin(), bytes.end(), record.Key.begin());
                hasKey = record.Key != peer::TSeatKey{};
            }
        } else if (name == "Name") {
            // Decoded after the trimming, so spaces at the ends of a name survive as %20.
            record.Name = QByteArray::fromPercentEncoding(value).toStdString();
        }
        if (!ok) {
            // Logs the field's name but not its value, which keeps the key out of the log.
            qCWarning(lcUi).noquote() << "the rejoin record" << path << "does not read:" << name;
            return std::nullopt;
        }
    }
    // A missing Port or Seat line leaves the default 0 and fails here. A missing name is accepted.
    if (!hasHost || !hasKey || record.Port == 0 || record.Seat < 1) {
        return std::nullopt;
    }
    return record;
}

bool WriteRejoinRecord(const QString& path, const TRejoinRecord& record) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        qCWarning(lcUi).noquote() << "cannot write the rejoin record" << path;
        return false;
    }
    QByteArray text = QByteArray(kHeader) + '\n';
    text += "Host=" + QByteArray::fromStdString(record.Host) + '\n';
    text += "Port=" + QByteArray::number(record.Port) + '\n';
    text += "Seat=" + QByteArray::number(record.Seat) + '\n';
    text += "Key=" +
            QByteArray(reinterpret_cast<const char*>(record.Key.data()),
                       static_cast<qsizetype>(record.Key.size()))
                .toHex() +
            '\n';
    text += "Name=" + QByteArray::fromStdString(record.Name).toPercentEncoding() + '\n';
    // The result needs no check here: QSaveFile remembers a failed write, and commit then returns
    // false and leaves the old file in place.
    file.write(text);
    if (!file.commit()) {
        qCWarning(lcUi).noquote() << "cannot write the rejoin record" << path;
        return false;
    }
    return true;
}

void RemoveRejoinRecord(const QString& path) {
    // A file that is already gone counts as removed, without a warning.
    if (QFile::exists(path) && !QFile::remove(path)) {
        qCWarning(lcUi).noquote() << "cannot remove the rejoin record" << path;
    }
}
