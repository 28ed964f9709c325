/*
 * Converts text both ways, the decoder's error flag deciding whether the bytes are read again as
 * Latin-1.
 */
#include "TextCodec.h"

#include <QStringDecoder>

QString ToQString(const std::string& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
    if (decoder.hasError()) {
        return QString::fromLatin1(bytes.data(), qsizetype(bytes.size()));
    }
    return text;
}

// The result is UTF-8 even for text once read as Latin-1: byte E9 returns as C3 A9.
std::string ToBytes(const QString& text) {
    return text.toStdString();
}
