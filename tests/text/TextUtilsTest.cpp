/*
 * Checks the helpers that look up a value by key, replace text, split lines, clean a line and join
 * its characters, mainly against tables in which a row becomes a named test of its own through
 * gtest's value parameters. CleanLine also gets two property tests that feed it random strings
 * from fixed seeds, so a failing string turns up again on the next run. They judge the outcome
 * with AsTheWindowReads, which turns bytes into code points, and Unwanted, which sorts code points
 * by Qt's character category.
 */
#include "TextUtils.h"

#include <QChar>
#include <QList>
#include <QString>
#include <QStringDecoder>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace {

struct TKeyValueCase {
    // Becomes the end of the test's name, so gtest needs it unique within its table and made of
    // letters, digits and underscores.
    const char* Name;
    std::string Text;
    std::string Key;
    // Ends the value; when it is empty the value runs to the end of the text.
    std::string Terminator;
    // Empty for a missing key as well as for an entry with nothing after its equals sign: the
    // result does not tell the two apart.
    std::string Expected;
};

class ReadKeyValueTest : public ::testing::TestWithParam<TKeyValueCase> {};

TEST_P(ReadKeyValueTest, ReadsTheValueOfTheFirstEntry) {
    const auto& c = GetParam();
    EXPECT_EQ(ReadKeyValue(c.Text, c.Key, c.Terminator), c.Expected);
}

// KeyEndsALongerWord shows that a key needs no word or line start: "B" is found in "AB=value". The
// equals sign belongs to the match, so "K one" is passed over and "K=two" gives "two". A text with
// a zero byte needs the constructor that takes a length, because a plain literal would end at the
// zero; the 7 counts K, =, a, the zero, b, CR and LF.
const TKeyValueCase kKeyValueCases[] = {
    {"AddressWithCrLf", "IP address=203.0.113.7\r\n", "IP address", "\r\n", "203.0.113.7"},
    {"AddressAtEnd", "IP address=203.0.113.7", "IP address", "\r\n", "203.0.113.7"},
    {"EmptyFirstThenValue", "A=\r\nB=value\r\n", "A", "\r\n", ""},
    {"SecondLineValue", "A=\r\nB=value\r\n", "B", "\r\n", "value"},
    {"KeyEndsALongerWord", "AB=value\r\n", "B", "\r\n", "value"},
    {"MissingKey", "A=1\r\nB=2\r\n", "C", "\r\n", ""},
    {"CaseMatters", "Version=2.0\r\n", "version", "\r\n", ""},
    {"FirstOccurrenceWins", "K=one\r\nK=two\r\n", "K", "\r\n", "one"},
    {"KeyWithoutEqualsIsSkipped", "K one\r\nK=two\r\n", "K", "\r\n", "two"},
    {"LoneLfStaysInValue", "K=a\nb\r\n", "K", "\r\n", "a\nb"},
    {"EmptyTerminatorRunsToEnd", "K=a\r\nb", "K", "", "a\r\nb"},
    {"EqualsInsideValue", "K=a=b\r\n", "K", "\r\n", "a=b"},
    {"EmptyText", "", "K", "\r\n", ""},
    {"BytesAbove127", "K=\xC3\xA9t\xE9\r\n", "K", "\r\n", "\xC3\xA9t\xE9"},
    {"NulBytesKept", std::string("K=a\0b\r\n", 7), "K", "\r\n", std::string("a\0b", 3)},
};

// Without the naming function gtest would number the rows, and a failure would show an index in
// place of the row's name.
INSTANTIATE_TEST_SUITE_P(Cases, ReadKeyValueTest, ::testing::ValuesIn(kKeyValueCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// One Expected serves both functions, so a row cannot describe a difference between them.
struct TReplaceCase {
    const char* Name;
    std::string Text;
    std::string Pattern;
    std::string Replacement;
    std::string Expected;
};

class ReplaceTest : public ::testing::TestWithParam<TReplaceCase> {};

TEST_P(ReplaceTest, ReplaceTextAndReplaceAllAgree) {
    const auto& c = GetParam();
    const std::string original = c.Text;
    EXPECT_EQ(ReplaceText(c.Text, c.Pattern, c.Replacement), c.Expected);
    EXPECT_EQ(c.Text, original);
    // ReplaceAll changes its argument and the row is const, so it gets a copy.
    std::string inPlace = c.Text;
    ReplaceAll(inPlace, c.Pattern, c.Replacement);
    EXPECT_EQ(inPlace, c.Expected);
}

// Replaced text is not searched again: ";x;" with ";" made ";;" gives ";;x;;", where searching the
// new text too would never end. Matches are taken from the left without overlap, so "aaa" with
// "aa" made "b" uses up two letters and leaves the third, "ba".
const TReplaceCase kReplaceCases[] = {
    {"WinnerWithSemicolonName", "; has won the game!", ";", "A;B", "A;B has won the game!"},
    {"ReplacementHoldsPattern", ";x;", ";", ";;", ";;x;;"},
    {"EmptyReplacementRemoves", "a;b;;c", ";", "", "abc"},
    {"EmptyPatternLeavesText", "abc", "", "x", "abc"},
    {"NoOccurrence", "abc", ";", "x", "abc"},
    {"EmptyText", "", ";", "x", ""},
    {"LeftToRightNoOverlap", "aaa", "aa", "b", "ba"},
    {"MultiByteToLineBreak", "Yes;No;", ";", "\r\n", "Yes\r\nNo\r\n"},
    {"CaseMatters", "aAa", "a", "x", "xAx"},
};

INSTANTIATE_TEST_SUITE_P(Cases, ReplaceTest, ::testing::ValuesIn(kReplaceCases),
                         [](const auto& info) { return std::string(info.param.Name); });

struct TSplitCase {
    const char* Name;
    std::string Text;
    // Only the lines that SplitLines adds; the test itself puts "kept" in front.
    std::vector<std::string> Expected;
};

class SplitLinesTest : public ::testing::TestWithParam<TSplitCase> {};

TEST_P(SplitLinesTest, AppendsEveryLine) {
    const auto& c = GetParam();
    // The list starts with an entry so that appending can be told from clearing or overwriting.
    std::vector<std::string> lines{"kept"};
    SplitLines(c.Text, &lines);
    std::vector<std::string> expected{"kept"};
    expected.insert(expected.end(), c.Expected.begin(), c.Expected.end());
    EXPECT_EQ(lines, expected);
}

// There is one line more than there are CR LF pairs: "one\r\ntwo\r\n" has two pairs and gives
// three lines, the last one empty, and an empty text gives one empty line. A CR or LF outside a
// pair is ordinary text, so in "a\r\r\nb" the first CR stays with "a".
const TSplitCase kSplitCases[] = {
    {"Empty", "", {""}},
    {"TwoLines", "one\r\ntwo", {"one", "two"}},
    {"TrailingCrLf", "one\r\ntwo\r\n", {"one", "two", ""}},
    {"LoneCrAndLfStay", "a\rb\nc", {"a\rb\nc"}},
    {"LfCrIsNoPair", "a\n\rb", {"a\n\rb"}},
    {"CrBeforeCrLf", "a\r\r\nb", {"a\r", "b"}},
    {"OnlyCrLf", "\r\n", {"", ""}},
    {"BlankLinesKept", "a\r\n\r\nb", {"a", "", "b"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, SplitLinesTest, ::testing::ValuesIn(kSplitCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(SplitLinesNullTest, NullListIsIgnored) {
    // Must simply return; the sanitizers catch any use of the null list.
    SplitLines("a\r\nb", nullptr);
    // The same text with a real list gives two lines, so the null call above did have something to
    // store.
    std::vector<std::string> lines;
    SplitLines("a\r\nb", &lines);
    EXPECT_EQ(lines.size(), 2u);
}

// ---- CleanLine: text from other computers as one plain line ----

struct TCleanCase {
    const char* Name;
    std::string Text;
    std::string Expected;
};

class CleanLineTest : public ::testing::TestWithParam<TCleanCase> {};

TEST_P(CleanLineTest, TakesOutWhatIsNeverShownAsItself) {
    EXPECT_EQ(CleanLine(GetParam().Text), GetParam().Expected);
}

// Code points as UTF-8 bytes.
std::string Utf8(const std::u32string& text) {
    return QString::fromUcs4(text.data(), qsizetype(text.size())).toStdString();
}

// Nothing takes the place of what goes, so "Eve\r\nHost" closes up to "EveHost". The last two rows
// need more than one pass: "x\xEF\xBB\x01\xBFy" is not UTF-8, so 0x01 goes as a Latin-1 control;
// EF BB BF now stand together as a byte order mark, which has to go as well and leaves "xy".
const TCleanCase kCleanCases[] = {
    {"LineBreaksAndTabs", "Eve\r\nHost : I give up\t!", "EveHost : I give up!"},
    {"NulAndDel", std::string{'a', '\0', 'b', '\x7F', 'c'}, "abc"},
    {"C1Control", Utf8(U"a\u0085b"), "ab"},
    {"LineAndParagraphSeparators", Utf8(U"a\u2028b\u2029c"), "abc"},
    {"RightToLeftOverride", Utf8(U"Eve\u202EdnaH"), "EvednaH"},
    {"LeftToRightAndRightToLeftMarks", Utf8(U"\u200Ea\u200F"), "a"},
    {"EmbeddingsOverridesAndPop", Utf8(U"\u202Aa\u202Bb\u202Cc\u202Dd"), "abcd"},
    {"Isolates", Utf8(U"\u2066a\u2067b\u2068c\u2069"), "abc"},
    {"ArabicLetterMark", Utf8(U"\u061CAnn"), "Ann"},
    {"ZeroWidthSpaceNonJoinerJoiner", Utf8(U"H\u200Bo\u200Cs\u200Dt"), "Host"},
    {"WordJoinerToInvisiblePlus", Utf8(U"a\u2060b\u2061c\u2062d\u2063e\u2064"), "abcde"},
    {"ByteOrderMarks", Utf8(U"\uFEFFAnn\uFEFF"), "Ann"},
    {"SoftHyphen", Utf8(U"Hos\u00ADty"), "Hosty"},
    {"InterlinearAnnotation", Utf8(U"\uFFF9a\uFFFB"), "a"},
    {"TagCharacters", Utf8(U"a\U000E0001\U000E0041"), "a"},
    {"SpoofedSpeaker", Utf8(U"Hosty : I resign, well played\u202E\u2066          "),
     "Hosty : I resign, well played          "},
    // Not UTF-8: Latin-1 to the window, which reads 0x80-0x9F as controls and 0xAD as the
    // soft hyphen.
    {"Latin1WithC1AndSoftHyphen", "caf\xE9\x85\x0A\x9F\xAD!", "caf\xE9!"},
    // What is left after those bytes went is UTF-8, with a character to take out of its own.
    {"Latin1LeavingAByteOrderMark", "x\xEF\xBB\x01\xBFy", "xy"},
    {"Latin1LeavingAnAnnotationMark", "x\xEF\xBF\x01\xB9", "x"},
};

INSTANTIATE_TEST_SUITE_P(Cases, CleanLineTest, ::testing::ValuesIn(kCleanCases),
                         [](const auto& info) { return std::string(info.param.Name); });

struct THonestCase {
    const char* Name;
    std::string Text;
};

class CleanLineHonestTest : public ::testing::TestWithParam<THonestCase> {};

// What people write comes back byte for byte: the relayed bytes of an honest line never change.
TEST_P(CleanLineHonestTest, KeepsHonestTextByteForByte) {
    EXPECT_EQ(CleanLine(GetParam().Text), GetParam().Text);
}

// The Latin-1 row is not valid UTF-8 and must still come back as the same bytes, not converted.
// Combining accents and the variation selector have no shape of their own either, but their
// category is a mark and not a format character, so they stay.
const THonestCase kHonestCases[] = {
    {"Empty", ""},
    {"AsciiWithBlanks", "  Hosty : I resign, well played   "},
    {"Markup", "<b>Eve</b> &amp; <a href=\"x\">"},
    {"Latin1Bytes", "Jos\xE9 caf\xE9 \xA0\xFF"},
    {"AccentsInUtf8", Utf8(U"Zo\u00EB \u00C5ngstr\u00F6m")},
    {"CombiningAccent", Utf8(U"e\u0301t\u0301")},
    {"NoBreakSpace", Utf8(U"a\u00A0b")},
    {"Hebrew", Utf8(U"\u05E9\u05DC\u05D5\u05DD")},
    {"ArabicWithDigits", Utf8(U"\u0645\u0631\u062D\u0628\u0627 42")},
    {"Chinese", Utf8(U"\u4F60\u597D")},
    {"EmojiWithVariationSelector", Utf8(U"\U0001F3B2 \u2764\uFE0F")},
    {"PrivateUse", Utf8(U"\uE000")},
};

INSTANTIATE_TEST_SUITE_P(Cases, CleanLineHonestTest, ::testing::ValuesIn(kHonestCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// The code points of bytes as the window reads them: UTF-8 when valid (a leading byte order
// mark included), else Latin-1.
std::vector<char32_t> AsTheWindowReads(const std::string& bytes) {
    // Stateless makes a sequence cut off at the end an error at once, where the decoder would
    // otherwise wait for more bytes. ConvertInitialBom passes a leading byte order mark on as a
    // code point; by default it would be dropped and the tests would miss it.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                     QStringDecoder::Flag::ConvertInitialBom);
    // decode does its work when its result is converted to QString, so text must have that type,
    // and hasError means something only after this line.
    QString text = decoder.decode(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
    if (decoder.hasError()) {
        // One bad sequence changes the reading of the whole line, not of that byte alone: C3 A9 FF
        // becomes three Latin-1 characters.
        text = QString::fromLatin1(bytes.data(), qsizetype(bytes.size()));
    }
    // toUcs4 joins surrogate pairs, so a character above U+FFFF is judged as one code point.
    const QList<uint> codePoints = text.toUcs4();
    return {codePoints.begin(), codePoints.end()};
}

// Going by category covers code points that no table row names. One property test demands that
// this finds nothing in a cleaned line; the other uses it to leave such code points out of its
// text.
bool Unwanted(char32_t codePoint) {
    const QChar::Category category = QChar::category(codePoint);
    return category == QChar::Other_Control || category == QChar::Other_Format ||
           category == QChar::Separator_Line || category == QChar::Separator_Paragraph;
}

// Bytes that lead or continue the sequences of the characters taken out, and the controls
// between them, so that random strings hit them often.
std::string RandomRiskyBytes(std::mt19937& random) {
    static const uint8_t kRisky[] = {0x01, 0x0A, 0x20, 'a',  0x7F, 0x80, 0x81, 0x85, 0x8B,
                                     0x8E, 0x9C, 0xA0, 0xA6, 0xA8, 0xAD, 0xAE, 0xB9, 0xBB,
                                     0xBF, 0xC2, 0xC3, 0xD8, 0xE2, 0xEF, 0xF3, 0xFF};
    // Both bounds are included, so a string may be empty.
    std::uniform_int_distribution<int> length(0, 16);
    // sizeof gives the number of entries only while an entry is one byte wide.
    std::uniform_int_distribution<int> pick(0, static_cast<int>(sizeof kRisky) - 1);
    std::string bytes(static_cast<std::size_t>(length(random)), '\0');
    for (char& byte : bytes) {
        byte = static_cast<char>(kRisky[pick(random)]);
    }
    return bytes;
}

// Cleaning twice is part of the check because taking bytes out can turn the rest into valid UTF-8
// that holds a new character to remove.
TEST(CleanLineProperty, NothingUnwantedIsLeftHoweverTheBytesLieAndCleaningAgainChangesNothing) {
    std::mt19937 random(22);
    int changed = 0;
    for (int round = 0; round < 50000; ++round) {
        const std::string text = RandomRiskyBytes(random);
        const std::string line = CleanLine(text);
        const std::vector<char32_t> shown = AsTheWindowReads(line);
        // PrintToString writes control bytes as escapes, which keeps the failure message readable.
        ASSERT_TRUE(std::none_of(shown.begin(), shown.end(), Unwanted))
            << ::testing::PrintToString(text) << " -> " << ::testing::PrintToString(line);
        ASSERT_EQ(CleanLine(line), line) << ::testing::PrintToString(text);
        // Only taken out, never added or reordered.
        auto from = text.begin();
        // Looks for each byte after the place of the one before it. With "a\x01b" cleaned to "ab",
        // a is found at 0, the search goes on from 1 and finds b at 2. A byte that does not fit
        // this order reaches text.end(), and the assertion has to stop there before the iterator
        // is moved on.
        for (const char byte : line) {
            from = std::find(from, text.end(), byte);
            ASSERT_NE(from, text.end()) << ::testing::PrintToString(text);
            ++from;
        }
        changed += line != text ? 1 : 0;
    }
    // The strings were risky enough to test something.
    EXPECT_GT(changed, 25000);
}

TEST(CleanLineProperty, RandomHonestTextComesBackByteForByte) {
    std::mt19937 random(201);
    std::uniform_int_distribution<uint32_t> codePoint(0x20, 0x10FFFF);
    int tested = 0;
    for (int round = 0; round < 5000; ++round) {
        std::u32string characters;
        while (characters.size() < 12) {
            const char32_t candidate = codePoint(random);
            // A surrogate on its own has no UTF-8 form, so it could not come back unchanged. A
            // rejected draw is repeated until twelve characters are in.
            if (!Unwanted(candidate) && QChar::category(candidate) != QChar::Other_Surrogate) {
                characters.push_back(candidate);
            }
        }
        const std::string text =
            QString::fromUcs4(characters.data(), qsizetype(characters.size())).toStdString();
        ASSERT_EQ(CleanLine(text), text) << ::testing::PrintToString(text);
        ++tested;
    }
    EXPECT_EQ(tested, 5000);
}

} // namespace

// ---- UnbrokenText: a word joiner between every two characters ----

struct TUnbrokenCase {
    const char* Title;
    std::string Text;
    std::string Joined;
};

class UnbrokenTextTest : public ::testing::TestWithParam<TUnbrokenCase> {};

TEST_P(UnbrokenTextTest, JoinsEveryTwoCharactersAndKeepsThemWhole) {
    EXPECT_EQ(UnbrokenText(GetParam().Text), GetParam().Joined);
}

// CleanLine takes this same character out, so a text that goes through both has to be cleaned
// first and joined last.
const std::string kJoiner = "\xE2\x81\xA0";

// A text of n characters gets n - 1 joiners and none at its ends: "h:/x" gets three. Characters
// count, not bytes: the Utf8 row has six bytes but three characters, so two joiners.
INSTANTIATE_TEST_SUITE_P(
    Texts, UnbrokenTextTest,
    ::testing::Values(TUnbrokenCase{"Empty", "", ""}, TUnbrokenCase{"One", "a", "a"},
                      TUnbrokenCase{"Url", "h:/x", "h" + kJoiner + ":" + kJoiner + "/" + kJoiner + "x"},
                      // A two-byte and a three-byte character stay whole.
                      TUnbrokenCase{"Utf8", "\xC3\xA9-\xE2\x82\xAC",
                                    "\xC3\xA9" + kJoiner + "-" + kJoiner + "\xE2\x82\xAC"}),
    [](const ::testing::TestParamInfo<TUnbrokenCase>& info) { return info.param.Title; });
