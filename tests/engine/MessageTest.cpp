/*
 * Checks the messages that peers exchange byte by byte, together with the cutting of text and the
 * table of codes. A message is one code byte followed by a payload; Encode writes both, while
 * Decode takes the payload alone, so the tests strip the first byte before decoding. The layout
 * tests run over the list from Cases(), which pairs encoded messages with bytes written out by
 * hand, so a mistake shared by Encode and Decode still shows. The table tests check sizes,
 * versions and permitted senders.
 */
#include "PeerMessages.h"
#include "Game.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

// Values from 0 to 255 are meant; the cast keeps the low eight bits, so 0xFE becomes the byte FE
// even where char is signed.
std::string Bytes(std::initializer_list<int> values) {
    std::string bytes;
    for (int value : values)
        bytes.push_back(static_cast<char>(value));
    return bytes;
}

TEST(PeerMessagesTest, BuildersWriteCodeAndLittleEndianPayload) {
    struct Case {
        const char* name;
        std::string built;
        std::string expected;
        bool single = true; // one message, sized by its code
    };
    // Time has code 4, and 0x01020304 follows it as 4, 3, 2, 1; -2 is FE FF FF FF in two's
    // complement. "stop and close" is two messages of two bytes each, so the size given by its
    // first code covers just half of it and the size check is left out.
    const Case cases[] = {
        {"stop", peer::Encode(peer::msg::Control{peer::ccStop}), Bytes({1, 5})},
        {"stop and close",
         peer::Encode(peer::msg::Control{peer::ccStop}) +
             peer::Encode(peer::msg::Control{peer::ccClose}),
         Bytes({1, 5, 1, 2}), false},
        {"time", peer::Encode(peer::msg::Time{0x01020304}), Bytes({4, 4, 3, 2, 1})},
        {"negative", peer::Encode(peer::msg::Ready{-2}), Bytes({8, 0xFE, 0xFF, 0xFF, 0xFF})},
        {"hello", peer::Encode(peer::msg::Hello{200}), Bytes({2, 200, 0, 0, 0})},
        {"drop", peer::Encode(peer::msg::Move{peer::mvDrop}), Bytes({10, 4})},
        {"left", peer::Encode(peer::msg::Move{peer::mvLeft}), Bytes({10, 0})},
        {"next block", peer::Encode(peer::msg::NextBlock{{3, 1, 8}}), Bytes({9, 3, 1, 8})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.built, c.expected);
        if (c.single) {
            EXPECT_EQ(c.built.size(), 1 + peer::PayloadSize(static_cast<uint8_t>(c.built[0])));
        }
    }
}

TEST(PeerMessagesTest, Int32RoundTrips) {
    for (int32_t value : {0, 1, -1, 200, 0x7FFFFFFF, static_cast<int32_t>(0x80000000), 123456789}) {
        std::string bytes;
        peer::AppendInt32(bytes, value);
        ASSERT_EQ(bytes.size(), 4u);
        EXPECT_EQ(peer::ReadInt32(bytes.data()), value);
    }
}

TEST(PeerMessagesTest, PlayerStringIsIndexLengthTextAndZeroPadding) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t length;
    };
    const Case cases[] = {
        {"empty", "", 0},
        {"short", "Ann", 3},
        {"longest", std::string(255, 'a'), 255},
        {"too long", std::string(300, 'b'), 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string message = peer::Encode(peer::msg::Chat{3, c.text});
        // The index takes bytes 1 to 4, the length byte 5 and the text field the 255 bytes from 6
        // on, so the message has 261 bytes however short the text is.
        ASSERT_EQ(message.size(), 1 + peer::kPlayerStringSize);
        EXPECT_EQ(static_cast<uint8_t>(message[0]), peer::mcChat);
        EXPECT_EQ(peer::ReadInt32(message.data() + 1), 3);
        EXPECT_EQ(static_cast<uint8_t>(message[5]), c.length);
        EXPECT_EQ(message.substr(6, c.length), c.text.substr(0, c.length));
        // "Ann" leaves 252 zeros. With 255 characters substr starts exactly at the end of the
        // message, which is allowed and gives an empty string.
        EXPECT_EQ(message.substr(6 + c.length), std::string(255 - c.length, '\0'));
    }
}

TEST(CutTextTest, NeverSplitsAUtf8Character) {
    const std::string e = "\xC3\xA9";            // é
    const std::string euro = "\xE2\x82\xAC";     // €
    const std::string face = "\xF0\x9F\x98\x80"; // a four-byte character
    struct Case {
        const char* name;
        std::string text;
        std::size_t limit;
        std::string expected;
    };
    // A character that would cross the limit is dropped whole: 254 x's and a two-byte letter make
    // 256 bytes, and the cut falls back to 254, not 255. The Latin-1 texts are not valid UTF-8,
    // being only lead bytes or only continuation bytes; there the cut must stay at the limit and
    // not run back through the text.
    const Case cases[] = {
        {"short", "Ann", 255, "Ann"},
        {"exactly full", std::string(255, 'x'), 255, std::string(255, 'x')},
        {"300 plain", std::string(300, 'x'), 255, std::string(255, 'x')},
        {"two-byte fits", std::string(253, 'x') + e + "y", 255, std::string(253, 'x') + e},
        {"two-byte straddles", std::string(254, 'x') + e, 255, std::string(254, 'x')},
        {"three-byte straddles", std::string(253, 'x') + euro, 255, std::string(253, 'x')},
        {"four-byte straddles", std::string(252, 'x') + face, 255, std::string(252, 'x')},
        {"four-byte fits", std::string(251, 'x') + face + "z", 255, std::string(251, 'x') + face},
        {"latin-1 letters", std::string(300, '\xE9'), 255, std::string(255, '\xE9')},
        {"latin-1 signs", std::string(300, '\xA3'), 255, std::string(255, '\xA3')},
        {"zero limit", "abc", 0, ""},
        {"small limit", "a" + e, 2, "a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CutText(c.text, c.limit), c.expected);
    }
}

// ---- Every message against its layout, written out byte by byte ----

namespace messages {

// A string field: length byte, the text, zeros up to 255 bytes.
std::string Field(const std::string& text) {
    // The text may have at most 255 bytes; beyond that the length would not fit its byte and 255 -
    // text.size() would wrap round to a huge count.
    return static_cast<char>(text.size()) + text + std::string(255 - text.size(), '\0');
}

// The two functions hide the message type, so messages of different types can stand in one list.
// Both take the payload without its code byte.
struct TWireCase {
    std::string name;
    std::string encoded;
    std::string expected;
    // Whether a payload decodes, and whether it decodes to the message encoded.
    std::function<bool(const std::string&)> decodes;
    std::function<bool(const std::string&)> decodesToItself;
};

// M is deduced from the message, so an entry is decoded as the type it was encoded from. The
// message is captured by value because the returned functions outlive the argument.
template <class M> TWireCase Case(std::string name, const M& message, std::string expected) {
    return {std::move(name), peer::Encode(message), std::move(expected),
            [](const std::string& payload) { return peer::Decode<M>(payload).has_value(); },
            [message](const std::string& payload) {
                const std::optional<M> back = peer::Decode<M>(payload);
                return back && *back == message;
            }};
}

// Side 6 calls for 36 cells. Between them the two players cover a score that needs a second byte,
// a negative score, and both a filled and an empty name.
peer::msg::WholeState SampleState() {
    peer::msg::WholeState state;
    state.side = 6;
    state.colors = 5;
    state.seat = 1;
    state.current = 0;
    state.column = 2;
    state.drops = 7;
    state.state = 1;
    state.flags = 1;
    state.block = {3, 1, 8};
    state.players = {{12, 340, 1, "Ann"}, {0, -5, 0, ""}};
    state.cells = std::string(36, '\0');
    state.cells[5] = '\x02';
    state.cells[35] = static_cast<char>(0x83); // colour 3, dissolving
    return state;
}

// A key whose bytes all differ, so a swapped or shifted byte shows.
peer::TSeatKey SampleKey() {
    peer::TSeatKey key{};
    for (std::size_t i = 0; i < key.size(); ++i) {
        // The step of 7 gives F0, E9, E2 and so on; as 7 is odd, no value comes back within 256
        // bytes.
        key[i] = static_cast<uint8_t>(0xF0 - i * 7);
    }
    return key;
}

std::string SampleKeyBytes() {
    const peer::TSeatKey key = SampleKey();
    return std::string(reinterpret_cast<const char*>(key.data()), key.size());
}

// The WholeState length of 92 counts what follows the length field: 33 bytes from side to block,
// 13 for the first player, 10 for the second and 36 cells. Its names are a length byte and the
// text, without the padding of Field. The score 340 is 0x154, written 54 01 00 00.
std::vector<TWireCase> Cases() {
    std::string cells(36, '\0');
    cells[5] = '\x02';
    cells[35] = static_cast<char>(0x83);
    return {
        Case("Control", peer::msg::Control{peer::ccPause}, Bytes({1, 4})),
        Case("Hello", peer::msg::Hello{201}, Bytes({2, 0xC9, 0, 0, 0})),
        Case("GridSize", peer::msg::GridSize{21}, Bytes({3, 21, 0, 0, 0})),
        Case("Time", peer::msg::Time{300}, Bytes({4, 0x2C, 0x01, 0, 0})),
        Case("PlayerCount", peer::msg::PlayerCount{4}, Bytes({5, 4, 0, 0, 0})),
        Case("YourIndex", peer::msg::YourIndex{2}, Bytes({6, 2, 0, 0, 0})),
        Case("PlayerName", peer::msg::PlayerName{2, "Ann"}, Bytes({7, 2, 0, 0, 0}) + Field("Ann")),
        Case("PlayerNameEmpty", peer::msg::PlayerName{0, ""}, Bytes({7, 0, 0, 0, 0}) + Field("")),
        Case("Ready", peer::msg::Ready{-1}, Bytes({8, 0xFF, 0xFF, 0xFF, 0xFF})),
        Case("NextBlock", peer::msg::NextBlock{{8, 2, 5}}, Bytes({9, 8, 2, 5})),
        Case("Move", peer::msg::Move{peer::mvRotateDown}, Bytes({10, 3})),
        Case("Chat", peer::msg::Chat{-1, "hi all"},
             Bytes({11, 0xFF, 0xFF, 0xFF, 0xFF}) + Field("hi all")),
        Case("ChatLongest", peer::msg::Chat{3, std::string(255, 'z')},
             Bytes({11, 3, 0, 0, 0, 255}) + std::string(255, 'z')),
        Case("Digest", peer::msg::Digest{9, -2}, Bytes({12, 9, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF})),
        Case("StateRequest", peer::msg::StateRequest{0x01020304}, Bytes({13, 4, 3, 2, 1})),
        // clang-format off
        Case("WholeState", SampleState(),
             Bytes({14, 92, 0, 0, 0}) +                          // the length of the rest
             Bytes({6, 0, 0, 0, 5, 0, 0, 0, 2, 0, 0, 0}) +       // side, colours, players
             Bytes({1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0}) +       // seat, on turn, column
             Bytes({7, 0, 0, 0, 1, 1, 3, 1, 8}) +                // drops, state, flags, block
             Bytes({12, 0, 0, 0, 0x54, 0x01, 0, 0, 1, 3}) + "Ann" + // time, score, ready, name
             Bytes({0, 0, 0, 0, 0xFB, 0xFF, 0xFF, 0xFF, 0, 0}) + // and the second player's
             cells),
        // clang-format on
        Case("SeatKey", peer::msg::SeatKey{1, SampleKey()},
             Bytes({15, 1, 0, 0, 0}) + SampleKeyBytes()),
        Case("Rejoin", peer::msg::Rejoin{201, 3, SampleKey()},
             Bytes({16, 0xC9, 0, 0, 0, 3, 0, 0, 0}) + SampleKeyBytes()),
        Case("SeatHeld", peer::msg::SeatHeld{2, 0}, Bytes({17, 2, 0, 0, 0, 0, 0, 0, 0})),
        Case("Watch", peer::msg::Watch{201, "Eve"}, Bytes({18, 0xC9, 0, 0, 0}) + Field("Eve")),
        Case("WatcherChat", peer::msg::WatcherChat{"Eve", "nice drop"},
             Bytes({19}) + Field("Eve") + Field("nice drop")),
        Case("SeatLeft", peer::msg::SeatLeft{2}, Bytes({20, 2, 0, 0, 0})),
        Case("TurnClock", peer::msg::TurnClock{30, 7}, Bytes({21, 30, 0, 0, 0, 7, 0, 0, 0})),
        Case("HostEnded", peer::msg::HostEnded{300}, Bytes({22, 0x2C, 1, 0, 0})),
    };
}

// googletest puts the instance name in front, EveryMessage/MessageLayoutTest, so the plain TESTs
// of the same name further down form a suite of their own and run once, not once per message.
class MessageLayoutTest : public testing::TestWithParam<TWireCase> {};

TEST_P(MessageLayoutTest, EncodesTheLayoutByteForByte) {
    EXPECT_EQ(GetParam().encoded, GetParam().expected);
}

TEST_P(MessageLayoutTest, TakesTheSizeTheTableGives) {
    const std::string& encoded = GetParam().encoded;
    const auto code = static_cast<uint8_t>(encoded[0]);
    std::size_t size = 1 + peer::PayloadSize(code);
    // For a length-prefixed code PayloadSize covers just the four length bytes and the rest is
    // read from them, so the sample state takes 1 + 4 + 92 = 97 bytes. The ASSERT keeps ReadInt32
    // inside the string.
    if (peer::LengthPrefixed(code)) {
        ASSERT_GE(encoded.size(), size);
        size += static_cast<std::size_t>(peer::ReadInt32(encoded.data() + 1));
    }
    EXPECT_EQ(encoded.size(), size);
}

TEST_P(MessageLayoutTest, DecodesBackToTheSameMessage) {
    EXPECT_TRUE(GetParam().decodesToItself(GetParam().encoded.substr(1)));
}

TEST_P(MessageLayoutTest, RefusesAPayloadOneByteShortOrLong) {
    // Every case has at least one payload byte, so size() - 1 can't wrap; for Control the
    // shortened payload is already the empty one.
    const std::string payload = GetParam().encoded.substr(1);
    EXPECT_FALSE(GetParam().decodes(payload.substr(0, payload.size() - 1)));
    EXPECT_FALSE(GetParam().decodes(payload + '\0'));
    EXPECT_FALSE(GetParam().decodes(""));
}

// googletest needs these names to be unique and made of letters, digits and underscores, so a
// second case for one message carries its own name, such as ChatLongest.
INSTANTIATE_TEST_SUITE_P(EveryMessage, MessageLayoutTest, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<TWireCase>& info) {
                             return info.param.name;
                         });

// Codes with two cases, such as Chat, count once in the set. A new entry in kMessages fails here
// until Cases() has a message for it.
TEST(MessageLayoutTest, EveryCodeHasACase) {
    std::set<uint8_t> covered;
    for (const TWireCase& c : Cases()) {
        covered.insert(static_cast<uint8_t>(c.encoded[0]));
    }
    for (const peer::TMessageInfo& info : peer::kMessages) {
        EXPECT_TRUE(covered.count(info.Code)) << info.Name;
    }
}

// The long name must stop at its 255 bytes, or the text field after it would start at the wrong
// place and "x" would not come back.
TEST(MessageLayoutTest, TextIsCutToTheFieldAndReadBackUpToItsLength) {
    const std::string message = peer::Encode(peer::msg::WatcherChat{std::string(300, 'n'), "x"});
    ASSERT_EQ(message.size(), 1 + peer::PayloadSize(peer::mcWatcherChat));
    const auto back = peer::Decode<peer::msg::WatcherChat>(message.substr(1));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->name, std::string(255, 'n'));
    EXPECT_EQ(back->text, "x");
}

TEST(MessageLayoutTest, WholeStateThatDoesNotFillItsLengthIsRefused) {
    const std::string payload = peer::Encode(SampleState()).substr(1);
    struct Case {
        const char* name;
        std::string payload;
    };
    // The prefix goes from 92 to 91 along with the dropped cell, so the refusal has to come from
    // 35 cells not filling a side of 6.
    std::string fewerCells = payload;
    fewerCells.pop_back();
    fewerCells[0] = static_cast<char>(fewerCells[0] - 1); // the length still agrees
    std::string negativeCount = payload;
    // The player count lies behind the length, side and colours, in payload bytes 12 to 15.
    // Setting the lowest and the highest gives 0xFF0000FF, negative by its top bit.
    negativeCount[4 + 8] = static_cast<char>(0xFF);
    negativeCount[4 + 11] = static_cast<char>(0xFF);
    std::string biggerSide = payload;
    // Side 7 would need 49 cells where 36 follow; the length itself still agrees.
    biggerSide[4] = 7;
    // The bytes 1, 8, 0, 0 are 0x0801, which is 2049, and as many bytes follow, so the prefix
    // agrees with the payload.
    std::string tooLong = Bytes({1, 8, 0, 0}) + std::string(2049, '\0');
    const Case cases[] = {
        {"one cell short", fewerCells},
        {"negative player count", negativeCount},
        {"side larger than the cells", biggerSide},
        {"length beyond the cap", tooLong},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(peer::Decode<peer::msg::WholeState>(c.payload));
    }
}

// ---- The table of codes ----

TEST(MessageTableTest, ListsCodesOneToTwentyTwoInOrder) {
    ASSERT_EQ(std::size(peer::kMessages), 22u);
    // Code i + 1 sits at index i, and FindMessage must hand back the entry in the table itself.
    // Below, 0 and 23 are the codes just outside the table.
    for (std::size_t i = 0; i < std::size(peer::kMessages); ++i) {
        EXPECT_EQ(peer::kMessages[i].Code, i + 1);
        EXPECT_EQ(peer::FindMessage(static_cast<uint8_t>(i + 1)), &peer::kMessages[i]);
    }
    for (const int unknown : {0, 23, 99, 255}) {
        EXPECT_EQ(peer::FindMessage(static_cast<uint8_t>(unknown)), nullptr) << unknown;
        EXPECT_EQ(peer::PayloadSize(static_cast<uint8_t>(unknown)), 0u) << unknown;
    }
}

TEST(MessageTableTest, CodesTwelveToTwentyTwoAreVersion201) {
    for (const peer::TMessageInfo& info : peer::kMessages) {
        EXPECT_EQ(info.Since, info.Code >= 12 ? 201 : 200) << info.Name;
    }
}

TEST(MessageTableTest, OnlyTheWholeStateIsLengthPrefixed) {
    for (const peer::TMessageInfo& info : peer::kMessages) {
        EXPECT_EQ(peer::LengthPrefixed(info.Code), info.Code == peer::mcWholeState) << info.Name;
    }
    EXPECT_EQ(peer::PayloadSize(peer::mcWholeState), 4u);
    EXPECT_EQ(peer::MaxLength(peer::mcWholeState), peer::kMaxWholeState);
}

TEST(MessageTableTest, SaysWhoSendsEachCode) {
    struct Senders {
        uint8_t code;
        bool host;
        bool guest;
        bool watcher;
    };
    // The flags after the code are host, guest and watcher: code 13, for example, comes from
    // guests and watchers but not from the host.
    const Senders expected[] = {
        {1, true, true, true},    {2, false, true, false},  {3, true, false, false},
        {4, true, false, false},  {5, true, false, false},  {6, true, false, false},
        {7, true, true, false},   {8, true, true, false},   {9, true, false, false},
        {10, true, true, false},  {11, true, true, true},   {12, true, false, false},
        {13, false, true, true},  {14, true, false, false}, {15, true, false, false},
        {16, false, true, false}, {17, true, false, false}, {18, false, false, true},
        {19, true, false, false}, {20, true, false, false}, {21, true, false, false},
        {22, true, false, false},
    };
    for (const Senders& s : expected) {
        SCOPED_TRACE(static_cast<int>(s.code));
        EXPECT_EQ(peer::Sends(s.code, peer::fromHost, 201), s.host);
        EXPECT_EQ(peer::Sends(s.code, peer::fromGuest, 201), s.guest);
        EXPECT_EQ(peer::Sends(s.code, peer::fromWatcher, 201), s.watcher);
        // A version-200 peer never sees a code of 201.
        const bool old = s.code <= 11;
        EXPECT_EQ(peer::Sends(s.code, peer::fromHost, 200), s.host && old);
        EXPECT_EQ(peer::Sends(s.code, peer::fromGuest, 200), s.guest && old);
    }
}

} // namespace messages

} // namespace
