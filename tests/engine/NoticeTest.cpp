// What the engine's own operations send, seen by a raw socket connected to a hosted game on
// loopback: the notice rule, the host's unconditional messages, and no message at all for an
// operation that does nothing.
#include "EngineTestSupport.h"

#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace enginetest;

namespace {

constexpr int kWaitMs = 20000; // generous: the machine is shared and runs sanitizers

std::string Bytes(std::initializer_list<int> values) {
    std::string bytes;
    for (int value : values)
        bytes.push_back(static_cast<char>(value));
    return bytes;
}

std::string TimeMessage(int32_t seconds) {
    std::string bytes = Bytes({4});
    for (int shift = 0; shift < 32; shift += 8)
        bytes.push_back(static_cast<char>((static_cast<uint32_t>(seconds) >> shift) & 0xFF));
    return bytes;
}

// A hosted two-player game on loopback with a raw socket in the guest's seat; after its
// hello the raw guest sends nothing more, so the host sends it nothing of its own accord.
class HostNoticeTest : public testing::Test {
  protected:
    void SetUp() override {
        engine.SetListenAddress("127.0.0.1");
        engine.SetPort(0);
        engine.SetRandomSeed(3);
        ASSERT_TRUE(engine.NewGame(gmHost, 2, 4, 6, {"host"}));
        ASSERT_NE(engine.ListeningPort(), 0);
        guest.connectToHost("127.0.0.1", engine.ListeningPort());
        ASSERT_TRUE(QTest::qWaitFor([&] { return engine.ConnectionCount() == 1; }, kWaitMs));
        // Say hello as a guest of this version would; the host answers with the game's data
        // in one go, so once its first bytes are here the rest were sent before anything else.
        guest.write(Bytes({2, 200, 0, 0, 0}).data(), 5);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                received += guest.readAll().toStdString();
                return !received.empty();
            },
            kWaitMs));
        ASSERT_EQ(received.substr(0, 2), Bytes({1, 1})) << "accepted";
        ReceivedBefore(0, [] {});
        ASSERT_TRUE(received.empty());
    }

    // Everything the guest receives up to the host's next clock message, which the host
    // sends whoever is on turn; TCP keeps the order, so what comes before it is what the
    // operation sent.
    std::string ReceivedBefore(int32_t playerOnTurn, const std::function<void()>& op) {
        engine.FCurrentPlayer = playerOnTurn;
        op();
        engine.FCurrentPlayer = playerOnTurn;
        engine.Tick();
        const std::string sentinel = TimeMessage(engine.Player(playerOnTurn)->Time);
        const bool arrived = QTest::qWaitFor(
            [&] {
                received += guest.readAll().toStdString();
                return received.size() >= sentinel.size() &&
                       received.compare(received.size() - sentinel.size(), sentinel.size(),
                                        sentinel) == 0;
            },
            kWaitMs);
        EXPECT_TRUE(arrived) << "the clock message never came";
        std::string before = received.substr(0, received.size() - sentinel.size());
        received.clear();
        return before;
    }

    TTintafall engine;
    QTcpSocket guest;
    std::string received;
};

TEST_F(HostNoticeTest, OnlyThePlayerOnTurnSendsNotices) {
    struct Step {
        const char* name;
        int32_t onTurn; // 0 is the host's own player
        std::function<void(TTintafall&)> op;
        // What the guest receives; gets the engine after the step for the new block.
        std::function<std::string(const TTintafall&)> expected;
    };
    const auto nothing = [](const TTintafall&) { return std::string(); };
    const auto bytes = [](std::initializer_list<int> values) {
        const std::string message = Bytes(values);
        return [message](const TTintafall&) { return message; };
    };
    const auto nextBlock = [](const TTintafall& e) {
        return Bytes({9, e.FBlock[0], e.FBlock[1], e.FBlock[2]});
    };
    const Step steps[] = {
        {"start on turn", 0, [](TTintafall& e) { e.Start(); }, bytes({1, 3})},
        {"start while running", 0, [](TTintafall& e) { e.Start(); }, nothing},
        {"right on turn", 0, [](TTintafall& e) { e.MoveRight(); }, bytes({10, 1})},
        {"right off turn", 1, [](TTintafall& e) { e.MoveRight(); }, nothing},
        {"left on turn", 0, [](TTintafall& e) { e.MoveLeft(); }, bytes({10, 0})},
        {"left at the edge", 0,
         [](TTintafall& e) {
             e.FColumn = 0;
             e.MoveLeft();
         },
         nothing},
        {"rotate up on turn", 0, [](TTintafall& e) { e.RotateUp(); }, bytes({10, 2})},
        {"rotate up off turn", 1, [](TTintafall& e) { e.RotateUp(); }, nothing},
        {"rotate down on turn", 0, [](TTintafall& e) { e.RotateDown(); }, bytes({10, 3})},
        {"drop on turn", 0, [](TTintafall& e) { e.Drop(); },
         [&](const TTintafall& e) {
             return Bytes({10, 4}) + nextBlock(e);
         }},
        {"drop off turn: the new block still goes out", 1, [](TTintafall& e) { e.Drop(); },
         nextBlock},
        {"pause off turn", 1, [](TTintafall& e) { e.Pause(); }, nothing},
        {"resume off turn", 1, [](TTintafall& e) { e.Resume(); }, nothing},
        {"pause on turn", 0, [](TTintafall& e) { e.Pause(); }, bytes({1, 4})},
        {"move while paused", 0, [](TTintafall& e) { e.MoveRight(); }, nothing},
        {"pause while paused", 0, [](TTintafall& e) { e.Pause(); }, nothing},
        {"resume on turn", 0, [](TTintafall& e) { e.Resume(); }, bytes({1, 3})},
        {"ready goes out whoever is on turn", 1, [](TTintafall& e) { e.SetReady(); },
         bytes({8, 0, 0, 0, 0})},
        {"stop on turn", 0, [](TTintafall& e) { e.Stop(); }, bytes({1, 5, 1, 2})},
        {"stop while stopped", 0, [](TTintafall& e) { e.Stop(); }, nothing},
        {"drop while stopped", 0, [](TTintafall& e) { e.Drop(); }, nothing},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const std::string got = ReceivedBefore(step.onTurn, [&] { step.op(engine); });
        EXPECT_EQ(got, step.expected(engine));
    }
}

TEST_F(HostNoticeTest, StopOffTurnActsHereOnly) {
    engine.Start();
    ASSERT_EQ(ReceivedBefore(0, [] {}), Bytes({1, 3}));
    EXPECT_EQ(ReceivedBefore(1, [&] { engine.Stop(); }), "");
    EXPECT_TRUE(engine.IsStopped());
}

TEST_F(HostNoticeTest, ALocalGameClosesTheHostedOneAndSendsNothing) {
    engine.Start();
    ASSERT_EQ(ReceivedBefore(0, [] {}), Bytes({1, 3}));
    // The host is on turn, so the stop of the old game reaches the guest before the close.
    ASSERT_TRUE(engine.NewGame(gmLocal, 2, 4, 6, {}));
    EXPECT_EQ(engine.ConnectionCount(), 0);
    EXPECT_EQ(engine.ListeningPort(), 0);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            received += guest.readAll().toStdString();
            return guest.state() == QAbstractSocket::UnconnectedState;
        },
        kWaitMs));
    received += guest.readAll().toStdString();
    EXPECT_EQ(received, Bytes({1, 5, 1, 2}));

    // The local game plays on without a socket.
    engine.Start();
    engine.MoveRight();
    engine.Drop();
    engine.Tick();
    engine.Stop();
    EXPECT_EQ(engine.ConnectionCount(), 0);
    EXPECT_EQ(engine.ListeningPort(), 0);
}

} // namespace
