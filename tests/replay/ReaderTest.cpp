// The reader refuses what is not a whole recording and says which record and byte; a file cut
// at a record's end (a crash) reads as an unfinished game.
#include "ReplayTestSupport.h"

#include "FileBytes.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <random>

using namespace replay;

namespace {

// The bytes are read while the temporary folder still exists, as QTemporaryDir deletes it on
// return. By then PlayRecordedGame has returned, and its recorder is gone.
std::string RecordedBytes(uint32_t seed) {
    QTemporaryDir folder;
    const TPlayedGame played = PlayRecordedGame(seed, folder.path());
    return ReadAll(played.Path);
}

struct TBadFile {
    const char* Name;
    // Makes the bad bytes from a good recording.
    std::string (*Make)(const std::string& good, const TRecording& parsed);
    std::vector<const char*> Said; // each must be in the message
};

// Frames a payload with the recorder's own writer, so a bad file differs from a good one only in
// the fault its case is about.
std::string Record(uint8_t type, const std::string& payload) {
    std::string out;
    TRecordWriter::AppendRecord(out, type, payload);
    return out;
}

// Each case starts from the same good recording and spoils one thing. The lambdas capture nothing,
// which lets them convert to the plain function pointer in TBadFile.
const TBadFile kBadFiles[] = {
    {"Empty", [](const std::string&, const TRecording&) { return std::string(); },
     {"0 bytes", "header"}},
    {"OtherMagic",
     [](const std::string& good, const TRecording&) { return WithByte(good, 1, 'X'); },
     {"byte 0", "TFRP"}},
    {"LaterVersion",
     [](const std::string& good, const TRecording&) { return WithByte(good, 4, 2); },
     {"byte 4", "format version 2"}},
    {"CutInsideTheEnd",
     [](const std::string& good, const TRecording& parsed) {
         // Keeps the end record's type byte and the two bytes after it, so the reader meets a
         // record that has begun but does not have all its bytes.
         return good.substr(0, parsed.Events.back().Offset + 3);
     },
     {"(type 0x3F) at byte", "cut short"}},
    {"CutInsideTheRules",
     [](const std::string& good, const TRecording&) { return good.substr(0, 12); },
     {"record 1 (type 0x01) at byte 6", "cut short"}},
    {"OversizedRecord",
     [](const std::string& good, const TRecording&) {
         // One byte over the limit: 4097 bytes of payload where 4096 are allowed.
         return good + Record(rtChat, std::string(kMaxRecordBytes + 1, 'a'));
     },
     {"(type 0x20)", "beyond the 4096 bytes"}},
    {"EndlessLength",
     [](const std::string& good, const TRecording&) {
         // A chat type byte followed by a length of four bytes. The first three have the high bit
         // set, which says that more follows, and the length itself must be refused before any
         // payload is looked for.
         return good.substr(0, good.size()) + std::string("\x20\xFF\xFF\xFF\x01", 5);
     },
     {"(type 0x20)", "length is cut short or too long"}},
    {"OversizedFile",
     [](const std::string& good, const TRecording&) {
         // The padding alone is as long as the largest file allowed, so with the recording in
         // front the total is over the limit whatever the game's length.
         return good + std::string(kMaxFileBytes, '\0');
     },
     {"bytes, more than"}},
    {"RulesNotFirst",
     [](const std::string& good, const TRecording&) {
         // A block record stands right behind the header, where the rules have to be.
         return good.substr(0, kHeaderBytes) + Record(rtBlock, "\x01\x01\x01");
     },
     {"record 1 (type 0x03) at byte 6", "rules"}},
    {"CellOfNoColour",
     [](const std::string& good, const TRecording& parsed) {
         // The first position's last cell.
         const TEvent& position = parsed.Events.front();
         // The length is stored in groups of seven bits, low group first, with the high bit
         // meaning that another byte follows. Bytes 0xAC 0x01 give 0x2C + (1 << 7) = 172, so the
         // payload starts at Offset + 3 and its last byte is at Offset + 174. A single byte 0x30
         // gives 48 and the last byte is at Offset + 49.
         const std::size_t length = static_cast<uint8_t>(good[position.Offset + 1]) & 0x7F;
         const bool longLength = (static_cast<uint8_t>(good[position.Offset + 1]) & 0x80) != 0;
         const std::size_t last = position.Offset + (longLength ? 3 : 2) +
                                  (longLength ? (length | (static_cast<uint8_t>(good[position.Offset + 2]) << 7)) : length) - 1;
         return WithByte(good, last, 0x0E);
     },
     {"record 2 (type 0x02)", "no colour of the game"}},
    {"RecordAfterTheEnd",
     [](const std::string& good, const TRecording&) { return good + Record(rtBlock, "\x01\x01\x01"); },
     {"(type 0x03)", "after the game's end"}},
    {"DigestOfAnotherDrop",
     [](const std::string& good, const TRecording& parsed) {
         // The digest goes in just before the end record, so it is not refused for standing after
         // the end. Drop 99999 is far beyond the 3000 at which PlayRecordedGame stops playing.
         std::string payload;
         TRecordWriter::AppendVarint(payload, 99999);
         payload += std::string(4, '\0');
         const std::size_t end = parsed.Events.back().Offset;
         return good.substr(0, end) + Record(rtDigest, payload) + good.substr(end);
     },
     {"names drop 99999"}},
};

class BadFile : public testing::TestWithParam<TBadFile> {};

TEST_P(BadFile, IsRefusedSayingWhere) {
    const TBadFile& c = GetParam();
    const std::string good = RecordedBytes(5);
    std::string error;
    const auto parsed = Parse(good, &error);
    ASSERT_TRUE(parsed) << error;
    // Two of the cases cut or insert at the last event's offset and need it to be the end record.
    ASSERT_EQ(parsed->Events.back().Type, rtEnd);
    const std::string bad = c.Make(good, *parsed);
    // Cleared so that the texts looked for below can come only from parsing the bad bytes.
    error.clear();
    EXPECT_FALSE(Parse(bad, &error));
    for (const char* said : c.Said) {
        EXPECT_NE(error.find(said), std::string::npos) << "message: " << error;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, BadFile, testing::ValuesIn(kBadFiles),
                         [](const testing::TestParamInfo<TBadFile>& info) {
                             return std::string(info.param.Name);
                         });

TEST(Reader, AFileCutAtARecordsEndIsAnUnfinishedGame) {
    const std::string good = RecordedBytes(8);
    std::string error;
    const auto parsed = Parse(good, &error);
    ASSERT_TRUE(parsed) << error;
    ASSERT_TRUE(parsed->Finished);
    // A crash leaves the records written up to a drop: cut before the end, and half way.
    const TEvent* middleDrop = nullptr;
    for (const TEvent& event : parsed->Events) {
        // DropsBefore counts the drops ahead of this one, so in a game of 41 drops this picks the
        // record of the 21st.
        if (event.Type == rtDrop && event.DropsBefore == parsed->Drops / 2) {
            middleDrop = &event;
        }
    }
    ASSERT_NE(middleDrop, nullptr);
    // An event's offset is its first byte, so both cuts fall between records. The second leaves
    // out the middle drop itself but keeps whatever was recorded ahead of it.
    for (const std::size_t cut : {parsed->Events.back().Offset, middleDrop->Offset}) {
        const auto partial = Parse(good.substr(0, cut), &error);
        ASSERT_TRUE(partial) << error;
        EXPECT_FALSE(partial->Finished);
        EXPECT_EQ(partial->EndReason, erUnfinished);
        EXPECT_STREQ(EndReasonText(partial->EndReason), "unfinished");
        // Without an end record the drops that were kept must still replay correctly.
        EXPECT_TRUE(TReplay::Verify(*partial).Ok);
    }
}

TEST(Reader, RandomBytesAreRefusedOrReplayedWithoutFault) {
    const std::string good = RecordedBytes(11);
    std::mt19937 random(2024);
    int refused = 0;
    // Even rounds are noise and odd rounds are altered recordings, 200 of each. The fixed seed
    // makes the same rounds come up on every run.
    for (int round = 0; round < 400; ++round) {
        std::string bytes;
        if (round % 2 == 0) {
            // Noise of any length.
            bytes.resize(random() % 600);
            for (char& byte : bytes) {
                byte = static_cast<char>(random());
            }
        } else {
            // The recording with a few bytes changed.
            bytes = good;
            // One to four changes. They may hit the same byte or write the value already there, so
            // a recording may still be accepted.
            for (int changes = 1 + static_cast<int>(random() % 4); changes > 0; --changes) {
                bytes[random() % bytes.size()] = static_cast<char>(random());
            }
        }
        std::string error;
        const auto parsed = Parse(bytes, &error);
        if (!parsed) {
            ++refused;
            EXPECT_FALSE(error.empty());
            // Noise shorter than the header is refused for its length, so only longer noise must
            // be refused at the magic.
            if (round % 2 == 0 && bytes.size() >= kHeaderBytes) {
                EXPECT_NE(error.find("byte 0"), std::string::npos) << error;
            }
            continue;
        }
        TReplay replay;
        if (replay.Open(*parsed, &error)) {
            for (int seek = 0; seek < 5; ++seek) {
                // Targets run from 0 to DropTotal() + 1, one past the end, and the divisor stays
                // above zero even when no drop can be played.
                replay.SeekDrop(static_cast<int32_t>(random() % (replay.DropTotal() + 2)));
            }
        }
    }
    // Noise never starts with the magic.
    EXPECT_GE(refused, 200);
}

} // namespace
