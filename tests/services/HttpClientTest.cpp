// The HTTP client and the address helpers against real servers on loopback: the game server,
// a server the test programs, a silent one and a port nobody listens on. The answers are
// waited for by running the event loop, as the window's would run.

#include "HttpClient.h"
#include "LogCapture.h"
#include "LoopbackPeers.h"
#include "NetworkAddresses.h"
#include "ServerProcess.h"

#include <QHostAddress>
#include <QNetworkInterface>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>

namespace {

// What the programmable server saw of the last request to /echo.
struct TSeenRequest {
    std::string Method;
    std::string Agent;
    std::string CacheControl;
    std::string Pragma;
    // Kept apart from the value because get_header_value gives an empty string for a missing
    // header, which would look the same as a header sent empty.
    bool HasCacheControl = false;
    bool HasPragma = false;
    int Count = 0;
};

// Both servers are started once and shared by the whole suite. The handlers run on the local
// server's threads while the tests run on the main one, so Seen, AddressAnswer and ReleaseStalled
// are touched only with Mutex held.
class HttpClient : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        GameServer = new TServerProcess;
        QString error;
        ASSERT_TRUE(GameServer->Start({}, &error)) << error.toStdString();

        Local = new TLocalHttpServer;
        httplib::Server& server = Local->Server();
        auto echo = [](const httplib::Request& request, httplib::Response& response) {
            std::lock_guard lock(Mutex);
            Seen.Method = request.method;
            Seen.Agent = request.get_header_value("User-Agent");
            Seen.HasCacheControl = request.has_header("Cache-Control");
            Seen.CacheControl = request.get_header_value("Cache-Control");
            Seen.HasPragma = request.has_header("Pragma");
            Seen.Pragma = request.get_header_value("Pragma");
            ++Seen.Count;
            response.set_content("echo body", "text/plain");
        };
        server.Get("/echo", echo);
        // This handler records nothing in Seen, so a redirected request is counted once, at /echo.
        server.Get("/moved", [](const httplib::Request&, httplib::Response& response) {
            response.set_redirect("/echo");
        });
        server.Get("/broken", [](const httplib::Request&, httplib::Response& response) {
            response.status = 500;
            response.set_content("broken", "text/plain");
        });
        server.Get("/ipaddress.php", [](const httplib::Request&, httplib::Response& response) {
            std::lock_guard lock(Mutex);
            response.set_content(AddressAnswer, "text/plain");
        });
        // 17 MiB has to stay above the client's limit for a body, or OversizedBodyIsRefused would
        // no longer test a refusal.
        server.Get("/huge", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(std::string(17u * 1024u * 1024u, 'x'), "text/plain");
        });
        // Sends its headers and a first piece of the body, then nothing until released.
        server.Get("/stalls", [](const httplib::Request&, httplib::Response& response) {
            response.set_chunked_content_provider(
                "text/plain", [](size_t, httplib::DataSink& sink) {
                    sink.write("partial", 7);
                    std::unique_lock lock(Mutex);
                    // The wait gives up Mutex while it sleeps, so other handlers and tests can go
                    // on. The predicate covers spurious wakeups and a release that came before the
                    // wait; returning false then ends the answer as broken off.
                    Released.wait(lock, [] { return ReleaseStalled; });
                    return false;
                });
        });
        ASSERT_TRUE(Local->Start());
    }

    // The stalled handlers must be released before Local is deleted, because stopping the server
    // waits for its worker threads. The flag is set under Mutex so that a handler between its
    // check and its sleep cannot miss the notification.
    static void TearDownTestSuite() {
        {
            std::lock_guard lock(Mutex);
            ReleaseStalled = true;
        }
        Released.notify_all();
        delete Local;
        Local = nullptr;
        delete GameServer;
        GameServer = nullptr;
    }

    // Besides running before each test, this is called by hand inside tests that make several
    // requests, so that Count starts from 0 for each.
    void SetUp() override {
        std::lock_guard lock(Mutex);
        Seen = TSeenRequest{};
    }

    // Returns a copy taken under the lock, so the caller can check its fields while the server
    // goes on handling requests.
    static TSeenRequest LastSeen() {
        std::lock_guard lock(Mutex);
        return Seen;
    }

    static inline TServerProcess* GameServer = nullptr;
    static inline TLocalHttpServer* Local = nullptr;
    static inline std::mutex Mutex;
    static inline std::condition_variable Released;
    static inline bool ReleaseStalled = false;
    static inline TSeenRequest Seen;
    static inline std::string AddressAnswer;
};

TEST_F(HttpClient, UnreachableServerGivesFalseAndNoAddress) {
    const int port = FreeTcpPort();
    ASSERT_NE(port, 0);
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    std::string text = "untouched";
    EXPECT_FALSE(DownloadAndWait(base + "/tintafall.inf", text));
    EXPECT_FALSE(AnsweredAndWait(base + "/tintafall.php?action=remove"));
    EXPECT_EQ(PublicIPAndWait(base), "0.0.0.0");
}

TEST_F(HttpClient, ErrorStatusIsAnAnswerWithItsBody) {
    struct TCase {
        std::string Url;
        std::string Body;
        long Status;
    };
    // An HTTP error counts as success here, because the server did answer: only a request without
    // any answer returns false. The status comes back separately.
    const TCase cases[] = {
        {GameServer->BaseUrl() + "/no/such/page", "Not found", 404},
        {Local->BaseUrl() + "/broken", "broken", 500},
        // The status of the answer at the end of a redirect.
        {Local->BaseUrl() + "/moved", "echo body", 200},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Url);
        std::string text;
        EXPECT_TRUE(DownloadAndWait(c.Url, text));
        EXPECT_EQ(text, c.Body);
        EXPECT_TRUE(AnsweredAndWait(c.Url));
        long status = -1;
        text.clear();
        EXPECT_TRUE(DownloadAndWait(c.Url, text, TCachePolicy::Reload, &status));
        EXPECT_EQ(text, c.Body);
        EXPECT_EQ(status, c.Status);
    }
    // Starts at -1 so that the 0 expected below shows the call did write it: 0 means that no
    // answer came.
    long status = -1;
    std::string text;
    EXPECT_FALSE(DownloadAndWait("http://127.0.0.1:" + std::to_string(FreeTcpPort()) + "/x", text,
                                 TCachePolicy::Reload, &status));
    EXPECT_EQ(status, 0);
}

TEST_F(HttpClient, GameServerReportsTheLoopbackAddress) {
    std::string text;
    ASSERT_TRUE(DownloadAndWait(GameServer->BaseUrl() + "/ipaddress.php", text));
    EXPECT_EQ(text, "IP address=127.0.0.1\r\n");
    EXPECT_EQ(PublicIPAndWait(GameServer->BaseUrl()), "127.0.0.1");
}

TEST_F(HttpClient, PublicAddressIsReadFromTheAnswer) {
    struct TCase {
        std::string Answer;
        std::string Address;
    };
    const TCase cases[] = {
        {"IP address=192.0.2.7\r\n", "192.0.2.7"},
        {"IP address=192.0.2.8", "192.0.2.8"},
        {"<html>\r\nIP address=192.0.2.9\r\n</html>", "192.0.2.9"},
        {"hello, no address here", ""},
        {"", "0.0.0.0"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Answer);
        {
            std::lock_guard lock(Mutex);
            AddressAnswer = c.Answer;
        }
        EXPECT_EQ(PublicIPAndWait(Local->BaseUrl()), c.Address);
    }
}

TEST_F(HttpClient, SilentServerIsGivenUp) {
    TSilentServer silent;
    ASSERT_TRUE(silent.Listening());
    // The first limit is for connecting, the second for the whole request, in seconds. The
    // connection itself succeeds, so each of the three calls below has to wait for the second one.
    TShortTimeouts shortLimits(1, 2);
    std::string text = "untouched";
    EXPECT_FALSE(DownloadAndWait(silent.BaseUrl() + "/tintafall.inf", text));
    EXPECT_FALSE(AnsweredAndWait(silent.BaseUrl() + "/tintafall.php?action=remove"));
    EXPECT_EQ(PublicIPAndWait(silent.BaseUrl()), "0.0.0.0");
}

TEST_F(HttpClient, CheckUrlHangsUpOnceTheAnswerBegins) {
    TShortTimeouts shortLimits(2, 2);
    // The body never ends, yet the answer has begun: that is enough for CheckUrl ...
    EXPECT_TRUE(AnsweredAndWait(Local->BaseUrl() + "/stalls"));
    // ... while a body cut off by the time limit is no text to use.
    std::string text;
    EXPECT_FALSE(DownloadAndWait(Local->BaseUrl() + "/stalls", text));
}

TEST_F(HttpClient, RequestsCarryTheAgentAndAskForNoCache) {
    struct TCase {
        const char* Name;
        std::function<bool()> Call;
        bool NoCache;
    };
    const std::string url = Local->BaseUrl() + "/echo";
    std::string text;
    // Expecting GET from CheckUrl too shows that it does not use HEAD. With AllowCache both cache
    // headers must be absent, not merely different.
    const TCase cases[] = {
        {"DownloadText", [&] { return DownloadAndWait(url, text); }, true},
        {"CheckUrl", [&] { return AnsweredAndWait(url); }, true},
        {"DownloadText allowing cache",
         [&] { return DownloadAndWait(url, text, TCachePolicy::AllowCache); }, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        SetUp();
        ASSERT_TRUE(c.Call());
        const TSeenRequest seen = LastSeen();
        EXPECT_EQ(seen.Count, 1);
        EXPECT_EQ(seen.Method, "GET");
        EXPECT_EQ(seen.Agent, "Tintafall");
        EXPECT_EQ(seen.HasCacheControl, c.NoCache);
        EXPECT_EQ(seen.HasPragma, c.NoCache);
        if (c.NoCache) {
            EXPECT_EQ(seen.CacheControl, "no-cache");
            EXPECT_EQ(seen.Pragma, "no-cache");
        }
    }
}

TEST_F(HttpClient, RedirectsAreFollowed) {
    std::string text;
    ASSERT_TRUE(DownloadAndWait(Local->BaseUrl() + "/moved", text));
    EXPECT_EQ(text, "echo body");
    // Only the visit to /echo is counted, so 1 means that the redirect was followed to its target
    // and the target was fetched once.
    EXPECT_EQ(LastSeen().Count, 1);

    SetUp();
    EXPECT_TRUE(AnsweredAndWait(Local->BaseUrl() + "/moved"));
    EXPECT_EQ(LastSeen().Count, 1);
}

TEST_F(HttpClient, OnlyWebAddressesAreFetched) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("local.txt"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("local file");
    // Closing writes out the buffered text. With an empty file, a client that did read file
    // addresses could pass the comparison below.
    file.close();

    const std::string urls[] = {
        "file://" + path.toStdString(),
        "ftp://127.0.0.1:" + std::to_string(FreeTcpPort()) + "/",
        "not a url at all",
        "",
    };
    for (const std::string& url : urls) {
        SCOPED_TRACE(url);
        std::string text;
        EXPECT_FALSE(DownloadAndWait(url, text));
        // Checked besides the return value, so that a call which reports failure but still hands
        // over the file's text is caught as well.
        EXPECT_NE(text, "local file");
        EXPECT_FALSE(AnsweredAndWait(url));
    }
}

TEST_F(HttpClient, OversizedBodyIsRefused) {
    std::string text;
    EXPECT_FALSE(DownloadAndWait(Local->BaseUrl() + "/huge", text));
    EXPECT_TRUE(text.empty());
    // The answer did begin, which is all CheckUrl asks.
    EXPECT_TRUE(AnsweredAndWait(Local->BaseUrl() + "/huge"));
}

TEST(LocalAddress, IsTheFirstNonLoopbackIPv4OfAnInterfaceThatIsUp) {
    // A machine may have several suitable addresses, so they are gathered as a set and GetLocalIP
    // has to return one of them; which comes first is not checked.
    std::set<std::string> candidates;
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
        const auto flags = interface.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp) ||
            flags.testFlag(QNetworkInterface::IsLoopBack))
            continue;
        for (const QNetworkAddressEntry& entry : interface.addressEntries()) {
            const QHostAddress address = entry.ip();
            if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback())
                candidates.insert(address.toString().toStdString());
        }
    }
    const std::string local = GetLocalIP();
    if (candidates.empty()) {
        EXPECT_EQ(local, "0.0.0.0");
    } else {
        EXPECT_EQ(candidates.count(local), 1u) << local;
        // rfind with position 0 matches only at the very start, so this rejects 127.x.x.x but not
        // an address with 127 in a later part.
        EXPECT_NE(local.rfind("127.", 0), 0u) << local;
    }
}

} // namespace

namespace {

TEST_F(HttpClient, AnswersComeLaterFromTheEventLoopNeverInsideGet) {
    // The second address fails without any network traffic, the case where calling back straight
    // from Get would be easiest. It too must wait for the event loop.
    const std::string urls[] = {Local->BaseUrl() + "/echo", "not a url at all"};
    for (const std::string& url : urls) {
        SCOPED_TRACE(url);
        THttpClient client;
        int calls = 0;
        client.Get(url, [&](const THttpReply&) { ++calls; });
        EXPECT_EQ(calls, 0);
        EXPECT_EQ(client.Pending(), 1);
        ASSERT_TRUE(RunEventsUntil([&] { return calls > 0; }));
        EXPECT_EQ(client.Pending(), 0);
        // The condition is never true, so this just runs the event loop for 50 ms, giving a
        // wrongly repeated callback the chance to show up.
        RunEventsUntil([] { return false; }, 50);
        EXPECT_EQ(calls, 1);
    }
}

TEST_F(HttpClient, ADroppedRequestNeverCallsBack) {
    TSilentServer silent;
    ASSERT_TRUE(silent.Listening());
    TShortTimeouts shortLimits(1, 1);
    THttpClient client;
    int settled = 0;
    QObject::connect(&client, &THttpClient::Settled, [&] { ++settled; });
    bool called = false;
    const THttpClient::TTicket ticket =
        client.Get(silent.BaseUrl() + "/tintafall.inf", [&](const THttpReply&) { called = true; });
    // Waits until the server has accepted the connection, so that Drop meets a request already
    // under way and not one still to be started.
    ASSERT_TRUE(RunEventsUntil([&] { return silent.Accepted() > 0; }));
    client.Drop(ticket);
    EXPECT_EQ(client.Pending(), 0);
    // Dropping settles the request too: the signal comes once, from Drop itself, though the
    // callback is never called. The second check below makes sure that the time limit does not
    // settle it again.
    EXPECT_EQ(settled, 1);
    // Past the time limit the request would have had.
    RunEventsUntil([] { return false; }, 1500);
    EXPECT_FALSE(called);
    EXPECT_EQ(settled, 1);
}

TEST_F(HttpClient, EachFailureSaysWhyInTheHttpCategory) {
    TSilentServer silent;
    ASSERT_TRUE(silent.Listening());
    // Connecting succeeds at once: only the whole request's limit can run out.
    TShortTimeouts shortLimits(5, 1);
    struct TCase {
        const char* Name;
        std::string Url;
        std::string Why;
    };
    // A 404 is listed as a failure here although DownloadAndWait returns true for it: the log
    // reports it, the caller still gets the body. The ftp address is turned down for its scheme,
    // so nothing needs to listen there.
    const TCase cases[] = {
        {"refused", "http://127.0.0.1:" + std::to_string(FreeTcpPort()) + "/x",
         "connection refused"},
        {"silent", silent.BaseUrl() + "/x", "timed out"},
        {"not found", GameServer->BaseUrl() + "/no/such/page", "answered with status 404"},
        {"not the web", "ftp://127.0.0.1/", "not a web address"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // A new capture for each case, so that the single line expected belongs to this request
        // alone. A failure logged twice, or not at all, fails the count.
        TLogCapture log("tintafall.http");
        FetchAndWait(c.Url);
        const std::vector<std::string> lines = log.Texts();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(c.Why), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find(c.Url), std::string::npos) << lines[0];
    }
}

} // namespace
