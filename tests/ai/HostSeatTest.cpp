// A host with a computer seat and a guest that speaks protocol 200 over a plain socket: the
// guest keeps its own board from the messages alone, and through a whole game that board
// equals the host's whenever the host waits for the guest, and at the end.
#include "ComputerSeats.h"
#include "NetworkTestSupport.h"
#include "PeerMessages.h"
#include "PeerProtocol.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <set>

namespace {

// The guest: reads the host's stream message by message and plays the moves on its own copy
// of the rules; on its turn it drops into the emptiest column.
struct PlainGuest {
    explicit PlainGuest(TRawPeer& peer, int32_t colors) : Peer(peer) { Board.FColors = colors; }

    // Acts on each complete message and moves Read past it. Read is never reset, so it counts from
    // the start of the stream and relies on Received returning everything that has come so far.
    void Pump() {
        const std::string bytes = Peer.Received();
        while (Read < bytes.size()) {
            const auto code = static_cast<uint8_t>(bytes[Read]);
            const std::size_t size = peer::PayloadSize(code);
            // Without a payload size the start of the next message cannot be found, so reading
            // ends here. Read stays on this code, and later calls stop at it again.
            if (size == 0) {
                Unknown = true;
                return;
            }
            // The message is still incomplete: with a four-byte payload and only four bytes there,
            // 0 + 1 + 4 > 4. Read stays on the code byte, so the next call tries the whole message
            // again.
            if (Read + 1 + size > bytes.size()) {
                return;
            }
            Codes.insert(code);
            Act(code, bytes.substr(Read + 1, size));
            Read += 1 + size;
        }
    }

    // Payloads shorter than four bytes, such as the block's three colours, leave value at 0; their
    // cases read the payload directly.
    void Act(uint8_t code, const std::string& payload) {
        const int32_t value = payload.size() >= 4 ? peer::ReadInt32(payload.data()) : 0;
        switch (code) {
        case peer::mcControl:
            if (payload[0] == peer::ccStart) {
                Started = true;
            } else if (payload[0] == peer::ccStop) {
                Stopped = true;
            }
            break;
        case peer::mcGridSize:
            Board.FSize = value;
            Board.FGrid.assign(value, std::vector<TBlockCell>(value));
            break;
        case peer::mcPlayerCount:
            Board.FPlayers.clear();
            for (int32_t i = 0; i < value; ++i) {
                Board.FPlayers.emplace_back(std::make_unique<TPlayerRec>());
            }
            Board.FPlayerCount = value;
            break;
        case peer::mcYourIndex:
            Seat = value;
            break;
        case peer::mcNextBlock:
            std::copy_n(payload.data(), 3, reinterpret_cast<char*>(Board.FBlock));
            HaveBlock = true;
            break;
        // Only moves that arrive are counted in MovesSeen; the guest's own are applied by Send.
        case peer::mcMove:
            Apply(static_cast<uint8_t>(payload[0]));
            ++MovesSeen;
            break;
        default:
            break;
        }
    }

    // Received moves and the guest's own both pass through here, so one set of rules calls keeps
    // Board in step with the host. The turn is also passed on by these calls, as nothing else in
    // the guest sets FCurrentPlayer.
    void Apply(uint8_t move) {
        switch (move) {
        case peer::mvLeft:
            Board.ShiftLeft();
            break;
        case peer::mvRight:
            Board.ShiftRight();
            break;
        case peer::mvRotateUp:
            Board.TurnUp();
            break;
        case peer::mvRotateDown:
            Board.TurnDown();
            break;
        case peer::mvDrop:
            Over = Board.PlayBlock() == TGameRules::doBoardFull;
            // The block is used up until mcNextBlock brings another. This keeps the test from
            // playing a second turn with the old block while the host has yet to answer.
            HaveBlock = false;
            ++Drops;
            break;
        default:
            break;
        }
    }

    // Applies the move at once without waiting for the host, so Board may run ahead of the host's
    // until the host has read the bytes.
    void Send(uint8_t move) {
        Peer.Write(Bytes({peer::mcMove, move}));
        Apply(move);
    }

    // The strict comparison keeps the leftmost of equally empty columns: room of 2, 5, 5 gives
    // column 1. From column 3 to target 5 it sends one turn, two steps right and the drop.
    void PlayTurn() {
        int32_t target = 0;
        for (int32_t column = 0; column < Board.FSize; ++column) {
            if (Board.Room(column) > Board.Room(target)) {
                target = column;
            }
        }
        Send(peer::mvRotateUp);
        while (Board.FColumn < target) {
            Send(peer::mvRight);
        }
        while (Board.FColumn > target) {
            Send(peer::mvLeft);
        }
        Send(peer::mvDrop);
    }

    // Held by reference, so the socket must outlive the guest.
    TRawPeer& Peer;
    std::size_t Read = 0;
    TGameRules Board;
    int32_t Seat = -1;
    bool HaveBlock = false, Started = false, Stopped = false, Over = false, Unknown = false;
    int Drops = 0, MovesSeen = 0;
    std::set<uint8_t> Codes;
};

::testing::AssertionResult SameBoards(const TTintafall& host, const TGameRules& guest) {
    // Sizes come first because the loops below index the guest's grid with the host's size. Of the
    // cells only the colours are compared, not the marks used for matching.
    if (guest.FSize != host.FSize) {
        return ::testing::AssertionFailure() << "size";
    }
    for (int32_t c = 0; c < host.FSize; ++c) {
        for (int32_t r = 0; r < host.FSize; ++r) {
            if (host.Cell(c, r)->Color != guest.Cell(c, r)->Color) {
                return ::testing::AssertionFailure() << "cell " << c << "," << r;
            }
        }
    }
    for (int32_t i = 0; i < host.FPlayerCount; ++i) {
        if (host.Player(i)->Score != guest.Player(i)->Score) {
            return ::testing::AssertionFailure() << "score of player " << i;
        }
    }
    if (host.FCurrentPlayer != guest.FCurrentPlayer) {
        return ::testing::AssertionFailure() << "player on turn";
    }
    return ::testing::AssertionSuccess();
}

TEST(HostComputerSeatTest, PlainGuestSeesOrdinaryMovesAndKeepsTheHostsBoard) {
    constexpr int32_t kColors = 6;
    auto host = MakeHost(3, 8, kColors, "Host", 17);
    ASSERT_TRUE(host);
    // Seat 1 is taken before the guest connects, so the guest must be given seat 2.
    ASSERT_TRUE(host->SetComputerSeat(1, true, stHard));
    TComputerSeats seats(*host);
    seats.SetStepInterval(1);
    int computerDecisions = 0;
    seats.OnDecided = [&](int32_t seat, const TComputerMove&) {
        EXPECT_EQ(seat, 1);
        ++computerDecisions;
    };
    QTimer frames;
    frames.setInterval(1);
    // Settle ends a dissolve as a window's frames would; a host left in Dissolving would accept no
    // further input.
    QObject::connect(&frames, &QTimer::timeout, [&] { host->Settle(); });
    frames.start();

    TRawPeer socket(host->ListeningPort());
    ASSERT_TRUE(socket.WaitConnected());
    socket.Write(IntMessageBytes(peer::mcHello, peer::kProtocolVersion));
    PlainGuest guest(socket, kColors);
    // The seat and the player count are checked right after this wait, so they must have been read
    // by the time the first block is.
    ASSERT_TRUE(WaitUntil([&] {
        guest.Pump();
        return guest.HaveBlock;
    }));
    EXPECT_EQ(guest.Seat, 2) << "the computer's seat is not given to a guest";
    EXPECT_EQ(guest.Board.FPlayerCount, 3);
    EXPECT_EQ(host->ConnectionCount(), 1);

    // The guest and the host's own player report ready; a computer seat is ready from the moment
    // it is set.
    socket.Write(IntMessageBytes(peer::mcReady, guest.Seat));
    host->SetReady();
    seats.Begin();
    ASSERT_TRUE(WaitUntil([&] {
        guest.Pump();
        return guest.Started;
    }));
    ASSERT_TRUE(host->IsRunning());

    int compared = 0;
    bool finished = WaitUntil(
        [&] {
            guest.Pump();
            if (host->IsStopped()) {
                return true;
            }
            // Moves are ignored during a dissolve, so FColumn would never reach the target and the
            // loops below would not end.
            const bool quiet = host->IsRunning() && host->State() != TMatchState::Dissolving;
            if (quiet && host->FCurrentPlayer == 0) {
                // The host's own player: the emptiest column, then the drop.
                int32_t target = 0;
                for (int32_t column = 0; column < host->FSize; ++column) {
                    if (host->Room(column) > host->Room(target)) {
                        target = column;
                    }
                }
                while (host->FColumn < target) {
                    host->MoveRight();
                }
                while (host->FColumn > target) {
                    host->MoveLeft();
                }
                host->Drop();
            } else if (quiet && host->FCurrentPlayer == 2 && guest.HaveBlock &&
                       guest.Board.FCurrentPlayer == 2) {
                // The host waits for the guest: both boards must be the same now.
                EXPECT_TRUE(SameBoards(*host, guest.Board));
                // The comparison has to precede PlayTurn, which changes the guest's board before
                // the host has read a single move.
                ++compared;
                guest.PlayTurn();
            }
            return false;
        },
        60000);
    ASSERT_TRUE(finished) << "the game did not end";
    // The host can stop while its last drop is still on the way, so the boards are compared only
    // once the guest has played that drop too.
    ASSERT_TRUE(WaitUntil([&] {
        guest.Pump();
        return guest.Over;
    }));
    EXPECT_TRUE(SameBoards(*host, guest.Board));
    EXPECT_TRUE(host->BoardFull());
    EXPECT_FALSE(guest.Unknown);
    // Guards against a game so short that the checks inside the loop hardly ran.
    EXPECT_GE(compared, 5);
    EXPECT_GE(computerDecisions, 3);
    // Nothing but protocol 200's messages came: the computer's moves are ordinary moves.
    for (uint8_t code : guest.Codes) {
        EXPECT_GE(code, peer::mcControl);
        EXPECT_LE(code, peer::mcChat);
        EXPECT_NE(code, peer::mcHello);
    }
    EXPECT_TRUE(guest.Codes.count(peer::mcMove));
}

} // namespace
