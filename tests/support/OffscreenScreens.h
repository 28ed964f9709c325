#pragma once
// Screens of chosen sizes for the offscreen platform: a test program calls this before it
// makes its QApplication. The platform reads the screens from a configuration file (Qt's
// offscreen "configfile" option); a caller who chose another platform keeps it.

#include <QByteArray>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRect>
#include <QString>
#include <QTemporaryFile>
#include <memory>
#include <vector>

struct TOffscreenScreen {
    QString Name;
    QRect Geometry;
    double DevicePixelRatio = 1.0;
};

// The file has to outlive the QApplication's start: the caller keeps what is returned. Null
// when another platform was chosen or the file could not be written.
inline std::unique_ptr<QTemporaryFile> UseOffscreenScreens(
    const std::vector<TOffscreenScreen>& screens) {
    const QByteArray chosen = qgetenv("QT_QPA_PLATFORM");
    if (!chosen.isEmpty() && chosen != "offscreen") {
        return nullptr;
    }
    QJsonArray list;
    for (const TOffscreenScreen& screen : screens) {
        list.append(QJsonObject{{QStringLiteral("name"), screen.Name},
                                {QStringLiteral("x"), screen.Geometry.x()},
                                {QStringLiteral("y"), screen.Geometry.y()},
                                {QStringLiteral("width"), screen.Geometry.width()},
                                {QStringLiteral("height"), screen.Geometry.height()},
                                {QStringLiteral("logicalDpi"), 96},
                                {QStringLiteral("logicalBaseDpi"), 96},
                                {QStringLiteral("dpr"), screen.DevicePixelRatio}});
    }
    auto file = std::make_unique<QTemporaryFile>(QDir::tempPath() +
                                                 QStringLiteral("/tintafall-screens-XXXXXX.json"));
    if (!file->open()) {
        return nullptr;
    }
    file->write(QJsonDocument(QJsonObject{{QStringLiteral("screens"), list}}).toJson());
    file->flush();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + file->fileName().toLocal8Bit());
    return file;
}
