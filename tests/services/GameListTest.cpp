// The game server's directory on its own, with a clock the test moves by hand.

#include "GameList.h"

#include <gtest/gtest.h>

#include <algorithm>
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

std::string address(int i) {
    return "10." + std::to_string((i >> 16) & 0xFF) + "." + std::to_string((i >> 8) & 0xFF) + "." +
           std::to_string(i & 0xFF);
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> found;
    size_t start = 0;
    while (!text.empty()) {
        const size_t end = text.find("\r\n", start);
        found.push_back(text.substr(start, end - start));
        if (end == std::string::npos) {
            break;
        }
        start = end + 2;
    }
    return found;
}

TEST_F(GameList, FullListMakesRoomInTheBlockHoldingTheMost) {
    TGameList games(Clock(), TGameList::kDefaultLifetime, 10);
    games.Add("192.0.2.1", "Ann");
    games.Add("198.51.100.1", "Bob");
    games.Add("2001:db8:1:2::1", "Six");
    games.Add("2001:db8:1:3::1", "Six too"); // the same /48: one block of two
    // A crowd from one /24 fills the list and then only pushes its own entries off.
    for (int i = 1; i <= 100; ++i) {
        Now += 1s;
        games.Add("203.0.113." + std::to_string(i), "crowd" + std::to_string(i));
    }
    EXPECT_EQ(games.Count(), 10u);
    // A second crowd of the same size from another /24 takes the largest block's place
    // until the two are even; the honest blocks are never touched.
    for (int i = 1; i <= 100; ++i) {
        Now += 1s;
        games.Add("203.0.114." + std::to_string(i), "other" + std::to_string(i));
    }
    const std::vector<std::string> listed = lines(games.ListText());
    ASSERT_EQ(listed.size(), 10u);
    EXPECT_EQ(listed[0], "Ann|192.0.2.1");
    EXPECT_EQ(listed[1], "Bob|198.51.100.1");
    EXPECT_EQ(listed[2], "Six|2001:db8:1:2::1");
    EXPECT_EQ(listed[3], "Six too|2001:db8:1:3::1");
    const auto from = [&](const std::string& prefix) {
        return std::count_if(listed.begin(), listed.end(),
                             [&](const std::string& line) { return line.rfind(prefix) == 0; });
    };
    EXPECT_EQ(from("crowd"), 3);
    EXPECT_EQ(from("other"), 3);
    EXPECT_EQ(listed.back(), "other100|203.0.114.100");

    // When every block holds one entry, the oldest of all goes, as before.
    TGameList single(Clock(), TGameList::kDefaultLifetime, 3);
    for (int i = 0; i < 5; ++i) {
        single.Add(address(i << 8), "p" + std::to_string(i));
    }
    EXPECT_EQ(single.ListText(), "p2|10.0.2.0\r\np3|10.0.3.0\r\np4|10.0.4.0");
}

TEST_F(GameList, AnswerCarriesTheNewestFewOfEachBlock) {
    struct TCase {
        const char* Name;
        int Adds;
        int AddressesPerBlock;
        size_t Listed;
    };
    const TCase cases[] = {
        {"a few games, all listed", 5, 1, 6},
        {"flood from 40 blocks", 10001, 256, 40 * TGameList::kListedPerBlock + 1},
        {"flood from 10,001 blocks", 10001, 1, TGameList::kMaxListed},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TGameList games(Clock());
        games.Add("192.0.2.1", "Honest");
        for (int i = 0; i < c.Adds; ++i) {
            Now += 1ms;
            games.Add(address(i * (256 / c.AddressesPerBlock)), "p" + std::to_string(i));
        }
        const std::string text = games.ListText();
        const std::vector<std::string> listed = lines(text);
        EXPECT_EQ(listed.size(), std::min<size_t>(c.Listed, c.Adds + 1u));
        EXPECT_LE(text.size(), TGameList::kMaxListed * (TGameList::kMaxNameBytes + 45));
        // The newest add is always last, as in the list's old order.
        EXPECT_EQ(listed.back(), "p" + std::to_string(c.Adds - 1) + "|" +
                                     address((c.Adds - 1) * (256 / c.AddressesPerBlock)));
        // The honest game is in the answer unless 200 single-address blocks came after it.
        EXPECT_EQ(listed.front() == "Honest|192.0.2.1", c.AddressesPerBlock > 1 || c.Adds < 200)
            << listed.front();
        Now += 1ms;
        games.Add("192.0.2.1", "Honest again"); // a refresh brings it back as the newest
        EXPECT_EQ(lines(games.ListText()).back(), "Honest again|192.0.2.1");
    }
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
