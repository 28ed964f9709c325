// Several tintafall-server processes on one real redis-server, started here on a free
// loopback port without persistence: one list across processes, Redis's own expiry, the cap,
// and Redis going away and coming back.

#include "InviteFrames.h"
#include "PortSupport.h"
#include "RawConnection.h"
#include "RedisProcess.h"
#include "ServerProcess.h"

#include <QCryptographicHash>
#include <QProcess>

#include <QTemporaryDir>
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

namespace {

using namespace std::chrono_literals;

std::string get(const std::string& target, const std::string& from) {
    return "GET " + target + " HTTP/1.1\r\nHost: x\r\nX-Forwarded-For: " + from + "\r\n\r\n";
}

int statusOf(const std::string& answer) {
    return answer.size() > 12 ? std::atoi(answer.substr(9, 3).c_str()) : -1;
}

std::string bodyOf(const std::string& answer) {
    const size_t end = answer.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

// Waits (a few seconds at most) until check holds; other processes see a change within a
// fraction of a second.
bool eventually(const std::function<bool()>& check) {
    for (int attempt = 0; attempt < 300; ++attempt) {
        if (check()) {
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return check();
}

class GameServerRedis : public testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(Redis.Start()) << "redis-server did not start"; }

    // Starts the two servers on the Redis, behind the (local) trusted proxy.
    void StartServers(const QStringList& extra = {}) {
        const QStringList arguments =
            QStringList{QStringLiteral("--trust-proxy"), QStringLiteral("--redis"),
                        QString::fromStdString(Redis.Url())} +
            extra;
        QString error;
        ASSERT_TRUE(First.Start(arguments, &error)) << error.toStdString();
        ASSERT_TRUE(Second.Start(arguments, &error)) << error.toStdString();
        FirstClient = std::make_unique<TRawClient>("127.0.0.1", First.Port());
        SecondClient = std::make_unique<TRawClient>("127.0.0.1", Second.Port());
    }

    static int add(TRawClient& client, const std::string& name, const std::string& from) {
        return statusOf(client.Request(get("/tintafall.php?action=add&name=" + name, from)));
    }
    static int remove(TRawClient& client, const std::string& from) {
        return statusOf(client.Request(get("/tintafall.php?action=remove", from)));
    }
    static std::string list(TRawClient& client) {
        const std::string answer = client.Request(get("/tintafall.inf", "192.0.2.250"));
        return statusOf(answer) == 200 ? bodyOf(answer)
                                       : "status " + std::to_string(statusOf(answer));
    }

    TRedisProcess Redis;
    TServerProcess First;
    TServerProcess Second;
    std::unique_ptr<TRawClient> FirstClient;
    std::unique_ptr<TRawClient> SecondClient;
};

TEST_F(GameServerRedis, TwoServersShareOneList) {
    StartServers();
    ASSERT_EQ(add(*FirstClient, "Ann", "192.0.2.1"), 200);
    EXPECT_TRUE(eventually([&] { return list(*SecondClient) == "Ann|192.0.2.1"; }))
        << list(*SecondClient);
    ASSERT_EQ(add(*SecondClient, "Bob", "192.0.2.2"), 200);
    // One entry per address across processes: Ann's second add replaces her first.
    ASSERT_EQ(add(*SecondClient, "Ann%20again", "192.0.2.1"), 200);
    ASSERT_EQ(add(*FirstClient, "Six", "2001:db8:5:6::1"), 200);
    ASSERT_EQ(add(*SecondClient, "Six%20again", "2001:db8:5:6::2"), 200);
    const std::string both = "Bob|192.0.2.2\r\nAnn again|192.0.2.1\r\nSix again|2001:db8:5:6::2";
    EXPECT_TRUE(eventually([&] { return list(*FirstClient) == both; })) << list(*FirstClient);
    EXPECT_EQ(list(*SecondClient), both);
    // The name rules hold whichever process takes the add.
    ASSERT_EQ(add(*FirstClient, "Eve%0D%0AMallory%7C10.0.0.1", "192.0.2.3"), 200);
    EXPECT_TRUE(eventually([&] {
        return list(*SecondClient) == both + "\r\nEveMallory10.0.0.1|192.0.2.3";
    })) << list(*SecondClient);

    ASSERT_EQ(remove(*SecondClient, "192.0.2.1"), 200);
    ASSERT_EQ(remove(*SecondClient, "2001:db8:5:6::77"), 200); // same /64
    ASSERT_EQ(remove(*FirstClient, "192.0.2.3"), 200);
    EXPECT_TRUE(eventually([&] { return list(*FirstClient) == "Bob|192.0.2.2"; }))
        << list(*FirstClient);
    EXPECT_EQ(list(*SecondClient), "Bob|192.0.2.2");
}

TEST_F(GameServerRedis, OneRateForAClientAcrossServers) {
    StartServers();
    // The burst used up through the first server...
    for (int i = 0; i < 6; ++i) {
        ASSERT_EQ(add(*FirstClient, "n" + std::to_string(i), "192.0.2.40"), 200) << i;
    }
    // ...is used up on the second too, which has not seen this client before.
    EXPECT_EQ(add(*SecondClient, "late", "192.0.2.40"), 429);
    EXPECT_EQ(remove(*SecondClient, "192.0.2.40"), 429);
    EXPECT_TRUE(eventually([&] { return list(*SecondClient) == "n5|192.0.2.40"; }))
        << list(*SecondClient);
    EXPECT_EQ(add(*SecondClient, "other", "192.0.2.41"), 200);
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(remove(*SecondClient, "192.0.2.40"), 200);
    EXPECT_TRUE(eventually([&] { return list(*FirstClient) == "other|192.0.2.41"; }))
        << list(*FirstClient);
}

TEST_F(GameServerRedis, RedisExpiresTheEntries) {
    StartServers({QStringLiteral("--lifetime"), QStringLiteral("1")});
    ASSERT_EQ(add(*FirstClient, "Ann", "192.0.2.1"), 200);
    // The entry is a Redis key with Redis's own expiry on it.
    const std::string left = Redis.Command("PTTL tintafall:game:192.0.2.1");
    ASSERT_EQ(left.front(), ':') << left;
    const long milliseconds = std::stol(left.substr(1));
    EXPECT_GT(milliseconds, 0);
    EXPECT_LE(milliseconds, 1000);
    EXPECT_TRUE(eventually([&] { return list(*SecondClient) == "Ann|192.0.2.1"; }));
    std::this_thread::sleep_for(1100ms);
    EXPECT_EQ(Redis.Command("EXISTS tintafall:game:192.0.2.1"), ":0\r\n");
    EXPECT_TRUE(eventually([&] { return list(*SecondClient).empty(); })) << list(*SecondClient);
    EXPECT_EQ(list(*FirstClient), "");
}

TEST_F(GameServerRedis, KeepsAtMostTenThousandAcrossProcessesAndARefreshingGameListed) {
    StartServers();
    ASSERT_EQ(add(*FirstClient, "Honest", "192.0.2.7"), 200);
    constexpr int kAdds = 10050;
    // Sent fifty at a time on one connection, each batch to the other server; the honest
    // host refreshes its entry now and then while it waits.
    constexpr int kBatch = 50;
    for (int first = 0; first < kAdds; first += kBatch) {
        TRawConnection connection;
        ASSERT_TRUE(connection.Connect("127.0.0.1",
                                       (first / kBatch) % 2 == 0 ? First.Port() : Second.Port()));
        std::string batch;
        for (int i = first; i < first + kBatch; ++i) {
            const std::string from =
                "10.9." + std::to_string(i / 256) + "." + std::to_string(i % 256);
            batch += get("/tintafall.php?action=add&name=p" + std::to_string(i), from);
        }
        ASSERT_TRUE(connection.Send(batch));
        for (int i = first; i < first + kBatch; ++i) {
            ASSERT_EQ(statusOf(connection.ReadAnswer()), 200) << i;
        }
        if ((first / kBatch) % 40 == 39) {
            ASSERT_EQ(add(*SecondClient, "Honest", "192.0.2.7"), 200);
        }
    }
    EXPECT_EQ(Redis.Command("ZCARD tintafall:order"), ":10000\r\n");
    // Room was made in the crowd's blocks: the honest entry was never pushed off.
    EXPECT_EQ(Redis.Command("EXISTS tintafall:game:192.0.2.7"), ":1\r\n");
    // One answer lists the newest four of each of the crowd's 40 blocks and the honest game,
    // oldest first, with the last add at the end.
    std::string games;
    ASSERT_TRUE(eventually([&] {
        games = list(*SecondClient);
        return games.substr(games.rfind('\n') + 1) ==
               "p" + std::to_string(kAdds - 1) + "|" + "10.9.39.65";
    })) << games.substr(0, 200);
    std::printf("[ figure ] Redis: %zu games listed in %zu bytes\n",
                static_cast<size_t>(std::count(games.begin(), games.end(), '\n') + 1),
                games.size());
    EXPECT_EQ(std::count(games.begin(), games.end(), '\n'), 40 * 4);
    EXPECT_NE(games.find("Honest|192.0.2.7"), std::string::npos);
    EXPECT_EQ(list(*FirstClient), games);
    // 200 more single-address blocks fill the answer; a refresh brings the honest game back
    // into it at once.
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(add(*FirstClient, "q" + std::to_string(i), "10.10." + std::to_string(i) + ".1"),
                  200);
    }
    ASSERT_EQ(add(*FirstClient, "Honest", "192.0.2.7"), 200);
    EXPECT_TRUE(eventually([&] {
        games = list(*SecondClient);
        return games.substr(games.rfind('\n') + 1) == "Honest|192.0.2.7";
    })) << games.substr(games.rfind('\n') + 1);
    EXPECT_EQ(Redis.Command("ZCARD tintafall:order"), ":10000\r\n");
}

TEST_F(GameServerRedis, AnswersUnavailableWhileRedisIsAwayAndRecovers) {
    StartServers();
    ASSERT_EQ(add(*FirstClient, "Ann", "192.0.2.1"), 200);
    EXPECT_TRUE(eventually([&] { return list(*SecondClient) == "Ann|192.0.2.1"; }));

    const int port = Redis.Port();
    Redis.Stop();
    EXPECT_EQ(add(*FirstClient, "Bob", "192.0.2.2"), 503);
    EXPECT_EQ(remove(*SecondClient, "192.0.2.1"), 503);
    EXPECT_TRUE(eventually([&] { return list(*FirstClient) == "status 503"; }));
    EXPECT_TRUE(eventually([&] { return list(*SecondClient) == "status 503"; }));
    // The servers themselves keep answering what needs no store.
    EXPECT_EQ(bodyOf(FirstClient->Request(get("/ipaddress.php", "192.0.2.9"))),
              "IP address=192.0.2.9\r\n");

    // Back on the same port (empty: it keeps nothing on disk here); no server restarted.
    ASSERT_TRUE(Redis.Start(port));
    EXPECT_TRUE(eventually([&] { return add(*FirstClient, "Cid", "192.0.2.3") == 200; }));
    EXPECT_TRUE(eventually([&] { return list(*SecondClient) == "Cid|192.0.2.3"; }))
        << list(*SecondClient);
    EXPECT_EQ(list(*FirstClient), "Cid|192.0.2.3");
}

TEST_F(GameServerRedis, HangingRedisHoldsOneRequestAndStoppingFinishesIt) {
    StartServers();
    ASSERT_EQ(add(*FirstClient, "Ann", "192.0.2.1"), 200);
    Redis.Pause(true);
    TRawConnection pending;
    ASSERT_TRUE(pending.Connect("127.0.0.1", First.Port()));
    ASSERT_TRUE(pending.Send(get("/tintafall.php?action=add&name=Bob", "192.0.2.2")));
    std::this_thread::sleep_for(100ms); // the add now waits for Redis
    // The rest of the server does not wait with it.
    TRawClient other("127.0.0.1", First.Port());
    EXPECT_EQ(bodyOf(other.Request(get("/ipaddress.php", "192.0.2.9"))),
              "IP address=192.0.2.9\r\n");

    // Asked to stop now, the server still answers the add once Redis is back.
    std::thread resume([&] {
        std::this_thread::sleep_for(200ms);
        Redis.Pause(false);
    });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(First.Stop());
    const auto took = std::chrono::steady_clock::now() - started;
    resume.join();
    EXPECT_LT(took, 4s); // two seconds is the promise; the margin is for a loaded machine
    EXPECT_EQ(statusOf(pending.ReadAnswer()), 200);
    EXPECT_TRUE(eventually([&] { return list(*SecondClient) == "Ann|192.0.2.1\r\nBob|192.0.2.2"; }))
        << list(*SecondClient);
}

// Invite codes on two servers sharing one Redis.
class RelayCodesRedis : public GameServerRedis {
  protected:
    void StartRelays() {
        const QStringList arguments{QStringLiteral("--redis"), QString::fromStdString(Redis.Url())};
        QString error;
        ASSERT_TRUE(First.Start(arguments, &error)) << error.toStdString();
        ASSERT_TRUE(Second.Start(arguments, &error)) << error.toStdString();
        ASSERT_GT(First.RelayPort(), 0);
        ASSERT_GT(Second.RelayPort(), 0);
    }

    static std::optional<invite::THostWelcome> host(TInviteConnection& control, int relayPort,
                                                    const std::string& resumeCode = {},
                                                    const invite::TSecret& secret = {}) {
        if (!control.Connect(relayPort)) {
            return std::nullopt;
        }
        invite::THostHello hello;
        hello.ResumeCode = resumeCode;
        hello.ResumeSecret = secret;
        control.Send(invite::Encode(hello));
        return control.ReadAs<invite::THostWelcome>(invite::TFrameType::HostWelcome);
    }

    static void guestHello(TInviteConnection& guest, int relayPort, const std::string& code,
                           uint8_t redirects) {
        ASSERT_TRUE(guest.Connect(relayPort));
        invite::TGuestHello hello;
        hello.Code = code;
        hello.Redirects = redirects;
        ASSERT_TRUE(guest.Send(invite::Encode(hello)));
    }
};

TEST_F(RelayCodesRedis, GuestOnTheOtherServerIsSentToTheHostsAndReachesIt) {
    StartRelays();
    TInviteConnection control;
    const auto welcome = host(control, First.RelayPort());
    ASSERT_TRUE(welcome);

    // Redis holds who has the code and the secret's hash, never the secret.
    const std::string held = Redis.Command("GET tintafall:invite:" + welcome->Code);
    const QByteArray hash =
        QCryptographicHash::hash(QByteArray(reinterpret_cast<const char*>(welcome->Secret.data()),
                                            static_cast<int>(welcome->Secret.size())),
                                 QCryptographicHash::Sha1)
            .toHex();
    const std::string holder = "127.0.0.1:" + std::to_string(First.RelayPort());
    EXPECT_NE(held.find(hash.toStdString() + " " + holder), std::string::npos) << held;

    TInviteConnection asking;
    guestHello(asking, Second.RelayPort(), welcome->Code, 0);
    const auto redirect = asking.ReadAs<invite::TRedirect>(invite::TFrameType::Redirect);
    ASSERT_TRUE(redirect);
    EXPECT_EQ(redirect->Address, "127.0.0.1");
    EXPECT_EQ(redirect->Port, First.RelayPort());
    EXPECT_TRUE(asking.Ended());

    // Once sent on, a guest is not sent on again.
    TInviteConnection again;
    guestHello(again, Second.RelayPort(), welcome->Code, 1);
    EXPECT_EQ(again.ReadRefusal(), invite::TRefusal::HostGone);
    // A code nobody holds is unknown on both.
    TInviteConnection unknown;
    guestHello(unknown, Second.RelayPort(), "ZZZZZZZ", 0);
    EXPECT_EQ(unknown.ReadRefusal(), invite::TRefusal::UnknownCode);

    // Following the redirect reaches the host through its server's relay.
    TInviteConnection guest;
    guestHello(guest, redirect->Port, welcome->Code, 1);
    ASSERT_TRUE(guest.ReadAs<invite::TRoutes>(invite::TFrameType::Routes));
    ASSERT_TRUE(guest.Send(invite::EncodeEmpty(invite::TFrameType::UseRelay)));
    const auto open = control.ReadAs<invite::TOpenData>(invite::TFrameType::OpenData);
    ASSERT_TRUE(open);
    TInviteConnection data;
    ASSERT_TRUE(data.Connect(First.RelayPort()));
    ASSERT_TRUE(
        data.Send(invite::Encode(invite::TDataHello{invite::kProtocolVersion, open->Token})));
    ASSERT_TRUE(data.Read());
    ASSERT_TRUE(guest.Read());
    ASSERT_TRUE(guest.Send("from the guest"));
    EXPECT_EQ(data.ReadBytes(14), "from the guest");
    ASSERT_TRUE(data.Send("from the host"));
    EXPECT_EQ(guest.ReadBytes(13), "from the host");
}

TEST_F(RelayCodesRedis, HostGetsItsCodeBackAfterItsServerRestarts) {
    StartRelays();
    TInviteConnection control;
    const auto welcome = host(control, Second.RelayPort());
    ASSERT_TRUE(welcome);
    control.Close();
    ASSERT_TRUE(Second.Stop());
    QString error;
    ASSERT_TRUE(
        Second.Start({QStringLiteral("--redis"), QString::fromStdString(Redis.Url())}, &error))
        << error.toStdString();

    // Held in Redis: the wrong secret gets a fresh code, the right one the code.
    invite::TSecret wrong = welcome->Secret;
    wrong[5] ^= 0x40;
    TInviteConnection thief;
    const auto stolen = host(thief, Second.RelayPort(), welcome->Code, wrong);
    ASSERT_TRUE(stolen);
    EXPECT_NE(stolen->Code, welcome->Code);
    TInviteConnection back;
    const auto resumed = host(back, Second.RelayPort(), welcome->Code, welcome->Secret);
    ASSERT_TRUE(resumed);
    EXPECT_EQ(resumed->Code, welcome->Code);

    // The other server sends guests to where the host is now.
    TInviteConnection asking;
    guestHello(asking, First.RelayPort(), welcome->Code, 0);
    const auto redirect = asking.ReadAs<invite::TRedirect>(invite::TFrameType::Redirect);
    ASSERT_TRUE(redirect);
    EXPECT_EQ(redirect->Port, Second.RelayPort());
}

TEST_F(RelayCodesRedis, CodesWorkOnTheirServerWhileRedisIsAway) {
    StartRelays();
    Redis.Stop();
    TInviteConnection control;
    const auto welcome = host(control, First.RelayPort());
    ASSERT_TRUE(welcome);
    EXPECT_TRUE(invite::IsCode(welcome->Code));
    TInviteConnection guest;
    guestHello(guest, First.RelayPort(), welcome->Code, 0);
    EXPECT_TRUE(guest.ReadAs<invite::TRoutes>(invite::TFrameType::Routes));
    TInviteConnection elsewhere;
    guestHello(elsewhere, Second.RelayPort(), welcome->Code, 0);
    EXPECT_EQ(elsewhere.ReadRefusal(), invite::TRefusal::UnknownCode);
    EXPECT_TRUE(First.LogText().contains(QStringLiteral("Redis away")));
}

TEST(GameServerRedisStart, StartsWithoutRedisAndBadUrlsAreRefused) {
    TServerProcess server;
    QString error;
    const std::string nowhere = "redis://127.0.0.1:" + std::to_string(FreeTcpPort());
    ASSERT_TRUE(server.Start({QStringLiteral("--redis"), QString::fromStdString(nowhere)}, &error))
        << error.toStdString();
    TRawClient client("127.0.0.1", server.Port());
    EXPECT_EQ(statusOf(client.Request("GET /tintafall.inf HTTP/1.1\r\nHost: x\r\n\r\n")), 503);

    for (const char* url : {"http://127.0.0.1:6379", "redis://127.0.0.1:99999", "redis://h:p"}) {
        SCOPED_TRACE(url);
        QProcess process;
        process.start(TServerProcess::Program(),
                      {QStringLiteral("--redis"), QString::fromLatin1(url)});
        ASSERT_TRUE(process.waitForFinished(30000));
        EXPECT_EQ(process.exitCode(), 1);
    }
}

} // namespace
