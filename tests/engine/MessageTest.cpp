#include "PeerMessages.h"
#include "UnitTintafall.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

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
    const Case cases[] = {
        {"stop", peer::ControlMessage(peer::ccStop), Bytes({1, 5})},
        {"stop and close", peer::ControlMessage(peer::ccStop) + peer::ControlMessage(peer::ccClose),
         Bytes({1, 5, 1, 2}), false},
        {"time", peer::IntMessage(peer::mcTime, 0x01020304), Bytes({4, 4, 3, 2, 1})},
        {"negative", peer::IntMessage(peer::mcReady, -2), Bytes({8, 0xFE, 0xFF, 0xFF, 0xFF})},
        {"hello", peer::IntMessage(peer::mcHello, 200), Bytes({2, 200, 0, 0, 0})},
        {"drop", peer::MoveMessage(peer::mvDrop), Bytes({10, 4})},
        {"left", peer::MoveMessage(peer::mvLeft), Bytes({10, 0})},
        {"next block", peer::NextBlockMessage(3, 1, 8), Bytes({9, 3, 1, 8})},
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
        const std::string message = peer::PlayerStringMessage(peer::mcChat, 3, c.text);
        ASSERT_EQ(message.size(), 1 + peer::kPlayerStringSize);
        EXPECT_EQ(static_cast<uint8_t>(message[0]), peer::mcChat);
        EXPECT_EQ(peer::ReadInt32(message.data() + 1), 3);
        EXPECT_EQ(static_cast<uint8_t>(message[5]), c.length);
        EXPECT_EQ(message.substr(6, c.length), c.text.substr(0, c.length));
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

} // namespace
