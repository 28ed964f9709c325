// Online play over a TMemoryNetwork: a whole four-seat game with no sockets, no event loop and
// no timers, the same game over loopback sockets ending the same way, and the memory
// transport's closes, which are reported at the pump and never inside the caller's loop.
#include "ComputerPlayer.h"
#include "MemoryNetwork.h"
#include "NetworkTestSupport.h"
#include "PeerConnection.h"

#include <gtest/gtest.h>

#include <QAbstractSocket>
#include <QHostAddress>
#include <QTcpServer>

#include <algorithm>
#include <sstream>

namespace {

// Runs scripted games through several engines in one process and compares text snapshots of them
// after each drop, then checks the transports underneath through their callbacks and signals.
// TOnlineTable owns the engines and their logs; PlayToTheEnd opens and starts it, moves the engine
// that holds the turn and waits in Deliver until the others have caught up. Deliver hides which
// network is in use, so one game routine serves both. Seed and column choice are fixed, which
// makes two runs comparable. The later tests use smaller fixtures that write callbacks to a trace,
// whose order or counts are then asserted.
constexpr int32_t kPlayers = 4;
constexpr int32_t kGridSize = 7;
constexpr int32_t kColors = 5;
constexpr uint32_t kSeed = 29;
// Seats count from 0, so this is the last of the four; it leaves seats 1 and 2 to the guests.
constexpr int32_t kComputerSeat = 3;
constexpr uint8_t kComputerStrength = 1;
// 7 * 7 = 49 drops, one for each cell: a bound that makes a game without an end fail the test
// instead of looping on.
constexpr int kMostDrops = kGridSize * kGridSize;

// What every side must agree on after each drop.
std::string Snapshot(const TTintafall& engine) {
    // The casts to int below make colors print as numbers; a byte-sized type would be streamed as
    // a raw character.
    std::ostringstream out;
    for (const auto& column : engine.FGrid) {
        for (const TBlockCell& cell : column) {
            out << static_cast<int>(cell.Color);
        }
        out << '|';
    }
    out << "\nscores";
    for (int32_t seat = 0; seat < engine.FPlayerCount; ++seat) {
        out << ' ' << engine.Player(seat)->Score;
    }
    // The block to play and the drop count are part of the text, so engines with equal boards
    // still differ if their next blocks or their counts do.
    out << "\nturn " << engine.FCurrentPlayer << " block " << int(engine.FBlock[0])
        << int(engine.FBlock[1]) << int(engine.FBlock[2]) << " drops " << engine.DropCount();
    return out.str();
}

// The column a person on seat drops into at the given drop: spread over the board, and the
// next column with room when that one is full.
int32_t ChosenColumn(const TTintafall& engine, int drop) {
    // Depends only on the drop number and the engine's state, so a repeated game repeats its
    // columns. Drop 5 with player 1 on size 7 starts at (15 + 1) % 7 = 2 and, if that is full,
    // tries 3, 4, 5, 6, 0 and 1.
    const int32_t first = (drop * 3 + engine.FCurrentPlayer) % engine.FSize;
    for (int32_t step = 0; step < engine.FSize; ++step) {
        const int32_t column = (first + step) % engine.FSize;
        // A column counts as having room while its cell in row 0 is empty, which is color 0.
        if (engine.Cell(column, 0)->Color == 0) {
            return column;
        }
    }
    // No column has room; the caller asserts that the result is not negative.
    return -1;
}

// A host with a computer seat, a guest of protocol 201, one of protocol 200 and a watcher, on
// a memory network (pumped) or on loopback (waited for).
class TOnlineTable {
  public:
    // A null network selects loopback, both here for the address and in Deliver for the way of
    // waiting.
    explicit TOnlineTable(TMemoryNetwork* network)
        : FNetwork(network), FAddress(network ? "table.memory" : "127.0.0.1") {
        // The logs are attached by address.
        Logs.reserve(4);
    }

    // Pumps the memory network, or runs the event loop, until condition holds.
    bool Deliver(const std::function<bool()>& condition) {
        // The condition is tested once, after a single pump, with no second try: answers that the
        // engines send to each other have to be delivered within that same pump.
        if (FNetwork) {
            FNetwork->Pump();
            return condition();
        }
        return WaitUntil(condition);
    }

    // The order matters: the host must listen before anyone can ask for its port, and the computer
    // takes its seat before the guests join, so that neither of them is given it.
    bool Open() {
        Host = std::make_unique<TTintafall>();
        Host->SetNetwork(FNetwork);
        Host->SetListenAddress(FAddress);
        // Port 0 leaves the choice of a port to the network; the others read the result from
        // ListeningPort().
        Host->SetPort(0);
        Host->SetRandomSeed(kSeed);
        if (!Host->NewGame(gmHost, kPlayers, kColors, kGridSize, {"Host"})) {
            return false;
        }
        Host->SetOwnClock(false);
        if (!Host->SetComputerSeat(kComputerSeat, true, kComputerStrength)) {
            return false;
        }
        Guest201 = Join("Newer", true);
        Guest200 = Join("Older", false);
        if (!Guest201 || !Guest200) {
            return false;
        }
        Watcher = std::make_unique<TTintafall>();
        Watcher->SetNetwork(FNetwork);
        Watcher->SetPort(Host->ListeningPort());
        Logs.emplace_back();
        Logs.back().Attach(*Watcher);
        if (!Watcher->WatchGame("Fan", FAddress) ||
            !Deliver([this] { return Watcher->WholeStatesTaken() > 0; })) {
            return false;
        }
        // The host is logged only from here on, so its log holds nothing of the others joining.
        Logs.emplace_back();
        Logs.back().Attach(*Host);
        return true;
    }

    // Only the host and the two guests declare themselves ready. The computer seat and the watcher
    // do not, yet the wait covers all four engines, the watcher included.
    bool StartAll() {
        Host->SetReady();
        Guest201->SetReady();
        Guest200->SetReady();
        return Deliver([this] {
            for (TTintafall* side : Sides()) {
                if (!side->IsRunning()) {
                    return false;
                }
            }
            return true;
        });
    }

    std::vector<TTintafall*> Sides() const {
        return {Host.get(), Guest201.get(), Guest200.get(), Watcher.get()};
    }

    // The engine where seat is played: the host for its own and the computer's seat.
    TTintafall* SeatEngine(int32_t seat) const {
        // A seat that no guest holds falls to the host: with guests on 1 and 2, seats 0 and 3 both
        // give the host's engine.
        for (TTintafall* guest : {Guest201.get(), Guest200.get()}) {
            if (guest->FLocalPlayer == seat) {
                return guest;
            }
        }
        return Host.get();
    }

    bool AllAgreeAfter(int drops) const {
        // The drop that fills the board is played everywhere but not counted.
        const int counted = Host->GameOver() ? drops - 1 : drops;
        // Checked before the boards, because until the host has played the new drop all sides may
        // still agree on the position before it. After drop 10 the host must count 10, or 9 if
        // that drop ended the game.
        if (Host->DropCount() != counted) {
            return false;
        }
        const std::string expected = Snapshot(*Host);
        for (TTintafall* side : Sides()) {
            if (Snapshot(*side) != expected) {
                return false;
            }
        }
        return true;
    }

    std::unique_ptr<TTintafall> Host;
    std::unique_ptr<TTintafall> Guest201;
    std::unique_ptr<TTintafall> Guest200;
    std::unique_ptr<TTintafall> Watcher;
    // Attach stores the address of the log in its slots, so an element must not move. The four
    // reserved places are used up by two guests, the watcher and the host; a fifth log needs a
    // larger reserve.
    std::vector<TEventLog> Logs;

  private:
    std::unique_ptr<TTintafall> Join(const std::string& name, bool extended) {
        auto guest = std::make_unique<TTintafall>();
        guest->SetNetwork(FNetwork);
        guest->SetExtensions(extended);
        guest->SetPort(Host->ListeningPort());
        Logs.emplace_back();
        Logs.back().Attach(*guest);
        TTintafall* joining = guest.get();
        // Seat 0 is the host's own, so a seat other than 0 together with a grid size shows that
        // the host's answer has been taken in.
        if (!guest->JoinGame(name, FAddress) ||
            !Deliver([joining] { return joining->FLocalPlayer != 0 && joining->FSize > 0; })) {
            return nullptr;
        }
        return guest;
    }

    // Not owned; null on loopback. The network has to outlive the table, whose engines are given
    // this pointer.
    TMemoryNetwork* FNetwork;
    std::string FAddress;
};

// How a whole game ended, as every side saw it.
struct TGameEnd {
    // The whole Snapshot text, so scores, turn and block are compared along with the cells.
    std::string Board;
    std::vector<int32_t> Winners;
    // Counts the drop that fills the board too, which DropCount() leaves out.
    int Drops = 0;
};

// Plays the table's game to its end: each person drops into its chosen column, the computer
// seat plays its move at once on the host; after every drop all sides agree.
void PlayToTheEnd(TOnlineTable& table, TGameEnd& end) {
    // A failed ASSERT returns from this function only, leaving end as it was; callers must test
    // HasFatalFailure() before they use it.
    ASSERT_TRUE(table.Open());
    EXPECT_EQ(table.Guest201->HelloVersion(), 201);
    EXPECT_EQ(table.Guest200->HelloVersion(), 200);
    EXPECT_NE(table.Guest201->FLocalPlayer, table.Guest200->FLocalPlayer);
    EXPECT_NE(table.Guest201->FLocalPlayer, kComputerSeat);
    EXPECT_NE(table.Guest200->FLocalPlayer, kComputerSeat);
    EXPECT_TRUE(table.Watcher->WatcherLetIn());
    ASSERT_TRUE(table.StartAll());

    // Seed and time budget are the same on each call, since the comparison of two transports needs
    // the computer to choose the same moves twice.
    TComputerPlayer computer(static_cast<TStrength>(kComputerStrength), kSeed);
    computer.SetTimeBudget(std::chrono::microseconds(0));
    int drops = 0;
    while (!table.Host->GameOver() && drops < kMostDrops) {
        const int32_t seat = table.Host->FCurrentPlayer;
        TTintafall& mover = *table.SeatEngine(seat);
        // Holds because the round before waited for equal snapshots, and the turn is part of a
        // snapshot.
        ASSERT_EQ(mover.FCurrentPlayer, seat) << "drop " << drops;
        if (seat == kComputerSeat) {
            const TComputerMove move = computer.Choose(mover);
            ASSERT_GE(move.Column, 0);
            PlayMoveAtOnce(mover, move);
        } else {
            ASSERT_FALSE(mover.WaitingForBlock()) << "drop " << drops;
            const int32_t column = ChosenColumn(mover, drops);
            ASSERT_GE(column, 0);
            // Turns the block 0, 1 or 2 times, so that blocks land in different orders: drop 5
            // gives 5 % 3 = 2 turns.
            for (int turns = drops % 3; turns > 0; --turns) {
                mover.RotateUp();
            }
            while (mover.FColumn < column) {
                mover.MoveRight();
            }
            while (mover.FColumn > column) {
                mover.MoveLeft();
            }
            mover.Drop();
            mover.Settle();
        }
        // Raised before the check, since AllAgreeAfter expects a count that includes the drop just
        // made.
        ++drops;
        ASSERT_TRUE(table.Deliver([&] { return table.AllAgreeAfter(drops); }))
            << "drop " << drops << ": the host has\n"
            << Snapshot(*table.Host) << "\nthe 201 guest\n"
            << Snapshot(*table.Guest201) << "\nthe 200 guest\n"
            << Snapshot(*table.Guest200) << "\nthe watcher\n"
            << Snapshot(*table.Watcher);
    }
    // The loop also stops at kMostDrops, so leaving it does not prove that the game ended.
    ASSERT_TRUE(table.Host->GameOver()) << "no end after " << drops << " drops";
    // A snapshot does not tell whether an engine has ended its game, so agreement after the last
    // drop is not enough and the end is waited for separately.
    ASSERT_TRUE(table.Deliver([&] {
        for (TTintafall* side : table.Sides()) {
            if (!side->GameOver()) {
                return false;
            }
        }
        return true;
    }));
    const std::vector<int32_t> winners = table.Host->Winners();
    EXPECT_FALSE(winners.empty());
    for (TTintafall* side : table.Sides()) {
        EXPECT_EQ(side->Winners(), winners);
        EXPECT_EQ(Snapshot(*side), Snapshot(*table.Host));
    }
    // Covers all four logs: the watcher and both guests must see exactly one start, just as the
    // host does.
    for (const TEventLog& log : table.Logs) {
        EXPECT_EQ(log.Count("error"), 0);
        EXPECT_EQ(log.Count("start"), 1);
    }
    end.Board = Snapshot(*table.Host);
    end.Winners = winners;
    end.Drops = drops;
}

} // namespace

TEST(MemoryGame, FourSeatsAndAWatcherAgreeAfterEveryDropWithoutSockets) {
    // Declared before the table, so it is destroyed after the engines that use it.
    TMemoryNetwork network;
    TOnlineTable table(&network);
    TGameEnd end;
    PlayToTheEnd(table, end);
    if (HasFatalFailure()) {
        return;
    }
    // The board filled up, and nothing is left in flight.
    EXPECT_GE(end.Drops, kGridSize);
    EXPECT_TRUE(network.Quiet());
}

TEST(MemoryGame, TheSameGameOverLoopbackEndsTheSame) {
    TGameEnd inMemory;
    {
        // The inner scope takes down the first table and its network before the sockets are
        // opened; only inMemory is kept.
        TMemoryNetwork network;
        TOnlineTable table(&network);
        PlayToTheEnd(table, inMemory);
        if (HasFatalFailure()) {
            return;
        }
    }
    TGameEnd overSockets;
    TOnlineTable table(nullptr);
    PlayToTheEnd(table, overSockets);
    if (HasFatalFailure()) {
        return;
    }
    EXPECT_EQ(overSockets.Drops, inMemory.Drops);
    EXPECT_EQ(overSockets.Board, inMemory.Board);
    EXPECT_EQ(overSockets.Winners, inMemory.Winners);
}

// ---- The memory transport on its own ----

namespace {

// A server and clients on a memory network, with every callback written to one trace.
struct TMemoryHub {
    // Declared first and so destroyed last, after the server and the clients that were given its
    // address.
    TMemoryNetwork Network;
    TServerSocket Server;
    std::vector<std::unique_ptr<TClientSocket>> Clients;
    std::vector<std::string> Received;
    std::vector<std::string> Trace;

    bool Open(int clients) {
        Server.SetNetwork(&Network);
        Server.OnClientConnect = [this](TPeerConnection&) { Trace.push_back("server accepted"); };
        Server.OnClientDisconnect = [this](TPeerConnection&) {
            Trace.push_back("server heard a close");
        };
        if (!Server.Listen("hub", 0)) {
            return false;
        }
        // Sized before any client opens, because each OnRead appends to the entry of its own
        // client by index.
        Received.resize(static_cast<std::size_t>(clients));
        for (int i = 0; i < clients; ++i) {
            auto client = std::make_unique<TClientSocket>();
            client->SetNetwork(&Network);
            client->Host = "hub";
            client->Port = Server.Port();
            client->OnConnect = [this](TPeerConnection&) { Trace.push_back("client connected"); };
            client->OnRead = [this, i](TPeerConnection& c) {
                char buffer[64];
                const int64_t count = c.Receive(buffer, sizeof buffer);
                Received[static_cast<std::size_t>(i)].append(buffer,
                                                             static_cast<std::size_t>(count));
            };
            client->OnDisconnect = [this](TPeerConnection&) {
                Trace.push_back("client heard a close");
            };
            // Success means only that the connection was asked for; OnConnect runs at a later
            // pump.
            if (!client->Open()) {
                return false;
            }
            Clients.push_back(std::move(client));
        }
        return true;
    }
};

} // namespace

TEST(MemoryTransport, NothingMovesUntilThePumpThenConnectionsStandInOpeningOrder) {
    TMemoryHub hub;
    ASSERT_TRUE(hub.Open(3));
    EXPECT_TRUE(hub.Trace.empty());
    EXPECT_EQ(hub.Server.Count(), 0);
    // Three connections have been asked for and are still under way, which is why the network is
    // not quiet although no callback has run.
    EXPECT_FALSE(hub.Network.Quiet());
    EXPECT_GT(hub.Network.Pump(), 0);
    EXPECT_TRUE(hub.Network.Quiet());
    // The first pump left nothing to deliver, so a second one reports 0.
    EXPECT_EQ(hub.Network.Pump(), 0);
    ASSERT_EQ(hub.Server.Count(), 3);
    EXPECT_EQ(hub.Trace, std::vector<std::string>({"server accepted", "client connected",
                                                   "server accepted", "client connected",
                                                   "server accepted", "client connected"}));
    // Each client's bytes reach the connection accepted for it, in accept order.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(hub.Clients[static_cast<std::size_t>(i)]->Connection()->Send(
            std::string(1, static_cast<char>('a' + i))));
    }
    // Sending queues the bytes in the network; the receiving ends have none until the next pump.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(hub.Server.Connection(i)->Available(), 0);
    }
    hub.Network.Pump();
    for (int i = 0; i < 3; ++i) {
        TPeerConnection* connection = hub.Server.Connection(i);
        char byte = 0;
        ASSERT_EQ(connection->Receive(&byte, 1), 1);
        EXPECT_EQ(byte, 'a' + i);
        // There is no QTcpSocket beneath a connection on the memory network.
        EXPECT_EQ(connection->Socket(), nullptr);
        EXPECT_EQ(connection->QueuedBytes(), 0U);
    }
}

TEST(MemoryTransport, ACloseAskedForWhileTheServerWalksItsConnectionsIsReportedAfterTheWalk) {
    TMemoryHub hub;
    ASSERT_TRUE(hub.Open(3));
    hub.Network.Pump();
    ASSERT_EQ(hub.Server.Count(), 3);
    hub.Trace.clear();

    hub.Trace.push_back("walk begins");
    // Count() is read anew on each step. Were a close reported inside Close(), the server would
    // drop entry 0, the second connection would move to index 0, and the step to i = 1 would pass
    // it by.
    for (int i = 0; i < hub.Server.Count(); ++i) {
        TPeerConnection* connection = hub.Server.Connection(i);
        ASSERT_TRUE(connection->Send("bye"));
        connection->Transport()->Close();
        // Nothing has been reported: the connection is still listed where the walk left it.
        EXPECT_EQ(hub.Server.Count(), 3);
        EXPECT_EQ(hub.Server.Connection(i), connection);
        EXPECT_FALSE(connection->Closed());
    }
    hub.Trace.push_back("walk ends");
    EXPECT_EQ(hub.Trace, std::vector<std::string>({"walk begins", "walk ends"}));

    hub.Network.Pump();
    EXPECT_EQ(hub.Server.Count(), 0);
    // Two marks of the walk, three closes heard by the server and three by the clients: 2 + 3 + 3
    // = 8. How the closes interleave is left open; only their counts are checked.
    ASSERT_EQ(hub.Trace.size(), 8U);
    EXPECT_EQ(std::count(hub.Trace.begin(), hub.Trace.end(), "server heard a close"), 3);
    EXPECT_EQ(std::count(hub.Trace.begin(), hub.Trace.end(), "client heard a close"), 3);
    // Bytes sent before the close arrived before it.
    for (std::size_t i = 0; i < hub.Clients.size(); ++i) {
        EXPECT_EQ(hub.Received[i], "bye");
        EXPECT_FALSE(hub.Clients[i]->Connected());
    }
}

TEST(MemoryTransport, ConnectingWhereNobodyListensFailsAtThePumpWithRefusal) {
    TMemoryNetwork network;
    TClientSocket client;
    client.SetNetwork(&network);
    client.Host = "nobody";
    client.Port = 1;
    std::vector<std::string> events;
    client.OnConnect = [&](TPeerConnection&) { events.push_back("connect"); };
    client.OnDisconnect = [&](TPeerConnection&) { events.push_back("disconnect"); };
    client.OnError = [&](TPeerConnection&, int& code) {
        events.push_back(code == QAbstractSocket::ConnectionRefusedError ? "refused" : "error");
    };
    // Opening succeeds even with no listener, because the address is looked up at the pump.
    ASSERT_TRUE(client.Open());
    EXPECT_TRUE(events.empty());
    EXPECT_FALSE(client.Connection()->Send("x"));
    network.Pump();
    // The refusal is the only event: a connection that never stood reports no disconnect.
    EXPECT_EQ(events, std::vector<std::string>({"refused"}));
    EXPECT_EQ(client.Connection(), nullptr);
}

TEST(MemoryTransport, AGuestThatLeavesIsHeardByTheHostOnlyAtThePump) {
    TMemoryNetwork network;
    TOnlineTable table(&network);
    ASSERT_TRUE(table.Open());
    // Two guests and the watcher.
    ASSERT_EQ(table.Host->ConnectionCount(), 3);
    // A guest leaving for a local game of its own closes its connection to the host.
    ASSERT_TRUE(table.Guest200->NewGame(gmLocal, 1, 4, 6, {"Alone"}));
    EXPECT_EQ(table.Host->ConnectionCount(), 3);
    network.Pump();
    EXPECT_EQ(table.Host->ConnectionCount(), 2);
    // Of the two connections left one is the watcher's, which holds no seat.
    EXPECT_EQ(table.Host->SeatedGuests(), 1);
}

// ---- Either transport: a close asked for is reported later, once ----

namespace {

// Both ends of one connection over a transport of either kind.
class TTransportPair {
  public:
    virtual ~TTransportPair() = default;
    virtual bool Open() = 0;
    // Lets whatever is on its way arrive, until condition holds.
    virtual bool Deliver(const std::function<bool()>& condition) = 0;
    // Neither pointer owns its transport; the derived class does. Both are set by Open and may be
    // used only after it returned true.
    TTransport* Here = nullptr;
    TTransport* There = nullptr;
};

class TTcpPair : public TTransportPair {
  public:
    bool Open() override {
        if (!FListener.listen(QHostAddress::LocalHost, 0)) {
            return false;
        }
        auto* socket = new QTcpSocket;
        FHere = std::make_unique<TTcpTransport>(socket);
        socket->connectToHost(QHostAddress::LocalHost, FListener.serverPort());
        // Both ends are waited for, since the connecting socket can be connected before the
        // listener has its counterpart ready to hand out.
        if (!WaitUntil(
                [this] { return FListener.hasPendingConnections() && FHere->Connected(); })) {
            return false;
        }
        FThere = std::make_unique<TTcpTransport>(FListener.nextPendingConnection());
        Here = FHere.get();
        There = FThere.get();
        return There->Connected();
    }
    bool Deliver(const std::function<bool()>& condition) override { return WaitUntil(condition); }

  private:
    // Declared first so that it is destroyed last: nextPendingConnection() returns a socket whose
    // parent is the server, and a server deletes its children.
    QTcpServer FListener;
    std::unique_ptr<TTcpTransport> FHere;
    std::unique_ptr<TTcpTransport> FThere;
};

class TMemoryPair : public TTransportPair {
  public:
    bool Open() override {
        // The callback takes ownership of the accepted transport. It runs during the pump below,
        // so FThere is still null when Connect returns.
        const uint16_t port =
            FNetwork.Listen("pair", 0, [this](TTransport* accepted) { FThere.reset(accepted); });
        if (port == 0) {
            return false;
        }
        FHere.reset(FNetwork.Connect("pair", port));
        FNetwork.Pump();
        Here = FHere.get();
        There = FThere.get();
        return Here->Connected() && There && There->Connected();
    }
    bool Deliver(const std::function<bool()>& condition) override {
        FNetwork.Pump();
        return condition();
    }

  private:
    // Outlives both transports, which are declared after it and destroyed before it.
    TMemoryNetwork FNetwork;
    std::unique_ptr<TTransport> FHere;
    std::unique_ptr<TTransport> FThere;
};

// Make is a factory rather than a ready pair, so each test opens a fresh connection of its own.
struct TTransportCase {
    const char* Name;
    std::function<std::unique_ptr<TTransportPair>()> Make;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// TTransportCase; without it a failure would print the parameter as raw bytes.
void PrintTo(const TTransportCase& transportCase, std::ostream* out) {
    *out << transportCase.Name;
}

class EitherTransport : public testing::TestWithParam<TTransportCase> {};

} // namespace

TEST_P(EitherTransport, CloseIsReportedAfterTheCallOnBothEndsAndTheLastBytesArriveFirst) {
    const std::unique_ptr<TTransportPair> pair = GetParam().Make();
    ASSERT_TRUE(pair->Open());
    std::vector<std::string> trace;
    std::string arrived;
    QObject::connect(pair->Here, &TTransport::disconnected, [&] { trace.push_back("here"); });
    QObject::connect(pair->There, &TTransport::disconnected, [&] { trace.push_back("there"); });
    QObject::connect(pair->There, &TTransport::readyRead, [&] {
        char buffer[16];
        const int64_t count = pair->There->Read(buffer, sizeof buffer);
        if (count > 0) {
            arrived.append(buffer, static_cast<std::size_t>(count));
        }
        trace.push_back("read");
    });

    ASSERT_TRUE(pair->Here->Write("last", 4));
    pair->Here->Flush();
    pair->Here->Close();
    // Close() changes the state of its own end at once but emits nothing during the call, so the
    // trace is still empty while Connected() is already false.
    EXPECT_TRUE(trace.empty());
    EXPECT_FALSE(pair->Here->Connected());
    // A second close adds nothing.
    pair->Here->Close();

    // Asks for exactly one report from each end, so a second report caused by the repeated close
    // would fail here.
    ASSERT_TRUE(pair->Deliver([&] {
        return std::count(trace.begin(), trace.end(), "here") == 1 &&
               std::count(trace.begin(), trace.end(), "there") == 1;
    }));
    EXPECT_EQ(arrived, "last");
    // std::find gives the end of the trace for a missing word, so this also fails if nothing was
    // read.
    EXPECT_LT(std::find(trace.begin(), trace.end(), "read"),
              std::find(trace.begin(), trace.end(), "there"));
    EXPECT_TRUE(pair->Here->DisconnectReported());
    EXPECT_TRUE(pair->There->DisconnectReported());
}

// The last argument names each case after its transport; GoogleTest wants such names unique and
// free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Kinds, EitherTransport,
    testing::Values(TTransportCase{"Tcp", [] { return std::make_unique<TTcpPair>(); }},
                    TTransportCase{"Memory", [] { return std::make_unique<TMemoryPair>(); }}),
    [](const auto& info) { return std::string(info.param.Name); });
