// Games on the local network: the announcement byte for byte, what a listener refuses, a
// host announced on loopback appearing and going, and floods of fake games that leave the list
// short with the real game in it.
#include "AddressBlock.h"
#include "LanAnnounce.h"
#include "NetworkTestSupport.h"

#include <QUdpSocket>
#include <gtest/gtest.h>

#include <algorithm>

namespace {

// What the join dialog promises: a game shows within 3 s of its first announcement and goes
// within 10 s of its last.
static_assert(lan::kAnnounceIntervalMs < 3000);
static_assert(lan::kForgetAfterMs + 1000 < 10000);

// The tests' own announcers and listeners keep shorter times, so nothing waits for seconds.
constexpr int kTestAnnounceMs = 100;
constexpr int kTestForgetMs = 5 * kTestAnnounceMs;

lan::TAnnouncement Sample() {
    lan::TAnnouncement a;
    a.Version = 201;
    a.Port = 2580;
    a.FreeSeats = 2;
    a.Players = 3;
    a.Running = false;
    a.Name = "Ann's table";
    return a;
}

std::string Patched(std::size_t at, std::string bytes) {
    std::string datagram = lan::BuildAnnouncement(Sample());
    datagram.replace(at, bytes.size(), bytes);
    return datagram;
}

void SendDatagram(uint16_t port, const std::string& bytes) {
    QUdpSocket sender;
    sender.writeDatagram(bytes.data(), static_cast<qint64>(bytes.size()), QHostAddress::LocalHost,
                         port);
    sender.waitForBytesWritten(1000);
}

// Another computer on the network, as far as the listener can tell: announcements from an
// address of the loopback network of its own.
class TOtherComputer {
  public:
    explicit TOtherComputer(const QString& address) : FAddress(address) {
        Bound = FSocket.bind(FAddress, 0);
    }
    void Announce(uint16_t listenerPort, uint16_t gamePort, const std::string& name,
                  bool ended = false) {
        lan::TAnnouncement a = Sample();
        a.Port = gamePort;
        a.Name = name;
        a.Ended = ended;
        const std::string bytes = lan::BuildAnnouncement(a);
        FSocket.writeDatagram(bytes.data(), static_cast<qint64>(bytes.size()),
                              QHostAddress::LocalHost, listenerPort);
    }
    const QHostAddress& Address() const { return FAddress; }
    bool Bound = false;

  private:
    QHostAddress FAddress;
    QUdpSocket FSocket;
};

// A listener that forgets nothing during a test, with a real host announcing to it, and what
// its signals told.
class LanFlood : public ::testing::Test {
  protected:
    lan::TListener listener;
    std::unique_ptr<TTintafall> host;
    std::unique_ptr<lan::TAnnouncer> announcer;
    std::size_t largest = 0; // the most games listed at once
    int realGameRemoved = 0;

    void SetUp() override {
        ASSERT_TRUE(listener.Start(QHostAddress::LocalHost, 0));
        listener.SetForgetAfter(600000);
        QObject::connect(&listener, &lan::TListener::gameAdded, [this](const lan::TLanGame&) {
            largest = std::max(largest, listener.Count());
        });
        QObject::connect(
            &listener, &lan::TListener::gameRemoved,
            [this](const lan::TLanGame& game) { realGameRemoved += IsTheRealGame(game) ? 1 : 0; });
        host = MakeHost(2, 9, 4, "Ann");
        ASSERT_TRUE(host);
        announcer = std::make_unique<lan::TAnnouncer>(*host);
        announcer->SetTarget(QHostAddress::LocalHost, listener.Port());
        announcer->SetInterval(kTestAnnounceMs);
        announcer->Start("Ann");
        ASSERT_TRUE(WaitUntil([&] { return RealGameListed(); }));
    }

    bool IsTheRealGame(const lan::TLanGame& game) const {
        return game.Address == QHostAddress(QHostAddress::LocalHost) &&
               game.Announcement.Port == host->ListeningPort();
    }

    bool RealGameListed() const {
        const std::vector<lan::TLanGame> games = listener.Games();
        return std::any_of(games.begin(), games.end(),
                           [this](const lan::TLanGame& game) { return IsTheRealGame(game); });
    }

    std::vector<lan::TLanGame> GamesFrom(const QHostAddress& address) const {
        std::vector<lan::TLanGame> games = listener.Games();
        std::erase_if(games, [&](const lan::TLanGame& game) { return game.Address != address; });
        return games;
    }
};

} // namespace

// Limits per address count an IPv6 address as its /64: one computer may send from any address
// of its network.
TEST(AddressBlocks, AnIPv6AddressCountsAsItsSlash64) {
    const std::pair<const char*, const char*> cases[] = {
        {"192.0.2.7", "192.0.2.7"},
        {"::ffff:192.0.2.7", "192.0.2.7"},
        {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::"},
        {"2001:db8:1:2::1", "2001:db8:1:2::"},
        {"2001:db8:1:3::1", "2001:db8:1:3::"},
        {"::1", "::"},
    };
    for (const auto& [address, block] : cases) {
        EXPECT_EQ(AddressBlock(QHostAddress(QString::fromLatin1(address))),
                  QHostAddress(QString::fromLatin1(block)))
            << address;
    }
    EXPECT_EQ(AddressBlock(QHostAddress(QStringLiteral("2001:db8:1:2::1"))),
              AddressBlock(QHostAddress(QStringLiteral("2001:db8:1:2:ffff::9"))));
}

TEST(LanAnnouncement, BytesAsDescribed) {
    const std::string bytes = lan::BuildAnnouncement(Sample());
    std::string expected = "TFLA" + Bytes({1}) + Int32Bytes(201) + Bytes({0x14, 0x0A, 2, 3, 0, 11}) +
                           "Ann's table";
    expected.resize(64, '\0');
    EXPECT_EQ(bytes, expected);
    const auto read = lan::ReadAnnouncement(bytes.data(), bytes.size());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->Name, "Ann's table");
    EXPECT_EQ(read->Port, 2580);
    EXPECT_EQ(read->FreeSeats, 2);
    EXPECT_EQ(read->Players, 3);
    EXPECT_EQ(read->Version, 201);
    EXPECT_FALSE(read->Running);
    EXPECT_FALSE(read->Ended);
}

TEST(LanAnnouncement, RefusesWhatIsNotOneExactly) {
    const std::string good = lan::BuildAnnouncement(Sample());
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"empty", ""},
        {"one byte short", good.substr(0, 63)},
        {"one byte more", good + '\0'},
        {"oversized", good + std::string(2000, 'x')},
        {"other magic", Patched(0, "TFLB")},
        {"other format", Patched(4, Bytes({2}))},
        {"version 199", Patched(5, Int32Bytes(199))},
        {"port 0", Patched(9, Bytes({0, 0}))},
        {"no players", Patched(12, Bytes({0}))},
        {"five players", Patched(12, Bytes({5}))},
        {"as many free seats as players", Patched(11, Bytes({3}))},
        {"unknown flag", Patched(13, Bytes({4}))},
        {"name of 50 bytes", Patched(14, Bytes({50}))},
        {"bytes after the name", Patched(40, "x")},
    };
    for (const auto& [name, bytes] : cases)
        EXPECT_FALSE(lan::ReadAnnouncement(bytes.data(), bytes.size())) << name;
    // A name's line breaks and controls are not kept.
    lan::TAnnouncement sly = Sample();
    sly.Name = "Eve\r\nHost: join me";
    const std::string bytes = lan::BuildAnnouncement(sly);
    EXPECT_EQ(lan::ReadAnnouncement(bytes.data(), bytes.size())->Name, "EveHost: join me");
    // Nor its format characters, whoever built the datagram.
    const std::string turned = Patched(15, std::string("Ann") + "\xE2\x80\xAE" + "elbat");
    EXPECT_EQ(lan::ReadAnnouncement(turned.data(), turned.size())->Name, "Annelbat");
}

TEST(LanGames, AHostAnnouncedOnLoopbackComesAndGoes) {
    lan::TListener listener;
    ASSERT_TRUE(listener.Start(QHostAddress::LocalHost, 0));
    int changes = 0;
    QObject::connect(&listener, &lan::TListener::changed, [&] { ++changes; });
    auto host = MakeHost(3, 9, 4, "Ann");
    ASSERT_TRUE(host);
    lan::TAnnouncer announcer(*host);
    announcer.SetTarget(QHostAddress::LocalHost, listener.Port());
    announcer.SetInterval(kTestAnnounceMs);
    announcer.Start("Ann");
    ASSERT_TRUE(WaitUntil([&] { return listener.Games().size() == 1; }));
    const lan::TLanGame game = listener.Games()[0];
    EXPECT_EQ(game.Announcement.Name, "Ann");
    EXPECT_EQ(game.Announcement.Port, host->ListeningPort());
    EXPECT_EQ(game.Announcement.FreeSeats, 2);
    EXPECT_EQ(game.Announcement.Version, 201);
    EXPECT_TRUE(game.Address.isLoopback());

    // A guest takes a seat: the next announcement says so.
    auto guest = JoinHost(*host, "Bob");
    ASSERT_TRUE(guest);
    ASSERT_TRUE(WaitUntil([&] { return listener.Games()[0].Announcement.FreeSeats == 1; }));

    // Hostile datagrams change nothing.
    const int before = changes;
    SendDatagram(listener.Port(), std::string(3000, 'x'));
    SendDatagram(listener.Port(), Patched(0, "TFLB"));
    ASSERT_TRUE(WaitUntil([&] { return listener.Ignored() == 2; }));
    EXPECT_EQ(listener.Games().size(), 1u);
    EXPECT_EQ(changes, before);

    // The host starts a local game instead: its game goes from the list.
    ASSERT_TRUE(host->NewGame(gmLocal, 1, 4, 9, {"Ann"}));
    ASSERT_TRUE(WaitUntil([&] { return listener.Games().empty(); }));
    EXPECT_FALSE(announcer.Active());
}

TEST(LanGames, AHostThatFallsSilentIsForgotten) {
    lan::TListener listener;
    ASSERT_TRUE(listener.Start(QHostAddress::LocalHost, 0));
    listener.SetForgetAfter(kTestForgetMs);
    auto host = MakeHost(2, 9, 4, "Cy");
    ASSERT_TRUE(host);
    {
        lan::TAnnouncer announcer(*host);
        announcer.SetTarget(QHostAddress::LocalHost, listener.Port());
        announcer.SetInterval(kTestAnnounceMs);
        announcer.Start("Cy");
        ASSERT_TRUE(WaitUntil([&] { return listener.Games().size() == 1; }));
    } // gone without a last word, as a program that crashed
    ASSERT_TRUE(WaitUntil([&] { return listener.Games().empty(); }));
}

// 10,000 fake games from one address: four of them are listed at any time, the latest heard,
// and the real game never leaves the list.
TEST_F(LanFlood, FromOneAddressLeavesFourOfItsGamesAndTheRealOne) {
    TOtherComputer flooder(QStringLiteral("127.0.0.2"));
    ASSERT_TRUE(flooder.Bound);
    int heard = 0;
    QObject::connect(&listener, &lan::TListener::gameAdded, [&](const lan::TLanGame& game) {
        heard += game.Address == flooder.Address() ? 1 : 0;
    });
    constexpr int kFakeGames = 10000;
    constexpr int kBatch = 100;
    for (int sent = 0; sent < kFakeGames;) {
        for (int i = 0; i < kBatch; ++i, ++sent) {
            flooder.Announce(listener.Port(), static_cast<uint16_t>(1 + sent),
                             "Fake " + std::to_string(sent));
        }
        // In batches the socket's buffer holds, so that the listener hears (nearly) all.
        WaitUntil([&] { return heard == sent; }, 2000);
    }
    RecordProperty("fakeGamesHeard", heard);
    RecordProperty("mostListed", static_cast<int>(largest));
    EXPECT_GE(heard, kFakeGames * 9 / 10);
    const std::vector<lan::TLanGame> fakes = GamesFrom(flooder.Address());
    ASSERT_EQ(fakes.size(), lan::kMostGamesPerAddress);
    for (const lan::TLanGame& fake : fakes) {
        EXPECT_GT(fake.Announcement.Port, kFakeGames - kBatch) << "an older fake game kept";
    }
    EXPECT_LE(largest, lan::kMostGamesPerAddress + 1);
    EXPECT_EQ(listener.Count(), lan::kMostGamesPerAddress + 1);
    EXPECT_TRUE(RealGameListed());
    EXPECT_EQ(realGameRemoved, 0);
    // The real game is still followed: a guest taking its seat shows.
    auto guest = JoinHost(*host, "Bob");
    ASSERT_TRUE(guest);
    ASSERT_TRUE(WaitUntil([&] {
        const std::vector<lan::TLanGame> games = listener.Games();
        return std::any_of(games.begin(), games.end(), [&](const lan::TLanGame& game) {
            return IsTheRealGame(game) && game.Announcement.FreeSeats == 0;
        });
    }));
}

// Fake games from a hundred addresses, four from each: the list never holds more than
// kMostGames, keeps the latest heard, and the real game, heard again after the flood, is
// among them.
TEST_F(LanFlood, FromManyAddressesKeepsTheNewestAndTheRealGame) {
    constexpr int kAddresses = 100;
    const int fakeGames = kAddresses * static_cast<int>(lan::kMostGamesPerAddress);
    int heard = 0;
    QObject::connect(&listener, &lan::TListener::gameAdded,
                     [&](const lan::TLanGame& game) { heard += IsTheRealGame(game) ? 0 : 1; });
    for (int address = 1; address <= kAddresses; ++address) {
        TOtherComputer computer(QStringLiteral("127.0.1.%1").arg(address));
        ASSERT_TRUE(computer.Bound) << address;
        for (uint16_t port = 1; port <= lan::kMostGamesPerAddress; ++port) {
            computer.Announce(listener.Port(), port, "Fake");
        }
        const int sent = address * static_cast<int>(lan::kMostGamesPerAddress);
        WaitUntil([&] { return heard >= sent; }, 2000);
    }
    RecordProperty("fakeGamesHeard", heard);
    RecordProperty("mostListed", static_cast<int>(largest));
    EXPECT_GE(heard, fakeGames * 9 / 10);
    EXPECT_LE(largest, lan::kMostGames);
    // The real game announces on and finds its place again if the flood pushed it out.
    ASSERT_TRUE(WaitUntil([&] { return RealGameListed(); }));
    EXPECT_EQ(listener.Count(), lan::kMostGames);
    // What is kept is the latest heard: the last 63 fake games sent, or newer.
    const int oldestKept = fakeGames - static_cast<int>(lan::kMostGames);
    for (const lan::TLanGame& game : listener.Games()) {
        if (IsTheRealGame(game)) {
            continue;
        }
        const int address = static_cast<int>(game.Address.toIPv4Address() & 0xFF);
        const int order = (address - 1) * static_cast<int>(lan::kMostGamesPerAddress) +
                          game.Announcement.Port - 1;
        EXPECT_GE(order, oldestKept)
            << game.Address.toString().toStdString() << " port " << game.Announcement.Port;
    }
}

// One address's games refreshing their announcements keep their places; a fifth game of that
// address pushes out the one heard from least lately, and an ended game goes at once.
TEST_F(LanFlood, AnAddressKeepsItsLatestHeardGames) {
    TOtherComputer computer(QStringLiteral("127.0.0.3"));
    ASSERT_TRUE(computer.Bound);
    const auto ports = [&] {
        std::vector<uint16_t> listed;
        for (const lan::TLanGame& game : GamesFrom(computer.Address())) {
            listed.push_back(game.Announcement.Port);
        }
        std::sort(listed.begin(), listed.end());
        return listed;
    };
    for (uint16_t port = 1; port <= 4; ++port) {
        computer.Announce(listener.Port(), port, "Game");
        ASSERT_TRUE(WaitUntil([&] { return ports().size() == port; }));
    }
    // Game 1 is heard again: game 2 is now the one heard from least lately.
    computer.Announce(listener.Port(), 1, "Game one renamed");
    ASSERT_TRUE(WaitUntil([&] {
        const std::vector<lan::TLanGame> games = GamesFrom(computer.Address());
        return std::any_of(games.begin(), games.end(), [](const lan::TLanGame& game) {
            return game.Announcement.Name == "Game one renamed";
        });
    }));
    computer.Announce(listener.Port(), 5, "Game");
    ASSERT_TRUE(WaitUntil([&] {
        return ports() == std::vector<uint16_t>({1, 3, 4, 5});
    })) << ::testing::PrintToString(ports());
    // The last word of game 3.
    computer.Announce(listener.Port(), 3, "Game", true);
    ASSERT_TRUE(WaitUntil([&] {
        return ports() == std::vector<uint16_t>({1, 4, 5});
    })) << ::testing::PrintToString(ports());
    EXPECT_TRUE(RealGameListed());
}
