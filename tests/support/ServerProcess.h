#pragma once
// Runs the real tintafall-server from the build's bin folder on 127.0.0.1 (or another
// loopback listening address) with a port of the system's choosing. Its standard output goes
// to a file, so that nothing blocks on a full pipe while the caller is busy sending requests,
// and so the log can be read afterwards.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <memory>
#include <string>

class TServerProcess {
  public:
    TServerProcess() = default;
    TServerProcess(const TServerProcess&) = delete;
    TServerProcess& operator=(const TServerProcess&) = delete;
    ~TServerProcess() { Stop(); }

    static QString Program() {
        return QCoreApplication::applicationDirPath() + QStringLiteral("/tintafall-server");
    }

    // Starts the server with --listen listen --port 0 (and --relay-port 0 unless the extra
    // arguments say otherwise) and the extra arguments, and waits for the line that names the
    // bound port, and for the relay's when it listens. On failure error says why.
    bool Start(const QStringList& extraArguments, QString* error,
               const QString& listen = QStringLiteral("127.0.0.1")) {
        if (!FFolder.isValid())
            return fail(error, QStringLiteral("no temporary folder"));
        FLogPath = FFolder.filePath(QStringLiteral("server.log"));
        FProcess = std::make_unique<QProcess>();
        FProcess->setStandardOutputFile(FLogPath);
        FProcess->setStandardErrorFile(FFolder.filePath(QStringLiteral("server.err")));
        QStringList arguments{QStringLiteral("--listen"), listen, QStringLiteral("--port"),
                              QStringLiteral("0")};
        const bool relayChosen = extraArguments.contains(QStringLiteral("--relay-port")) ||
                                 extraArguments.contains(QStringLiteral("--no-relay"));
        const bool relayOff = extraArguments.contains(QStringLiteral("--no-relay"));
        if (!relayChosen)
            arguments += {QStringLiteral("--relay-port"), QStringLiteral("0")};
        arguments += extraArguments;
        FProcess->start(Program(), arguments);
        if (!FProcess->waitForStarted(30000))
            return fail(error, QStringLiteral("cannot start ") + Program());

        static const QRegularExpression listening(QStringLiteral("^listening on \\S+:(\\d+)$"),
                                                  QRegularExpression::MultilineOption);
        static const QRegularExpression relayListening(
            QStringLiteral("^relay listening on \\S+:(\\d+)$"),
            QRegularExpression::MultilineOption);
        QDeadlineTimer deadline(60000);
        while (!deadline.hasExpired()) {
            const QString log = LogText();
            const auto match = listening.match(log);
            const auto relayMatch = relayListening.match(log);
            if (match.hasMatch() && (relayOff || relayMatch.hasMatch())) {
                FPort = match.captured(1).toInt();
                FRelayPort = relayOff ? 0 : relayMatch.captured(1).toInt();
                return FPort > 0 ? true : fail(error, QStringLiteral("bad port"));
            }
            if (FProcess->state() == QProcess::NotRunning)
                return fail(error, QStringLiteral("server ended before listening"));
            QThread::msleep(10);
        }
        return fail(error, QStringLiteral("server never said where it listens"));
    }

    int Port() const { return FPort; }
    // The coordinator and relay's port; 0 with --no-relay.
    int RelayPort() const { return FRelayPort; }
    qint64 Pid() const { return FProcess ? FProcess->processId() : 0; }
    std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(FPort); }

    QString LogText() const {
        QFile file(FLogPath);
        if (!file.open(QIODevice::ReadOnly))
            return QString();
        return QString::fromLatin1(file.readAll());
    }
    QByteArray LogBytes() const {
        QFile file(FLogPath);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Asks the server to end (SIGTERM) and waits for it; true when it ended by itself with
    // exit code 0.
    bool Stop() {
        if (!FProcess)
            return false;
        bool clean = false;
        if (FProcess->state() != QProcess::NotRunning) {
            FProcess->terminate();
            if (FProcess->waitForFinished(30000)) {
                clean = FProcess->exitStatus() == QProcess::NormalExit && FProcess->exitCode() == 0;
            } else {
                FProcess->kill();
                FProcess->waitForFinished(30000);
            }
        }
        FProcess.reset();
        return clean;
    }

  private:
    static bool fail(QString* error, const QString& why) {
        if (error != nullptr)
            *error = why;
        return false;
    }

    QTemporaryDir FFolder;
    QString FLogPath;
    std::unique_ptr<QProcess> FProcess;
    int FPort = 0;
    int FRelayPort = 0;
};
