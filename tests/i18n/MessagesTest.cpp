#include "Messages.h"
#include "BoxRecorder.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

namespace {

class MessagesTest : public ::testing::Test {
  protected:
    void SetUp() override { ResetMessages(); }
    void TearDown() override { ResetMessages(); }
    TBoxRecorder Boxes;
};

TEST_F(MessagesTest, TableHoldsTheBuiltInLinesInOrderWithTheNewerCodesLast) {
    // The fifteen box texts, the About box's two, the board's ten spoken ones, then the box
    // texts added since, the three of a seat waiting for its guest, the two spoken ones for a
    // tie and a stop, the join dialog's marks and its line for a silent game server, the
    // box of a watcher turned away, a player who left, the reading keys' three answers, the
    // host's question and line for ending a wait, the end of a solo challenge with the aids a
    // game was played with, a host that ended its game, the offer to rejoin, and the host's
    // three-way questions about a missing seat, the end of a game for one, the boxes' Ok, a
    // chat line's layout, the offer to watch a game that has started and the host's count of
    // its watchers, the statistics' dialog, record line and set-aside file, the replay viewer's
    // texts, and the invite codes' texts of the hosting panel, the join dialog and a relayed game.
    const std::vector<std::string> codes = {
        "E0",  "E1",  "E2",  "E3",  "E4",  "E5",  "E6",  "M0",  "M1",  "M2",  "M3",  "M4",  "Q0",
        "Q1",  "Q2",  "A0",  "A1",  "S0",  "S1",  "S2",  "S3",  "S4",  "S5",  "S6",  "S7",  "S8",
        "S9",  "E7",  "E8",  "Q3",  "N0",  "N1",  "N2",  "S10", "S11", "N3",  "N4",  "N5",  "E9",
        "N6",  "N7",  "S12", "S13", "S14", "Q4",  "N8",  "B0",  "B1",  "B2",  "B3",  "B4",  "B5",
        "B6",  "B7",  "M5",  "Q5",  "N9",  "N10", "S15", "K1",  "C1",  "Q6",  "N11", "T0",  "T1",
        "T2",  "T3",  "T4",  "T5",  "T6",  "T7",  "T8",  "T9",  "T10", "T11", "T12", "T13", "T14",
        "T15", "R1",  "R2",  "R3",  "R4",  "R5",  "R6",  "R7",  "R8",  "R9",  "R10", "R11", "R12",
        "R13", "R14", "R15", "R16", "R17", "I0",  "I1",  "I2",  "I3",  "I4",  "I5",  "I6",  "I7",
        "I8",  "I9",  "I10", "I11", "I12"};
    const auto& table = Messages();
    ASSERT_EQ(table.size(), codes.size());
    for (std::size_t i = 0; i < codes.size(); ++i) {
        EXPECT_EQ(table[i].substr(0, table[i].find('=')), codes[i]) << "line " << i;
    }
    EXPECT_EQ(table[0], "E0=Error");
    EXPECT_EQ(table[14], "Q2=A game is in progress, do you really want to quit?");
}

TEST_F(MessagesTest, LookupIgnoresCaseAndTakesTheFirstLine) {
    EXPECT_EQ(MessageText("q0"), "Question");
    EXPECT_EQ(MessageText("m4"), "; has won the game!");
    EXPECT_EQ(MessageText("E10"), "");
    EXPECT_EQ(MessageText("E"), "");
    Messages().push_back("e1=second line, never reached");
    EXPECT_EQ(MessageText("E1"), "Cannot connect to the game at ;! Check the address, and that "
                                 "the host is still waiting for players.");
}

TEST_F(MessagesTest, ValueRunsFromTheFirstEqualsSign) {
    Messages()[1] = "E1=a=b";
    EXPECT_EQ(MessageText("E1"), "a=b");
}

struct TBoxCase {
    const char* Name;
    int Kind; // 0 error, 1 info, 2 question
    int Code;
    bool Shows;
    const char* Title;
    const char* Text;
};

class BoxRangeTest : public MessagesTest, public ::testing::WithParamInterface<TBoxCase> {};

TEST_P(BoxRangeTest, ShowsOnlyCodesInRange) {
    const TBoxCase& c = GetParam();
    Boxes.Answer = kIdYes;
    int result = -1;
    switch (c.Kind) {
    case 0:
        ShowError(c.Code);
        break;
    case 1:
        ShowInfo(c.Code);
        break;
    default:
        result = AskQuestion(c.Code);
        break;
    }
    if (!c.Shows) {
        EXPECT_TRUE(Boxes.Boxes.empty());
        if (c.Kind == 2) {
            EXPECT_EQ(result, 0);
        }
        return;
    }
    ASSERT_EQ(Boxes.Boxes.size(), 1u);
    EXPECT_EQ(Boxes.Boxes[0].Title, c.Title);
    EXPECT_EQ(Boxes.Boxes[0].Text, c.Text);
    const TBoxKind kinds[] = {TBoxKind::Error, TBoxKind::Info, TBoxKind::Question};
    EXPECT_EQ(Boxes.Boxes[0].Kind, kinds[c.Kind]);
    EXPECT_EQ(Boxes.Boxes[0].Buttons, c.Kind == 2 ? TBoxButtons::YesNo : TBoxButtons::Ok);
    if (c.Kind == 2) {
        EXPECT_EQ(result, kIdYes);
    }
}

TEST_P(BoxRangeTest, CodeOutOfRangeIsOneWarning) {
    const TBoxCase& c = GetParam();
    TLogCapture log("tintafall.i18n");
    switch (c.Kind) {
    case 0:
        ShowError(c.Code);
        break;
    case 1:
        ShowInfo(c.Code);
        break;
    default:
        AskQuestion(c.Code);
        break;
    }
    const std::vector<TLogLine> lines = log.Lines();
    if (c.Shows) {
        EXPECT_TRUE(lines.empty());
        return;
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].Type, QtWarningMsg);
    const std::string code = std::string(1, "EMQ"[c.Kind]) + std::to_string(c.Code);
    EXPECT_NE(lines[0].Text.find("no message " + code + " "), std::string::npos) << lines[0].Text;
}

const TBoxCase kBoxCases[] = {
    {"Error0", 0, 0, false, "", ""},
    {"Error1", 0, 1, true, "Error",
     "Cannot connect to the game at ! Check the address, and that the host is still waiting "
     "for players."},
    {"Error6", 0, 6, true, "Error",
     "Cannot retrieve the games list from the game server ! Check View > Options > Game "
     "server, or tick \"Join at this address\"."},
    {"Error8", 0, 8, true, "Error", "This key is already used to . Choose another key."},
    {"Error9", 0, 9, true, "Error",
     "Cannot watch the game at ! The host takes no more watchers, or its program is too old to "
     "take any."},
    {"Error10", 0, 10, false, "", ""},
    {"ErrorNegative", 0, -1, false, "", ""},
    {"Info0", 1, 0, false, "", ""},
    {"Info1", 1, 1, true, "Message",
     "You already have the latest version of Tintafall, no update is necessary."},
    {"Info4", 1, 4, true, "Message", " has won the game!"},
    {"Info5", 1, 5, true, "Message", "The host has ended the game."},
    {"Info6", 1, 6, false, "", ""},
    {"Question0", 2, 0, false, "", ""},
    {"Question1", 2, 1, true, "Question",
     "A new version of Tintafall is available! Do you want to download it now?"},
    {"Question2", 2, 2, true, "Question", "A game is in progress, do you really want to quit?"},
    {"Question3", 2, 3, true, "Question", "A game is in progress, do you really want to end it?"},
    {"Question4", 2, 4, true, "Question",
     "Stop waiting for ? Yes: a computer player takes the seat now. No: the game ends. Cancel: "
     "keep waiting."},
    {"Question5", 2, 5, true, "Question",
     "Rejoin your game with ? The host keeps your seat for a while."},
    {"Question6", 2, 6, true, "Question",
     "The game of  has already started and takes no more players. Watch it instead?"},
    {"Question7", 2, 7, false, "", ""},
};

INSTANTIATE_TEST_SUITE_P(Codes, BoxRangeTest, ::testing::ValuesIn(kBoxCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(MessagesTest, ExtraTextTakesThePlaceOfEachSemicolon) {
    ShowInfo(4, "Ann");
    Messages()[11] = "M4=;, well done ;!";
    ShowInfo(4, "a;b");
    ASSERT_EQ(Boxes.Boxes.size(), 2u);
    EXPECT_EQ(Boxes.Boxes[0].Title, "Message");
    EXPECT_EQ(Boxes.Boxes[0].Text, "Ann has won the game!");
    EXPECT_EQ(Boxes.Boxes[1].Text, "a;b, well done a;b!");
}

TEST_F(MessagesTest, QuestionReturnsTheButtonPressed) {
    const struct {
        bool WithCancel;
        int Answer;
    } cases[] = {{false, kIdYes}, {false, kIdNo}, {true, kIdCancel}, {true, kIdNo}};
    for (const auto& c : cases) {
        Boxes.Answer = c.Answer;
        EXPECT_EQ(AskQuestion(2, "", c.WithCancel), c.Answer);
        EXPECT_EQ(Boxes.Boxes.back().Buttons,
                  c.WithCancel ? TBoxButtons::YesNoCancel : TBoxButtons::YesNo);
    }
}

TEST_F(MessagesTest, TranslatedTitleOverEnglishText) {
    Messages()[12] = "Q0=Frage";
    AskQuestion(2);
    ASSERT_EQ(Boxes.Boxes.size(), 1u);
    EXPECT_EQ(Boxes.Boxes[0].Title, "Frage");
    EXPECT_EQ(Boxes.Boxes[0].Text, "A game is in progress, do you really want to quit?");
}

TEST_F(MessagesTest, FreeErrorTextKeepsItsSemicolons) {
    ShowErrorText("Unable to write to /tmp/a;b/Tintafall.ini");
    ASSERT_EQ(Boxes.Boxes.size(), 1u);
    EXPECT_EQ(Boxes.Boxes[0].Kind, TBoxKind::Error);
    EXPECT_EQ(Boxes.Boxes[0].Title, "Error");
    EXPECT_EQ(Boxes.Boxes[0].Text, "Unable to write to /tmp/a;b/Tintafall.ini");
}

TEST_F(MessagesTest, RestoringTheServiceHandsBackThePreviousOne) {
    {
        TBoxRecorder inner;
        ShowError(1);
        EXPECT_EQ(inner.Boxes.size(), 1u);
        EXPECT_TRUE(Boxes.Boxes.empty());
    }
    ShowError(2);
    EXPECT_EQ(Boxes.Boxes.size(), 1u);
}

} // namespace
