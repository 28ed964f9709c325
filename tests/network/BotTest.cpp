// The headless bot as a program: two of them play a whole game over loopback.
#include "NetworkTestSupport.h"
#include "LanAnnounce.h"
#include "PeerConnection.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

// Runs the bot executable, expected beside the test binary, as a child process and judges it by
// its exit code and printed text. Text collected from each child is polled until it shows the
// awaited state. Ports are picked by the system, so whichever side listens must be up first and
// its port passed on to the other. Where a bot's partner must be cut off or inspected, that
// partner is an object inside the test process instead of a second bot.
QString BotPath() {
    return QDir(QCoreApplication::applicationDirPath()).filePath("tintafall-bot");
}

// One child process and all it has printed so far. The output handler captures this, so the object
// must stay at its address once started; leaving a test early, as a failed ASSERT does, still ends
// the child through the destructor.
struct TBot {
    QProcess Process;
    QString Output;
    void Start(const QStringList& arguments) {
        // Merging stderr into stdout lets the tests find error messages and progress lines in the
        // same Output.
        Process.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&Process, &QProcess::readyRead,
                         [this] { Output += QString::fromUtf8(Process.readAll()); });
        Process.start(BotPath(), arguments);
    }
    // Also true before Start and after a failed launch, so a wait on it ends then too; callers
    // must still check the exit code or the output.
    bool Finished() const { return Process.state() == QProcess::NotRunning; }
    ~TBot() {
        if (!Finished()) {
            Process.kill();
            Process.waitForFinished(5000);
        }
    }
};

} // namespace

TEST(Bot, TwoBotsPlayAWholeGameAndBothExitCleanly) {
    ASSERT_TRUE(QFile::exists(BotPath())) << BotPath().toStdString();
    TBot host;
    host.Start({"--host", "--players", "2", "--size", "6", "--colors", "6", "--name", "Hosting",
                "--listen", "127.0.0.1", "--port", "0", "--delay", "2", "--seed", "5"});
    const QRegularExpression listening("listening on port (\\d+)");
    // Port 0 makes the system choose, so the real number is known only from this line. An early
    // exit also ends the wait, leaving the capture empty for the assertion on port to catch.
    ASSERT_TRUE(WaitUntil([&] {
        return listening.match(host.Output).hasMatch() || host.Finished();
    })) << host.Output.toStdString();
    const QString port = listening.match(host.Output).captured(1);
    ASSERT_FALSE(port.isEmpty()) << host.Output.toStdString();

    TBot guest;
    guest.Start({"--join", "127.0.0.1", "--port", port, "--name", "Joining", "--delay", "2"});
    ASSERT_TRUE(WaitUntil([&] { return host.Finished() && guest.Finished(); }, 120000))
        << "host:\n"
        << host.Output.toStdString() << "\nguest:\n"
        << guest.Output.toStdString();
    EXPECT_EQ(host.Process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(host.Process.exitCode(), 0) << host.Output.toStdString();
    EXPECT_EQ(guest.Process.exitCode(), 0) << guest.Output.toStdString();
    for (const TBot* bot : {&host, &guest}) {
        EXPECT_TRUE(bot->Output.contains("started"));
        EXPECT_TRUE(bot->Output.contains("stopped"));
        EXPECT_TRUE(bot->Output.contains("drop by player"));
    }
    // Both computers end with the same scores.
    const QRegularExpression scores("final scores:[^\\n]*");
    const QString hostScores = scores.match(host.Output).captured(0);
    // Without this check, two bots that both printed no scores would compare equal as empty
    // strings.
    EXPECT_FALSE(hostScores.isEmpty());
    EXPECT_EQ(hostScores, scores.match(guest.Output).captured(0));
}

TEST(Bot, FailsWithAMessageWhenItCannotHostOrConnect) {
    // Stays in scope for the whole test, so the port remains occupied when the first case tries to
    // host on it.
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
    const QString port = QString::number(taken.serverPort());
    struct TCase {
        QStringList Arguments;
        QString Message;
    };
    const std::vector<TCase> cases = {
        {{"--host", "--listen", "127.0.0.1", "--port", port}, "cannot host"},
        {{"--join", "127.0.0.1", "--port", QString::number(0)}, "cannot connect"},
        {{"--players", "3"}, "either --host or --join"},
        {{"--host", "--size", "30"}, "--size"},
    };
    // A port nobody listens on: taken and freed again.
    const uint16_t free = FreeTcpPort();
    ASSERT_NE(free, 0);
    const QString freePort = QString::number(free);
    std::vector<TCase> all = cases;
    all.push_back({{"--join", "127.0.0.1", "--port", freePort}, "cannot connect"});
    for (const TCase& c : all) {
        SCOPED_TRACE(c.Arguments.join(' ').toStdString());
        TBot bot;
        bot.Start(c.Arguments);
        ASSERT_TRUE(WaitUntil([&] { return bot.Finished(); }));
        EXPECT_NE(bot.Process.exitCode(), 0);
        EXPECT_TRUE(bot.Output.contains(c.Message)) << bot.Output.toStdString();
    }
}

TEST(Bot, AJoinedBotWhoseConnectionIsCutComesBackByItself) {
    ASSERT_TRUE(QFile::exists(BotPath())) << BotPath().toStdString();
    auto host = MakeHost(2, 9, 4, "Host", 3);
    ASSERT_TRUE(host);
    // The seat has to stay reserved for longer than the bot needs to notice the cut and return.
    host->SetSeatHoldTime(30000);
    TBot guest;
    guest.Start({"--join", "127.0.0.1", "--port", QString::number(host->ListeningPort()), "--name",
                 "Joining", "--delay", "5"});
    // Player(1) is tested before use, and the guest must be ready first because the game is
    // expected to run right after the host's SetReady.
    ASSERT_TRUE(WaitUntil([&] { return host->Player(1) && host->Player(1)->Ready; }))
        << guest.Output.toStdString();
    host->SetReady();
    ASSERT_TRUE(host->IsRunning());
    // The host's first drop; then the bot is on turn (unless a chain keeps the host there).
    host->Drop();
    ASSERT_TRUE(WaitUntil([&] { return guest.Output.contains("turn of player 1"); }))
        << guest.Output.toStdString();
    // Cut as a network would: the host's side of the connection just goes.
    for (int i = 0; i < host->Server()->Count(); ++i)
        if (TPeerConnection* connection = host->Server()->Connection(i); connection->Seat == 1)
            connection->Socket()->abort();
    // Both sides must agree: the bot reports the loss and the return, while the host has the game
    // running with its one guest seated.
    ASSERT_TRUE(WaitUntil([&] {
        return guest.Output.contains("reconnecting") && guest.Output.contains("everybody is here") &&
               host->IsRunning() && host->SeatedGuests() == 1;
    })) << guest.Output.toStdString();
    // The bot plays on: a drop of player 1 reaches the host.
    const int32_t drops = host->DropCount();
    // The host plays its own turns here, or the bot would never get another. With alternating
    // turns, two more drops include one from the bot: starting at 5, the wait ends at 7.
    ASSERT_TRUE(WaitUntil([&] {
        host->Settle();
        if (host->FCurrentPlayer == 0 && host->IsRunning() && host->State() != TMatchState::Dissolving)
            host->Drop();
        return host->DropCount() >= drops + 2;
    })) << guest.Output.toStdString();
    EXPECT_FALSE(guest.Finished());
}

// A hosting bot told to announce its game is heard on the local network (here loopback, on a
// port of the test's own) with its name and its TCP port, like a hosting window.
TEST(Bot, AnAnnouncingHostIsHeardOnTheLocalNetwork) {
    lan::TListener listener;
    ASSERT_TRUE(listener.Start(QHostAddress(QHostAddress::LocalHost), 0));
    TBot host;
    host.Start({"--host", "--players", "3", "--name", "Lanny", "--listen", "127.0.0.1", "--port",
                "0", "--announce", "--announce-port", QString::number(listener.Port())});
    const QRegularExpression listening("listening on port (\\d+)");
    ASSERT_TRUE(WaitUntil([&] { return listening.match(host.Output).hasMatch() || host.Finished(); }))
        << host.Output.toStdString();
    // toUShort gives 0 for an empty capture, so the next assertion also covers a host that never
    // listened.
    const uint16_t port = listening.match(host.Output).captured(1).toUShort();
    ASSERT_GT(port, 0);
    ASSERT_TRUE(WaitUntil([&] { return !listener.Games().empty(); })) << host.Output.toStdString();
    const lan::TLanGame game = listener.Games().front();
    EXPECT_EQ(game.Announcement.Name, "Lanny");
    EXPECT_EQ(game.Announcement.Port, port);
    EXPECT_EQ(game.Announcement.Players, 3);
    // The host occupies one of the three seats, which leaves 3 - 1 = 2.
    EXPECT_EQ(game.Announcement.FreeSeats, 2);
    EXPECT_FALSE(game.Announcement.Running);
    EXPECT_TRUE(game.Address.isLoopback());
    EXPECT_EQ(listener.Ignored(), 0);
}
