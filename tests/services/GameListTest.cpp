// The game server's directory on its own, with a clock the test moves by hand.

#include "GameList.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

class GameList : public testing::Test {
  protected:
    TGameList::TClock Clock() {
        return [this] { return Now; };
    }
    std::chrono::steady_clock::time_point Now{std::chrono::hours(1000)};
};

TEST_F(GameList, EntriesLiveAnHourAfterTheirLastAdd) {
    TGameList games(Clock());
    games.Add("192.0.2.1", "Ann");
    Now += 30min;
    games.Add("192.0.2.2", "Bob");
    Now += 29min + 59s;
    EXPECT_EQ(games.ListText(), "Ann|192.0.2.1\r\nBob|192.0.2.2");

    Now += 1s; // Ann's hour is up
    EXPECT_EQ(games.ListText(), "Bob|192.0.2.2");

    games.Add("192.0.2.2", "Bob"); // refreshed: another full hour from now
    Now += 59min;
    EXPECT_EQ(games.Count(), 1u);
    Now += 1min;
    EXPECT_EQ(games.Count(), 0u);
    EXPECT_EQ(games.ListText(), "");
}

TEST_F(GameList, OneEntryPerAddressRefreshedAndMovedLast) {
    TGameList games(Clock());
    games.Add("192.0.2.1", "Ann");
    games.Add("192.0.2.2", "Bob");
    Now += 1s;
    games.Add("192.0.2.1", "Annie");
    EXPECT_EQ(games.ListText(), "Bob|192.0.2.2\r\nAnnie|192.0.2.1");
    EXPECT_TRUE(games.Remove("192.0.2.2"));
    EXPECT_FALSE(games.Remove("192.0.2.2"));
    EXPECT_FALSE(games.Remove("192.0.2.9"));
    EXPECT_EQ(games.ListText(), "Annie|192.0.2.1");
}

TEST_F(GameList, OverCapacityTheLeastRecentlyAddedGoes) {
    TGameList games(Clock(), TGameList::kDefaultLifetime, 3);
    games.Add("a", "1");
    games.Add("b", "2");
    games.Add("c", "3");
    games.Add("a", "1 again"); // a is now the most recent
    games.Add("d", "4");       // b goes
    EXPECT_EQ(games.ListText(), "3|c\r\n1 again|a\r\n4|d");
    games.Add("e", "5"); // c goes
    EXPECT_EQ(games.ListText(), "1 again|a\r\n4|d\r\n5|e");
    EXPECT_EQ(games.Count(), 3u);
}

TEST(GameListName, LosesLineBreaksAndBarsAndIsCutWhole) {
    struct TCase {
        const char* Name;
        std::string Given;
        std::string Stored;
    };
    const std::string ae = "\xC3\xA4";           // two bytes
    const std::string euro = "\xE2\x82\xAC";     // three bytes
    const std::string clef = "\xF0\x9D\x84\x9E"; // four bytes
    const std::string a254(254, 'a');
    const TCase cases[] = {
        {"plain", "Ann", "Ann"},
        {"forged line", "Ann\r\nMallory|192.0.2.66", "AnnMallory192.0.2.66"},
        {"lone CR, LF and bars", "a\rb\nc|d||", "abcd"},
        {"exactly 255", std::string(255, 'x'), std::string(255, 'x')},
        {"cut at 255", std::string(1000, 'x'), std::string(255, 'x')},
        {"removed bytes do not count", std::string(255, 'x') + "|||\r\n", std::string(255, 'x')},
        {"two-byte letter across the limit", a254 + ae + "tail", a254},
        {"two-byte letter ending at the limit", std::string(253, 'a') + ae + "b",
         std::string(253, 'a') + ae},
        {"three-byte letter across the limit", std::string(253, 'a') + euro, std::string(253, 'a')},
        {"four-byte letter across the limit", std::string(252, 'a') + clef + "b",
         std::string(252, 'a')},
        {"four-byte letter ending at the limit", std::string(251, 'a') + clef + "b",
         std::string(251, 'a') + clef},
        {"bytes that are no UTF-8", std::string(300, '\xA0'), std::string(255, '\xA0')},
        {"Latin-1 letters", std::string(300, '\xE9'), std::string(255, '\xE9')},
        {"empty", "", ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(TGameList::CleanName(c.Given), c.Stored);
        TGameList games;
        games.Add("192.0.2.1", c.Given);
        EXPECT_EQ(games.ListText(), c.Stored + "|192.0.2.1");
    }
}

TEST(GameListThreads, ConcurrentAddsAndReadsKeepEveryEntry) {
    TGameList games;
    constexpr int kThreads = 4;
    constexpr int kPerThread = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&games, t] {
            for (int i = 0; i < kPerThread; ++i) {
                games.Add(std::to_string(t) + "." + std::to_string(i), "n");
                if (i % 50 == 0)
                    games.ListText();
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(games.Count(), static_cast<size_t>(kThreads * kPerThread));
}

} // namespace
