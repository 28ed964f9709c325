#pragma once
// A redis-server of a test's own, started on a free loopback port without persistence, that
// can be paused as a hanging Redis would be.

#include "PortSupport.h"
#include "RawConnection.h"

#include <QProcess>
#include <QTemporaryDir>

#include <signal.h>

#include <chrono>
#include <memory>
#include <string>

class TRedisProcess {
  public:
    ~TRedisProcess() { Stop(); }

    // Starts redis-server on port (a free one when 0: another if that was taken meanwhile)
    // and waits until it answers.
    bool Start(int port = 0) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            if (startOn(port != 0 ? port : FreeTcpPort())) {
                return true;
            }
            Stop();
        }
        return false;
    }

    bool startOn(int port) {
        FPort = port;
        FProcess = std::make_unique<QProcess>();
        FProcess->setProgram(QStringLiteral("redis-server"));
        FProcess->setArguments({QStringLiteral("--port"), QString::number(FPort),
                                QStringLiteral("--bind"), QStringLiteral("127.0.0.1"),
                                QStringLiteral("--save"), QString(), QStringLiteral("--appendonly"),
                                QStringLiteral("no"), QStringLiteral("--dir"), FFolder.path()});
        FProcess->setProcessChannelMode(QProcess::MergedChannels);
        FProcess->setStandardOutputFile(FFolder.filePath(QStringLiteral("redis.log")));
        FProcess->start();
        if (!FProcess->waitForStarted(10000)) {
            return false;
        }
        for (int attempt = 0; attempt < 500; ++attempt) {
            if (Command("PING") == "+PONG\r\n") {
                // Ours, not another test's that took the port first: ours would have ended.
                return !FProcess->waitForFinished(50);
            }
            if (FProcess->waitForFinished(10)) {
                return false; // the port was taken
            }
        }
        return false;
    }

    void Stop() {
        if (FProcess && FProcess->state() != QProcess::NotRunning) {
            FProcess->terminate();
            FProcess->waitForFinished(10000);
        }
        FProcess.reset();
    }

    // One inline command and the first line of its answer.
    std::string Command(const std::string& command) {
        TRawConnection connection;
        if (!connection.Connect("127.0.0.1", FPort) || !connection.Send(command + "\r\n")) {
            return std::string();
        }
        std::string answer;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (answer.find("\r\n") == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            answer += connection.ReadToEnd(std::chrono::milliseconds(50));
        }
        return answer;
    }

    std::string Url() const { return "redis://127.0.0.1:" + std::to_string(FPort); }
    // Stops (true) or resumes (false) the process: a Redis that hangs.
    void Pause(bool paused) {
        if (FProcess) {
            ::kill(static_cast<pid_t>(FProcess->processId()), paused ? SIGSTOP : SIGCONT);
        }
    }
    int Port() const { return FPort; }

  private:
    QTemporaryDir FFolder;
    std::unique_ptr<QProcess> FProcess;
    int FPort = 0;
};
