#include "TextUtils.h"

#include <gtest/gtest.h>

namespace {

struct TKeyValueCase {
    const char* Name;
    std::string Text;
    std::string Key;
    std::string Terminator;
    std::string Expected;
};

class ReadKeyValueTest : public ::testing::TestWithParam<TKeyValueCase> {};

TEST_P(ReadKeyValueTest, ReadsTheValueOfTheFirstEntry) {
    const auto& c = GetParam();
    EXPECT_EQ(ReadKeyValue(c.Text, c.Key, c.Terminator), c.Expected);
}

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

INSTANTIATE_TEST_SUITE_P(Cases, ReadKeyValueTest, ::testing::ValuesIn(kKeyValueCases),
                         [](const auto& info) { return std::string(info.param.Name); });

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
    std::string inPlace = c.Text;
    ReplaceAll(inPlace, c.Pattern, c.Replacement);
    EXPECT_EQ(inPlace, c.Expected);
}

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
    std::vector<std::string> Expected;
};

class SplitLinesTest : public ::testing::TestWithParam<TSplitCase> {};

TEST_P(SplitLinesTest, AppendsEveryLine) {
    const auto& c = GetParam();
    std::vector<std::string> lines{"kept"};
    SplitLines(c.Text, &lines);
    std::vector<std::string> expected{"kept"};
    expected.insert(expected.end(), c.Expected.begin(), c.Expected.end());
    EXPECT_EQ(lines, expected);
}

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
    std::vector<std::string> lines;
    SplitLines("a\r\nb", &lines);
    EXPECT_EQ(lines.size(), 2u);
}

} // namespace
