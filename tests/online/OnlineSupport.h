#pragma once
// What the online tests share: a person who answers every message box and remembers it, a
// whole set of the program's windows created in the program body's order, answering a modal
// dialog from inside its own loop, a player who takes this computer's turns, and the headless
// bot as a real process.

#include "BoxRecorder.h"
#include "FormChat.h"
#include "FormJoinGame.h"
#include "FormMain.h"
#include "FormNewGame.h"
#include "Game.h"
#include "HttpClient.h"
#include "LoopbackPeers.h"
#include "Messages.h"
#include "NetworkAddresses.h"
#include "OptionValues.h"
#include "PortSupport.h"
#include "ProgramDirectory.h"
#include "ServerProcess.h"
#include "TextCodec.h"
#include "WaitSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

// Answers questions Yes (or Answer) and every other box OK, and keeps the code each box was
// shown for.
class TBoxLog final : public TBoxRecorder {
  public:
    TBoxLog() : TBoxRecorder(kIdYes) {}

    int Show(TBoxKind kind, const std::string& title, const std::string& text,
             TBoxButtons buttons) override {
        Codes.push_back(CodeOf(kind, text));
        Texts.push_back(text);
        const int answer = TBoxRecorder::Show(kind, title, text, buttons);
        return kind == TBoxKind::Question ? answer : kIdOk;
    }

    // A question's default button (what Enter answers), in the order asked.
    int ShowWithDefault(TBoxKind kind, const std::string& title, const std::string& text,
                        TBoxButtons buttons, int defaultButton) override {
        Defaults.push_back(defaultButton);
        return Show(kind, title, text, buttons);
    }
    std::vector<int> Defaults;

    int Count(const std::string& code) const {
        int count = 0;
        for (const std::string& shown : Codes) {
            count += shown == code ? 1 : 0;
        }
        return count;
    }

    std::vector<std::string> Codes;
    // The texts of the boxes, in the order shown.
    std::vector<std::string> Texts;

  private:
    // A box's text is the text of exactly one code, with whatever the window put in place
    // of its one ";" (an address, a name).
    static std::string CodeOf(TBoxKind kind, const std::string& text) {
        const char letter = kind == TBoxKind::Error ? 'E' : kind == TBoxKind::Info ? 'M' : 'Q';
        for (int number = 1; number <= kLastError; ++number) {
            const std::string code = std::string(1, letter) + std::to_string(number);
            const std::string pattern = MessageText(code);
            const auto gap = pattern.find(';');
            if (pattern.empty()) {
                continue;
            }
            if (gap == std::string::npos
                    ? text == pattern
                    : text.size() >= pattern.size() - 1 &&
                          text.compare(0, gap, pattern, 0, gap) == 0 &&
                          text.compare(text.size() - (pattern.size() - gap - 1), std::string::npos,
                                       pattern, gap + 1) == 0) {
                return code;
            }
        }
        return std::string(1, letter) + "?" + text;
    }
};

// The program's windows, created as the program body creates them and handed to the main
// window. The engine listens and connects on loopback only, on ports the test chooses.
struct TGameWindows {
    TOptionValues Options;
    std::unique_ptr<TfrmMain> Main;
    std::unique_ptr<TfrmNewGame> NewGame;
    std::unique_ptr<TfrmJoinGame> Join;
    std::unique_ptr<TfrmChat> Chat;

    explicit TGameWindows(const std::string& gameServer) {
        Main = std::make_unique<TfrmMain>();
        Main->SetOptions(&Options);
        NewGame = std::make_unique<TfrmNewGame>(Main.get());
        Join = std::make_unique<TfrmJoinGame>(Main.get());
        Chat = std::make_unique<TfrmChat>(Main.get());
        Main->SetNewGameDialog(NewGame.get());
        Main->SetJoinGameDialog(Join.get());
        Main->SetChatWindow(Chat.get());
        Game().SetListenAddress("127.0.0.1");
        Game().SetPort(0);
        // Each window keeps its way back to a game in a file of its own: the windows of one
        // test program stand for programs on different computers. A program started again
        // is given the file of the one it replaces.
        static int windowsMade = 0;
        Main->SetRejoinRecordFile(
            QDir(ProgramDirectory()).filePath(QStringLiteral("rejoin-%1").arg(++windowsMade)));
        // LAN announcements stay on loopback, on a port of this test program's own, where the
        // join dialogs of its windows listen.
        Main->SetLanTarget(QHostAddress(QHostAddress::LocalHost), TestUdpPort());
        Join->LanAddress = QHostAddress(QHostAddress::LocalHost);
        Join->LanPort = TestUdpPort();
        // The first showing reads the options from the settings file; the test's game server
        // goes in after that.
        Main->show();
        Options.GameServer = gameServer;
        // No invite code unless a test asks for one (with its own server's coordinator), and
        // never a UPnP search of the network the tests run on.
        Options.InviteCodes = false;
        Options.PortMapping = false;
    }
    ~TGameWindows() { Destroy(); }

    TTintafall& Game() { return Main->Game(); }

    // As at the end of the run: the dialogs first, then the main window with its engine,
    // which closes every connection.
    void Destroy() {
        Chat.reset();
        Join.reset();
        NewGame.reset();
        Main.reset();
    }
};

// The state of one engine, for the message of a failed wait.
inline std::string Describe(const TTintafall& game) {
    std::string text = "mode " + std::to_string(game.FGameMode) + " state " +
                       std::to_string(static_cast<int>(game.State())) + " turn " +
                       std::to_string(game.FCurrentPlayer) + " local " +
                       std::to_string(game.FLocalPlayer) + " column " +
                       std::to_string(game.FColumn) + " dissolving " +
                       (game.State() == TMatchState::Dissolving ? "yes" : "no") + " block " +
                       std::to_string(game.FBlock[0]) + std::to_string(game.FBlock[1]) +
                       std::to_string(game.FBlock[2]) + "\n";
    for (int row = 0; row < game.FSize; ++row) {
        for (int column = 0; column < game.FSize; ++column) {
            const TBlockCell* cell = game.Cell(column, row);
            text += cell->Matched ? '*' : static_cast<char>('0' + cell->Color);
        }
        text += "\n";
    }
    return text;
}

// Runs fill once dialog is on screen inside its own modal loop (a join dialog: with the game
// server's answer shown); fill ends the dialog.
inline void AnswerWhenShown(QWidget* dialog, std::function<void()> fill) {
    auto* poll = new QTimer(QCoreApplication::instance());
    poll->setInterval(5);
    QPointer<QWidget> target(dialog);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, target, fill = std::move(fill)] {
        if (target.isNull() || !target->isVisible()) {
            return;
        }
        // A player waits for the join dialog's list to come before choosing from it.
        const auto* join = qobject_cast<TfrmJoinGame*>(target.data());
        if (join != nullptr && join->Loading()) {
            return;
        }
        poll->stop();
        poll->deleteLater();
        fill();
    });
    poll->start();
}

// The new-game command, answered with an online game of two (or more) players on a 9x9 grid.
inline void HostThroughMenu(TGameWindows& windows, const std::string& name, int players = 2) {
    TfrmNewGame* dialog = windows.NewGame.get();
    AnswerWhenShown(dialog, [dialog, name, players] {
        dialog->cmbGameType->setCurrentIndex(1);
        dialog->cmbGameTypeChange();
        dialog->cmbPlayers->setCurrentIndex(players - 2); // online games start at 2 players
        dialog->cmbPlayersChange();
        dialog->cmbGridSize->setCurrentIndex(dialog->cmbGridSize->findText("9x9"));
        dialog->cmbGridSizeChange();
        dialog->cmbColors->setCurrentIndex(dialog->cmbColors->count() - 1);
        dialog->edtPlayer1->setText(QString::fromStdString(name));
        dialog->btnOk->click();
    });
    windows.Main->Menu_Game_New->trigger();
}

// The join command, answered with a typed address.
inline void JoinTyped(TGameWindows& guest, const std::string& name, const QString& address) {
    TfrmJoinGame* dialog = guest.Join.get();
    AnswerWhenShown(dialog, [dialog, name, address] {
        dialog->edtName->setText(QString::fromStdString(name));
        dialog->chkSpecifyIP->setChecked(true);
        dialog->edtIPaddress->setText(address);
        dialog->btnOk->click();
    });
    guest.Main->Menu_Game_Join->trigger();
}

// Takes this computer's turns through the window's keys: steps to the nearest column with
// room and drops there.
class TAutoPlayer {
  public:
    explicit TAutoPlayer(TfrmMain& window) : FWindow(window) {
        FTimer.setInterval(15);
        QObject::connect(&FTimer, &QTimer::timeout, [this] { Step(); });
        FTimer.start();
    }

  private:
    static constexpr uint16_t kLeft = 37;
    static constexpr uint16_t kRight = 39;
    static constexpr uint16_t kSpace = 32;

    void Step() {
        TTintafall& game = FWindow.Game();
        if (!game.IsRunning() || game.FCurrentPlayer != game.FLocalPlayer ||
            game.State() == TMatchState::Dissolving || game.FSize <= 0) {
            return;
        }
        int target = -1;
        for (int distance = 0; distance < game.FSize && target < 0; ++distance) {
            for (const int column : {game.FColumn + distance, game.FColumn - distance}) {
                const TBlockCell* top = game.Cell(column, 0);
                if (top != nullptr && top->Color == 0) {
                    target = column;
                    break;
                }
            }
        }
        if (target < 0) {
            return;
        }
        const uint16_t key = target < game.FColumn   ? kLeft
                             : target > game.FColumn ? kRight
                                                     : kSpace;
        FWindow.FormKeyDown(key, Qt::NoModifier);
    }

    TfrmMain& FWindow;
    QTimer FTimer;
};

// tintafall-bot from the build's bin folder; what it prints goes to a file read on demand.
class TBotProcess {
  public:
    ~TBotProcess() {
        if (FProcess.state() != QProcess::NotRunning) {
            FProcess.kill();
            FProcess.waitForFinished(30000);
        }
    }

    bool Start(const QStringList& arguments) {
        FProcess.setStandardOutputFile(FFolder.filePath(QStringLiteral("bot.out")));
        FProcess.setStandardErrorFile(FFolder.filePath(QStringLiteral("bot.err")));
        FProcess.start(QCoreApplication::applicationDirPath() + QStringLiteral("/tintafall-bot"),
                       arguments);
        return FProcess.waitForStarted(30000);
    }

    QString Output() const { return ReadFile(QStringLiteral("bot.out")); }
    QString Errors() const { return ReadFile(QStringLiteral("bot.err")); }

    // The port a hosting bot named, or 0.
    int ListeningPort() {
        static const QRegularExpression line(QStringLiteral("listening on port (\\d+)"));
        int port = 0;
        WaitUntil([&] {
            const auto match = line.match(Output());
            port = match.hasMatch() ? match.captured(1).toInt() : 0;
            return port > 0 || FProcess.state() == QProcess::NotRunning;
        });
        return port;
    }

    bool Finished() const { return FProcess.state() == QProcess::NotRunning; }
    int ExitCode() const { return FProcess.exitCode(); }
    bool NormalExit() const { return FProcess.exitStatus() == QProcess::NormalExit; }

  private:
    QString ReadFile(const QString& name) const {
        QFile file(FFolder.filePath(name));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    QTemporaryDir FFolder;
    QProcess FProcess;
};

// Windows against the real game server, started on a port of its own for each test; every
// message box is answered and recorded.
class TWithGameServer : public ::testing::Test {
  protected:
    TServerProcess server;
    TBoxLog boxes;

    void SetUp() override {
        QString error;
        ASSERT_TRUE(server.Start({}, &error)) << error.toStdString();
    }

    // What the server lists once every request of the windows has ended, as
    // "/tintafall.inf" answers it.
    std::string GameList() {
        EXPECT_TRUE(WaitUntil([] { return HttpRequestsOut() == 0; }));
        std::string text;
        EXPECT_TRUE(DownloadAndWait(server.BaseUrl() + "/tintafall.inf", text));
        return text;
    }
};
