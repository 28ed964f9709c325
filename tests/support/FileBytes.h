#pragma once
// Whole files as byte strings, for tests that write a file by hand and read back what the
// game wrote.

#include <QFile>
#include <QString>
#include <string>

// The file's bytes; empty when it cannot be read.
inline std::string ReadAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray data = file.readAll();
    return std::string(data.constData(), static_cast<std::size_t>(data.size()));
}

// Replaces the file's content; false when not every byte could be written.
inline bool WriteAll(const QString& path, const std::string& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes.data(), static_cast<qint64>(bytes.size())) ==
               static_cast<qint64>(bytes.size());
}
