// The HTTP and address helpers against real servers on loopback: the game server, a server
// the test programs, a silent one and a port nobody listens on.

#include "LoopbackPeers.h"
#include "ServerProcess.h"
#include "WinUtils.h"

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
    // get_header_value gives an empty string both for a missing header and for an empty one; the
    // two flags tell these cases apart.
    bool HasCacheControl = false;
    bool HasPragma = false;
    // Counts hits since the last SetUp, so a test sees a request that was repeated or never came.
    int Count = 0;
};

// Both servers are started once and shared by the suite. SetUp clears only Seen; the test that
// uses AddressAnswer sets it before each call.
class HttpHelpers : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        GameServer = new TServerProcess;
        QString error;
        ASSERT_TRUE(GameServer->Start({}, &error)) << error.toStdString();

        Local = new TLocalHttpServer;
        httplib::Server& server = Local->Server();
        auto echo = [](const httplib::Request& request, httplib::Response& response) {
            // Handlers run on the server's threads while tests read Seen on their own. The answer
            // goes out only after the handler returns, so a client that has its answer finds the
            // record complete.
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
        server.Get("/huge", [](const httplib::Request&, httplib::Response& response) {
            // 17 * 1024 * 1024 = 17,825,792 bytes. This has to stay above the limit in
            // DownloadText, or OversizedBodyIsRefused would get a normal answer.
            response.set_content(std::string(17u * 1024u * 1024u, 'x'), "text/plain");
        });
        // Sends its headers and a first piece of the body, then nothing until released.
        server.Get("/stalls", [](const httplib::Request&, httplib::Response& response) {
            response.set_chunked_content_provider(
                "text/plain", [](size_t, httplib::DataSink& sink) {
                    sink.write("partial", 7);
                    std::unique_lock lock(Mutex);
                    // The wait lets go of Mutex while it sleeps, so a stalled request does not
                    // block the other handlers or LastSeen. The predicate also covers a release
                    // that came before the wait began.
                    Released.wait(lock, [] { return ReleaseStalled; });
                    // False makes httplib give up the response, so the chunked body never gets its
                    // closing chunk.
                    return false;
                });
        });
        // Comes after the routes are registered, so no request can find one missing.
        ASSERT_TRUE(Local->Start());
    }

    // The order matters: a /stalls handler may still be sleeping in Released.wait, and httplib
    // joins its worker threads when it stops. So the flag is set, the sleepers are woken, and only
    // then is Local deleted.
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

    // Tests with several requests also call this themselves, to count from zero again.
    void SetUp() override {
        std::lock_guard lock(Mutex);
        Seen = TSeenRequest{};
    }

    // Hands out a copy, so the caller can examine it without the lock.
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

TEST_F(HttpHelpers, UnreachableServerGivesFalseAndNoAddress) {
    const int port = FreeTcpPort();
    ASSERT_NE(port, 0);
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    std::string text = "untouched";
    EXPECT_FALSE(DownloadText(kApplicationTitle, base + "/tintafall.inf", text));
    EXPECT_FALSE(CheckUrl(kApplicationTitle, base + "/tintafall.php?action=remove"));
    EXPECT_EQ(GetPublicIP(base), "0.0.0.0");
}

// True means that an answer arrived, whatever its status. A caller that must tell a page from an
// error text has to pass the status pointer.
TEST_F(HttpHelpers, ErrorStatusIsAnAnswerWithItsBody) {
    struct TCase {
        std::string Url;
        std::string Body;
        long Status;
    };
    const TCase cases[] = {
        {GameServer->BaseUrl() + "/no/such/page", "Not found", 404},
        {Local->BaseUrl() + "/broken", "broken", 500},
        // The status of the answer at the end of a redirect.
        {Local->BaseUrl() + "/moved", "echo body", 200},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Url);
        std::string text;
        EXPECT_TRUE(DownloadText(kApplicationTitle, c.Url, text));
        EXPECT_EQ(text, c.Body);
        EXPECT_TRUE(CheckUrl(kApplicationTitle, c.Url));
        // No answer has the status -1, so a call that left the variable alone would be noticed.
        // The text is cleared for the same reason: it still holds the body of the first call.
        long status = -1;
        text.clear();
        EXPECT_TRUE(DownloadText(kApplicationTitle, c.Url, text, TCachePolicy::Reload, &status));
        EXPECT_EQ(text, c.Body);
        EXPECT_EQ(status, c.Status);
    }
    long status = -1;
    std::string text;
    EXPECT_FALSE(DownloadText(kApplicationTitle,
                              "http://127.0.0.1:" + std::to_string(FreeTcpPort()) + "/x", text,
                              TCachePolicy::Reload, &status));
    // Without an answer the status is overwritten with 0, not left at -1.
    EXPECT_EQ(status, 0);
}

TEST_F(HttpHelpers, GameServerReportsTheLoopbackAddress) {
    std::string text;
    ASSERT_TRUE(DownloadText(kApplicationTitle, GameServer->BaseUrl() + "/ipaddress.php", text));
    EXPECT_EQ(text, "IP address=127.0.0.1\r\n");
    EXPECT_EQ(GetPublicIP(GameServer->BaseUrl()), "127.0.0.1");
}

TEST_F(HttpHelpers, PublicAddressIsReadFromTheAnswer) {
    struct TCase {
        std::string Answer;
        std::string Address;
    };
    // The address follows "IP address=" and ends at the line break or the end of the text, even
    // with other lines around it. An empty body counts like no answer and gives 0.0.0.0.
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
            // The lock must be gone before GetPublicIP runs: the handler takes the same mutex to
            // read AddressAnswer and would otherwise wait for this thread, which waits for the
            // handler.
            std::lock_guard lock(Mutex);
            AddressAnswer = c.Answer;
        }
        EXPECT_EQ(GetPublicIP(Local->BaseUrl()), c.Address);
    }
}

TEST_F(HttpHelpers, SilentServerIsGivenUp) {
    TSilentServer silent;
    ASSERT_TRUE(silent.Listening());
    // The server never answers, so each of the three calls below ends only at a time limit; these
    // short ones keep the test quick.
    TShortTimeouts shortLimits(1, 2);
    std::string text = "untouched";
    EXPECT_FALSE(DownloadText(kApplicationTitle, silent.BaseUrl() + "/tintafall.inf", text));
    EXPECT_FALSE(CheckUrl(kApplicationTitle, silent.BaseUrl() + "/tintafall.php?action=remove"));
    EXPECT_EQ(GetPublicIP(silent.BaseUrl()), "0.0.0.0");
}

TEST_F(HttpHelpers, CheckUrlHangsUpOnceTheAnswerBegins) {
    TShortTimeouts shortLimits(2, 2);
    // The body never ends, yet the answer has begun: that is enough for CheckUrl ...
    EXPECT_TRUE(CheckUrl(kApplicationTitle, Local->BaseUrl() + "/stalls"));
    // ... while a body cut off by the time limit is no text to use.
    std::string text;
    EXPECT_FALSE(DownloadText(kApplicationTitle, Local->BaseUrl() + "/stalls", text));
}

TEST_F(HttpHelpers, RequestsCarryTheAgentAndAskForNoCache) {
    struct TCase {
        const char* Name;
        std::function<bool()> Call;
        // True asks for both headers, false for neither.
        bool NoCache;
    };
    const std::string url = Local->BaseUrl() + "/echo";
    std::string text;
    const TCase cases[] = {
        {"DownloadText", [&] { return DownloadText(kApplicationTitle, url, text); }, true},
        {"CheckUrl", [&] { return CheckUrl(kApplicationTitle, url); }, true},
        {"DownloadText allowing cache",
         [&] { return DownloadText(kApplicationTitle, url, text, TCachePolicy::AllowCache); },
         false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // gtest calls SetUp once per test, not per case; without this call Count would be 2 in the
        // second case and 3 in the third.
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

TEST_F(HttpHelpers, RedirectsAreFollowed) {
    std::string text;
    ASSERT_TRUE(DownloadText(kApplicationTitle, Local->BaseUrl() + "/moved", text));
    EXPECT_EQ(text, "echo body");
    // Two requests went out, but /moved leaves Seen alone, so only the one that reached /echo is
    // counted.
    EXPECT_EQ(LastSeen().Count, 1);

    SetUp();
    EXPECT_TRUE(CheckUrl(kApplicationTitle, Local->BaseUrl() + "/moved"));
    EXPECT_EQ(LastSeen().Count, 1);
}

TEST_F(HttpHelpers, OnlyWebAddressesAreFetched) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("local.txt"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("local file");
    // Writes the buffer out, so the text is on disk before the first fetch.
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
        EXPECT_FALSE(DownloadText(kApplicationTitle, url, text));
        EXPECT_NE(text, "local file");
        EXPECT_FALSE(CheckUrl(kApplicationTitle, url));
    }
}

TEST_F(HttpHelpers, OversizedBodyIsRefused) {
    std::string text;
    EXPECT_FALSE(DownloadText(kApplicationTitle, Local->BaseUrl() + "/huge", text));
    // The text started out empty, so this shows that no part of the refused body is handed over.
    EXPECT_TRUE(text.empty());
    // The answer did begin, which is all CheckUrl asks.
    EXPECT_TRUE(CheckUrl(kApplicationTitle, Local->BaseUrl() + "/huge"));
}

TEST(LocalAddress, IsTheFirstNonLoopbackIPv4OfAnInterfaceThatIsUp) {
    // Collects through Qt the addresses GetLocalIP may choose from. Which one comes first is not
    // checked; any member of the set will do.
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
        // rfind with position 0 looks only at the start of the string: 0 would mean that the
        // address begins with "127.".
        EXPECT_NE(local.rfind("127.", 0), 0u) << local;
    }
}

} // namespace
