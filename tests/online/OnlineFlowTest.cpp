// Online games from the main window's menu, end to end: real windows on the offscreen
// platform, real engines talking TCP on loopback, the real game server and the real headless
// bot as separate processes. Every message box is answered and recorded.

#include "LoopbackPeers.h"
#include "NetworkAddresses.h"
#include "OnlineSupport.h"
#include "PaintBox.h"
#include "ServerProcess.h"
#include "TextCodec.h"
#include "TextUtils.h"

#include <QAccessible>
#include <QApplication>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QElapsedTimer>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTableWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextBlock>
#include <gtest/gtest.h>

namespace {

QStringList Items(const QListWidget* list) {
    QStringList items;
    for (int row = 0; row < list->count(); ++row) {
        items << list->item(row)->text();
    }
    return items;
}

// Text as the player reads it: without the word joiners that keep an address on one line.
std::string Unjoined(std::string text) {
    ReplaceAll(text, "\xE2\x81\xA0", "");
    return text;
}

// Arms an answer to the join dialog opened again after a failed join: notes what it shows,
// then runs then (which ends it).
struct TReopened {
    bool Shown = false;
    QString Notice;
    QString Name;
    bool Typed = false;
    QString Address;
};
inline void AnswerReopened(TfrmJoinGame* dialog, TReopened& seen, std::function<void()> then) {
    AnswerWhenShown(dialog, [dialog, &seen, then = std::move(then)] {
        seen.Shown = true;
        seen.Notice = dialog->Notice();
        seen.Name = dialog->edtName->text();
        seen.Typed = dialog->chkSpecifyIP->isChecked();
        seen.Address = dialog->edtIPaddress->text();
        then();
    });
}

QString LastChatLine(const TfrmChat& chat) {
    return chat.memChat->document()->lastBlock().text();
}

class OnlineFlowTest : public TWithGameServer {
  protected:
    // The server logs a request once it has answered it: wait for the line, then count.
    int Requests(const char* action, int expected) const {
        const QString needle = QStringLiteral("action=") + QLatin1String(action);
        WaitUntil([&] { return server.LogText().count(needle) >= expected; });
        return static_cast<int>(server.LogText().count(needle));
    }

    static bool BoardFull(TTintafall& game) {
        for (int column = 0; column < game.FSize; ++column) {
            if (game.Cell(column, 0)->Color == 0) {
                return false;
            }
        }
        return game.FSize > 0;
    }

    // What the waiting panel should list: the local address, then the one the game server
    // saw when it differs.
    static QStringList HostAddresses() {
        const QString local = QString::fromStdString(GetLocalIP());
        QStringList expected{local};
        if (local != QStringLiteral("127.0.0.1")) {
            expected << QStringLiteral("127.0.0.1");
        }
        return expected;
    }

    static void ExpectCentred(TfrmMain& main, const QWidget* panel) {
        const int left = (main.PaintBox->width() - panel->width() + 116) / 2;
        const int top = (main.PaintBox->height() - panel->height()) / 2;
        EXPECT_EQ(panel->pos(), QPoint(left, top)) << panel->objectName().toStdString();
    }

    // The scores as the bot prints them at the end: the same on both computers.
    static QString FinalScores(TTintafall& game) {
        QString line = QStringLiteral("final scores:");
        for (int i = 0; i < game.FPlayerCount; ++i) {
            line += QStringLiteral(" %1=%2")
                        .arg(QString::fromStdString(game.Player(i)->Name))
                        .arg(game.Player(i)->Score);
        }
        return line;
    }

    // The frame carries the game-over panel: its lines are the winner's and the standings.
    static void ExpectResultShown(TfrmMain& main) {
        main.RenderFrame();
        TTintafall& game = main.Game();
        ASSERT_TRUE(game.GameOver());
        const std::vector<int32_t> winners = game.Winners();
        ASSERT_FALSE(winners.empty());
        TBoardStyle style;
        style.WinnerText = QString::fromStdString(MessageText("M4"));
        const QStringList lines = GameOverLines(game, style);
        if (winners.size() == 1) {
            EXPECT_TRUE(lines.contains(QString::fromStdString(game.Player(winners[0])->Name) +
                                       QStringLiteral(" has won the game!")))
                << lines.join('|').toStdString();
        }
        // The full board is covered, beside the panel's text, by the panel's background.
        const QImage& frame = main.Frame();
        const QRgb background = frame.pixel(1, 1);
        const int middle = 7 + 15 * game.FSize;
        for (int x = 120 + 8 + 2; x < 120 + 8 + 5; ++x) {
            EXPECT_EQ(frame.pixel(x, middle), background) << x;
        }
        EXPECT_NE(frame.pixel(120 + 3, middle), background); // the board beside the panel
    }
};

TEST_F(OnlineFlowTest, GameHostsAndTheBotJoinsPlaysAndLeaves) {
    TGameWindows host(server.BaseUrl());
    HostThroughMenu(host, "Hana");
    TTintafall& game = host.Game();
    ASSERT_EQ(game.FGameMode, gmHost);
    ASSERT_GT(game.ListeningPort(), 0);
    EXPECT_TRUE(boxes.Codes.empty());

    // Listed on the game server under the host's name, waiting with its addresses.
    EXPECT_EQ(GameList(), "Hana|127.0.0.1");
    EXPECT_TRUE(host.Main->pnlHostWaiting->isVisible());
    EXPECT_FALSE(host.Main->pnlReady->isVisible());
    EXPECT_EQ(Items(host.Main->lstIpAddresses), HostAddresses());
    ExpectCentred(*host.Main, host.Main->pnlHostWaiting);
    ExpectCentred(*host.Main, host.Main->pnlReady);

    // The bot plays at its own pace (60 ms a step): a guest that acts on its turn before the
    // host's next block has arrived would play a stale block.
    TBotProcess bot;
    ASSERT_TRUE(bot.Start({"--join", "127.0.0.1", "--port", QString::number(game.ListeningPort()),
                           "--name", "Robo"}));

    // The only seat is taken: listed as running now, for those who would watch; the ready
    // panel and the chat open.
    ASSERT_TRUE(WaitUntil([&] { return host.Main->pnlReady->isVisible(); }))
        << bot.Errors().toStdString();
    EXPECT_FALSE(host.Main->pnlHostWaiting->isVisible());
    EXPECT_EQ(GameList(), "Hana [running]|127.0.0.1");
    {
        // Another player's join dialog shows the game as running, in its own words.
        TfrmJoinGame watcher;
        watcher.ServerURL = server.BaseUrl();
        watcher.LanAddress = QHostAddress(QHostAddress::LocalHost);
        watcher.LanPort = 0;
        watcher.show();
        ASSERT_TRUE(WaitUntil([&] { return !watcher.Loading(); }));
        ASSERT_GE(watcher.stgGames->rowCount(), 1);
        EXPECT_EQ(watcher.stgGames->item(0, 0)->text(), QStringLiteral("Hana (running)"));
        EXPECT_EQ(watcher.stgGames->item(0, 1)->text(), QStringLiteral("127.0.0.1"));
        watcher.reject();
    }
    EXPECT_TRUE(host.Chat->edtMessage->isEnabled());
    ASSERT_TRUE(WaitUntil([&] { return game.Player(1) && game.Player(1)->Name == "Robo"; }));

    host.Chat->show();
    host.Chat->edtMessage->setText(QStringLiteral("good luck"));
    host.Chat->btnSend->click();
    EXPECT_EQ(LastChatLine(*host.Chat), QStringLiteral("Hana: good luck"));
    ASSERT_TRUE(WaitUntil([&] { return bot.Output().contains("chat Hana: good luck"); }));

    QTest::mouseClick(host.Main->btnReady, Qt::LeftButton);
    EXPECT_FALSE(host.Main->pnlReady->isVisible());
    ASSERT_TRUE(WaitUntil([&] { return game.IsRunning(); }));

    // Play to the end: whoever drops last closes the session. That is the normal end of the
    // game, not a lost connection: no box, and the frame shows the result until the next game.
    TAutoPlayer player(*host.Main);
    ASSERT_TRUE(WaitUntil([&] { return game.GameOver() && bot.Finished(); }))
        << Describe(game) << bot.Output().toStdString();
    QTest::qWait(200); // a late close would come now
    EXPECT_TRUE(boxes.Codes.empty()) << ::testing::PrintToString(boxes.Codes);
    EXPECT_EQ(bot.ExitCode(), 0) << bot.Output().toStdString();
    EXPECT_TRUE(bot.Output().contains(FinalScores(game))) << bot.Output().toStdString();
    EXPECT_TRUE(game.IsStopped());
    EXPECT_TRUE(BoardFull(game)); // the game ran to its end
    ExpectResultShown(*host.Main);

    // Off the list, running or not, once the game has ended: the result stays until the host
    // starts another game.
    EXPECT_FALSE(host.Main->pnlHostWaiting->isVisible());
    EXPECT_FALSE(host.Main->pnlReady->isVisible());
    EXPECT_EQ(GameList(), "");
    EXPECT_EQ(Requests("remove", 1), 1);
}

TEST_F(OnlineFlowTest, BotHostsAndTheGameJoinsPlaysUntilTheEnd) {
    TBotProcess bot;
    ASSERT_TRUE(bot.Start({"--host", "--players", "2", "--size", "9", "--colors", "6", "--name",
                           "Robo", "--port", "0", "--listen", "127.0.0.1"}));
    const int port = bot.ListeningPort();
    ASSERT_GT(port, 0) << bot.Errors().toStdString();

    TGameWindows guest(server.BaseUrl());
    guest.Game().SetPort(static_cast<uint16_t>(port));
    JoinTyped(guest, "Gus", QStringLiteral("127.0.0.1"));
    // At once, before the host has answered.
    EXPECT_TRUE(guest.Main->pnlReady->isVisible());
    EXPECT_TRUE(guest.Chat->edtMessage->isEnabled());
    EXPECT_EQ(guest.Join->Address, "127.0.0.1");
    ExpectCentred(*guest.Main, guest.Main->pnlReady);

    TTintafall& game = guest.Game();
    ASSERT_TRUE(WaitUntil([&] {
        return game.FLocalPlayer == 1 && game.Player(0) && game.Player(0)->Name == "Robo";
    })) << bot.Output().toStdString();
    EXPECT_EQ(game.Player(1)->Name, "Gus");
    EXPECT_EQ(game.FSize, 9);

    QTest::mouseClick(guest.Main->btnReady, Qt::LeftButton);
    EXPECT_FALSE(guest.Main->pnlReady->isVisible());
    ASSERT_TRUE(WaitUntil([&] { return game.IsRunning(); })) << bot.Output().toStdString();

    TAutoPlayer player(*guest.Main);
    ASSERT_TRUE(WaitUntil([&] { return game.GameOver() && bot.Finished(); }))
        << Describe(game) << bot.Output().toStdString();
    QTest::qWait(200); // a late close would come now
    EXPECT_TRUE(boxes.Codes.empty()) << ::testing::PrintToString(boxes.Codes);
    EXPECT_EQ(bot.ExitCode(), 0) << bot.Output().toStdString();
    EXPECT_TRUE(bot.Output().contains(FinalScores(game))) << bot.Output().toStdString();
    ExpectResultShown(*guest.Main);
    EXPECT_TRUE(game.IsStopped());
    EXPECT_TRUE(BoardFull(game)); // the game ran to its end
    EXPECT_FALSE(guest.Main->pnlReady->isVisible());
    EXPECT_FALSE(guest.Main->pnlHostWaiting->isVisible());
}

// Two windows with their own engines in this process: one hosts, the other finds the game in
// the game server's list and joins it.
TEST_F(OnlineFlowTest, HostAndGuestWindowsPlayChatAndPart) {
    TGameWindows host(server.BaseUrl());
    TGameWindows guest(server.BaseUrl());

    HostThroughMenu(host, "Hana");
    ASSERT_EQ(GameList(), "Hana|127.0.0.1");
    // The game server saw the host at 127.0.0.1; the guest connects there, on the host's port.
    guest.Game().SetPort(host.Game().ListeningPort());
    TfrmJoinGame* dialog = guest.Join.get();
    std::vector<std::string> listed;
    int selected = -1;
    AnswerWhenShown(dialog, [&] {
        for (int column = 0; column < 2; ++column) {
            listed.push_back(ToBytes(dialog->stgGames->item(0, column)->text()));
        }
        selected = dialog->stgGames->currentRow();
        dialog->edtName->setText(QStringLiteral("Gus"));
        dialog->btnOk->click();
    });
    guest.Main->Menu_Game_Join->trigger();
    EXPECT_EQ(dialog->ServerURL, server.BaseUrl());
    EXPECT_EQ(listed, std::vector<std::string>({"Hana", "127.0.0.1"}));
    EXPECT_EQ(selected, 0);
    EXPECT_EQ(dialog->Address, "127.0.0.1");
    EXPECT_TRUE(guest.Main->pnlReady->isVisible());

    TTintafall& hostGame = host.Game();
    TTintafall& guestGame = guest.Game();
    ASSERT_TRUE(WaitUntil([&] { return host.Main->pnlReady->isVisible(); }));
    EXPECT_FALSE(host.Main->pnlHostWaiting->isVisible());
    EXPECT_EQ(GameList(), "Hana [running]|127.0.0.1");
    ASSERT_TRUE(WaitUntil([&] {
        return guestGame.FLocalPlayer == 1 && guestGame.Player(0)->Name == "Hana" &&
               hostGame.Player(1) && hostGame.Player(1)->Name == "Gus";
    }));

    // Chat both ways; a line arriving at a hidden chat window opens it.
    EXPECT_FALSE(guest.Chat->isVisible());
    host.Chat->show();
    host.Chat->edtMessage->setText(QStringLiteral("hi <b>Gus</b>"));
    QTest::keyClick(host.Chat->edtMessage, Qt::Key_Return);
    ASSERT_TRUE(WaitUntil([&] { return guest.Chat->isVisible(); }));
    EXPECT_EQ(LastChatLine(*guest.Chat), QStringLiteral("Hana: hi <b>Gus</b>"));
    guest.Chat->edtMessage->setText(QStringLiteral("hello"));
    guest.Chat->btnSend->click();
    EXPECT_EQ(LastChatLine(*guest.Chat), QStringLiteral("Gus: hello"));
    ASSERT_TRUE(WaitUntil([&] { return LastChatLine(*host.Chat) == "Gus: hello"; }));

    QTest::mouseClick(host.Main->btnReady, Qt::LeftButton);
    QTest::mouseClick(guest.Main->btnReady, Qt::LeftButton);
    ASSERT_TRUE(
        WaitUntil([&] { return hostGame.IsRunning() && guestGame.IsRunning(); }));
    EXPECT_FALSE(host.Main->pnlHostWaiting->isVisible());

    // A few turns each through the windows' keys; both boards stay the same.
    auto settled = [&] {
        if ((hostGame.State() == TMatchState::Dissolving) || (guestGame.State() == TMatchState::Dissolving) ||
            hostGame.FCurrentPlayer != guestGame.FCurrentPlayer ||
            hostGame.FColumn != guestGame.FColumn) {
            return false;
        }
        for (int i = 0; i < 3; ++i) {
            if (hostGame.FBlock[i] != guestGame.FBlock[i]) {
                return false;
            }
        }
        for (int column = 0; column < hostGame.FSize; ++column) {
            for (int row = 0; row < hostGame.FSize; ++row) {
                if (hostGame.Cell(column, row)->Color != guestGame.Cell(column, row)->Color) {
                    return false;
                }
            }
        }
        return hostGame.Player(0)->Score == guestGame.Player(0)->Score &&
               hostGame.Player(1)->Score == guestGame.Player(1)->Score;
    };
    auto colors = [&] {
        std::vector<uint8_t> cells;
        for (int column = 0; column < hostGame.FSize; ++column) {
            for (int row = 0; row < hostGame.FSize; ++row) {
                cells.push_back(hostGame.Cell(column, row)->Color);
            }
        }
        return cells;
    };
    for (int turn = 0; turn < 6; ++turn) {
        ASSERT_TRUE(WaitUntil(settled)) << "turn " << turn;
        const std::vector<uint8_t> before = colors();
        TfrmMain& onTurn = hostGame.FCurrentPlayer == 0 ? *host.Main : *guest.Main;
        // The other window ignores keys while it is not on turn.
        TfrmMain& waiting = hostGame.FCurrentPlayer == 0 ? *guest.Main : *host.Main;
        waiting.FormKeyDown(32, Qt::NoModifier);
        const int column = turn % hostGame.FSize;
        while (onTurn.Game().FColumn < column) {
            onTurn.FormKeyDown(39, Qt::NoModifier); // right
        }
        onTurn.FormKeyDown(38, Qt::NoModifier); // rotate up
        onTurn.FormKeyDown(32, Qt::NoModifier); // drop
        ASSERT_TRUE(WaitUntil(settled)) << "after drop " << turn;
        EXPECT_NE(colors(), before) << "turn " << turn;
    }
    EXPECT_TRUE(hostGame.IsRunning());
    EXPECT_TRUE(boxes.Codes.empty());

    // The guest quits while the game runs: asked Q2, answered Yes, and the program ends. The
    // host's player is asked whether a computer takes the seat and says No: the game ends and
    // the host waits again, listed as it was before the game (not running).
    guest.Main->close();
    EXPECT_FALSE(guest.Main->isVisible());
    boxes.Answer = kIdNo;
    guest.Destroy();
    ASSERT_TRUE(WaitUntil([&] { return boxes.Count("M2") > 0; }));
    const std::string leftQuestion =
        "Q?" + ToBytes(ToQString(MessageText("N10")).arg(QStringLiteral("Gus")));
    EXPECT_EQ(boxes.Codes, std::vector<std::string>({"Q2", leftQuestion, "M2"}));
    EXPECT_TRUE(hostGame.IsStopped());
    EXPECT_TRUE(host.Main->pnlHostWaiting->isVisible());
    EXPECT_FALSE(host.Main->pnlReady->isVisible());
    EXPECT_EQ(GameList(), "Hana|127.0.0.1");

    // Closing the host takes the game off the list.
    ASSERT_EQ(Requests("remove", 1), 1); // when the game stopped
    host.Main->close();
    EXPECT_EQ(GameList(), "");
    EXPECT_EQ(Requests("remove", 2), 2);
    EXPECT_EQ(boxes.Codes, std::vector<std::string>({"Q2", leftQuestion, "M2"}));
}

TEST_F(OnlineFlowTest, ClosingAfterTheGameFilledUpStillSendsTheRemoveRequest) {
    TGameWindows host(server.BaseUrl());
    HostThroughMenu(host, "Hana");
    TBotProcess bot;
    ASSERT_TRUE(bot.Start({"--join", "127.0.0.1", "--port",
                           QString::number(host.Game().ListeningPort()), "--name", "Robo"}));
    ASSERT_TRUE(WaitUntil([&] { return host.Main->pnlReady->isVisible(); }));
    ASSERT_EQ(GameList(), "Hana [running]|127.0.0.1"); // the seat was taken
    host.Main->close();
    EXPECT_EQ(Requests("remove", 1), 1);
    EXPECT_EQ(GameList(), "");
    EXPECT_TRUE(boxes.Codes.empty());
}

TEST_F(OnlineFlowTest, NewGameTakesAWaitingHostedGameOffTheList) {
    TGameWindows host(server.BaseUrl());
    HostThroughMenu(host, "Hana");
    ASSERT_EQ(GameList(), "Hana|127.0.0.1");
    ASSERT_TRUE(host.Main->pnlHostWaiting->isVisible());

    TfrmNewGame* dialog = host.NewGame.get();
    AnswerWhenShown(dialog, [dialog] {
        dialog->cmbGameType->setCurrentIndex(0);
        dialog->cmbGameTypeChange();
        // The type keeps the two players of the hosted game: one plays alone here.
        dialog->cmbPlayers->setCurrentIndex(0);
        dialog->cmbPlayersChange();
        dialog->btnOk->click();
    });
    host.Main->Menu_Game_New->trigger();
    EXPECT_EQ(host.Game().FGameMode, gmLocal);
    EXPECT_TRUE(host.Game().IsRunning());
    EXPECT_EQ(GameList(), "");
    EXPECT_FALSE(host.Main->pnlHostWaiting->isVisible());
    EXPECT_EQ(Requests("remove", 1), 1);
    EXPECT_TRUE(boxes.Codes.empty());
}

// A host whose other seats are all the computer's has nobody to wait for: its game is on the
// list as running from the start, for those who would watch, and off it once it is left.
TEST_F(OnlineFlowTest, AHostWithOnlyComputerOpponentsIsListedAsRunningAtOnce) {
    TGameWindows host(server.BaseUrl());
    TfrmNewGame* dialog = host.NewGame.get();
    AnswerWhenShown(dialog, [dialog] {
        dialog->cmbGameType->setCurrentIndex(1);
        dialog->cmbGameTypeChange();
        dialog->cmbPlayers->setCurrentIndex(0); // 2 players
        dialog->cmbPlayersChange();
        dialog->cmbSeat2->setCurrentIndex(1); // Computer
        dialog->cmbSeatChange();
        dialog->cmbGridSize->setCurrentIndex(dialog->cmbGridSize->findText("9x9"));
        dialog->cmbGridSizeChange();
        dialog->cmbColors->setCurrentIndex(dialog->cmbColors->count() - 1);
        dialog->edtPlayer1->setText(QStringLiteral("Hana"));
        dialog->btnOk->click();
    });
    host.Main->Menu_Game_New->trigger();
    TTintafall& game = host.Game();
    ASSERT_EQ(game.FGameMode, gmHost);
    ASSERT_TRUE(game.Player(1) != nullptr && game.Player(1)->Computer);
    EXPECT_EQ(GameList(), "Hana [running]|127.0.0.1");
    EXPECT_TRUE(host.Main->pnlReady->isVisible());
    EXPECT_FALSE(host.Main->pnlHostWaiting->isVisible());

    // Under way, then left for a local game (asked first): off the list.
    host.Main->btnReady->click();
    ASSERT_TRUE(WaitUntil([&] { return game.IsRunning(); }));
    EXPECT_EQ(GameList(), "Hana [running]|127.0.0.1");
    AnswerWhenShown(dialog, [dialog] {
        dialog->cmbGameType->setCurrentIndex(0);
        dialog->cmbGameTypeChange();
        dialog->btnOk->click();
    });
    host.Main->Menu_Game_New->trigger();
    EXPECT_EQ(game.FGameMode, gmLocal);
    EXPECT_EQ(GameList(), "");
    EXPECT_EQ(Requests("remove", 1), 1);
    EXPECT_EQ(boxes.Codes, std::vector<std::string>({"Q3"}));
}

TEST_F(OnlineFlowTest, HostWhosePortIsTakenShowsE2AndWaits) {
    QTcpServer occupant;
    ASSERT_TRUE(occupant.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0));
    TGameWindows host(server.BaseUrl());
    host.Game().SetPort(occupant.serverPort());
    HostThroughMenu(host, "Hana");

    EXPECT_EQ(boxes.Codes, std::vector<std::string>({"E2"}));
    EXPECT_EQ(host.Game().FGameMode, gmHost);
    EXPECT_TRUE(host.Game().IsStopped());
    EXPECT_TRUE(host.Main->pnlHostWaiting->isVisible());
    EXPECT_FALSE(host.Main->pnlReady->isVisible());
    ASSERT_TRUE(WaitUntil([&] { return !host.Main->ServerRequestsOut(); }));
    EXPECT_EQ(Items(host.Main->lstIpAddresses), HostAddresses());
    // Registered once, by the error handler; the failed new game adds nothing more.
    EXPECT_EQ(GameList(), "Hana|127.0.0.1");
    EXPECT_EQ(Requests("add", 1), 1);
}

// Both windows play a whole game through their keys: both boards end alike, both show the
// same winner, and nobody is told of a lost connection.
TEST_F(OnlineFlowTest, HostAndGuestWindowsPlayToTheEndAndShowTheSameResult) {
    TGameWindows host(server.BaseUrl());
    TGameWindows guest(server.BaseUrl());
    HostThroughMenu(host, "Hana");
    guest.Game().SetPort(host.Game().ListeningPort());
    JoinTyped(guest, "Gus", QStringLiteral("127.0.0.1"));
    TTintafall& hostGame = host.Game();
    TTintafall& guestGame = guest.Game();
    ASSERT_TRUE(WaitUntil([&] {
        return host.Main->pnlReady->isVisible() && guestGame.FLocalPlayer == 1;
    }));
    EXPECT_EQ(GameList(), "Hana [running]|127.0.0.1");
    // Enter answers the ready panel.
    QTest::keyClick(host.Main->windowHandle(), Qt::Key_Return);
    QTest::keyClick(guest.Main->windowHandle(), Qt::Key_Return);
    EXPECT_FALSE(host.Main->pnlReady->isVisible());
    EXPECT_FALSE(guest.Main->pnlReady->isVisible());
    ASSERT_TRUE(
        WaitUntil([&] { return hostGame.IsRunning() && guestGame.IsRunning(); }));

    TAutoPlayer hostPlayer(*host.Main);
    TAutoPlayer guestPlayer(*guest.Main);
    ASSERT_TRUE(WaitUntil([&] { return hostGame.GameOver() && guestGame.GameOver(); }))
        << Describe(hostGame) << Describe(guestGame);
    QTest::qWait(300); // the closes that follow the end
    EXPECT_TRUE(boxes.Codes.empty()) << ::testing::PrintToString(boxes.Codes);
    EXPECT_EQ(hostGame.Winners(), guestGame.Winners());
    EXPECT_EQ(hostGame.Standings(), guestGame.Standings());
    for (int seat = 0; seat < 2; ++seat) {
        EXPECT_EQ(hostGame.Player(seat)->Score, guestGame.Player(seat)->Score) << seat;
        EXPECT_EQ(hostGame.Player(seat)->Name, guestGame.Player(seat)->Name) << seat;
    }
    TBoardStyle style;
    EXPECT_EQ(GameOverLines(hostGame, style), GameOverLines(guestGame, style));
    ExpectResultShown(*host.Main);
    ExpectResultShown(*guest.Main);
    // The players' panels show the final times beside the scores, not whether anyone is
    // ready: the ready captions draw nothing, the time's caption does.
    for (TfrmMain* window : {host.Main.get(), guest.Main.get()}) {
        window->RenderFrame();
        const QImage atTheEnd = window->Frame();
        window->lblReady->setText(QStringLiteral("XXXXXXXX"));
        window->lblNotReady->setText(QStringLiteral("XXXXXXXX"));
        window->RenderFrame();
        EXPECT_EQ(window->Frame(), atTheEnd);
        window->lblTime->setText(QStringLiteral("XXXXX"));
        window->RenderFrame();
        EXPECT_NE(window->Frame(), atTheEnd);
    }
    EXPECT_FALSE(host.Main->pnlHostWaiting->isVisible());
    // The game has ended: nothing left to watch.
    EXPECT_EQ(GameList(), "");
}

// A host whose player quits in the middle of a game ends it for its guest: the guest is told
// so, not that a connection was lost, and sees the standings.
TEST_F(OnlineFlowTest, AHostLeavingMidGameEndsItForTheGuest) {
    TGameWindows host(server.BaseUrl());
    TGameWindows guest(server.BaseUrl());
    HostThroughMenu(host, "Hana");
    guest.Game().SetPort(host.Game().ListeningPort());
    JoinTyped(guest, "Gus", QStringLiteral("127.0.0.1"));
    ASSERT_TRUE(WaitUntil([&] {
        return host.Main->pnlReady->isVisible() && guest.Game().FLocalPlayer == 1;
    }));
    host.Main->btnReady->click();
    guest.Main->btnReady->click();
    ASSERT_TRUE(WaitUntil([&] { return guest.Game().IsRunning(); }));
    host.Main->close(); // asked Q2, answered Yes
    host.Destroy();
    ASSERT_TRUE(WaitUntil([&] { return boxes.Count("M5") > 0; }));
    EXPECT_EQ(boxes.Codes, std::vector<std::string>({"Q2", "M5"}));
    EXPECT_FALSE(guest.Game().GameOver());
    EXPECT_EQ(guest.Game().End(), TMatchEnd::HostEnded);
    EXPECT_TRUE(guest.Game().ShowsStandings());
}

// Hosting without a reachable game server: the box names the server and where to change it,
// and the waiting panel lists no "0.0.0.0" but says the public address is unknown.
TEST_F(OnlineFlowTest, HostingWithoutAGameServerSaysWhichServerAndListsNoEmptyAddress) {
    const std::string down = "http://127.0.0.1:" + std::to_string(FreeTcpPort());
    TGameWindows host(down);
    HostThroughMenu(host, "Hana");
    ASSERT_EQ(host.Game().FGameMode, gmHost);
    // Said when the attempt has failed, once.
    ASSERT_TRUE(WaitUntil([&] { return !host.Main->ServerRequestsOut(); }));
    EXPECT_EQ(boxes.Codes, std::vector<std::string>({"E3"}));
    ASSERT_EQ(boxes.Texts.size(), 1u);
    EXPECT_NE(Unjoined(boxes.Texts[0]).find(down), std::string::npos) << boxes.Texts[0];
    EXPECT_NE(boxes.Texts[0].find("View > Options > Game server"), std::string::npos);
    // The server's address is never broken across lines: no line may end inside it, at any
    // width the box's text is laid out in.
    const QString said = ToQString(boxes.Texts[0]);
    const QString plain = ToQString(Unjoined(boxes.Texts[0]));
    const int addressStart = plain.indexOf(ToQString(down));
    ASSERT_GE(addressStart, 0);
    // Where the address starts and ends in the text as said (joiners included).
    int start = -1;
    int end = -1;
    for (int i = 0, seen = 0; i < said.size(); ++i) {
        if (said[i] == QChar(0x2060)) {
            continue;
        }
        if (seen == addressStart) {
            start = i;
        }
        if (seen == addressStart + static_cast<int>(down.size()) - 1) {
            end = i;
        }
        ++seen;
    }
    ASSERT_GT(end, start);
    QTextBoundaryFinder lines(QTextBoundaryFinder::Line, said);
    for (int at = lines.toNextBoundary(); at >= 0; at = lines.toNextBoundary()) {
        EXPECT_FALSE(at > start && at <= end) << "a line may end at " << at << " in " << boxes.Texts[0];
    }
    const QFontMetrics metrics(QApplication::font());
    for (const int width : {metrics.horizontalAdvance(plain) / 4, metrics.horizontalAdvance(plain) / 2,
                            metrics.horizontalAdvance(ToQString(down)) + 20}) {
        QTextLayout layout(said, QApplication::font());
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
        }
        layout.endLayout();
        EXPECT_EQ(layout.lineForTextPosition(start).lineNumber(),
                  layout.lineForTextPosition(end).lineNumber())
            << width;
    }
    // Each line of the waiting panel shows whole, the unknown public address's note too.
    const QListWidget* addresses = host.Main->lstIpAddresses;
    for (int row = 0; row < addresses->count(); ++row) {
        const QListWidgetItem* item = addresses->item(row);
        const QRect place = addresses->visualItemRect(item);
        const QRect needed = addresses->fontMetrics().boundingRect(
            QRect(0, 0, place.width(), 1000), Qt::TextWordWrap, item->text());
        EXPECT_LE(needed.width(), place.width()) << item->text().toStdString();
        EXPECT_LE(needed.height(), place.height()) << item->text().toStdString();
        EXPECT_LE(place.right(), addresses->viewport()->width()) << item->text().toStdString();
        EXPECT_GE(place.left(), 0);
    }
    const QStringList listed = Items(host.Main->lstIpAddresses);
    EXPECT_FALSE(listed.contains(QStringLiteral("0.0.0.0")));
    ASSERT_FALSE(listed.isEmpty());
    EXPECT_EQ(listed.back(), host.Main->lblNoPublicIP->text());
    const QString local = QString::fromStdString(GetLocalIP());
    EXPECT_EQ(listed.contains(local), local != QStringLiteral("0.0.0.0"));
}

// A join that fails opens the join dialog again, the reason (naming the address) in its line,
// no box, the name and typed address kept: another try there joins the host now listening.
TEST_F(OnlineFlowTest, AFailedJoinOpensTheDialogAgainWithTheReasonAndTheValues) {
    TGameWindows guest(server.BaseUrl());
    guest.Game().SetPort(static_cast<uint16_t>(FreeTcpPort()));
    TfrmJoinGame* dialog = guest.Join.get();
    // A loopback port nobody listens on refuses the connection after the attempt began.
    JoinTyped(guest, "Gus", QStringLiteral("127.0.0.1"));
    TGameWindows host(server.BaseUrl());
    TReopened seen;
    AnswerReopened(dialog, seen, [&] {
        // The host is there now: Enter tries again with what the dialog kept.
        HostThroughMenu(host, "Hana");
        guest.Game().SetPort(host.Game().ListeningPort());
        QTest::keyClick(dialog->edtName, Qt::Key_Return);
    });
    ASSERT_TRUE(WaitUntil([&] { return seen.Shown; }));
    EXPECT_TRUE(boxes.Codes.empty()) << ::testing::PrintToString(boxes.Codes);
    EXPECT_EQ(Unjoined(ToBytes(seen.Notice)),
              "Cannot connect to the game at 127.0.0.1! Check the address, and that the host is "
              "still waiting for players.");
    EXPECT_EQ(seen.Name, QStringLiteral("Gus"));
    EXPECT_TRUE(seen.Typed);
    EXPECT_EQ(seen.Address, QStringLiteral("127.0.0.1"));
    ASSERT_TRUE(WaitUntil([&] {
        return host.Main->pnlReady->isVisible() && guest.Game().FLocalPlayer == 1 &&
               host.Game().Player(1)->Name == "Gus";
    }));
    EXPECT_TRUE(boxes.Codes.empty()) << ::testing::PrintToString(boxes.Codes);
    // Shown once more, the dialog has forgotten the failure.
    AnswerWhenShown(dialog, [&] {
        seen.Notice = dialog->Notice();
        dialog->reject();
    });
    boxes.Answer = kIdNo; // the game in progress is kept
    guest.Main->Menu_Game_Join->trigger();
    EXPECT_EQ(Unjoined(ToBytes(seen.Notice)).find("Cannot connect"), std::string::npos);
}

// Joining while a game runs asks first; No leaves the game exactly as it was.
TEST_F(OnlineFlowTest, JoiningDuringAGameAsksFirst) {
    TGameWindows guest(server.BaseUrl());
    guest.Game().SetPort(static_cast<uint16_t>(FreeTcpPort()));
    TfrmNewGame* dialog = guest.NewGame.get();
    AnswerWhenShown(dialog, [dialog] {
        dialog->cmbGameType->setCurrentIndex(0);
        dialog->cmbGameTypeChange();
        dialog->edtPlayer1->setText(QStringLiteral("Ann"));
        dialog->btnOk->click();
    });
    guest.Main->Menu_Game_New->trigger();
    TTintafall& game = guest.Game();
    ASSERT_TRUE(game.IsRunning());
    guest.Main->FormKeyDown(32, Qt::NoModifier); // one drop
    const std::string before = Describe(game);

    boxes.Answer = kIdNo;
    JoinTyped(guest, "Gus", QStringLiteral("127.0.0.1"));
    EXPECT_EQ(boxes.Codes, std::vector<std::string>({"Q3"}));
    EXPECT_EQ(game.FGameMode, gmLocal);
    EXPECT_TRUE(game.IsRunning());
    EXPECT_EQ(Describe(game), before);

    boxes.Answer = kIdYes;
    JoinTyped(guest, "Gus", QStringLiteral("127.0.0.1"));
    TReopened seen;
    AnswerReopened(guest.Join.get(), seen, [&] { guest.Join->reject(); });
    ASSERT_TRUE(WaitUntil([&] { return seen.Shown; }));
    EXPECT_EQ(boxes.Codes, std::vector<std::string>({"Q3", "Q3"}));
    EXPECT_TRUE(seen.Notice.startsWith(QStringLiteral("Cannot connect"))) << seen.Notice.toStdString();
    EXPECT_EQ(game.FGameMode, gmGuest);
}

} // namespace

// A third window finds the running game on the server's list, presses Watch and follows the
// host and the bot to the end without a seat: no ready button, no pause, its keys move
// nothing, its chat reaches the players marked as a watcher's, and its board ends as theirs.
TEST_F(OnlineFlowTest, AWatcherWindowFollowsAGameToItsEnd) {
    TGameWindows host(server.BaseUrl());
    HostThroughMenu(host, "Hana");
    TTintafall& game = host.Game();
    TBotProcess bot;
    ASSERT_TRUE(bot.Start({"--join", "127.0.0.1", "--port", QString::number(game.ListeningPort()),
                           "--name", "Robo"}));
    ASSERT_TRUE(WaitUntil([&] { return host.Main->pnlReady->isVisible(); }))
        << bot.Errors().toStdString();
    QTest::mouseClick(host.Main->btnReady, Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return game.IsRunning(); })) << bot.Output().toStdString();
    ASSERT_EQ(GameList(), "Hana [running]|127.0.0.1");

    TGameWindows fan(server.BaseUrl());
    fan.Game().SetPort(game.ListeningPort());
    TfrmJoinGame* dialog = fan.Join.get();
    QString listed;
    AnswerWhenShown(dialog, [&] {
        listed = dialog->stgGames->item(0, 0)->text();
        dialog->stgGames->setCurrentCell(0, 0);
        dialog->edtName->setText(QStringLiteral("Wendy"));
        dialog->btnWatch->click();
    });
    fan.Main->Menu_Game_Join->trigger();
    EXPECT_EQ(listed, QStringLiteral("Hana (running)"));
    EXPECT_TRUE(dialog->Watch);
    EXPECT_FALSE(fan.Main->pnlReady->isVisible());
    TTintafall& watched = fan.Game();
    ASSERT_TRUE(WaitUntil([&] { return watched.WholeStatesTaken() == 1; }));
    EXPECT_TRUE(watched.Watching());
    EXPECT_EQ(game.WatcherCount(), 1);
    // The host sees how many watch, under the players; a second watcher counts too.
    EXPECT_EQ(host.Main->WatchersLine(), QStringLiteral("Watchers: 1"));
    TTintafall second;
    second.SetPort(game.ListeningPort());
    ASSERT_TRUE(second.WatchGame("Xena", "127.0.0.1"));
    ASSERT_TRUE(WaitUntil([&] { return game.WatcherCount() == 2; }));
    EXPECT_EQ(host.Main->WatchersLine(), QStringLiteral("Watchers: 2"));
    host.Main->RenderFrame();
    const QImage counted = host.Main->Frame();
    for (std::string& line : Messages()) {
        if (line.rfind("N11=", 0) == 0) {
            line = "N11=Zuschauer: %1";
        }
    }
    host.Main->RenderFrame();
    EXPECT_NE(host.Main->Frame(), counted); // the line is drawn, in the pack's words
    ResetMessages();
    // Nobody else sees a count: not the watcher, not a guest.
    EXPECT_EQ(fan.Main->WatchersLine(), QString());
    second.LeaveOnline();
    ASSERT_TRUE(WaitUntil([&] { return game.WatcherCount() == 1; }));
    EXPECT_EQ(host.Main->WatchersLine(), QStringLiteral("Watchers: 1"));
    EXPECT_EQ(game.SeatedGuests(), 1);
    EXPECT_EQ(watched.Player(0)->Name, "Hana");
    EXPECT_EQ(watched.Player(1)->Name, "Robo");
    EXPECT_FALSE(fan.Main->pnlReady->isVisible());
    EXPECT_FALSE(fan.Main->Menu_Game_Pause->isEnabled());
    // The title says so, and the board's description leads with it for screen readers; nothing
    // is drawn over the board the watcher came to see.
    EXPECT_EQ(fan.Main->windowTitle(), QStringLiteral("Tintafall - Watching as Wendy"));
    QAccessibleInterface* board = QAccessible::queryAccessibleInterface(fan.Main->PaintBox);
    ASSERT_NE(board, nullptr);
    EXPECT_TRUE(board->text(QAccessible::Description).startsWith(QStringLiteral("Watching as Wendy")))
        << board->text(QAccessible::Description).toStdString();

    // Its keys steer nothing: the host's block stays where it is while the host is on turn.
    ASSERT_TRUE(WaitUntil([&] { return game.FCurrentPlayer == 0 && game.State() != TMatchState::Dissolving; }));
    const int32_t column = game.FColumn;
    for (const uint16_t key : {39, 39, 38, 32}) { // right, right, up, space: as the keys arrive
        fan.Main->FormKeyDown(key, Qt::NoModifier);
    }
    QTest::qWait(100);
    EXPECT_EQ(game.FColumn, column);
    EXPECT_EQ(game.FCurrentPlayer, 0);
    EXPECT_EQ(watched.FColumn, column); // nor does the watcher's own copy move
    EXPECT_EQ(watched.DropCount(), game.DropCount());

    fan.Chat->show();
    fan.Chat->edtMessage->setText(QStringLiteral("go Hana"));
    fan.Chat->btnSend->click();
    EXPECT_EQ(LastChatLine(*fan.Chat), QStringLiteral("Wendy (watching): go Hana"));
    ASSERT_TRUE(WaitUntil([&] { return LastChatLine(*host.Chat) == "Wendy (watching): go Hana"; }));
    ASSERT_TRUE(WaitUntil([&] { return bot.Output().contains("chat Wendy (watching): go Hana"); }))
        << bot.Output().toStdString();

    TAutoPlayer player(*host.Main);
    ASSERT_TRUE(WaitUntil([&] { return game.GameOver() && bot.Finished() && watched.GameOver(); }))
        << Describe(game) << Describe(watched) << bot.Output().toStdString();
    QTest::qWait(200); // a late close would come now
    EXPECT_TRUE(boxes.Codes.empty()) << ::testing::PrintToString(boxes.Codes);
    for (int column = 0; column < game.FSize; ++column) {
        for (int row = 0; row < game.FSize; ++row) {
            ASSERT_EQ(watched.Cell(column, row)->Color, game.Cell(column, row)->Color)
                << column << "," << row;
        }
    }
    for (int32_t seat = 0; seat < game.FPlayerCount; ++seat) {
        EXPECT_EQ(watched.Player(seat)->Score, game.Player(seat)->Score);
    }
    EXPECT_TRUE(bot.Output().contains(FinalScores(watched))) << bot.Output().toStdString();
    ExpectResultShown(*fan.Main);
    EXPECT_EQ(GameList(), "");
    // A game of its own makes the window a player's again.
    fan.Game().SetPort(0);
    HostThroughMenu(fan, "Wendy");
    EXPECT_EQ(fan.Game().FGameMode, gmHost);
    EXPECT_FALSE(fan.Game().Watching());
    EXPECT_EQ(fan.Main->windowTitle(), QStringLiteral("Tintafall"));
}

// A host that takes no watchers (here one that only speaks version 200) turns the watcher away:
// the window says so and watches nothing.
TEST_F(OnlineFlowTest, AWatcherTurnedAwayWatchesNothing) {
    TGameWindows host(server.BaseUrl());
    host.Game().SetExtensions(false);
    HostThroughMenu(host, "Olga");
    TGameWindows fan(server.BaseUrl());
    fan.Game().SetPort(host.Game().ListeningPort());
    TfrmJoinGame* dialog = fan.Join.get();
    AnswerWhenShown(dialog, [dialog] {
        dialog->edtName->setText(QStringLiteral("Wendy"));
        dialog->chkSpecifyIP->setChecked(true);
        dialog->edtIPaddress->setText(QStringLiteral("127.0.0.1"));
        dialog->btnWatch->click();
    });
    fan.Main->Menu_Game_Join->trigger();
    TReopened seen;
    AnswerReopened(dialog, seen, [dialog] { dialog->reject(); });
    ASSERT_TRUE(WaitUntil([&] { return seen.Shown; }));
    EXPECT_TRUE(boxes.Codes.empty()) << ::testing::PrintToString(boxes.Codes);
    EXPECT_TRUE(seen.Notice.startsWith(QStringLiteral("Cannot watch the game at")))
        << seen.Notice.toStdString();
    EXPECT_EQ(seen.Name, QStringLiteral("Wendy"));
    EXPECT_EQ(fan.Main->windowTitle(), QStringLiteral("Tintafall"));
    EXPECT_FALSE(fan.Game().WatcherLetIn());
    EXPECT_EQ(host.Game().WatcherCount(), 0);
    EXPECT_TRUE(host.Game().IsStopped());
    EXPECT_TRUE(host.Main->pnlHostWaiting->isVisible()); // still waiting for its player

    // Where nobody listens at all, the address is what to check, as for a player.
    fan.Game().SetPort(static_cast<uint16_t>(FreeTcpPort()));
    AnswerWhenShown(dialog, [dialog] { dialog->btnWatch->click(); });
    fan.Main->Menu_Game_Join->trigger();
    TReopened again;
    AnswerReopened(dialog, again, [dialog] { dialog->reject(); });
    ASSERT_TRUE(WaitUntil([&] { return again.Shown; }));
    EXPECT_TRUE(boxes.Codes.empty()) << ::testing::PrintToString(boxes.Codes);
    EXPECT_TRUE(again.Notice.startsWith(QStringLiteral("Cannot connect to the game at")))
        << again.Notice.toStdString();
    EXPECT_EQ(fan.Main->windowTitle(), QStringLiteral("Tintafall"));
}

namespace {

// A game server that accepts connections and reads what it is sent, but never answers.
class TMuteGameServer {
  public:
    TMuteGameServer() {
        FListener.listen(QHostAddress(QHostAddress::LocalHost), 0);
        QObject::connect(&FListener, &QTcpServer::newConnection, &FListener, [this] {
            while (QTcpSocket* connection = FListener.nextPendingConnection()) {
                ++Accepted;
                QObject::connect(connection, &QTcpSocket::readyRead, connection,
                                 [connection] { connection->readAll(); });
            }
        });
    }
    bool Listening() const { return FListener.isListening(); }
    std::string BaseUrl() const {
        return "http://127.0.0.1:" + std::to_string(FListener.serverPort());
    }
    int Accepted = 0;

  private:
    QTcpServer FListener;
};

// The hosting window registers its game with a game server that never answers: meanwhile it
// keeps serving its guest (each of the guest's moves reaches the host's board at once, with
// the registration still out), and once the requests have given up it says so in one box.
TEST_F(OnlineFlowTest, AMuteGameServerStallsNoMoveAndIsToldOnce) {
    TMuteGameServer mute;
    ASSERT_TRUE(mute.Listening());
    // Short limits, so that the test ends soon; long enough to play a few moves meanwhile.
    TShortTimeouts shortLimits(2, 3);
    TGameWindows host(mute.BaseUrl());
    TGameWindows guest(server.BaseUrl());
    HostThroughMenu(host, "Hana");
    ASSERT_EQ(host.Game().FGameMode, gmHost);
    guest.Game().SetPort(host.Game().ListeningPort());
    JoinTyped(guest, "Gus", QStringLiteral("127.0.0.1"));
    TTintafall& hostGame = host.Game();
    TTintafall& guestGame = guest.Game();
    ASSERT_TRUE(
        WaitUntil([&] { return host.Main->pnlReady->isVisible() && guestGame.FLocalPlayer == 1; }));
    host.Main->btnReady->click();
    guest.Main->btnReady->click();
    ASSERT_TRUE(
        WaitUntil([&] { return hostGame.IsRunning() && guestGame.IsRunning(); }));

    // The host's listing as running (the seat was taken) waits behind the first registration:
    // both are out for several seconds.
    std::vector<qint64> arrivals; // ms from the guest's drop to the host's board changing
    const auto settled = [](TTintafall& game) {
        return game.IsRunning() && game.State() != TMatchState::Dissolving &&
               !game.WaitingForBlock();
    };
    const auto board = [](TTintafall& game) {
        std::string cells;
        for (int row = 0; row < game.FSize; ++row) {
            for (int column = 0; column < game.FSize; ++column) {
                cells += static_cast<char>('0' + game.Cell(column, row)->Color);
            }
        }
        return cells;
    };
    // Steps right to a column with room (the keys reach the other computer as well).
    const auto toRoom = [](TfrmMain& window, TTintafall& game) {
        for (int step = 0; step < game.FSize && game.Cell(game.FColumn, 0)->Color != 0; ++step) {
            window.FormKeyDown(39, Qt::NoModifier);
        }
    };
    while (arrivals.size() < 3 && host.Main->ServerRequestsOut()) {
        ASSERT_TRUE(WaitUntil([&] { return settled(hostGame) && settled(guestGame); }))
            << Describe(hostGame) << Describe(guestGame);
        if (hostGame.FCurrentPlayer == hostGame.FLocalPlayer) {
            toRoom(*host.Main, hostGame);
            host.Main->FormKeyDown(32, Qt::NoModifier);
            ASSERT_TRUE(WaitUntil([&] { return guestGame.FCurrentPlayer == 1; }));
            continue;
        }
        toRoom(*guest.Main, guestGame);
        const std::string before = board(hostGame);
        const std::string guestBefore = board(guestGame);
        QElapsedTimer clock;
        clock.start();
        guest.Main->FormKeyDown(32, Qt::NoModifier);
        ASSERT_NE(board(guestGame), guestBefore)
            << "the guest did not drop: " << Describe(guestGame);
        ASSERT_TRUE(WaitUntil([&] { return board(hostGame) != before; }));
        const qint64 elapsed = clock.elapsed();
        // Only a move made and received while the registration is out tells anything.
        if (host.Main->ServerRequestsOut()) {
            arrivals.push_back(elapsed);
        }
    }
    ASSERT_FALSE(arrivals.empty()) << "the registration ended before the guest could move";
    for (const qint64 elapsed : arrivals) {
        EXPECT_LT(elapsed, 100) << ::testing::PrintToString(arrivals);
    }
    RecordProperty("MoveArrivalMs", ::testing::PrintToString(arrivals));
    EXPECT_GE(mute.Accepted, 1);

    // Both requests give up; the window says once that the server did not answer.
    ASSERT_TRUE(WaitUntil([&] { return !host.Main->ServerRequestsOut(); }));
    QTest::qWait(50);
    EXPECT_EQ(boxes.Codes, std::vector<std::string>({"E3"}));
    ASSERT_EQ(boxes.Texts.size(), 1u);
    EXPECT_NE(Unjoined(boxes.Texts[0]).find(mute.BaseUrl()), std::string::npos) << boxes.Texts[0];
}

} // namespace

namespace {

// Closing the program's last window while the removal is still on its way to a slow game
// server: the program ends once the request has ended, not before.
TEST_F(OnlineFlowTest, TheProgramEndsOnlyAfterTheRemoveRequestHasGoneOut) {
    TLocalHttpServer slow;
    std::atomic<int> removes{0};
    slow.Server().Get("/tintafall.php",
                      [&](const httplib::Request& request, httplib::Response& response) {
                          std::this_thread::sleep_for(std::chrono::milliseconds(300));
                          if (request.get_param_value("action") == "remove") {
                              ++removes;
                          }
                          response.set_content("OK", "text/plain");
                      });
    ASSERT_TRUE(slow.Start());
    TGameWindows host(slow.BaseUrl());
    HostThroughMenu(host, "Hana");
    ASSERT_TRUE(WaitUntil([&] { return !host.Main->ServerRequestsOut(); }));
    ASSERT_EQ(removes.load(), 0);

    bool stoppedByTheTest = false;
    QTimer::singleShot(0, host.Main.get(), [&] { host.Main->close(); });
    QTimer::singleShot(60000, qApp, [&] {
        stoppedByTheTest = true;
        QCoreApplication::quit();
    });
    QApplication::exec();
    EXPECT_FALSE(stoppedByTheTest) << "the program did not end by itself";
    EXPECT_FALSE(host.Main->ServerRequestsOut());
    EXPECT_EQ(removes.load(), 1);
    EXPECT_TRUE(boxes.Codes.empty()) << ::testing::PrintToString(boxes.Codes);
}

} // namespace

namespace {

// Chat is offered where there are other people: not in a local game of one person (alone or
// among computers), where the menu item is off and F6 opens nothing; in a local game of two
// and in an online game it is there.
TEST(ChatOffered, OnlyWhereThereAreOtherPeople) {
    TBoxLog boxes;
    TGameWindows windows("http://127.0.0.1:" + std::to_string(FreeTcpPort()));
    struct TCase {
        const char* Name;
        int GameType; // 0 local, 1 online
        int PlayersIndex;
        bool Chat;
    };
    const TCase cases[] = {
        {"solo", 0, 0, false},
        {"two at one computer", 0, 1, true},
        {"solo again", 0, 0, false},
        {"hosted online", 1, 0, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TfrmNewGame* dialog = windows.NewGame.get();
        boxes.Answer = kIdYes; // a game in progress is ended
        AnswerWhenShown(dialog, [dialog, c] {
            dialog->cmbGameType->setCurrentIndex(c.GameType);
            dialog->cmbGameTypeChange();
            dialog->cmbPlayers->setCurrentIndex(c.PlayersIndex);
            dialog->cmbPlayersChange();
            dialog->edtPlayer1->setText(QStringLiteral("Ann"));
            dialog->edtPlayer2->setText(QStringLiteral("Bob"));
            dialog->btnOk->click();
            if (dialog->isVisible()) {
                dialog->reject(); // refused: the case fails below instead of waiting forever
            }
        });
        windows.Main->Menu_Game_New->trigger();
        EXPECT_FALSE(windows.NewGame->isVisible());
        windows.Main->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(windows.Main.get()));
        // The key goes to the window the application has made active, the dialog gone.
        ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == windows.Main.get(); }));
        EXPECT_EQ(windows.Main->Menu_View_Chat->isEnabled(), c.Chat);
        windows.Chat->hide();
        QTest::keyClick(windows.Main->windowHandle(), Qt::Key_F6);
        EXPECT_EQ(windows.Chat->isVisible(), c.Chat);
        windows.Chat->hide();
    }
}

} // namespace
