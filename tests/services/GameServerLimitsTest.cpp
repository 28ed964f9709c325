// The real tintafall-server under the loads and tricks of an attacker: slow and idle
// connections, too many connections from one client, too many changes, forged
// X-Forwarded-For entries, many addresses of one IPv6 /64, oversized requests; and that the
// answers stay byte for byte what they have always been.

#include "RawConnection.h"
#include "ServerProcess.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Runs a real server process in each test and talks to it over plain TCP, so that limits, timeouts
// and exact bytes are seen as a client sees them. Requests are built as text, sent either on a
// connection of their own or on one the test holds open, and the answers are then cut into status
// and body for checking. The server tells clients apart by the loopback address a connection comes
// from or, behind a trusted proxy, by the X-Forwarded-For entry. Tests therefore give each
// pretended client its own address, and one that is not meant to hit a limit has to stay within
// the connection cap and the burst of changes.
std::string get(const std::string& target, const std::string& extraHeaders = {}) {
    return "GET " + target + " HTTP/1.1\r\nHost: x\r\n" + extraHeaders + "\r\n";
}

// One request on a connection of its own from source; the whole answer, or empty.
std::string ask(int port, const std::string& request, const std::string& source = "127.0.0.1",
                const std::string& host = "127.0.0.1") {
    // A connect or send that fails gives an empty answer, which statusOf turns into -1, so the
    // caller's check fails on it.
    TRawConnection connection;
    if (!connection.Connect(host, port, source) || !connection.Send(request)) {
        return std::string();
    }
    // Asked to close, the server answers and closes: take all it sends.
    if (request.find("\r\nConnection: close\r\n") != std::string::npos) {
        // The HEAD case needs this path too: its answer announces 15 bytes and carries none, so
        // only the close marks its end.
        return connection.ReadToEnd();
    }
    // The server keeps this connection open after answering, so reading to the end would wait for
    // its keep-alive time; one answer is taken instead.
    return connection.ReadAnswer();
}

// "HTTP/1.1 " is 9 characters long, so the three status digits stand at 9 to 11: "HTTP/1.1 200 OK"
// gives 200. Anything that does not begin like this, an empty answer included, gives -1.
int statusOf(const std::string& answer) {
    return answer.size() > 12 && answer.compare(0, 9, "HTTP/1.1 ") == 0
               ? std::atoi(answer.substr(9, 3).c_str())
               : -1;
}

// The body starts after the first blank line. An empty result means either an empty body or no
// complete headers; where the difference matters, check the status as well.
std::string bodyOf(const std::string& answer) {
    const size_t end = answer.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

// The line carries its own line end, as the extraHeaders of get must. A chain with a line break
// and a second header name inside it therefore becomes two headers.
std::string forwardedFor(const std::string& chain) {
    return "X-Forwarded-For: " + chain + "\r\n";
}

std::string list(int port) {
    return bodyOf(ask(port, get("/tintafall.inf")));
}

// GoogleTest builds a new fixture object for each test, so every test has its own server and no
// list entry, rate or connection count carries over to the next.
class GameServerLimits : public testing::Test {
  protected:
    // Tests here hold well over a thousand sockets at once in this one process, so the limit is
    // raised before the first of them runs.
    static void SetUpTestSuite() { TRawConnection::RaiseDescriptorLimit(); }

    // Call this before using Server.Port(). The assertion returns from this function only: after a
    // failed start the failure is recorded, but the body of the test still goes on.
    void StartServer(const QStringList& arguments = {},
                     const QString& listen = QStringLiteral("127.0.0.1")) {
        QString error;
        ASSERT_TRUE(Server.Start(arguments, &error, listen)) << error.toStdString();
    }

    TServerProcess Server;
};

TEST_F(GameServerLimits, AnswersInTheSameBytesAsBefore) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString versions = folder.filePath(QStringLiteral("versions.inf"));
    {
        // The inner block closes the file, and so writes its bytes out, before the server is
        // started on it.
        QFile file(versions);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("TintafallVersion=201\r\n");
    }
    StartServer({QStringLiteral("--versions"), versions});
    const std::string close = "Connection: close\r\n";
    const std::string closing = "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: ";
    const std::string keptAlive =
        "Content-Type: text/plain\r\nKeep-Alive: timeout=5, max=100\r\n\r\n";
    struct TCase {
        const char* Name;
        std::string Request;
        std::string Answer;
    };
    // The bytes the server answered before its HTTP layer was replaced, in this order.
    const TCase cases[] = {
        {"empty list", get("/tintafall.inf", close),
         closing + "0\r\nContent-Type: text/plain\r\n\r\n"},
        {"add", get("/tintafall.php?action=add&name=A%20b+c", close),
         closing + "2\r\nContent-Type: text/plain\r\n\r\nOK"},
        {"list", get("/tintafall.inf", close),
         closing + "15\r\nContent-Type: text/plain\r\n\r\nA b c|127.0.0.1"},
        {"list kept alive", get("/tintafall.inf"),
         "HTTP/1.1 200 OK\r\nContent-Length: 15\r\n" + keptAlive + "A b c|127.0.0.1"},
        {"HTTP/1.0 list", "GET /tintafall.inf HTTP/1.0\r\n\r\n",
         "HTTP/1.1 200 OK\r\nContent-Length: 15\r\n" + keptAlive + "A b c|127.0.0.1"},
        {"list, head only", "HEAD /tintafall.inf HTTP/1.1\r\nHost: x\r\n" + close + "\r\n",
         "HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\nConnection: close\r\n"
         "Content-Length: 15\r\nContent-Type: text/plain\r\n\r\n"},
        {"own address", get("/ipaddress.php", close),
         closing + "22\r\nContent-Type: text/plain\r\n\r\nIP address=127.0.0.1\r\n"},
        {"versions", get("/versions.inf", close),
         closing + "22\r\nContent-Type: text/plain\r\n\r\nTintafallVersion=201\r\n"},
        {"remove", get("/tintafall.php?action=remove", close),
         closing + "2\r\nContent-Type: text/plain\r\n\r\nOK"},
        {"no action", get("/tintafall.php", close),
         "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 14\r\n"
         "Content-Type: text/plain\r\n\r\nUnknown action"},
        {"unknown path", get("/nowhere", close),
         "HTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Length: 9\r\n"
         "Content-Type: text/plain\r\n\r\nNot found"},
        {"other method", "POST /tintafall.inf HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n",
         "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n" + keptAlive + "Not found"},
        {"1 MB name", get("/tintafall.php?action=add&name=" + std::string(1024 * 1024, 'x'), close),
         "HTTP/1.1 414 URI Too Long\r\nContent-Length: 5\r\n" + keptAlive + "Error"},
        {"header line too long",
         get("/tintafall.php?action=remove", close + "X-A: " + std::string(10000, 'y') + "\r\n"),
         "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 5\r\n"
         "Content-Type: text/plain\r\n\r\nError"},
        {"emptied list", get("/tintafall.inf", close),
         closing + "0\r\nContent-Type: text/plain\r\n\r\n"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The whole answer is compared, so a header that moves or changes its spelling fails too.
        // A mismatch does not stop the loop, and the later cases still run.
        EXPECT_EQ(ask(Server.Port(), c.Request), c.Answer);
    }
}

// Sends a refused add and a small read back to back on one connection. The second answer shows
// whether the server found where the next request begins after dropping the long one.
TEST_F(GameServerLimits, AfterATargetTooLongTheConnectionGoesOn) {
    StartServer();
    struct TCase {
        const char* Name;
        size_t NameBytes;
        bool GoesOn;
    };
    const TCase cases[] = {
        {"read whole, then refused", 9000, true},
        {"refused before the end, the rest dropped", 1024 * 1024, true},
        {"more than the server drops unread", 6 * 1024 * 1024, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TRawConnection connection;
        ASSERT_TRUE(connection.Connect("127.0.0.1", Server.Port()));
        // Sent from another thread: the server answers before the request has all come.
        std::thread sender([&] {
            // The result is left unchecked: in the last case the server closes while megabytes are
            // still to come, so the send may fail there.
            connection.Send(get("/tintafall.php?action=add&name=" + std::string(c.NameBytes, 'x')) +
                            get("/ipaddress.php"));
        });
        EXPECT_EQ(statusOf(connection.ReadAnswer()), 414);
        const std::string next = connection.ReadAnswer();
        // The thread uses connection and c by reference, so it has to end before this round of the
        // loop does.
        sender.join();
        if (c.GoesOn) {
            EXPECT_EQ(bodyOf(next), "IP address=127.0.0.1\r\n");
        } else {
            // An empty answer here means that the connection ended without the second request
            // being served.
            EXPECT_EQ(next, "");
        }
    }
    // None of the refused adds may have left an entry, whichever way its connection ended.
    EXPECT_EQ(list(Server.Port()), "");
}

TEST_F(GameServerLimits, SlowAndIdleConnectionsStarveNobody) {
    StartServer({QStringLiteral("--trust-proxy")});
    const int port = Server.Port();
    // A list worth reading, added through the trusted local proxy from networks of their
    // own (one answer lists only a few of one network).
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(statusOf(ask(port, get("/tintafall.php?action=add&name=g" + std::to_string(i),
                                         forwardedFor("192.0." + std::to_string(i + 1) + ".7")))),
                  200);
    }
    const std::string expected = list(port);
    // Line breaks stand between entries and not after the last, so 20 games make 19 of them.
    ASSERT_EQ(std::count(expected.begin(), expected.end(), '\n'), 19);

    // 1,000 slow connections, at most 25 from each loopback address (under the per-client
    // cap), each sending the start of a request and then one header byte a second.
    std::vector<TRawConnection> slow(1000);
    for (size_t i = 0; i < slow.size(); ++i) {
        const std::string source = "127.0.1." + std::to_string(1 + i / 25);
        ASSERT_TRUE(slow[i].Connect("127.0.0.1", port, source)) << i;
        // The header line is left without its end, so each byte the dripper adds only makes the
        // value longer and the request is never complete.
        ASSERT_TRUE(slow[i].Send("GET /tintafall.inf HTTP/1.1\r\nX-Slow: ")) << i;
    }
    // 200 kept-alive connections that asked once and then say nothing.
    std::vector<TRawConnection> idle(200);
    for (size_t i = 0; i < idle.size(); ++i) {
        const std::string source = "127.0.2." + std::to_string(1 + i / 25);
        ASSERT_TRUE(idle[i].Connect("127.0.0.1", port, source)) << i;
        ASSERT_TRUE(idle[i].Send(get("/tintafall.inf")));
        // Taking the whole answer leaves the connection between requests, where the keep-alive
        // time applies and not the time for headers.
        ASSERT_EQ(bodyOf(idle[i].ReadAnswer()), expected) << i;
    }
    std::atomic<bool> done{false};
    std::thread dripper([&] {
        while (!done) {
            for (TRawConnection& connection : slow) {
                connection.Send("a");
            }
            // The second is waited in ten short steps, so that the thread sees done within about a
            // tenth of a second.
            for (int i = 0; i < 10 && !done; ++i) {
                std::this_thread::sleep_for(100ms);
            }
        }
    });

    TRawConnection client;
    ASSERT_TRUE(client.Connect("127.0.0.1", port));
    int answered = 0;
    for (int i = 0; i < 500; ++i) {
        // Rounds 0, 100, 200, 300 and 400 each start a new connection, so none carries more than
        // 100 requests, the max that kept-alive answers announce.
        if (i % 100 == 0) {
            // Also a fresh connection now and then, as a new player's would be.
            client.Close();
            ASSERT_TRUE(client.Connect("127.0.0.1", port));
        }
        ASSERT_TRUE(client.Send(get("/tintafall.inf")));
        const std::string answer = client.ReadAnswer();
        ASSERT_EQ(statusOf(answer), 200) << i;
        ASSERT_EQ(bodyOf(answer), expected) << i;
        ++answered;
    }
    EXPECT_EQ(answered, 500);

    // Nobody holds the server for long: the slow requests are cut once their time for the
    // headers is up, the idle connections once their keep-alive time is.
    for (size_t i = 0; i < slow.size(); i += 50) {
        EXPECT_TRUE(slow[i].EndedByPeer(10s)) << i;
    }
    for (size_t i = 0; i < idle.size(); i += 20) {
        EXPECT_TRUE(idle[i].EndedByPeer(10s)) << i;
    }
    // The dripper runs until the checks above are over. The slow connections are thus cut while
    // bytes still arrive, which shows that the limit covers the headers as a whole and not just a
    // silence.
    done = true;
    dripper.join();
}

TEST_F(GameServerLimits, RefusesTheThirtyThirdConnectionOfOneAddress) {
    StartServer();
    const int port = Server.Port();
    std::vector<TRawConnection> held(32);
    for (TRawConnection& connection : held) {
        ASSERT_TRUE(connection.Connect("127.0.0.1", port, "127.0.3.1"));
        // An answer on each connection proves that the server has taken and counted it before the
        // next one comes; connecting alone would not.
        ASSERT_TRUE(connection.Send(get("/tintafall.inf")));
        ASSERT_EQ(statusOf(connection.ReadAnswer()), 200);
    }
    TRawConnection extra;
    // Connecting succeeds even for a refused client, since the kernel completes the handshake
    // before the server sees the connection. The refusal shows as a close without a single byte of
    // answer.
    ASSERT_TRUE(extra.Connect("127.0.0.1", port, "127.0.3.1"));
    extra.Send(get("/tintafall.inf"));
    EXPECT_TRUE(extra.EndedByPeer(5s));
    EXPECT_EQ(extra.ReadToEnd(100ms), "");
    // Another address is served as ever, and a freed place can be taken again.
    EXPECT_EQ(statusOf(ask(port, get("/tintafall.inf"), "127.0.3.2")), 200);
    held.pop_back();
    std::string answer;
    // The server learns of the closed connection a little later, so the place is asked for again
    // for about a second (50 times 20 ms). The empty first answer counts as -1 and lets the loop
    // begin.
    for (int attempt = 0; attempt < 50 && statusOf(answer) != 200; ++attempt) {
        std::this_thread::sleep_for(20ms);
        answer = ask(port, get("/tintafall.inf"), "127.0.3.1");
    }
    EXPECT_EQ(statusOf(answer), 200);
}

// Spends the burst of one address, then checks that only changes, and only those of this address,
// are held back. The steps up to the first 429 must follow quickly, since the allowance refills
// while the test runs.
TEST_F(GameServerLimits, ChangesAreRateLimitedAndReadingIsNot) {
    StartServer();
    const int port = Server.Port();
    TRawClient client("127.0.0.1", port, "127.0.4.1");
    auto request = [&](const std::string& target) { return client.Request(get(target)); };
    // A small burst goes through...
    for (int i = 0; i < 6; ++i) {
        ASSERT_EQ(statusOf(request("/tintafall.php?action=add&name=n" + std::to_string(i))), 200)
            << i;
    }
    // One address has one entry, so the six adds replaced each other and only the last name is
    // left.
    EXPECT_EQ(list(port), "n5|127.0.4.1");
    // ...then adding and removing answer 429 and change nothing.
    const std::string refused = request("/tintafall.php?action=add&name=late");
    EXPECT_EQ(statusOf(refused), 429);
    EXPECT_NE(refused.find("\r\nRetry-After: 1\r\n"), std::string::npos);
    EXPECT_EQ(statusOf(request("/tintafall.php?action=remove")), 429);
    EXPECT_EQ(list(port), "n5|127.0.4.1");
    // Reading stays free, and other clients are not touched.
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(bodyOf(request("/tintafall.inf")), "n5|127.0.4.1");
    }
    EXPECT_EQ(statusOf(ask(port, get("/tintafall.php?action=add&name=other"), "127.0.4.2")), 200);
    // The bucket fills again with time.
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(statusOf(request("/tintafall.php?action=remove")), 200);
    // The accepted remove took off the caller's own entry and left that of the other client.
    EXPECT_EQ(list(port), "other|127.0.4.2");
}

TEST_F(GameServerLimits, ForgedForwardedEntriesChangeNothing) {
    StartServer({QStringLiteral("--trust-proxy")});
    const int port = Server.Port();
    // The local proxy (127.0.0.1) appends what it saw to what the client wrote.
    ASSERT_EQ(statusOf(ask(port, get("/tintafall.php?action=add&name=Victim",
                                     forwardedFor("198.51.100.1")))),
              200);
    // Source is the address the connection really comes from, Forwarded the header it sends. The
    // server may believe the header only when the source is its proxy, and then only the entry
    // that proxy appended.
    struct TCase {
        const char* Name;
        std::string Source;
        std::string Forwarded;
    };
    const TCase attacks[] = {
        {"victim's address written first", "127.0.0.1", "198.51.100.1, 203.0.113.9"},
        {"several forged entries", "127.0.0.1", "198.51.100.1,198.51.100.1 , 203.0.113.9"},
        {"two headers", "127.0.0.1", "198.51.100.1\r\nX-Forwarded-For: 203.0.113.9"},
        {"straight to the server, not through the proxy", "127.0.5.9", "198.51.100.1"},
    };
    for (const TCase& c : attacks) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(statusOf(ask(port, get("/tintafall.php?action=remove", forwardedFor(c.Forwarded)),
                               c.Source)),
                  200);
        EXPECT_EQ(list(port), "Victim|198.51.100.1");
        const std::string address =
            bodyOf(ask(port, get("/ipaddress.php", forwardedFor(c.Forwarded)), c.Source));
        EXPECT_NE(address, "IP address=198.51.100.1\r\n");
    }
    // An add lists the address the proxy saw, never one the client chose.
    ASSERT_EQ(statusOf(ask(port, get("/tintafall.php?action=add&name=Evil",
                                     forwardedFor("192.0.2.99, 203.0.113.9")))),
              200);
    EXPECT_EQ(list(port), "Victim|198.51.100.1\r\nEvil|203.0.113.9");
}

TEST(GameServerProxyHops, TakesTheEntryOfTheOutermostTrustedProxy) {
    TServerProcess server;
    QString error;
    ASSERT_TRUE(
        server.Start({QStringLiteral("--trust-proxy"), QStringLiteral("--proxy-hops"),
                      QStringLiteral("2"), QStringLiteral("--proxy"), QStringLiteral("127.0.6.1")},
                     &error))
        << error.toStdString();
    struct TCase {
        const char* Name;
        std::string Source;
        std::string Forwarded;
        std::string Address;
    };
    const TCase cases[] = {
        {"two proxies", "127.0.6.1", "192.0.2.1, 198.51.100.7, 10.0.0.2", "198.51.100.7"},
        {"chain too short", "127.0.6.1", "10.0.0.2", "127.0.6.1"},
        {"not from the proxy", "127.0.0.1", "192.0.2.1, 198.51.100.7, 10.0.0.2", "127.0.0.1"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(
            bodyOf(ask(server.Port(), get("/ipaddress.php", forwardedFor(c.Forwarded)), c.Source)),
            "IP address=" + c.Address + "\r\n");
    }
}

TEST_F(GameServerLimits, OneIPv6SlashSixtyFourIsOneClient) {
    StartServer({QStringLiteral("--trust-proxy")});
    const int port = Server.Port();
    auto add = [&](const std::string& name, const std::string& from) {
        return statusOf(
            ask(port, get("/tintafall.php?action=add&name=" + name, forwardedFor(from))));
    };
    ASSERT_EQ(add("a", "2001:db8:1:2::1"), 200);
    ASSERT_EQ(add("b", "2001:db8:1:2:aaaa:bbbb:cccc:dddd"), 200);
    ASSERT_EQ(add("c", "2001:db8:1:3::1"), 200); // the next /64 is another client
    // The add of b replaced a, as both addresses share their first 64 bits; the entry shows the
    // full address of the latest add.
    EXPECT_EQ(list(port), "b|2001:db8:1:2:aaaa:bbbb:cccc:dddd\r\nc|2001:db8:1:3::1");
    // One rate for the whole /64: four more changes use up its burst of six.
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(add("d" + std::to_string(i), "2001:db8:1:2::" + std::to_string(100 + i)), 200);
    }
    // The seventh change of this /64, after a, b and d0 to d3. It has to follow them quickly,
    // before the allowance refills.
    EXPECT_EQ(add("e", "2001:db8:1:2::ffff"), 429);
    EXPECT_EQ(add("f", "2001:db8:1:3::2"), 200);
    // Within each /64 the newest add replaced the one before, so d3 stands for the first and f for
    // the second.
    EXPECT_EQ(list(port), "d3|2001:db8:1:2::103\r\nf|2001:db8:1:3::2");
}

TEST_F(GameServerLimits, ListensOnIPv6AndIPv4Together) {
    StartServer({}, QStringLiteral("::"));
    EXPECT_TRUE(Server.LogText().contains(QStringLiteral("listening on [::]:")));
    EXPECT_EQ(bodyOf(ask(Server.Port(), get("/ipaddress.php"), "::1", "::1")),
              "IP address=::1\r\n");
    EXPECT_EQ(bodyOf(ask(Server.Port(), get("/ipaddress.php"), "127.0.0.1", "127.0.0.1")),
              "IP address=127.0.0.1\r\n");
    ASSERT_EQ(statusOf(ask(Server.Port(), get("/tintafall.php?action=add&name=six"), "::1", "::1")),
              200);
    // Read over IPv4 although the game was added over IPv6: both families share one list.
    EXPECT_EQ(list(Server.Port()), "six|::1");
}

// Reads the resident memory of a process from Linux's /proc. A line such as "VmRSS:   5120 kB"
// loses its 6-character label and the blanks, and the first word left gives 5120. The result is -1
// when the process is gone or has no such line.
long residentKilobytes(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').value(0).toLong();
        }
    }
    return -1;
}

TEST_F(GameServerLimits, HundredMegabytesOfHeadersDoNotGrowTheServer) {
    StartServer();
    const int port = Server.Port();
    // One request is served before measuring, so that what the server sets up for its first answer
    // is not counted as growth.
    ASSERT_EQ(statusOf(ask(port, get("/tintafall.inf"))), 200);
    const long before = residentKilobytes(Server.Pid());
    ASSERT_GT(before, 0);
    TRawConnection attacker;
    ASSERT_TRUE(attacker.Connect("127.0.0.1", port));
    attacker.Send("GET /tintafall.inf HTTP/1.1\r\n");
    // Each line is 1,012 bytes, far below the 10,000-byte header line refused in the first test,
    // so it is the sum of the headers that has to be limited.
    const std::string line = "X-Filler: " + std::string(1000, 'z') + "\r\n";
    std::string chunk;
    for (int i = 0; i < 1000; ++i) {
        chunk += line;
    }
    size_t sent = 0;
    // The loop normally ends when the server closes and a send fails; 100 MB is only the upper
    // bound.
    while (sent < 100u * 1024 * 1024 && attacker.Send(chunk)) {
        sent += chunk.size();
    }
    const std::string answer = attacker.ReadToEnd(5s);
    // An empty answer is accepted too: when a server closes with unread bytes waiting, TCP may
    // reset the connection and the 400 is lost on the way.
    EXPECT_TRUE(answer.empty() || statusOf(answer) == 400) << answer.substr(0, 100);
    const long after = residentKilobytes(Server.Pid());
    EXPECT_LT(after - before, 20 * 1024)
        << (sent >> 20) << " MB sent; " << before << " kB before, " << after << " kB after";
    EXPECT_EQ(statusOf(ask(port, get("/tintafall.inf"))), 200);
}

// Connections that never finish a request, from many loopback addresses, each opened again
// as soon as the server closes it; driven by a thread of its own that never blocks.
class TSlowCrowd {
  public:
    // Slots start without a socket, and the thread opens them in its first round. It is started
    // last, once all slots exist, and from then on FSlots belongs to it alone until the destructor
    // has joined it.
    TSlowCrowd(int port, std::vector<std::string> sources, int perSource)
        : FPort(port), FSources(std::move(sources)) {
        for (size_t source = 0; source < FSources.size(); ++source) {
            for (int i = 0; i < perSource; ++i) {
                FSlots.push_back({-1, source, false});
            }
        }
        FThread = std::thread([this] { run(); });
    }
    ~TSlowCrowd() {
        FDone = true;
        // Joined before the sockets are closed, since the thread would otherwise still use them or
        // open new ones.
        FThread.join();
        for (const TSlot& slot : FSlots) {
            if (slot.Socket >= 0) {
                ::close(slot.Socket);
            }
        }
    }
    // Connections opened so far, again after a close included.
    long Opened() const { return FOpened.load(); }

  private:
    // Socket is -1 while the slot has no connection, Source is an index into FSources, and
    // HeadSent tells whether the start of the request has gone out on the present socket.
    struct TSlot {
        int Socket;
        size_t Source;
        bool HeadSent;
    };

    void open(TSlot& slot) {
        slot.HeadSent = false;
        slot.Socket = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        // The port stays 0, so the kernel picks a free one and several slots can share one source
        // address.
        sockaddr_in from{};
        from.sin_family = AF_INET;
        inet_pton(AF_INET, FSources[slot.Source].c_str(), &from.sin_addr);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(FPort));
        inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        // The socket does not block, so a connect normally reports EINPROGRESS and is finished
        // later; that counts as opened. After any other error the slot is emptied and tried again
        // in the next round.
        if (slot.Socket < 0 ||
            ::bind(slot.Socket, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
            (::connect(slot.Socket, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 &&
             errno != EINPROGRESS)) {
            drop(slot);
            return;
        }
        ++FOpened;
    }
    static void drop(TSlot& slot) {
        if (slot.Socket >= 0) {
            ::close(slot.Socket);
        }
        slot.Socket = -1;
    }

    // Sends the start of a request, then a header byte a second; a connection the server
    // ended is opened again within a tenth of a second.
    void run() {
        static const std::string head = "GET /tintafall.inf HTTP/1.1\r\nX-Slow: ";
        for (long round = 0; !FDone; ++round) {
            for (TSlot& slot : FSlots) {
                if (slot.Socket < 0) {
                    open(slot);
                    continue;
                }
                char byte = 0;
                // Looks for the end of the connection without waiting: 0 means the server closed
                // it, EAGAIN that it is open with nothing to read, and other errors that it is
                // broken.
                const ssize_t got = ::recv(slot.Socket, &byte, 1, MSG_DONTWAIT);
                if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                    drop(slot);
                    continue;
                }
                // A round takes about 100 ms, so every tenth one sends a byte. A slot whose head
                // is still unsent does not wait for that round.
                if (slot.HeadSent && round % 10 != 0) {
                    continue;
                }
                // The conditional yields a temporary string, which the const reference keeps alive
                // until the end of this round's work on the slot.
                const std::string& bytes = slot.HeadSent ? std::string("a") : head;
                // MSG_NOSIGNAL turns a send on a closed connection into an error; without it
                // SIGPIPE could end the whole test program.
                const ssize_t sent =
                    ::send(slot.Socket, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
                if (sent > 0) {
                    slot.HeadSent = true;
                } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
                    drop(slot);
                }
            }
            std::this_thread::sleep_for(100ms);
        }
    }

    const int FPort;
    const std::vector<std::string> FSources;
    std::vector<TSlot> FSlots;
    std::atomic<bool> FDone{false};
    std::atomic<long> FOpened{0};
    std::thread FThread;
};

TEST_F(GameServerLimits, ACrowdOfSlowConnectionsCannotFillTheTable) {
    constexpr int kTable = 2000;
    // Freed memory that AddressSanitizer holds back to catch late uses (up to 256 MB) is not
    // the server's: a small quarantine lets the figure show what the server itself holds.
    const QByteArray sanitizerOptions = qgetenv("ASAN_OPTIONS");
    // A child process takes its environment when it starts, so the option is set just around
    // StartServer and put back afterwards. The colon parts it from options already there and is
    // left out when there are none.
    qputenv("ASAN_OPTIONS",
            sanitizerOptions + (sanitizerOptions.isEmpty() ? "" : ":") + "quarantine_size_mb=8");
    StartServer({QStringLiteral("--max-connections"), QString::number(kTable)});
    qputenv("ASAN_OPTIONS", sanitizerOptions);
    const int port = Server.Port();
    ASSERT_EQ(statusOf(ask(port, get("/tintafall.php?action=add&name=Honest"))), 200);
    const std::string expected = list(port);
    ASSERT_EQ(expected, "Honest|127.0.0.1");
    const long idleKilobytes = residentKilobytes(Server.Pid());

    // 400 addresses in 16 blocks, each holding 5 slow connections (under the per-client
    // cap): as many as the table holds.
    std::vector<std::string> sources;
    for (int block = 0; block < 16; ++block) {
        for (int host = 1; host <= 25; ++host) {
            sources.push_back("127.1." + std::to_string(block) + "." + std::to_string(host));
        }
    }
    TSlowCrowd crowd(port, sources, 5);
    while (crowd.Opened() < kTable) {
        std::this_thread::sleep_for(10ms);
    }

    // Honest players from addresses of their own ask for the list, each on a new connection.
    constexpr int kRequests = 300;
    int answered = 0;
    long peakKilobytes = 0;
    for (int i = 0; i < kRequests; ++i) {
        const std::string source =
            "127.2." + std::to_string(i / 200) + "." + std::to_string(1 + i % 200);
        const std::string answer = ask(port, get("/tintafall.inf"), source);
        if (statusOf(answer) == 200 && bodyOf(answer) == expected) {
            ++answered;
        }
        if (i % 20 == 0) {
            peakKilobytes = std::max(peakKilobytes, residentKilobytes(Server.Pid()));
        }
    }
    std::printf("[ figure ] %d of %d list requests answered with a crowd of %zu addresses "
                "(%ld connections opened); server %ld kB before, at most %ld kB during\n",
                answered, kRequests, sources.size(), crowd.Opened(), idleKilobytes, peakKilobytes);
    // Compared in whole numbers: of 300 requests at least 297 must be answered with the right
    // list.
    EXPECT_GE(answered * 100, kRequests * 99);
    EXPECT_LT(peakKilobytes, 300 * 1024);
    EXPECT_GT(crowd.Opened(), kTable); // the crowd kept coming back
}

TEST_F(GameServerLimits, StopsAtOnceOnSigtermWithConnectionsOpen) {
    StartServer();
    const int port = Server.Port();
    std::vector<TRawConnection> open(40);
    for (size_t i = 0; i < open.size(); ++i) {
        ASSERT_TRUE(open[i].Connect("127.0.0.1", port, "127.0.7." + std::to_string(1 + i / 20)));
        // Stopping has to deal with both kinds: connections kept alive between requests, and
        // connections whose request is only half there.
        if (i % 2 == 0) {
            open[i].Send(get("/tintafall.inf"));
            ASSERT_EQ(statusOf(open[i].ReadAnswer()), 200);
        } else {
            open[i].Send("GET /tintafall.inf HTTP/1.1\r\nHo"); // half a request
        }
    }
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(Server.Stop()); // ended by itself, exit code 0
    const auto took = std::chrono::steady_clock::now() - started;
    // Two seconds is the promise; the margin is for a loaded test machine.
    EXPECT_LT(took, 4s);
    // The stop must also have closed the connections themselves, the half-finished requests
    // included.
    for (TRawConnection& connection : open) {
        EXPECT_TRUE(connection.EndedByPeer(1s));
    }
}

} // namespace
