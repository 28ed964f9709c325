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

#include <QAccessible>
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
            question = name +
                       " has not come back. Shall a computer player take the seat? (No ends the game.)";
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
    ASSERT_NO_FATAL_FAILURE(ExpectAskedAbout("Ida", "Ida has left the game. Shall a computer player take the seat? (No ends the game.)"));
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
