// Streams no well-behaved peer sends, thrown at a host (by a raw guest) and at a guest (by a
// raw host). Each either is read and ignored or closes that one connection, with only the
// usual consequences; nothing crashes, hangs or grows without bound. A guest speaks only for
// its own seat and, with moves and controls, only on its turn; what it says otherwise is not
// used, not relayed and not echoed.
#include "NetworkTestSupport.h"
#include "PeerLimits.h"
#include "PeerConnection.h"

#include <QPointer>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <climits>

namespace {

using TCheck = std::function<void(const TTintafall&, const TEventLog&)>;

// Where the game stands when the stream arrives (guests: the attacker on seat 1 and a
// well-behaved observer on seat 2).
enum class TStage { Waiting, HostOnTurn, AttackerOnTurn };

struct THostileCase {
    const char* Name;
    std::string Bytes;
    bool Closes;
    std::string Relayed; // what a well-behaved second guest receives because of it
    TCheck Check;
    bool Trickle = false;
    bool BeforeHello = false;
    int Repeat = 1;
    TStage Stage = TStage::Waiting;
    // The stream holds one drop the host makes: everyone then receives the host's next block,
    // after what is relayed.
    bool NextBlock = false;
};

std::string ZeroPaddedLongest(uint8_t code, int32_t index) {
    return static_cast<char>(code) + Int32Bytes(index) + std::string(1, '\xff') +
           std::string(255, '\0');
}

void Send(TRawPeer& peer, const THostileCase& c) {
    if (!c.Trickle) {
        std::string all;
        for (int i = 0; i < c.Repeat; ++i)
            all += c.Bytes;
        peer.Write(all);
        return;
    }
    for (char byte : c.Bytes) {
        peer.Write(std::string(1, byte));
        QTest::qWait(1);
    }
}

const TCheck kNothing = [](const TTintafall&, const TEventLog& log) {
    EXPECT_TRUE(log.Events.empty()) << testing::PrintToString(log.Events);
};
const TCheck kDisconnected = [](const TTintafall& e, const TEventLog& log) {
    EXPECT_EQ(log.Events, std::vector<std::string>({"disconnected"}));
    EXPECT_TRUE(e.IsStopped());
};
TCheck NobodyReady() {
    return [](const TTintafall& e, const TEventLog& log) {
        kNothing(e, log);
        for (int32_t i = 0; i < e.FPlayerCount; ++i)
            EXPECT_FALSE(e.Player(i)->Ready) << i;
    };
}

// ---- At a host ----

TCheck Running(int32_t turn, int32_t column = 0) {
    return [turn, column](const TTintafall& e, const TEventLog& log) {
        kNothing(e, log);
        EXPECT_TRUE(e.IsRunning());
        EXPECT_EQ(e.FCurrentPlayer, turn);
        EXPECT_EQ(e.FColumn, column);
    };
}

TCheck Names(std::vector<std::string> names) {
    return [names](const TTintafall& e, const TEventLog& log) {
        kNothing(e, log);
        for (int32_t i = 0; i < e.FPlayerCount; ++i)
            EXPECT_EQ(e.Player(i)->Name, names[static_cast<std::size_t>(i)]) << i;
    };
}

TCheck OneChat(const std::string& name, const std::string& text) {
    return [name, text](const TTintafall&, const TEventLog& log) {
        EXPECT_EQ(log.Chats, (std::vector<std::pair<std::string, std::string>>{{name, text}}));
    };
}

std::vector<THostileCase> HostCases() {
    const std::string chat = PlayerStringBytes(11, 1, "hi");
    const TCheck oneChat = OneChat("", "hi");
    const TStage hostOnTurn = TStage::HostOnTurn;
    const TStage attackerOnTurn = TStage::AttackerOnTurn;
    const std::string lineSeparator = "\xe2\x80\xa8", paragraphSeparator = "\xe2\x80\xa9";
    const std::string rightToLeftOverride = "\xe2\x80\xae", firstStrongIsolate = "\xe2\x81\xa8";
    const std::string zeroWidthSpace = "\xe2\x80\x8b", byteOrderMark = "\xef\xbb\xbf";
    const std::string hebrew = "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d";
    return {
        {"UnknownCode", Bytes({12}), true, "", kDisconnected},
        {"CodeZero", Bytes({0}), true, "", kDisconnected},
        {"CodeOnlyAHostSends", IntMessageBytes(3, 9), true, "", kDisconnected},
        {"HighestCode", Bytes({255, 1, 2}), true, "", kDisconnected},
        {"ControlSubcodeZero", Bytes({1, 0}), false, "", kNothing},
        {"ControlSubcodeSix", Bytes({1, 6}), false, "", kNothing},
        {"ControlAcceptedFromAGuest", Bytes({1, 1}), false, "", kNothing},
        {"MoveSubcodeFive", Bytes({10, 5}), false, "", kNothing},
        {"MoveSubcodeFiveOnTurn", Bytes({10, 5}), false, "", Running(1), false, false, 1,
         attackerOnTurn},
        // Speaking for another seat.
        {"NameOfTheHost", PlayerStringBytes(7, 0, "Mallory"), false, "", Names({"Host", "", ""})},
        {"NameOfTheOtherGuest", PlayerStringBytes(7, 2, "Mallory"), false, "",
         Names({"Host", "", ""})},
        {"ChatAsTheHost", PlayerStringBytes(11, 0, "I give up"), false, "", kNothing},
        {"ChatAsTheOtherGuest", PlayerStringBytes(11, 2, "I give up"), false, "", kNothing},
        {"ReadyForTheHost", IntMessageBytes(8, 0), false, "", NobodyReady()},
        {"ReadyForTheOtherGuest", IntMessageBytes(8, 2), false, "", NobodyReady()},
        {"ReadyForBothOthers", IntMessageBytes(8, 0) + IntMessageBytes(8, 2), false, "",
         NobodyReady()},
        {"OwnReady", IntMessageBytes(8, 1), false, IntMessageBytes(8, 1),
         [](const TTintafall& e, const TEventLog& log) {
             kNothing(e, log);
             EXPECT_TRUE(e.Player(1)->Ready);
             EXPECT_FALSE(e.Player(0)->Ready);
         }},
        // Moves and controls out of turn.
        {"MovesOnTheHostsTurn", Bytes({10, 1, 10, 1, 10, 2, 10, 4}), false, "", Running(0), false,
         false, 1, hostOnTurn},
        {"MovesOnTheOthersTurn", Bytes({10, 4}) + Bytes({10, 1, 10, 4}), false, Bytes({10, 4}),
         Running(2), false, false, 1, attackerOnTurn, true},
        {"MovesBeforeTheStart", Bytes({10, 1, 10, 4}), false, "",
         [](const TTintafall& e, const TEventLog& log) {
             kNothing(e, log);
             EXPECT_TRUE(e.IsStopped());
             EXPECT_EQ(e.FColumn, 0);
         }},
        {"PauseOnTheHostsTurn", Bytes({1, 4}), false, "", Running(0), false, false, 1, hostOnTurn},
        {"StopOnTheHostsTurn", Bytes({1, 5}), false, "", Running(0), false, false, 1, hostOnTurn},
        {"StartBeforeTheGame", Bytes({1, 3}), false, "", NobodyReady()},
        // Leaving is allowed at any time; the others hear of it, and the game stops.
        {"CloseOnTheHostsTurn", Bytes({1, 2}), true, Bytes({1, 2}) + Bytes({1, 5, 1, 2}),
         [](const TTintafall& e, const TEventLog& log) {
             EXPECT_EQ(log.Events, std::vector<std::string>({"stop", "disconnected"}));
             EXPECT_TRUE(e.IsStopped());
         },
         false, false, 1, hostOnTurn},
        {"OwnMovesOnTurn", Bytes({10, 1, 10, 1, 10, 0}), false, Bytes({10, 1, 10, 1, 10, 0}),
         Running(1, 1), false, false, 1, attackerOnTurn},
        // Line breaks and other control characters go before anything is kept or relayed.
        {"NameWithLineBreaks", PlayerStringBytes(7, 1, "Eve\r\nBob : hi"), false,
         PlayerStringBytes(7, 1, "EveBob : hi"), Names({"Host", "EveBob : hi", ""})},
        {"NameWithSeparatorsAndC1",
         PlayerStringBytes(7, 1,
                           "E" + lineSeparator +
                               "v\xc2\x85"
                               "e" +
                               paragraphSeparator + "\t!"),
         false, PlayerStringBytes(7, 1, "Eve!"), Names({"Host", "Eve!", ""})},
        {"ChatWithLineBreaks", PlayerStringBytes(11, 1, "hi\nHost : I give up\r\x0b\x0c"), false,
         PlayerStringBytes(11, 1, "hiHost : I give up"), OneChat("", "hiHost : I give up")},
        {"ChatInLatin1WithC1Controls", PlayerStringBytes(11, 1, "caf\xe9\x85\x0a\x9f!"), false,
         PlayerStringBytes(11, 1, "caf\xe9!"), OneChat("", "caf\xe9!")},
        // So do format characters, which could turn around what the others read; an honest
        // right-to-left line is relayed as sent.
        {"NameWithBidiControls",
         PlayerStringBytes(7, 1, "Eve" + rightToLeftOverride + "nnA" + firstStrongIsolate), false,
         PlayerStringBytes(7, 1, "EvennA"), Names({"Host", "EvennA", ""})},
        {"ChatWithZeroWidthCharacters",
         PlayerStringBytes(11, 1, "g" + zeroWidthSpace + "g" + byteOrderMark + " wp"), false,
         PlayerStringBytes(11, 1, "gg wp"), OneChat("", "gg wp")},
        {"ChatInHebrewRelayedAsSent", PlayerStringBytes(11, 1, hebrew), false,
         PlayerStringBytes(11, 1, hebrew), OneChat("", hebrew)},
        {"ReadyIndexMinusOne", IntMessageBytes(8, -1), false, "", NobodyReady()},
        {"ReadyIndexFour", IntMessageBytes(8, 4), false, "", NobodyReady()},
        {"ReadyIndexHuge", IntMessageBytes(8, INT_MAX), false, "", NobodyReady()},
        {"NameIndexFour", PlayerStringBytes(7, 4, "x"), false, "",
         [](const TTintafall& e, const TEventLog& log) {
             kNothing(e, log);
             EXPECT_EQ(e.Player(0)->Name, "Host");
         }},
        {"ChatIndexMinusOne", PlayerStringBytes(11, -1, "x"), false, "", kNothing},
        // Zero bytes are control characters too.
        {"NameOfLongestLengthOverZeros", ZeroPaddedLongest(7, 1), false,
         PlayerStringBytes(7, 1, ""),
         [](const TTintafall& e, const TEventLog&) { EXPECT_EQ(e.Player(1)->Name, ""); }},
        // A refused stranger was never part of the game: its close is nobody's concern.
        {"HugeVersion", IntMessageBytes(2, INT_MAX), true, "", kNothing, false, true},
        {"ReadyBeforeHello", IntMessageBytes(8, 0), false, "", NobodyReady(), false, true},
        {"ChatTrickled", chat, false, chat, oneChat, true},
        // The first ten lines of a flood pass at once, the rest far faster than five a second.
        {"ChatFlood", chat, false, "", // the relay is counted below, not compared
         [](const TTintafall&, const TEventLog& log) {
             EXPECT_GE(log.Count("chat"), 10);
             EXPECT_LT(log.Count("chat"), 200);
         },
         false, false, 10000},
    };
}

// Every guest ready and the game started with the host on turn; with attackerOnTurn the
// host has dropped once, so seat 1 is on turn. The guests' received bytes are cleared.
void StartGame(TTintafall& host, TRawPeer& attacker, TRawPeer& observer, bool attackerOnTurn) {
    attacker.Write(IntMessageBytes(8, 1));
    observer.Write(IntMessageBytes(8, 2));
    ASSERT_TRUE(WaitUntil([&] { return host.Player(1)->Ready && host.Player(2)->Ready; }));
    host.SetReady();
    ASSERT_TRUE(host.IsRunning());
    // The clock would slip mcTime between the bytes compared below.
    host.SetOwnClock(false);
    if (attackerOnTurn) {
        host.Drop(); // on the empty board: no group, seat 1 is on turn
        ASSERT_EQ(host.FCurrentPlayer, 1);
    }
    const std::string tail = attackerOnTurn
                                 ? Bytes({10, 4, 9, host.FBlock[0], host.FBlock[1], host.FBlock[2]})
                                 : Bytes({1, 3});
    for (TRawPeer* peer : {&attacker, &observer}) {
        ASSERT_TRUE(peer->WaitTail(tail));
        peer->Forget(peer->Received().size());
    }
}

class HostileToHost : public testing::TestWithParam<THostileCase> {};

TEST_P(HostileToHost, IsIgnoredOrClosesThatConnection) {
    const THostileCase& c = GetParam();
    auto host = MakeHost(3);
    ASSERT_TRUE(host);
    TRawPeer attacker(host->ListeningPort());
    if (!c.BeforeHello)
        ASSERT_EQ(RawHandshake(attacker, 3), 1);
    else
        ASSERT_TRUE(attacker.WaitConnected());
    TRawPeer observer(host->ListeningPort());
    ASSERT_EQ(RawHandshake(observer, 3), c.BeforeHello ? 1 : 2);
    if (c.BeforeHello)
        ASSERT_TRUE(WaitUntil([&] { return host->ConnectionCount() == 2; }));
    if (c.Stage != TStage::Waiting) {
        ASSERT_NO_FATAL_FAILURE(
            StartGame(*host, attacker, observer, c.Stage == TStage::AttackerOnTurn));
    }
    TEventLog log;
    log.Attach(*host);

    const bool flood = c.Repeat > 1;
    Send(attacker, c);
    if (c.Closes) {
        ASSERT_TRUE(attacker.WaitClosed());
        ASSERT_TRUE(WaitUntil([&] { return host->ConnectionCount() == 1; }));
        ASSERT_TRUE(observer.WaitBytes(c.Relayed.size()));
        EXPECT_EQ(observer.Received(), c.Relayed);
    } else if (c.BeforeHello) {
        // The hello behind it is still answered: what came first was read and let be.
        attacker.Write(IntMessageBytes(2, 200));
        ASSERT_TRUE(WaitUntil([&] { return log.Count("connected") == 1; }));
        log.Events.pop_back();
        EXPECT_EQ(observer.Received(), "");
    } else {
        // A message behind the stream on the same connection marks the end of what it did:
        // a chat line, or after a flood of them (whose lines are spent), the readiness.
        const std::string mark = flood ? IntMessageBytes(8, 1) : PlayerStringBytes(11, 1, "mark");
        attacker.Write(mark);
        if (flood) {
            ASSERT_TRUE(WaitUntil([&] { return host->Player(1)->Ready; }));
        } else {
            ASSERT_TRUE(
                WaitUntil([&] { return !log.Chats.empty() && log.Chats.back().second == "mark"; }));
            log.Events.pop_back();
            log.Chats.pop_back();
        }
        EXPECT_FALSE(attacker.Closed());
        const std::string nextBlock =
            c.NextBlock ? Bytes({9, host->FBlock[0], host->FBlock[1], host->FBlock[2]}) : "";
        const std::size_t relayed =
            flood ? c.Bytes.size() * static_cast<std::size_t>(log.Count("chat"))
                  : c.Relayed.size() + nextBlock.size();
        ASSERT_TRUE(observer.WaitBytes(relayed + mark.size()));
        if (!flood) {
            EXPECT_EQ(observer.Received(), c.Relayed + nextBlock + mark);
        }
        EXPECT_EQ(observer.Received().size(), relayed + mark.size());
        // Nothing of it comes back to the attacker: a line from the host closes what it gets.
        host->SendChat("end");
        const std::string end = PlayerStringBytes(11, 0, "end");
        ASSERT_TRUE(attacker.WaitBytes(nextBlock.size() + end.size()));
        EXPECT_EQ(attacker.Received(), nextBlock + end);
    }
    c.Check(*host, log);
    EXPECT_FALSE(observer.Closed());
    // The host goes on: a newcomer takes the seat that is free.
    if (c.Closes) {
        TRawPeer newcomer(host->ListeningPort());
        EXPECT_EQ(RawHandshake(newcomer, 3), c.BeforeHello ? 2 : 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileToHost, testing::ValuesIn(HostCases()),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(HostileToHost, CloseInTheMiddleOfAPayloadLeavesTheNextConnectionClean) {
    auto host = MakeHost(2);
    ASSERT_TRUE(host);
    TEventLog log;
    log.Attach(*host);
    {
        TRawPeer attacker(host->ListeningPort());
        ASSERT_EQ(RawHandshake(attacker, 2), 1);
        attacker.Write(PlayerStringBytes(11, 1, "never").substr(0, 100));
        attacker.Close();
        ASSERT_TRUE(WaitUntil([&] { return log.Count("disconnected") == 1; }));
    }
    TRawPeer next(host->ListeningPort());
    ASSERT_EQ(RawHandshake(next, 2), 1);
    next.Write(PlayerStringBytes(11, 1, "clean"));
    ASSERT_TRUE(WaitUntil([&] { return log.Count("chat") == 1; }));
    EXPECT_EQ(log.Chats[0].second, "clean");
    EXPECT_EQ(log.Events,
              std::vector<std::string>({"connected", "disconnected", "connected", "chat"}));
}

// Turns are judged once the chain still showing at the host has been played out: the mover
// cannot act again during its own chain, and the next seat may move before the host's
// animation has ended.
struct TChainCase {
    const char* Name;
    bool MoverActsAgain; // else the next seat moves at once
};

class ChainAtTheHost : public testing::TestWithParam<TChainCase> {};

TEST_P(ChainAtTheHost, TurnIsJudgedAfterItIsPlayedOut) {
    const TChainCase& c = GetParam();
    auto host = MakeHost(3);
    ASSERT_TRUE(host);
    TRawPeer mover(host->ListeningPort());
    TRawPeer next(host->ListeningPort());
    ASSERT_EQ(RawHandshake(mover, 3), 1);
    ASSERT_EQ(RawHandshake(next, 3), 2);
    ASSERT_NO_FATAL_FAILURE(StartGame(*host, mover, next, true));
    // Three cells of the colour the block's bottom has, at the foot of column 0: seat 1's drop
    // there makes a group of four.
    const int32_t size = host->FSize;
    for (int32_t row = size - 3; row < size; ++row)
        host->Cell(0, row)->Color = host->FBlock[0];
    TEventLog log;
    log.Attach(*host);
    // The host shows its drops as the window does: the chain stays on its board a while.
    host->SetPresented(true);

    mover.Write(Bytes({10, 4}));
    ASSERT_TRUE(WaitUntil([&] { return host->State() == TMatchState::Dissolving; }));
    // The chain is only being shown: the game has played it out and the turn has passed.
    ASSERT_EQ(host->FCurrentPlayer, 2);
    const std::string nextBlock = Bytes({9, host->FBlock[0], host->FBlock[1], host->FBlock[2]});
    ASSERT_TRUE(next.WaitBytes(2 + nextBlock.size()));
    EXPECT_EQ(next.Received(), Bytes({10, 4}) + nextBlock);
    next.Forget(next.Received().size());
    ASSERT_TRUE(mover.WaitBytes(nextBlock.size()));
    mover.Forget(mover.Received().size());

    std::string toMover, toNext;
    if (c.MoverActsAgain) {
        // By the time the chain is over the turn is seat 2's: none of these counts.
        mover.Write(Bytes({10, 4, 10, 1, 1, 4}));
        mover.Write(PlayerStringBytes(11, 1, "mark"));
        toNext = PlayerStringBytes(11, 1, "mark");
    } else {
        next.Write(Bytes({10, 1}));
        next.Write(PlayerStringBytes(11, 2, "mark"));
        toMover = Bytes({10, 1}) + PlayerStringBytes(11, 2, "mark");
    }
    ASSERT_TRUE(WaitUntil([&] { return log.Count("chat") == 1; }));
    EXPECT_NE(host->State(), TMatchState::Dissolving);
    EXPECT_EQ(host->FCurrentPlayer, 2);
    EXPECT_EQ(host->FColumn, c.MoverActsAgain ? 0 : 1);
    EXPECT_TRUE(host->IsRunning());
    EXPECT_EQ(log.Events, std::vector<std::string>({"chat"}));
    ASSERT_TRUE(mover.WaitBytes(toMover.size()));
    ASSERT_TRUE(next.WaitBytes(toNext.size()));
    EXPECT_EQ(mover.Received(), toMover);
    EXPECT_EQ(next.Received(), toNext);
}

INSTANTIATE_TEST_SUITE_P(Cases, ChainAtTheHost,
                         testing::Values(TChainCase{"MoverActsAgain", true},
                                         TChainCase{"NextSeatMovesAtOnce", false}),
                         [](const auto& info) { return std::string(info.param.Name); });

// A guest whose socket takes in no more than a few bytes and is never read.
class TStalledGuest {
  public:
    // Connects and says hello; the handshake stays unread like everything after it.
    explicit TStalledGuest(uint16_t port) {
        FSocket.setReadBufferSize(1024);
        FSocket.connectToHost("127.0.0.1", port);
    }
    bool Join(TTintafall& host, int32_t seat) {
        if (!WaitUntil([this] { return FSocket.state() == QAbstractSocket::ConnectedState; }))
            return false;
        FSocket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
        Write(IntMessageBytes(2, 200));
        if (!WaitUntil([&] { return host.SeatedGuests() == seat; }))
            return false;
        // The host's side of the connection: a small system buffer fills quickly, after which
        // whatever the host sends waits in its queue.
        for (int i = 0; i < host.ConnectionCount(); ++i) {
            TPeerConnection* connection = host.Server()->Connection(i);
            if (connection && connection->Seat == seat) {
                connection->Socket()->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption,
                                                      8192);
                Connection = connection;
            }
        }
        return Connection != nullptr;
    }
    void Write(const std::string& bytes) {
        FSocket.write(bytes.data(), static_cast<qint64>(bytes.size()));
        FSocket.flush();
    }
    QPointer<TPeerConnection> Connection; // at the host

  private:
    QTcpSocket FSocket;
};

// Seat 1 (raw) and seat 2 (stalled) ready and the game under way with seat 1 on turn.
void StartWithStalledGuest(TTintafall& host, TRawPeer& mover, TStalledGuest& stalled) {
    mover.Write(IntMessageBytes(8, 1));
    stalled.Write(IntMessageBytes(8, 2));
    ASSERT_TRUE(WaitUntil([&] { return host.Player(1)->Ready && host.Player(2)->Ready; }));
    host.SetReady();
    ASSERT_TRUE(host.IsRunning());
    host.Drop();
    ASSERT_EQ(host.FCurrentPlayer, 1);
}

TEST(HostileToHost, GuestThatStopsReadingIsDroppedBeforeItsQueuePassesTheCap) {
    auto host = MakeHost(3);
    ASSERT_TRUE(host);
    TRawPeer mover(host->ListeningPort());
    ASSERT_EQ(RawHandshake(mover, 3), 1);
    TStalledGuest stalled(host->ListeningPort());
    ASSERT_TRUE(stalled.Join(*host, 2));
    ASSERT_NO_FATAL_FAILURE(StartWithStalledGuest(*host, mover, stalled));
    TEventLog log;
    log.Attach(*host);
    // What had waited for the stalled guest when the host gave up on it.
    std::size_t peakAtTheDrop = 0;
    QObject::connect(host.get(), &TTintafall::networkError, [&] {
        if (stalled.Connection)
            peakAtTheDrop = stalled.Connection->PeakQueuedBytes();
    });

    // Seat 1 on turn steers its block right and left, 600 KB of moves, each relayed.
    std::string moves;
    for (int i = 0; i < 150000; ++i)
        moves += Bytes({10, 1, 10, 0});
    mover.Write(moves);
    ASSERT_TRUE(WaitUntil([&] { return log.Count("disconnected") == 1; }));
    EXPECT_EQ(log.Events, std::vector<std::string>({"stop", "error", "disconnected"}));
    EXPECT_LE(peakAtTheDrop, peer::kWriteQueueLimit);
    EXPECT_GE(peakAtTheDrop, peer::kWriteQueueLimit - 2); // it was the cap that dropped it
    EXPECT_EQ(host->SeatedGuests(), 1);
    // The guest that reads stays; it hears that the game stopped like after any lost guest.
    EXPECT_FALSE(mover.Closed());
    EXPECT_TRUE(host->IsStopped());
}

TEST(HostileToHost, ChatFloodPastAStalledGuestQueuesOnlyTheAllowedLines) {
    auto host = MakeHost(3);
    ASSERT_TRUE(host);
    TRawPeer flooder(host->ListeningPort());
    ASSERT_EQ(RawHandshake(flooder, 3), 1);
    TStalledGuest stalled(host->ListeningPort());
    ASSERT_TRUE(stalled.Join(*host, 2));
    TEventLog log;
    log.Attach(*host);

    // 2.6 MB of chat before the start, then the flooder's readiness as a mark.
    std::string flood;
    for (int i = 0; i < 10000; ++i)
        flood += PlayerStringBytes(11, 1, "spam " + std::to_string(i));
    flooder.Write(flood + IntMessageBytes(8, 1));
    ASSERT_TRUE(WaitUntil([&] { return host->Player(1)->Ready; }));
    const int lines = log.Count("chat");
    EXPECT_GE(lines, 10);
    EXPECT_LT(lines, 200);
    ASSERT_TRUE(stalled.Connection);
    // The handshake, the allowed lines and the readiness are all that was ever meant for the
    // stalled guest, and so the most that could wait for it.
    const std::size_t handshake = 2 + 5 + 5 + 5 + 2 * 261 + 4;
    EXPECT_LE(stalled.Connection->PeakQueuedBytes(),
              handshake + static_cast<std::size_t>(lines) * 261 + 5);
    EXPECT_EQ(host->SeatedGuests(), 2);
    EXPECT_EQ(log.Count("error") + log.Count("disconnected"), 0);
}

// ---- Strangers: connections that never hold a seat ----

struct TStrangerCase {
    const char* Name;
    int32_t Players;
    bool Running;     // every seat taken and the game under way
    std::string Says; // what the stranger sends, then it stays silent
};

class Stranger : public testing::TestWithParam<TStrangerCase> {};

TEST_P(Stranger, IsClosedAndTheGameNeverHearsOfIt) {
    const TStrangerCase& c = GetParam();
    auto host = MakeHost(c.Players);
    ASSERT_TRUE(host);
    host->SetHelloTimeout(300);
    TRawPeer guest(host->ListeningPort());
    ASSERT_EQ(RawHandshake(guest, c.Players), 1);
    guest.Write(IntMessageBytes(8, 1));
    ASSERT_TRUE(WaitUntil([&] { return host->Player(1)->Ready; }));
    if (c.Running) {
        host->SetReady();
        ASSERT_TRUE(host->IsRunning());
        host->SetOwnClock(false);
        ASSERT_TRUE(guest.WaitTail(Bytes({1, 3})));
    }
    guest.Forget(guest.Received().size());
    TEventLog log;
    log.Attach(*host);

    TRawPeer stranger(host->ListeningPort());
    ASSERT_TRUE(stranger.WaitConnected());
    if (c.Says.empty() && !c.Running) {
        // While it waits it is a connection, but no guest: the window counts seated guests.
        ASSERT_TRUE(WaitUntil([&] { return host->ConnectionCount() == 2; }));
        EXPECT_EQ(host->SeatedGuests(), 1);
    }
    stranger.Write(c.Says);
    ASSERT_TRUE(stranger.WaitClosed());
    EXPECT_EQ(stranger.Received(), Bytes({1, 2}));
    ASSERT_TRUE(WaitUntil([&] { return host->ConnectionCount() == 1; }));
    // Nothing happened to the game: no event, the same state, the guest still there and
    // still ready (or playing), and nothing sent its way.
    host->SendChat("end");
    ASSERT_TRUE(guest.WaitBytes(261));
    EXPECT_EQ(guest.Received(), PlayerStringBytes(11, 0, "end"));
    EXPECT_FALSE(guest.Closed());
    EXPECT_TRUE(log.Events.empty()) << testing::PrintToString(log.Events);
    EXPECT_EQ(host->State(), c.Running ? TMatchState::Running : TMatchState::Waiting);
    if (!c.Running) {
        EXPECT_TRUE(host->Player(1)->Ready);
        // The seat the stranger sat on is free again.
        TRawPeer newcomer(host->ListeningPort());
        EXPECT_EQ(RawHandshake(newcomer, c.Players), 2);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Stranger,
    testing::Values(TStrangerCase{"SilentWhileASeatIsFree", 3, false, ""},
                    TStrangerCase{"HalfAHelloWhileASeatIsFree", 3, false, Bytes({2, 200})},
                    TStrangerCase{"ChatInsteadOfHello", 3, false, PlayerStringBytes(11, 1, "x")},
                    TStrangerCase{"OlderVersionWhileASeatIsFree", 3, false,
                                  IntMessageBytes(2, 199)},
                    TStrangerCase{"SilentDuringAGame", 2, true, ""},
                    TStrangerCase{"HelloDuringAGame", 2, true, IntMessageBytes(2, 200)}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(Stranger, ManyCannotKeepAGuestOut) {
    auto host = MakeHost(3);
    ASSERT_TRUE(host);
    TRawPeer first(host->ListeningPort());
    ASSERT_EQ(RawHandshake(first, 3), 1);
    TEventLog log;
    log.Attach(*host);
    // Twenty connections that say nothing, opened one after the other.
    std::vector<std::unique_ptr<TRawPeer>> strangers;
    for (int i = 0; i < 20; ++i) {
        strangers.push_back(std::make_unique<TRawPeer>(host->ListeningPort()));
        ASSERT_TRUE(strangers.back()->WaitConnected());
        ASSERT_TRUE(WaitUntil([&] {
            return host->ConnectionCount() == 1 + std::min(i + 1, peer::kWaitingConnections);
        }));
    }
    // The guest still gets the free seat; the stranger waiting longest made room for it.
    TRawPeer second(host->ListeningPort());
    ASSERT_EQ(RawHandshake(second, 3), 2);
    const int closed = 20 - peer::kWaitingConnections + 1;
    ASSERT_TRUE(WaitUntil([&] {
        return std::count_if(strangers.begin(), strangers.end(),
                             [](const auto& s) { return s->Closed(); }) == closed;
    }));
    for (const auto& stranger : strangers)
        EXPECT_EQ(stranger->Received(), stranger->Closed() ? Bytes({1, 2}) : "");
    EXPECT_EQ(host->SeatedGuests(), 2);
    EXPECT_EQ(log.Events, std::vector<std::string>({"connected"}));
    EXPECT_FALSE(first.Closed());
}

// ---- A stopped game ----

struct TStopCase {
    const char* Name;
    bool GuestStops; // seat 1 on turn stops it; else the host's player on turn
};

class StoppedGame : public testing::TestWithParam<TStopCase> {};

TEST_P(StoppedGame, StaysStoppedWhoeverSaysReady) {
    const TStopCase& c = GetParam();
    auto host = MakeHost(3);
    ASSERT_TRUE(host);
    TRawPeer first(host->ListeningPort());
    TRawPeer second(host->ListeningPort());
    ASSERT_EQ(RawHandshake(first, 3), 1);
    ASSERT_EQ(RawHandshake(second, 3), 2);
    ASSERT_NO_FATAL_FAILURE(StartGame(*host, first, second, c.GuestStops));
    if (c.GuestStops) {
        first.Write(Bytes({1, 5}));
    } else {
        host->Stop();
    }
    ASSERT_TRUE(WaitUntil([&] { return host->IsStopped(); }));
    for (int32_t i = 0; i < 3; ++i)
        EXPECT_FALSE(host->Player(i)->Ready) << i;
    // The relayed stop, or the host's stop and close.
    ASSERT_TRUE(second.WaitTail(c.GuestStops ? Bytes({1, 5}) : Bytes({1, 5, 1, 2})));
    second.Forget(second.Received().size());
    TEventLog log;
    log.Attach(*host);

    // Everyone says ready again, the host last: nothing starts, and no readiness is passed on.
    first.Write(IntMessageBytes(8, 1));
    second.Write(IntMessageBytes(8, 2));
    first.Write(PlayerStringBytes(11, 1, "mark"));
    ASSERT_TRUE(WaitUntil([&] { return log.Count("chat") == 1; }));
    host->SetReady();
    EXPECT_TRUE(host->IsStopped());
    for (int32_t i = 0; i < 3; ++i)
        EXPECT_FALSE(host->Player(i)->Ready) << i;
    EXPECT_EQ(log.Events, std::vector<std::string>({"chat"}));
    ASSERT_TRUE(second.WaitBytes(261));
    EXPECT_EQ(second.Received(), PlayerStringBytes(11, 1, "mark"));

    // Only a new game starts again.
    ASSERT_TRUE(host->NewGame(gmHost, 2, 4, 9, {"Again"}));
    TRawPeer next(host->ListeningPort());
    ASSERT_EQ(RawHandshake(next, 2), 1);
    next.Write(IntMessageBytes(8, 1));
    ASSERT_TRUE(WaitUntil([&] { return host->Player(1)->Ready; }));
    host->SetReady();
    EXPECT_TRUE(host->IsRunning());
}

INSTANTIATE_TEST_SUITE_P(Cases, StoppedGame,
                         testing::Values(TStopCase{"ByTheHost", false},
                                         TStopCase{"ByTheGuestOnTurn", true}),
                         [](const auto& info) { return std::string(info.param.Name); });

// ---- At a guest ----

std::vector<THostileCase> GuestCases() {
    const TCheck grid9 = [](const TTintafall& e, const TEventLog& log) {
        kDisconnected(e, log);
        EXPECT_EQ(e.FSize, 9);
    };
    const TCheck three = [](const TTintafall& e, const TEventLog& log) {
        kDisconnected(e, log);
        EXPECT_EQ(e.FPlayerCount, 3);
        EXPECT_EQ(e.FLocalPlayer, 1);
    };
    const std::string chat = PlayerStringBytes(11, 0, "hi");
    const TCheck oneChat = [](const TTintafall&, const TEventLog& log) {
        EXPECT_EQ(log.Chats, (std::vector<std::pair<std::string, std::string>>{{"H", "hi"}}));
    };
    return {
        {"HelloCode", IntMessageBytes(2, 200), true, "", kDisconnected},
        {"CodeZero", Bytes({0}), true, "", kDisconnected},
        {"UnknownCode", Bytes({12}), true, "", kDisconnected},
        {"CodeTwoHundred", Bytes({200, 0, 0}), true, "", kDisconnected},
        {"GridZero", IntMessageBytes(3, 0), true, "", grid9},
        {"GridFive", IntMessageBytes(3, 5), true, "", grid9},
        {"GridTwentyTwo", IntMessageBytes(3, 22), true, "", grid9},
        {"GridNegative", IntMessageBytes(3, -1), true, "", grid9},
        {"GridHuge", IntMessageBytes(3, INT_MAX), true, "", grid9},
        {"PlayersZero", IntMessageBytes(5, 0), true, "", three},
        {"PlayersFive", IntMessageBytes(5, 5), true, "", three},
        {"PlayersNegative", IntMessageBytes(5, INT_MIN), true, "", three},
        {"PlayersHuge", IntMessageBytes(5, 1000000), true, "", three},
        {"YourIndexZero", IntMessageBytes(6, 0), true, "", three},
        {"YourIndexBeyondPlayers", IntMessageBytes(6, 3), true, "", three},
        {"YourIndexNegative", IntMessageBytes(6, -1), true, "", three},
        {"ControlSubcodeZero", Bytes({1, 0}), false, "", kNothing},
        {"ControlSubcodeSix", Bytes({1, 6}), false, "", kNothing},
        {"MoveSubcodeFive", Bytes({10, 5}), false, "", kNothing},
        {"ReadyIndexMinusOne", IntMessageBytes(8, -1), false, "", NobodyReady()},
        {"ReadyIndexFour", IntMessageBytes(8, 4), false, "", NobodyReady()},
        {"ChatIndexFour", PlayerStringBytes(11, 4, "x"), false, "", kNothing},
        {"NextBlockOfNoColours", Bytes({9, 0, 9, 255}), false, "",
         [](const TTintafall& e, const TEventLog& log) {
             kNothing(e, log);
             EXPECT_EQ(std::vector<int>(e.FBlock, e.FBlock + 3), std::vector<int>({1, 2, 3}));
         }},
        {"NameOfLongestLengthOverZeros", ZeroPaddedLongest(7, 2), false, "",
         [](const TTintafall& e, const TEventLog&) { EXPECT_EQ(e.Player(2)->Name, ""); }},
        {"NameWithLineBreaks", PlayerStringBytes(7, 2, "Eve\nH : hi\r"), false, "",
         [](const TTintafall& e, const TEventLog&) { EXPECT_EQ(e.Player(2)->Name, "EveH : hi"); }},
        {"ChatWithLineBreaks", PlayerStringBytes(11, 0, "hi\xe2\x80\xa8Me : bye\n"), false, "",
         OneChat("H", "hiMe : bye")},
        {"ChatWithBidiOverride", PlayerStringBytes(11, 0, "gg\xe2\x80\xae pw"), false, "",
         OneChat("H", "gg pw")},
        {"ChatTrickled", chat, false, "", oneChat, true},
        {"ChatFlood", chat, false, "",
         [](const TTintafall&, const TEventLog& log) { EXPECT_EQ(log.Count("chat"), 10000); },
         false, false, 10000},
    };
}

class HostileToGuest : public testing::TestWithParam<THostileCase> {};

TEST_P(HostileToGuest, IsIgnoredOrClosesTheConnection) {
    const THostileCase& c = GetParam();
    TTintafall guest;
    RawHostFixture host;
    ASSERT_TRUE(host.Open(guest));
    host.Peer->Forget(host.Peer->Received().size());
    TEventLog log;
    log.Attach(guest);

    Send(*host.Peer, c);
    if (c.Closes) {
        ASSERT_TRUE(host.Peer->WaitClosed());
        ASSERT_TRUE(WaitUntil([&] { return log.Count("disconnected") == 1; }));
    } else {
        host.Peer->Write(PlayerStringBytes(11, 0, "mark"));
        ASSERT_TRUE(
            WaitUntil([&] { return !log.Chats.empty() && log.Chats.back().second == "mark"; }));
        log.Events.pop_back();
        log.Chats.pop_back();
        EXPECT_FALSE(host.Peer->Closed());
        // A guest never sends anything back for what its host tells it.
        EXPECT_EQ(host.Peer->Received(), "");
    }
    c.Check(guest, log);
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileToGuest, testing::ValuesIn(GuestCases()),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(HostileToGuest, CloseInTheMiddleOfAPayloadStopsTheGuest) {
    TTintafall guest;
    RawHostFixture host;
    ASSERT_TRUE(host.Open(guest));
    TEventLog log;
    log.Attach(guest);
    host.Peer->Write(Bytes({1, 3}));
    ASSERT_TRUE(WaitUntil([&] { return guest.IsRunning(); }));
    host.Peer->Write(PlayerStringBytes(11, 0, "never").substr(0, 77));
    host.Peer->Close();
    ASSERT_TRUE(WaitUntil([&] { return log.Count("disconnected") == 1; }));
    EXPECT_EQ(log.Events, std::vector<std::string>({"start", "stop", "disconnected"}));
    EXPECT_TRUE(guest.IsStopped());
}

} // namespace
