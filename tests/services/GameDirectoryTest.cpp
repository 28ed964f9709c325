// The game directory: name encoding, list parsing, and registering with the real server.

#include "GameDirectory.h"
#include "BoxRecorder.h"
#include "LoopbackPeers.h"
#include "Messages.h"
#include "ServerProcess.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace {

TEST(EncodeQueryValue, KeepsOnlyUnreservedBytes) {
    struct TCase {
        std::string Name;
        std::string Encoded;
    };
    const TCase cases[] = {
        {"Ann", "Ann"},
        {"Player42", "Player42"},
        {"a-b.c_d~e", "a-b.c_d~e"},
        {"Ann Lee", "Ann%20Lee"},
        {"a&b", "a%26b"},
        {"a|b", "a%7Cb"},
        {"a=b", "a%3Db"},
        {"100%", "100%25"},
        {"a+b/c?d#e", "a%2Bb%2Fc%3Fd%23e"},
        {"line\r\nnext", "line%0D%0Anext"},
        {std::string("nul\0byte", 8), "nul%00byte"},
        {"J\xC3\xBCrgen", "J%C3%BCrgen"},
        {"\xFF\x80", "%FF%80"},
        {"", ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(EncodeQueryValue(c.Name), c.Encoded);
    }
}

TEST(ParseGameList, SplitsLinesAtCrLfAndEntriesAtTheFirstBar) {
    struct TCase {
        const char* Name;
        std::string Text;
        std::vector<std::pair<std::string, std::string>> Games;
    };
    const TCase cases[] = {
        {"empty text", "", {{"", ""}}},
        {"one entry", "Ann|192.0.2.1", {{"Ann", "192.0.2.1"}}},
        {"two entries ended by CR LF",
         "Ann|192.0.2.1\r\nBob|192.0.2.2\r\n",
         {{"Ann", "192.0.2.1"}, {"Bob", "192.0.2.2"}, {"", ""}}},
        {"no bar", "192.0.2.3", {{"", "192.0.2.3"}}},
        {"two bars", "Ann|192.0.2.1|extra", {{"Ann", "192.0.2.1|extra"}}},
        {"empty name", "|192.0.2.4", {{"", "192.0.2.4"}}},
        {"lone CR and LF stay in the line", "A\rB|x\ny", {{"A\rB", "x\ny"}}},
        {"error page", "<h1>Not found</h1>\r\n", {{"", "<h1>Not found</h1>"}, {"", ""}}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::vector<THostedGame> games = ParseGameList(c.Text);
        ASSERT_EQ(games.size(), c.Games.size());
        for (size_t i = 0; i < games.size(); ++i) {
            EXPECT_EQ(games[i].Name, c.Games[i].first) << i;
            EXPECT_EQ(games[i].Address, c.Games[i].second) << i;
        }
    }
}

// Sends one change through a directory of its own and waits for its outcome: whether the
// server answered.
bool ChangeAndWait(const std::function<void(TGameDirectory&)>& change) {
    TGameDirectory directory;
    std::optional<bool> answered;
    directory.OnAnswered = [&] { answered = true; };
    directory.OnFailed = [&] { answered = false; };
    change(directory);
    RunEventsUntil([&] { return answered.has_value(); });
    return answered.value_or(false);
}

bool RegisterGame(const std::string& baseUrl, const std::string& name) {
    return ChangeAndWait([&](TGameDirectory& directory) { directory.Register(baseUrl, name); });
}

bool UnregisterGame(const std::string& baseUrl) {
    return ChangeAndWait([&](TGameDirectory& directory) { directory.Unregister(baseUrl); });
}

class GameDirectory : public testing::Test {
  protected:
    void SetUp() override {
        ResetMessages();
        QString error;
        ASSERT_TRUE(Server.Start({}, &error)) << error.toStdString();
    }

    std::vector<THostedGame> Listed() {
        std::string text;
        EXPECT_TRUE(DownloadAndWait(Server.BaseUrl() + "/tintafall.inf", text));
        if (text.empty())
            return {};
        return ParseGameList(text);
    }

    TServerProcess Server;
};

TEST_F(GameDirectory, RegisterListsTheNameUnderTheRequesterAddress) {
    TBoxRecorder boxes(kIdNo);
    const std::string names[] = {"Ann", "Ann Lee & Bob = best", "J\xC3\xBCrgen", "100% ~fun~"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(RegisterGame(Server.BaseUrl(), name));
        const std::vector<THostedGame> games = Listed();
        ASSERT_EQ(games.size(), 1u); // one entry per address, refreshed by each add
        EXPECT_EQ(games[0].Name, name);
        EXPECT_EQ(games[0].Address, "127.0.0.1");
    }
    EXPECT_TRUE(boxes.Boxes.empty());
}

TEST_F(GameDirectory, UnregisterTakesTheGameOffAndMayBeRepeated) {
    TBoxRecorder boxes(kIdNo);
    ASSERT_TRUE(RegisterGame(Server.BaseUrl(), "Ann"));
    ASSERT_EQ(Listed().size(), 1u);
    EXPECT_TRUE(UnregisterGame(Server.BaseUrl()));
    EXPECT_TRUE(Listed().empty());
    // Already gone: the request still goes out and still counts as answered.
    EXPECT_TRUE(UnregisterGame(Server.BaseUrl()));
    EXPECT_TRUE(boxes.Boxes.empty());
}

// A running game's name goes through the real server and comes back with its mark whole,
// however long the name: the name gives way, never the mark, and never half a character.
TEST_F(GameDirectory, RunningMarkSurvivesTheServerAndReadsBackTheName) {
    TBoxRecorder boxes(kIdNo);
    const std::string euro = "\xE2\x82\xAC"; // three bytes
    const std::string mark = kRunningMark;
    const std::size_t room = kListedNameBytes - mark.size();
    struct TCase {
        const char* Title;
        std::string Name;
        std::string Kept; // what the list gives back without the mark
    };
    const TCase cases[] = {
        {"Short", "Ann", "Ann"},
        {"Empty", "", ""},
        {"ExactlyRoom", std::string(room, 'a'), std::string(room, 'a')},
        {"Longest", std::string(255, 'b'), std::string(room, 'b')},
        // The cut would fall inside the euro sign: the whole sign goes.
        {"CutInsideACharacter", std::string(room - 1, 'c') + euro + "tail",
         std::string(room - 1, 'c')},
        {"CutBeforeACharacter", std::string(room - 3, 'd') + euro + euro,
         std::string(room - 3, 'd') + euro},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Title);
        const std::string listed = RunningGameName(c.Name);
        EXPECT_LE(listed.size(), kListedNameBytes);
        ASSERT_TRUE(RegisterGame(Server.BaseUrl(), listed));
        const std::vector<THostedGame> games = Listed();
        ASSERT_EQ(games.size(), 1u);
        EXPECT_EQ(games[0].Name, listed);
        std::string name = "?";
        EXPECT_TRUE(ReadRunningMark(games[0].Name, name));
        EXPECT_EQ(name, c.Kept);
    }
    // Names without the mark read as they are, a mark in the middle included.
    for (const std::string plain : {"Ann", "Ann [running] again", "[running]", ""}) {
        std::string name = "?";
        EXPECT_FALSE(ReadRunningMark(plain, name)) << plain;
        EXPECT_EQ(name, plain);
    }
    EXPECT_TRUE(boxes.Boxes.empty());
}

// The service only reports; the window decides what to tell the player (and names the server).
TEST_F(GameDirectory, UnreachableServerGivesFalseAndShowsNothing) {
    const int port = FreeTcpPort();
    ASSERT_NE(port, 0);
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    struct TCase {
        const char* Name;
        std::function<bool()> Call;
    };
    const TCase cases[] = {
        {"register", [&] { return RegisterGame(base, "Ann"); }},
        {"unregister", [&] { return UnregisterGame(base); }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TBoxRecorder boxes(kIdNo);
        EXPECT_FALSE(c.Call());
        EXPECT_TRUE(boxes.Boxes.empty());
    }
}

} // namespace

namespace {

// Changes made while one is out wait their turn; only the latest of those waiting goes out,
// after the one out has ended: the server's entry ends as the last change left it.
TEST_F(GameDirectory, ChangesGoOutInOrderAndTheLatestReplacesThoseWaiting) {
    TGameDirectory directory;
    int answered = 0;
    int failed = 0;
    directory.OnAnswered = [&] { ++answered; };
    directory.OnFailed = [&] { ++failed; };
    directory.Register(Server.BaseUrl(), "First");
    directory.Register(Server.BaseUrl(), "Second");
    directory.Unregister(Server.BaseUrl());
    directory.Register(Server.BaseUrl(), "Last");
    EXPECT_TRUE(directory.Busy());
    ASSERT_TRUE(RunEventsUntil([&] { return !directory.Busy(); }));
    EXPECT_EQ(answered, 1); // for the latest only
    EXPECT_EQ(failed, 0);
    const std::vector<THostedGame> games = Listed();
    ASSERT_EQ(games.size(), 1u);
    EXPECT_EQ(games[0].Name, "Last");
    // What the server saw: the first, then the last; the two between were never sent. (It
    // logs a request once it has answered it.)
    ASSERT_TRUE(
        RunEventsUntil([&] { return Server.LogText().contains(QStringLiteral("name=Last")); }));
    const QString log = Server.LogText();
    EXPECT_EQ(log.count(QStringLiteral("action=add&name=First")), 1);
    EXPECT_EQ(log.count(QStringLiteral("action=add&name=Second")), 0);
    EXPECT_EQ(log.count(QStringLiteral("action=remove")), 0);
    EXPECT_EQ(log.count(QStringLiteral("action=add&name=Last")), 1);
    EXPECT_LT(log.indexOf(QStringLiteral("name=First")), log.indexOf(QStringLiteral("name=Last")));
}

// A listed game is added again now and then, so an entry the server dropped comes back by
// itself; once unlisted it stays off. Refreshes are never reported.
TEST_F(GameDirectory, AListedGameIsRefreshedUntilUnlisted) {
    TGameDirectory directory;
    directory.SetRefreshInterval(std::chrono::milliseconds(300));
    int answered = 0;
    int failed = 0;
    directory.OnAnswered = [&] { ++answered; };
    directory.OnFailed = [&] { ++failed; };
    directory.Register(Server.BaseUrl(), "Ann");
    ASSERT_TRUE(RunEventsUntil([&] { return !directory.Busy(); }));
    ASSERT_EQ(Listed().size(), 1u);
    // The server loses the entry (as when its lifetime is up or a full list drops it).
    THttpReply removed = FetchAndWait(UnregisterGameUrl(Server.BaseUrl()));
    ASSERT_TRUE(removed.Ok);
    ASSERT_TRUE(Listed().empty());
    ASSERT_TRUE(RunEventsUntil([&] { return Listed().size() == 1; }, 5000));
    EXPECT_EQ(Listed()[0].Name, "Ann");

    directory.Unregister(Server.BaseUrl());
    ASSERT_TRUE(RunEventsUntil([&] { return !directory.Busy(); }));
    ASSERT_TRUE(Listed().empty());
    // Three intervals later it is still off: no refresh went out after the unlisting.
    const qsizetype adds = Server.LogText().count(QStringLiteral("action=add"));
    RunEventsUntil([] { return false; }, 900);
    EXPECT_EQ(Server.LogText().count(QStringLiteral("action=add")), adds);
    EXPECT_TRUE(Listed().empty());
    EXPECT_EQ(answered, 2); // the add and the remove, not the refreshes
    EXPECT_EQ(failed, 0);
}

// A server nobody answers at is reported once for the latest change, not for each one.
TEST_F(GameDirectory, AnUnreachableServerIsReportedOnceForTheLatestChange) {
    const std::string base = "http://127.0.0.1:" + std::to_string(FreeTcpPort());
    TGameDirectory directory;
    int failed = 0;
    directory.OnFailed = [&] { ++failed; };
    directory.Register(base, "Ann");
    directory.Register(base, RunningGameName("Ann"));
    directory.Unregister(base);
    ASSERT_TRUE(RunEventsUntil([&] { return !directory.Busy(); }));
    EXPECT_EQ(failed, 1);
}

} // namespace
