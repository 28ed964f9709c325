// A guest whose connection is cut in the middle of an online game, seen from the windows:
// every computer says who is missing and for how long, the cut guest says it is reconnecting,
// and when the time runs out the host's player answers the question: Yes gives the seat to a
// computer player and the game goes on, No ends it with the usual box. Real windows on the
// offscreen platform, real engines on loopback, the real game server.

#include "NetworkAddresses.h"
#include "OnlineSupport.h"
#include "PaintBox.h"
#include "ServerProcess.h"
#include "PeerConnection.h"
#include "RejoinRecord.h"

#include <QApplication>
#include <QMessageBox>

#include <QAccessible>
#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

// Long enough to read the waiting line, short enough to wait out.
constexpr int kHoldMs = 3000;

// What the board tells the player beside the frame: its accessible description, which leads
// with the line drawn over the board.
QString BoardText(TGameWindows& windows) {
    QAccessibleInterface* board = QAccessible::queryAccessibleInterface(windows.Main->PaintBox);
    return board != nullptr ? board->text(QAccessible::Description) : QString();
}

// Cuts the seat's connection at the host as a network would: no goodbye, the socket just goes.
bool CutSeat(TTintafall& host, int32_t seat) {
    for (int i = 0; i < host.Server()->Count(); ++i) {
        TPeerConnection* connection = host.Server()->Connection(i);
        if (connection != nullptr && connection->Seat == seat && connection->Socket() != nullptr) {
            connection->Socket()->abort();
            return true;
        }
    }
    return false;
}

// The seconds of a "m:ss" time in text after prefix, or -1 when text does not start so.
int SecondsAfter(const QString& text, const QString& prefix) {
    const QRegularExpression pattern(QStringLiteral("^") + QRegularExpression::escape(prefix) +
                                     QStringLiteral("(\\d+):(\\d\\d)"));
    const QRegularExpressionMatch match = pattern.match(text);
    return match.hasMatch() ? match.captured(1).toInt() * 60 + match.captured(2).toInt() : -1;
}

class MissingPlayerTest : public TWithGameServer {
  protected:
    std::vector<std::unique_ptr<TGameWindows>> windows; // the host first, then its guests

    TTintafall& Game(std::size_t seat) { return windows[seat]->Game(); }

    // The host "Hana" and its guests by name, all ready and the game running.
    void StartGame(const std::vector<std::string>& guests, int holdMs = kHoldMs) {
        windows.push_back(std::make_unique<TGameWindows>(server.BaseUrl()));
        HostThroughMenu(*windows[0], "Hana", static_cast<int>(guests.size()) + 1);
        TTintafall& host = Game(0);
        ASSERT_EQ(host.FPlayerCount, static_cast<int32_t>(guests.size()) + 1);
        host.SetSeatHoldTime(holdMs);
        for (std::size_t i = 0; i < guests.size(); ++i) {
            windows.push_back(std::make_unique<TGameWindows>(server.BaseUrl()));
            TGameWindows& guest = *windows.back();
            guest.Game().SetPort(host.ListeningPort());
            JoinTyped(guest, guests[i], QStringLiteral("127.0.0.1"));
            ASSERT_TRUE(WaitUntil([&] {
                return guest.Game().FLocalPlayer == static_cast<int32_t>(i) + 1;
            }));
            EXPECT_EQ(guest.Game().HelloVersion(), 201);
        }
        ASSERT_TRUE(WaitUntil([&] { return windows[0]->Main->pnlReady->isVisible(); }));
        for (const auto& each : windows) {
            ASSERT_TRUE(WaitUntil([&] { return each->Main->pnlReady->isVisible(); }));
            QTest::mouseClick(each->Main->btnReady, Qt::LeftButton);
        }
        ASSERT_TRUE(WaitUntil([&] {
            for (const auto& each : windows) {
                if (!each->Game().IsRunning()) {
                    return false;
                }
            }
            return true;
        }));
        EXPECT_TRUE(boxes.Codes.empty()) << ::testing::PrintToString(boxes.Codes);
    }

    // Cuts the last guest's connection; that guest's window says it is reconnecting, then
    // the program is gone for good (closed before it could come back).
    void CutTheLastGuestForGood() {
        const auto seat = static_cast<int32_t>(windows.size() - 1);
        TGameWindows& cut = *windows.back();
        ASSERT_TRUE(CutSeat(Game(0), seat));
        ASSERT_TRUE(WaitUntil([&] { return cut.Game().Rejoining(); }));
        // Its own hold time (two minutes unless told else), counted from the cut.
        const QString said = BoardText(cut);
        EXPECT_TRUE(said.startsWith(QStringLiteral("Connection lost: reconnecting (2:00)")))
            << said.toStdString();
        // Said at once as well, with the next frame.
        cut.Main->RenderFrame();
        EXPECT_TRUE(cut.Main->PaintBox->Announcement().contains(
            QStringLiteral("Connection lost: reconnecting (")))
            << cut.Main->PaintBox->Announcement().toStdString();
        windows.pop_back();
        ASSERT_TRUE(WaitUntil([&] { return Game(0).State() == TMatchState::Paused; }));
    }

    // Every window left shows who is missing, with the time left within the hold.
    void ExpectWaitingFor(const QString& name) {
        const QString prefix = QStringLiteral("Waiting for %1 to come back: ").arg(name);
        for (std::size_t seat = 0; seat < windows.size(); ++seat) {
            SCOPED_TRACE(seat);
            QString said;
            ASSERT_TRUE(WaitUntil([&] {
                said = BoardText(*windows[seat]);
                return said.startsWith(prefix);
            }, 5000))
                << said.toStdString();
            const int seconds = SecondsAfter(said, prefix);
            EXPECT_GE(seconds, 1) << said.toStdString();
            EXPECT_LE(seconds, kHoldMs / 1000) << said.toStdString();
            // And the rest of what the board says follows.
            EXPECT_TRUE(said.contains(QStringLiteral("Column "))) << said.toStdString();
            // Screen readers are told at once, without asking.
            TPaintBox* board = windows[seat]->Main->PaintBox;
            ASSERT_TRUE(WaitUntil([&] { return board->Announcement().contains(prefix); }, 5000))
                << board->Announcement().toStdString();
        }
    }

    // The question once the time has run out, naming the player.
    void ExpectAskedAbout(const std::string& name, std::string question = std::string()) {
        if (question.empty()) {
            question = name + " has not come back. Yes: a computer player takes the seat. No: the "
                              "game ends. Cancel: keep waiting.";
        }
        ASSERT_TRUE(WaitUntil([&] { return !boxes.Texts.empty(); }, kHoldMs + 10000));
        EXPECT_EQ(boxes.Texts.front(), question);
        EXPECT_EQ(boxes.Codes.front().substr(0, 1), "Q");
    }
};

TEST_F(MissingPlayerTest, EveryoneSeesWhoIsMissingAndYesGivesTheSeatToAComputer) {
    ASSERT_NO_FATAL_FAILURE(StartGame({"Gus", "Ida"}));
    ASSERT_NO_FATAL_FAILURE(CutTheLastGuestForGood());
    // The host and the other guest both wait for Ida.
    ASSERT_NO_FATAL_FAILURE(ExpectWaitingFor(QStringLiteral("Ida")));
    EXPECT_EQ(Game(1).State(), TMatchState::Paused);

    ASSERT_NO_FATAL_FAILURE(ExpectAskedAbout("Ida"));
    TTintafall& host = Game(0);
    TTintafall& gus = Game(1);
    ASSERT_TRUE(WaitUntil([&] { return host.IsRunning() && gus.IsRunning(); }));
    EXPECT_TRUE(host.Player(2)->Computer);
    // Nobody is waited for any more.
    for (const auto& each : windows) {
        EXPECT_FALSE(BoardText(*each).startsWith(QStringLiteral("Waiting")))
            << BoardText(*each).toStdString();
    }

    // The game goes on: the people play their turns, the computer Ida's, and the guest sees
    // the computer's drops like any other.
    const int32_t dropsAtResume = host.DropCount();
    TAutoPlayer hana(*windows[0]->Main);
    TAutoPlayer gusPlays(*windows[1]->Main);
    bool idaOnTurn = false;
    ASSERT_TRUE(WaitUntil([&] {
        idaOnTurn = idaOnTurn || host.FCurrentPlayer == 2;
        return (idaOnTurn && host.FCurrentPlayer != 2 && host.DropCount() > dropsAtResume) ||
               host.GameOver();
    })) << Describe(host);
    ASSERT_TRUE(WaitUntil([&] { return gus.DropCount() == host.DropCount(); }))
        << Describe(host) << Describe(gus);
    EXPECT_FALSE(host.GameOver()) << "the game ended before the computer played";
    EXPECT_EQ(boxes.Texts.size(), 1u) << ::testing::PrintToString(boxes.Codes);
    // Still listed as running: the seat is taken, by the computer.
    EXPECT_EQ(GameList(), "Hana [running]|127.0.0.1");
}

TEST_F(MissingPlayerTest, NoEndsTheGameWithTheUsualBoxAndTheHostWaitsAgain) {
    ASSERT_NO_FATAL_FAILURE(StartGame({"Gus"}));
    EXPECT_EQ(GameList(), "Hana [running]|127.0.0.1");
    boxes.Answer = kIdNo;
    ASSERT_NO_FATAL_FAILURE(CutTheLastGuestForGood());
    ASSERT_NO_FATAL_FAILURE(ExpectWaitingFor(QStringLiteral("Gus")));

    ASSERT_NO_FATAL_FAILURE(ExpectAskedAbout("Gus"));
    TfrmMain& main = *windows[0]->Main;
    ASSERT_TRUE(WaitUntil([&] { return boxes.Codes.size() == 2; }));
    EXPECT_EQ(boxes.Codes[1], "M2"); // "Your opponent disconnected from the game."
    EXPECT_TRUE(Game(0).IsStopped());
    EXPECT_FALSE(Game(0).Player(1)->Computer);
    EXPECT_TRUE(Game(0).MissingSeats().empty());
    EXPECT_FALSE(BoardText(*windows[0]).startsWith(QStringLiteral("Waiting")));
    // Waiting for players again, listed as waiting (no longer running).
    EXPECT_TRUE(main.pnlHostWaiting->isVisible());
    EXPECT_EQ(GameList(), "Hana|127.0.0.1");
}

// The host's player need not wait out the hold: the line over the board names the key, the key
// asks, and Yes gives the seat to a computer at once; Cancel keeps waiting.
TEST_F(MissingPlayerTest, TheHostsPlayerStopsWaitingWithTheKey) {
    ASSERT_NO_FATAL_FAILURE(StartGame({"Gus", "Ida"}, 60000));
    TfrmMain& main = *windows[0]->Main;
    EXPECT_FALSE(main.Menu_Game_EndWait->isEnabled());
    ASSERT_NO_FATAL_FAILURE(CutTheLastGuestForGood());
    TTintafall& host = Game(0);
    TTintafall& gus = Game(1);
    QString said;
    ASSERT_TRUE(WaitUntil([&] {
        said = BoardText(*windows[0]);
        return said.contains(QStringLiteral("Press Ctrl+E to stop waiting."));
    })) << said.toStdString();
    EXPECT_TRUE(said.startsWith(QStringLiteral("Waiting for Ida to come back: "))) << said.toStdString();
    // Only the host can stop waiting; its guest just waits.
    EXPECT_FALSE(BoardText(*windows[1]).contains(QStringLiteral("Press"))) << BoardText(*windows[1]).toStdString();
    EXPECT_TRUE(main.Menu_Game_EndWait->isEnabled());
    EXPECT_FALSE(windows[1]->Main->Menu_Game_EndWait->isEnabled());

    main.activateWindow();
    boxes.Answer = kIdCancel;
    QTest::keyClick(main.windowHandle(), Qt::Key_E, Qt::ControlModifier);
    ASSERT_EQ(boxes.Codes, std::vector<std::string>({"Q4"}));
    EXPECT_EQ(boxes.Texts.back(), "Stop waiting for Ida? Yes: a computer player takes the seat now. "
                                  "No: the game ends. Cancel: keep waiting.");
    EXPECT_EQ(host.MissingSeats().size(), 1u);
    EXPECT_EQ(host.State(), TMatchState::Paused);

    boxes.Answer = kIdYes;
    QTest::keyClick(main.windowHandle(), Qt::Key_E, Qt::ControlModifier);
    ASSERT_EQ(boxes.Codes, std::vector<std::string>({"Q4", "Q4"}));
    ASSERT_TRUE(WaitUntil([&] { return host.IsRunning() && gus.IsRunning(); }));
    EXPECT_TRUE(host.Player(2)->Computer);
    EXPECT_TRUE(host.MissingSeats().empty());
    EXPECT_FALSE(main.Menu_Game_EndWait->isEnabled());
    EXPECT_FALSE(BoardText(*windows[1]).startsWith(QStringLiteral("Waiting")));
}

// A guest who leaves on purpose is named over the board of everybody who stays, for a while.
TEST_F(MissingPlayerTest, APlayerWhoLeavesIsNamedOverEveryBoard) {
    ASSERT_NO_FATAL_FAILURE(StartGame({"Gus", "Ida"}));
    // Ida starts a game of her own: she leaves this one.
    TGameWindows& ida = *windows[2];
    ASSERT_TRUE(ida.Game().NewGame(gmLocal, 1, 4, 9, {"Ida"}));
    ASSERT_NO_FATAL_FAILURE(ExpectAskedAbout(
        "Ida", "Ida has left the game. Yes: a computer player takes the seat. No: the game ends. "
               "Cancel: keep waiting."));
    for (std::size_t seat = 0; seat < 2; ++seat) {
        SCOPED_TRACE(seat);
        QString said;
        EXPECT_TRUE(WaitUntil([&] {
            said = BoardText(*windows[seat]);
            return said.startsWith(QStringLiteral("Ida has left the game."));
        })) << said.toStdString();
    }
    ASSERT_TRUE(WaitUntil([&] { return Game(0).IsRunning() && Game(1).IsRunning(); }));
    EXPECT_TRUE(Game(0).Player(2)->Computer);
}

} // namespace

// ---- A guest's program that ended in the middle of the game, and a host that quits ----

namespace {

// What must be the same on every computer: the cells, whose turn it is, the block and its
// column, the drops and every score.
std::string BoardOf(const TTintafall& game) {
    std::string text = "turn " + std::to_string(game.FCurrentPlayer) + " column " +
                       std::to_string(game.FColumn) + " drops " +
                       std::to_string(game.DropCount()) + " block " +
                       std::to_string(game.FBlock[0]) + std::to_string(game.FBlock[1]) +
                       std::to_string(game.FBlock[2]) + " scores";
    for (int32_t seat = 0; seat < game.FPlayerCount; ++seat) {
        const TPlayerRec* player = game.Player(seat);
        text += " " + (player != nullptr ? std::to_string(player->Score) : std::string("-"));
    }
    text += "\n";
    for (int row = 0; row < game.FSize; ++row) {
        for (int column = 0; column < game.FSize; ++column) {
            const TBlockCell* cell = game.Cell(column, row);
            text += cell->Matched ? '*' : static_cast<char>('0' + cell->Color);
        }
        text += "\n";
    }
    return text;
}

class RejoinAndEndTest : public MissingPlayerTest {
  protected:
    // Every window plays its turns through its keys until the host has made drops drops,
    // then the boards settle and are the same everywhere.
    void PlayUntil(int32_t drops) {
        {
            std::vector<std::unique_ptr<TAutoPlayer>> players;
            for (const auto& each : windows) {
                players.push_back(std::make_unique<TAutoPlayer>(*each->Main));
            }
            ASSERT_TRUE(WaitUntil([&] { return Game(0).DropCount() >= drops || Game(0).GameOver(); }))
                << Describe(Game(0));
        }
        ASSERT_FALSE(Game(0).GameOver());
        ASSERT_TRUE(WaitUntil([&] {
            for (std::size_t seat = 0; seat < windows.size(); ++seat) {
                if (Game(seat).State() == TMatchState::Dissolving ||
                    BoardOf(Game(seat)) != BoardOf(Game(0))) {
                    return false;
                }
            }
            return true;
        })) << BoardOf(Game(0)) << BoardOf(Game(windows.size() - 1));
    }

    // The answer the window gets from a real message box, as a person at the keyboard gives
    // it: the key is pressed on the box once it is on screen; what the box said is kept.
    void PressOnNextBox(Qt::Key key) {
        FAsked.clear();
        auto* poll = new QTimer(QCoreApplication::instance());
        poll->setInterval(5);
        QObject::connect(poll, &QTimer::timeout, poll, [this, poll, key] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr || !box->isVisible()) {
                return;
            }
            poll->stop();
            poll->deleteLater();
            FAsked = box->text();
            QTest::keyClick(box, key);
        });
        poll->start();
    }
    QString FAsked;
};

class GuestRestart : public RejoinAndEndTest, public ::testing::WithParamInterface<bool> {};

// The guest's program is killed in the middle of the game: its window and engine go without a
// word, and only the system closes its connection. Started again, it is asked whether to go
// back to that game (or the player joins the same host through the join dialog) and takes
// its seat back, with the board as the host has it; the key it keeps is the host's newest.
TEST_P(GuestRestart, TakesItsSeatBackWithEveryBoardTheSame) {
    const bool throughJoinDialog = GetParam();
    ASSERT_NO_FATAL_FAILURE(StartGame({"Gus"}, 60000));
    ASSERT_NO_FATAL_FAILURE(PlayUntil(3));
    TTintafall& host = Game(0);
    const QString recordFile = windows[1]->Main->RejoinRecordFile();
    const std::optional<TRejoinRecord> kept = ReadRejoinRecord(recordFile);
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->Host, "127.0.0.1");
    EXPECT_EQ(kept->Port, host.ListeningPort());
    EXPECT_EQ(kept->Seat, 1);
    EXPECT_EQ(kept->Name, "Gus");
    EXPECT_EQ(kept->Key, Game(1).SeatKey());
    EXPECT_NE(kept->Key, peer::TSeatKey{});
    const std::string board = BoardOf(host);

    // Killed: the socket goes as a dead program's does, then everything of it at once.
    TPeerConnection* connection = Game(1).Client()->Connection();
    ASSERT_TRUE(connection != nullptr && connection->Socket() != nullptr);
    connection->Socket()->abort();
    windows.pop_back();
    ASSERT_TRUE(WaitUntil([&] { return !host.MissingSeats().empty(); }));
    EXPECT_TRUE(QFile::exists(recordFile));
    EXPECT_EQ(host.State(), TMatchState::Paused);

    windows.push_back(std::make_unique<TGameWindows>(server.BaseUrl()));
    TGameWindows& again = *windows.back();
    again.Main->SetRejoinRecordFile(recordFile);
    const std::string question = "Rejoin your game with 127.0.0.1:" +
                                 std::to_string(host.ListeningPort()) +
                                 "? The host keeps your seat for a while.";
    if (throughJoinDialog) {
        // Not now, says the player; then joins the same host by hand.
        boxes.Answer = kIdNo;
        again.Game().SetPort(host.ListeningPort());
        JoinTyped(again, "Gus", QStringLiteral("127.0.0.1"));
    } else {
        // What the program body asks once the window is up.
        boxes.Answer = kIdYes;
        EXPECT_TRUE(again.Main->OfferRejoin());
    }
    EXPECT_EQ(boxes.Texts, std::vector<std::string>{question});
    ASSERT_TRUE(WaitUntil([&] {
        return again.Game().FLocalPlayer == 1 && again.Game().IsRunning() && host.IsRunning();
    })) << Describe(again.Game()) << Describe(host);
    EXPECT_EQ(BoardOf(again.Game()), board);
    EXPECT_EQ(BoardOf(host), board);
    EXPECT_EQ(again.Game().Player(1)->Name, "Gus");
    EXPECT_EQ(again.Game().Player(0)->Name, "Hana");
    EXPECT_TRUE(host.MissingSeats().empty());
    EXPECT_FALSE(host.Player(1)->Computer);
    // No phantom panel: the seat is in a game under way.
    EXPECT_FALSE(again.Main->pnlReady->isVisible());
    // The record follows the key the host gave on the return.
    ASSERT_TRUE(WaitUntil([&] {
        const std::optional<TRejoinRecord> now = ReadRejoinRecord(recordFile);
        return now && now->Key == again.Game().SeatKey();
    }));
    EXPECT_NE(ReadRejoinRecord(recordFile)->Key, kept->Key);

    // And the game goes on, every board the same.
    ASSERT_NO_FATAL_FAILURE(PlayUntil(host.DropCount() + 3));
    EXPECT_EQ(boxes.Texts.size(), 1u) << ::testing::PrintToString(boxes.Codes);
}

INSTANTIATE_TEST_SUITE_P(Ways, GuestRestart, ::testing::Values(false, true),
                         [](const auto& info) {
                             return std::string(info.param ? "ThroughTheJoinDialog"
                                                            : "AskedAtStart");
                         });

struct TTimeOutKey {
    Qt::Key Key;
    bool ComputerTakesTheSeat; // otherwise the host keeps waiting
};

class TimeOutQuestion : public RejoinAndEndTest,
                        public ::testing::WithParamInterface<TTimeOutKey> {};

// The real box of the host's question when the hold ran out: Enter gives the seat to a
// computer player, Escape keeps waiting, and neither ends the game. While it keeps waiting,
// the key that stops waiting asks again, and Enter there keeps waiting too.
TEST_P(TimeOutQuestion, NeitherEnterNorEscapeEndsTheGame) {
    ASSERT_NO_FATAL_FAILURE(StartGame({"Gus", "Ida"}));
    TTintafall& host = Game(0);
    TMessageBoxService* recorder = SetMessageBoxService(nullptr);
    PressOnNextBox(GetParam().Key);
    ASSERT_NO_FATAL_FAILURE(CutTheLastGuestForGood());
    const bool asked = WaitUntil([&] { return !FAsked.isEmpty(); }, kHoldMs + 10000);
    SetMessageBoxService(recorder);
    ASSERT_TRUE(asked);
    EXPECT_EQ(FAsked.toStdString(), "Ida has not come back. Yes: a computer player takes the "
                                    "seat. No: the game ends. Cancel: keep waiting.");
    if (GetParam().ComputerTakesTheSeat) {
        ASSERT_TRUE(WaitUntil([&] { return host.IsRunning() && Game(1).IsRunning(); }));
        EXPECT_TRUE(host.Player(2)->Computer);
        EXPECT_TRUE(host.SeatsToDecide().empty());
        return;
    }
    // Still waiting for Ida, and the host's player may stop waiting with the key.
    EXPECT_EQ(host.SeatsToDecide(), std::vector<int32_t>{2});
    EXPECT_EQ(host.State(), TMatchState::Paused);
    EXPECT_FALSE(host.Player(2)->Computer);
    QString said;
    ASSERT_TRUE(WaitUntil([&] {
        said = BoardText(*windows[0]);
        return said.startsWith(QStringLiteral("Waiting for Ida to come back: 0:00")) &&
               said.contains(QStringLiteral("Press Ctrl+E to stop waiting."));
    })) << said.toStdString();
    TfrmMain& main = *windows[0]->Main;
    EXPECT_TRUE(main.Menu_Game_EndWait->isEnabled());
    SetMessageBoxService(nullptr);
    PressOnNextBox(Qt::Key_Return);
    main.activateWindow();
    QTest::keyClick(main.windowHandle(), Qt::Key_E, Qt::ControlModifier);
    SetMessageBoxService(recorder);
    EXPECT_EQ(FAsked.toStdString(), "Stop waiting for Ida? Yes: a computer player takes the seat "
                                    "now. No: the game ends. Cancel: keep waiting.");
    EXPECT_EQ(host.SeatsToDecide(), std::vector<int32_t>{2});
    EXPECT_EQ(host.State(), TMatchState::Paused);
    EXPECT_TRUE(boxes.Codes.empty()) << ::testing::PrintToString(boxes.Codes);
}

INSTANTIATE_TEST_SUITE_P(Keys, TimeOutQuestion,
                         ::testing::Values(TTimeOutKey{Qt::Key_Return, true},
                                           TTimeOutKey{Qt::Key_Escape, false}),
                         [](const auto& info) {
                             return std::string(info.param.ComputerTakesTheSeat ? "Enter"
                                                                                : "Escape");
                         });

// The host's player quits in the middle of the game: the game leaves the game server's list
// and never comes back to it, and the guest is told that the host ended the game, with the
// standings on its board instead of a lost connection.
TEST_F(RejoinAndEndTest, AHostThatQuitsIsUnlistedAndItsGuestSeesTheStandings) {
    ASSERT_NO_FATAL_FAILURE(StartGame({"Gus"}));
    ASSERT_NO_FATAL_FAILURE(PlayUntil(3));
    EXPECT_EQ(GameList(), "Hana [running]|127.0.0.1");
    TTintafall& gus = Game(1);
    const std::string board = BoardOf(Game(0));
    const QString recordFile = windows[1]->Main->RejoinRecordFile();
    EXPECT_TRUE(QFile::exists(recordFile));

    boxes.Answer = kIdYes; // "A game is in progress, do you really want to quit?"
    windows[0]->Main->close();
    EXPECT_FALSE(windows[0]->Main->isVisible());
    ASSERT_TRUE(WaitUntil([&] { return boxes.Count("M5") == 1; }))
        << ::testing::PrintToString(boxes.Codes);
    EXPECT_EQ(boxes.Texts.back(), "The host has ended the game.");
    EXPECT_TRUE(gus.IsStopped());
    EXPECT_EQ(gus.End(), TMatchEnd::HostEnded);
    EXPECT_EQ(BoardOf(gus), board);
    EXPECT_FALSE(windows[1]->Main->pnlReady->isVisible());
    // The board reads out the result, as at the end of a full board.
    const std::vector<int32_t> winners = gus.Winners();
    ASSERT_FALSE(winners.empty());
    const QString result =
        winners.size() == 1
            ? QStringLiteral("Game over. %1 wins with %2 points.")
                  .arg(QString::fromStdString(gus.Player(winners[0])->Name))
                  .arg(gus.Player(winners[0])->Score)
            : QStringLiteral("Game over. A tie between");
    // (With the next frame, as every change of the board.)
    EXPECT_TRUE(WaitUntil([&] { return BoardText(*windows[1]).contains(result); }))
        << BoardText(*windows[1]).toStdString();
    // Its seat is gone with the game.
    EXPECT_FALSE(QFile::exists(recordFile));

    // The host's connections are all gone; whatever their closing reported has been acted on
    // and every request has ended: the list is empty.
    ASSERT_TRUE(WaitUntil([&] { return Game(0).ConnectionCount() == 0; }));
    ASSERT_TRUE(WaitUntil([&] { return !windows[0]->Main->ServerRequestsOut(); }));
    EXPECT_EQ(GameList(), "");
    // Neither window told of a lost connection or a disconnected opponent.
    EXPECT_EQ(boxes.Count("M2") + boxes.Count("M3") + boxes.Count("E2"), 0)
        << ::testing::PrintToString(boxes.Codes);
}

} // namespace
