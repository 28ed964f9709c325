/*
 * Checks the byte layout of the wire format from both sides: the reader against bytes written out
 * by hand, the writer against the bytes expected from it. Numbers are little endian, and a string
 * field is a length byte followed by a fixed number of bytes. A read past the end marks the reader
 * as bad for good, so a caller may read several fields and ask Ok once at the end.
 */
#include "WireFormat.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(WireReaderTest, ReadsLittleEndianFieldsFrontToBack) {
    const std::string bytes("\x04\x03\x02\x81\xFE\x34\x12xyz", 10);
    peer::TWireReader in(bytes);
    // The highest byte is 0x81, so the value is negative, which shows that the sign bit arrives in
    // its place.
    EXPECT_EQ(in.Int32(), static_cast<int32_t>(0x81020304));
    EXPECT_EQ(in.Byte(), 0xFE);
    EXPECT_EQ(in.UInt16(), 0x1234);
    EXPECT_FALSE(in.AtEnd());
    EXPECT_EQ(in.Bytes(3), "xyz");
    EXPECT_TRUE(in.Ok());
    EXPECT_TRUE(in.AtEnd());
}

TEST(WireReaderTest, ReadPastTheEndGivesZerosAndStaysBad) {
    const std::string bytes("\x01\x02\x03\x04\x05", 5);
    peer::TWireReader in(bytes);
    EXPECT_EQ(in.Byte(), 1);
    // Four bytes are left and five are asked for. The result is empty, not the four that exist.
    EXPECT_EQ(in.Bytes(5), "");
    EXPECT_FALSE(in.Ok());
    // The bytes that are left are not read once the reader has gone bad.
    EXPECT_EQ(in.Byte(), 0);
    EXPECT_EQ(in.Int32(), 0);
    EXPECT_FALSE(in.Ok());

    const std::string three = bytes.substr(0, 3);
    peer::TWireReader shortInt(three);
    EXPECT_EQ(shortInt.Int32(), 0);
    EXPECT_FALSE(shortInt.Ok());
}

TEST(WireReaderTest, StringFieldGivesItsLengthOfTheFieldAndMovesPastAllOfIt) {
    std::string bytes(1, '\x03');
    bytes += "Annxx"; // bytes beyond the length belong to the field, not the text
    // Five bytes and these 250 make the 255 of the field, so the next read must find the 7.
    bytes += std::string(250, '\0');
    bytes += '\x07';
    peer::TWireReader in(bytes);
    EXPECT_EQ(in.StringField(), "Ann");
    EXPECT_EQ(in.Byte(), 7);
    EXPECT_TRUE(in.Ok());
    EXPECT_TRUE(in.AtEnd());

    const std::string cutField = bytes.substr(0, 100);
    peer::TWireReader cut(cutField);
    EXPECT_EQ(cut.StringField(), "");
    EXPECT_FALSE(cut.Ok());
}

TEST(WireReaderTest, SubReaderTakesItsBytesOffTheOuterOne) {
    const std::string bytes("abcdef", 6);
    peer::TWireReader in(bytes);
    peer::TWireReader part = in.Sub(4);
    EXPECT_EQ(part.Bytes(4), "abcd");
    EXPECT_TRUE(part.AtEnd());
    EXPECT_EQ(in.Bytes(2), "ef");
    // Asking for too much spoils both readers, the new one and the one it came from.
    EXPECT_FALSE(in.Sub(1).Ok());
    EXPECT_FALSE(in.Ok());
}

TEST(WireWriterTest, WritesLittleEndianAndPadsStringFields) {
    peer::TWireWriter out;
    out.Int32(-2);
    out.UInt16(0x0A0B);
    out.Byte(9);
    out.StringField("Ann");
    out.ShortText("Bo");
    // The literal is split because A is a hex digit and would be read as part of the escape. The
    // length 11 is 4 + 2 + 1 + 1 + 3, and 252 zeros fill the field.
    std::string expected("\xFE\xFF\xFF\xFF\x0B\x0A\x09\x03"
                         "Ann",
                         11);
    expected += std::string(252, '\0');
    expected += "\x02"
                "Bo";
    EXPECT_EQ(out.Written(), expected);
}

TEST(WireWriterTest, CutsTextToTheFieldWithoutSplittingACharacter) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t capacity;
        std::string kept;
    };
    // In the third row 253 letters and a character of three bytes make 256. A cut at 255 would
    // keep two of the three, so the whole character goes.
    const Case cases[] = {
        {"fits", "Ann", 255, "Ann"},
        {"too long", std::string(300, 'a'), 255, std::string(255, 'a')},
        {"euro straddles", std::string(253, 'a') + "\xE2\x82\xAC", 255, std::string(253, 'a')},
        {"small field", "abcdefgh", 5, "abcde"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        peer::TWireWriter out;
        out.StringField(c.text, c.capacity);
        ASSERT_EQ(out.Size(), 1 + c.capacity);
        peer::TWireReader in(out.Written());
        EXPECT_EQ(in.StringField(c.capacity), c.kept);
        EXPECT_TRUE(in.AtEnd());
    }
}

} // namespace
