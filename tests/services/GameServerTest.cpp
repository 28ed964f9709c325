// The real tintafall-server process: its answers, its command line, and hostile requests.

#include "GameDirectory.h"
#include "RawConnection.h"
#include "ServerProcess.h"

#include <QRegularExpression>

#include <httplib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

namespace {

// Spreads the low 24 bits of i over the last three parts of the address, so values below 2^24
// never collide: 300 gives 10.0.1.44. Consecutive values share a /24 in runs of 256.
std::string distinctAddress(int i) {
    return "10." + std::to_string((i >> 16) & 0xFF) + "." + std::to_string((i >> 8) & 0xFF) + "." +
           std::to_string(i & 0xFF);
}

// Each test calls StartServer itself, because the command line differs between tests. Until then
// Client is null, and Get, AddAs and List, which all go through it, cannot be used.
class GameServer : public testing::Test {
  protected:
    void StartServer(const QStringList& arguments = {}) {
        QString error;
        ASSERT_TRUE(Server.Start(arguments, &error)) << error.toStdString();
        Client = std::make_unique<httplib::Client>("127.0.0.1", Server.Port());
        Client->set_keep_alive(true);
    }

    // status and body; status -1 when no answer came.
    std::pair<int, std::string> Get(const std::string& target,
                                    const httplib::Headers& headers = {}) {
        auto result = Client->Get(target, headers);
        if (!result)
            return {-1, std::string()};
        return {result->status, result->body};
    }

    std::pair<int, std::string> AddAs(const std::string& name, const std::string& from = {}) {
        httplib::Headers headers;
        if (!from.empty())
            headers.emplace("X-Forwarded-For", from);
        return Get("/tintafall.php?action=add&name=" + EncodeQueryValue(name), headers);
    }

    std::string List() { return Get("/tintafall.inf").second; }

    // Declared before Client so that it is destroyed after it: members go in reverse order, and
    // the client's open connection is closed before the server is torn down.
    TServerProcess Server;
    std::unique_ptr<httplib::Client> Client;
};

TEST_F(GameServer, AnswersTheDirectoryRequests) {
    StartServer();
    EXPECT_EQ(Get("/tintafall.inf"), std::make_pair(200, std::string()));
    EXPECT_EQ(AddAs("Ann").first, 200);
    EXPECT_EQ(List(), "Ann|127.0.0.1");
    EXPECT_EQ(Get("/ipaddress.php"), std::make_pair(200, std::string("IP address=127.0.0.1\r\n")));
    EXPECT_EQ(Get("/tintafall.php?action=remove").first, 200);
    EXPECT_EQ(List(), "");
    EXPECT_EQ(Get("/tintafall.php?action=remove").first, 200);
    Client.reset();             // a kept-alive connection would hold the server's worker
    EXPECT_TRUE(Server.Stop()); // ends cleanly on SIGTERM
}

TEST_F(GameServer, RefusesWhatItDoesNotKnow) {
    StartServer();
    struct TCase {
        std::string Target;
        int Status;
    };
    // The known page with a missing, unknown or wrongly cased action gives 400, while an unknown
    // path gives 404. Action names are case-sensitive, so ADD is not add.
    const TCase cases[] = {
        {"/tintafall.php", 400},
        {"/tintafall.php?name=Ann", 400},
        {"/tintafall.php?action=drop", 400},
        {"/tintafall.php?action=ADD&name=Ann", 400},
        {"/", 404},
        {"/index.html", 404},
        {"/tintafall.inf/extra", 404},
        {"/versions.inf", 404}, // no version file given
        {"/../../etc/passwd", 404},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Target);
        const auto [status, body] = Get(c.Target);
        EXPECT_EQ(status, c.Status);
        EXPECT_FALSE(body.empty());
    }
    EXPECT_EQ(List(), "");
}

TEST_F(GameServer, NamesCannotForgeLinesOrAddresses) {
    StartServer();
    struct TCase {
        const char* Name;
        std::string Given;
        std::string Listed;
    };
    // Line breaks and bars structure the list, so they are dropped from names; a name of breaks
    // alone is accepted as an empty one. Names are cut to 255 bytes. The two-byte letters stop at
    // 127, which is 254 bytes, because a 128th would end at byte 256 and half a letter must not
    // remain.
    const TCase cases[] = {
        {"line break and bar", "Ann\r\nMallory|192.0.2.66", "AnnMallory192.0.2.66|127.0.0.1"},
        {"only breaks", "\r\n\r\n", "|127.0.0.1"},
        {"long name cut whole", std::string(2000, 'x'), std::string(255, 'x') + "|127.0.0.1"},
        {"long UTF-8 name cut between letters",
         [] {
             std::string name;
             for (int i = 0; i < 1000; ++i)
                 name += "\xC3\xA9";
             return name;
         }(),
         [] {
             std::string name;
             for (int i = 0; i < 127; ++i)
                 name += "\xC3\xA9";
             return name + "|127.0.0.1";
         }()},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_EQ(AddAs(c.Given).first, 200);
        EXPECT_EQ(List(), c.Listed);
    }
}

TEST_F(GameServer, OversizedRequestIsRefusedAndServingGoesOn) {
    StartServer();
    ASSERT_EQ(AddAs("Ann").first, 200);
    // The 1 MiB name makes the request line itself oversized. The server may answer with an error
    // or just close the connection, which Get reports as -1; both count as a refusal.
    const auto [status, body] = AddAs(std::string(1024 * 1024, 'x'));
    EXPECT_TRUE(status == -1 || status >= 400) << status;
    EXPECT_EQ(List(), "Ann|127.0.0.1");
    httplib::Client fresh("127.0.0.1", Server.Port());
    auto again = fresh.Get("/tintafall.inf");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->body, "Ann|127.0.0.1");
}

TEST_F(GameServer, ForwardedAddressCountsOnlyWhenTrusted) {
    struct TCase {
        const char* Name;
        bool Trusted;
        std::string Forwarded;
        std::string Address;
    };
    // Without the option the header is ignored. With it the last comma-separated entry counts,
    // stripped of spaces; if that is no address, the socket's address is used, not an earlier
    // entry. An IPv4 address mapped into IPv6 is shown as plain IPv4.
    const TCase cases[] = {
        {"not trusted", false, "192.0.2.5", "127.0.0.1"},
        {"trusted", true, "192.0.2.5", "192.0.2.5"},
        // The proxy appends what it saw; whatever the client wrote before that is its own.
        {"last of a chain", true, " 192.0.2.6 , 198.51.100.1", "198.51.100.1"},
        {"forged entry, proxy's is no address", true, "192.0.2.6, unknown", "127.0.0.1"},
        {"IPv6", true, "2001:db8::1", "2001:db8::1"},
        {"mapped IPv4", true, "::ffff:192.0.2.7", "192.0.2.7"},
        {"not an address", true, "evil|10.0.0.1", "127.0.0.1"},
        {"empty", true, "", "127.0.0.1"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The option is fixed at startup, so each case runs a server of its own, with an empty
        // list, and the fixture's Server and Client stay unused.
        TServerProcess server;
        QString error;
        ASSERT_TRUE(server.Start(
            c.Trusted ? QStringList{QStringLiteral("--trust-proxy")} : QStringList{}, &error))
            << error.toStdString();
        httplib::Client client("127.0.0.1", server.Port());
        httplib::Headers headers;
        if (!c.Forwarded.empty())
            headers.emplace("X-Forwarded-For", c.Forwarded);
        auto added = client.Get("/tintafall.php?action=add&name=Ann", headers);
        ASSERT_TRUE(added);
        auto address = client.Get("/ipaddress.php", headers);
        ASSERT_TRUE(address);
        EXPECT_EQ(address->body, "IP address=" + c.Address + "\r\n");
        auto list = client.Get("/tintafall.inf");
        ASSERT_TRUE(list);
        EXPECT_EQ(list->body, "Ann|" + c.Address);
    }
}

TEST_F(GameServer, FloodFromManyAddressesLeavesARefreshingGameListed) {
    StartServer({QStringLiteral("--trust-proxy")});
    struct TCase {
        const char* Name;
        int Spread; // distinctAddress(i * Spread): 1 fills /24 after /24, 256 gives each its own
        size_t Listed;
    };
    // 10,001 consecutive addresses touch 40 blocks, as 10001 / 256 is just over 39. Four entries
    // for each /24 plus Honest, alone in its block, make 161. With one address per block that
    // limit is not reached, and the whole list stops at 200, Honest included.
    const TCase cases[] = {
        {"10,001 addresses in 40 blocks", 1, 40 * 4 + 1},
        {"10,001 blocks of one address", 256, 200},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The honest host lists its game, then refreshes it now and then while it waits.
        ASSERT_EQ(AddAs("Honest", "192.0.2.7").first, 200);
        constexpr int kAdds = 10001;
        constexpr int kBatch = 50;
        // Keep this a multiple of kBatch, since the check runs only after whole batches. Here
        // Honest refreshes after 2000, 4000 and so on up to 10000 adds.
        constexpr int kRefreshEvery = 2000;
        for (int first = 0; first < kAdds; first += kBatch) {
            TRawConnection connection;
            ASSERT_TRUE(connection.Connect("127.0.0.1", Server.Port()));
            std::string batch;
            // The last batch is cut to the single request p10000. It follows the final refresh,
            // which is why that name and not Honest ends the list.
            const int last = std::min(first + kBatch, kAdds);
            for (int i = first; i < last; ++i) {
                batch +=
                    "GET /tintafall.php?action=add&name=p" + std::to_string(i) +
                    " HTTP/1.1\r\nHost: x\r\nX-Forwarded-For: " + distinctAddress(i * c.Spread) +
                    "\r\n\r\n";
            }
            // The requests are pipelined: a batch goes out at once on one connection, and the
            // answers come back in the same order. Exactly one answer is read for each request.
            ASSERT_TRUE(connection.Send(batch));
            for (int i = first; i < last; ++i) {
                ASSERT_EQ(connection.ReadAnswer().substr(0, 15), "HTTP/1.1 200 OK") << i;
            }
            if ((first + kBatch) % kRefreshEvery == 0) {
                ASSERT_EQ(AddAs("Honest", "192.0.2.7").first, 200);
            }
        }
        const std::string text = List();
        const std::vector<THostedGame> games = ParseGameList(text);
        std::printf("[ figure ] %s: %zu games listed in %zu bytes\n", c.Name, games.size(),
                    text.size());
        EXPECT_EQ(games.size(), c.Listed);
        EXPECT_LT(text.size(), 64u * 1024);
        const auto honest = std::find_if(games.begin(), games.end(), [](const THostedGame& game) {
            return game.Name == "Honest" && game.Address == "192.0.2.7";
        });
        EXPECT_NE(honest, games.end());
        // The newest add is listed last, as the list has always been ordered.
        EXPECT_EQ(games.back().Name, "p" + std::to_string(kAdds - 1));
        // A new process starts with an empty list, so the next case's count is not mixed with this
        // one's.
        Client.reset();
        Server.Stop();
        StartServer({QStringLiteral("--trust-proxy")});
    }
}

TEST_F(GameServer, VersionFileIsReadAtEveryRequest) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("versions.inf"));
    StartServer({QStringLiteral("--versions"), path});
    EXPECT_EQ(Get("/versions.inf").first, 404); // not there yet

    // The file is closed when it goes out of scope, so the text is written before the next
    // request. Truncating matters because the second text is shorter than the first, whose tail
    // would otherwise remain.
    auto publish = [&](const QByteArray& text) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    };
    publish("TintafallVersion=201\r\nTintafallURL=http://dl.invalid/\r\n");
    EXPECT_EQ(Get("/versions.inf"),
              std::make_pair(
                  200, std::string("TintafallVersion=201\r\nTintafallURL=http://dl.invalid/\r\n")));
    publish("TintafallVersion=202");
    EXPECT_EQ(Get("/versions.inf"), std::make_pair(200, std::string("TintafallVersion=202")));
    QFile::remove(path);
    EXPECT_EQ(Get("/versions.inf").first, 404);
}

TEST_F(GameServer, LogsOneSafeLinePerRequest) {
    StartServer();
    ASSERT_EQ(AddAs("Ann\r\nFAKE LOG LINE 200").first, 200);
    ASSERT_EQ(Get("/tintafall.inf").first, 200);
    ASSERT_EQ(Get("/no%0D%0Awhere").first, 404);
    ASSERT_EQ(Get("/tintafall.php?action=%0D%0Ax").first, 400);
    // Refused before it is read whole; if it is logged at all, it is one safe line too.
    const auto oversized = Get("/tintafall.php?action=add&name=" + std::string(20000, 'x'));
    ASSERT_TRUE(oversized.first == -1 || oversized.first >= 400) << oversized.first;
    Client.reset();
    ASSERT_TRUE(Server.Stop()); // every line is written once the server has ended

    const QByteArray log = Server.LogBytes();
    EXPECT_FALSE(log.contains('\r'));
    QList<QByteArray> lines = log.split('\n');
    ASSERT_FALSE(lines.isEmpty());
    // Splitting text that ends with LF leaves an empty last piece. Taking it off keeps only
    // complete lines for the counts below.
    EXPECT_TRUE(lines.takeLast().isEmpty()); // every line ends with LF
    // "listening on", "relay listening on", one line per request read, perhaps one for the
    // oversized one.
    ASSERT_GE(lines.size(), 2);
    // takeAt also removes the relay line. Afterwards index 0 is the server's own listening line, 1
    // to 4 are the requests in the order sent, and 5, if present, is the oversized one.
    EXPECT_TRUE(lines.takeAt(1).startsWith("relay listening on 127.0.0.1:"));
    ASSERT_TRUE(lines.size() == 5 || lines.size() == 6) << lines.size();
    EXPECT_TRUE(lines[0].startsWith("listening on 127.0.0.1:"));
    // Fields are separated by single spaces, and the target may hold only visible ASCII without
    // spaces, so a request cannot add a field or a line.
    static const QRegularExpression request(QStringLiteral(
        "^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ 127\\.0\\.0\\.1 GET /[!-~]+ (200|400|404) "
        "\\d+\\.\\d{3}ms$"));
    // Looser about client, method, target and status, because the oversized request is refused
    // before it is read whole.
    static const QRegularExpression anyLine(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ [!-~]+ [!-~]+ [!-~]+ \\d{3} "
                       "\\d+\\.\\d{3}ms$"));
    const int statuses[] = {200, 200, 404, 400};
    for (int i = 1; i < lines.size(); ++i) {
        const QString line = QString::fromLatin1(lines[i]);
        SCOPED_TRACE(line.toStdString());
        if (i <= 4) {
            EXPECT_TRUE(request.match(line).hasMatch());
            EXPECT_TRUE(line.contains(QStringLiteral(" %1 ").arg(statuses[i - 1])));
        } else {
            EXPECT_TRUE(anyLine.match(line).hasMatch());
        }
        EXPECT_FALSE(line.contains(QStringLiteral("FAKE LOG LINE")));
        // The oversized target alone has over 20000 characters, so if it is logged it must have
        // been shortened.
        EXPECT_LE(line.size(), 400);
    }
}

// Each case runs the program to its end, without the fixture. Port 70000 lies above the highest
// port, 65535, and 12ab must be refused rather than read as 12.
TEST(GameServerCommandLine, HelpAndBadOptions) {
    struct TCase {
        QStringList Arguments;
        int ExitCode;
        bool UsageOnStdout;
    };
    const TCase cases[] = {
        {{QStringLiteral("--help")}, 0, true},
        {{QStringLiteral("--port"), QStringLiteral("70000")}, 1, false},
        {{QStringLiteral("--port"), QStringLiteral("12ab")}, 1, false},
        {{QStringLiteral("--port")}, 1, false},
        {{QStringLiteral("--frobnicate")}, 1, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Arguments.join(' ').toStdString());
        QProcess process;
        process.start(TServerProcess::Program(), c.Arguments);
        ASSERT_TRUE(process.waitForFinished(30000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), c.ExitCode);
        const QByteArray out = process.readAllStandardOutput();
        // The option's name stands for the usage text as a whole: help prints it to standard
        // output, while a bad option must leave it out of there.
        EXPECT_EQ(out.contains("--trust-proxy"), c.UsageOnStdout);
        EXPECT_FALSE(out.contains("listening on"));
    }
}

} // namespace
