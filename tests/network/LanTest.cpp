// Games on the local network: the announcement byte for byte, what a listener refuses, and a
// host announced on loopback appearing and going.
#include "LanAnnounce.h"
#include "NetworkTestSupport.h"

#include <QUdpSocket>
#include <gtest/gtest.h>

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

} // namespace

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
}

TEST(LanGames, AHostAnnouncedOnLoopbackComesAndGoes) {
    lan::TListener listener;
    ASSERT_TRUE(listener.Start(QHostAddress::LocalHost, 0));
    int changes = 0;
    listener.OnChanged = [&] { ++changes; };
    auto host = MakeHost(3, 9, 4, "Ann");
    ASSERT_TRUE(host);
    lan::TAnnouncer announcer(*host);
    announcer.SetTarget(QHostAddress::LocalHost, listener.Port());
    announcer.SetInterval(kTestAnnounceMs);
    announcer.Start("Ann");
    ASSERT_TRUE(WaitUntil([&] { return listener.Games().size() == 1; }));
    const lan::TLanGame& game = listener.Games()[0];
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
