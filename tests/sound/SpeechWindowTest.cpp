// Playing by ear in the real window: the reading keys answer from the board in the pack's
// language, the screen reader is told as before, and with "Describe the game aloud" the same
// texts are spoken at the rate the player set.

#include "EngineTestSupport.h"
#include "PaintBox.h"
#include "ProgramDirectory.h"
#include "Speaker.h"
#include "WindowFixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

namespace {

class SpeechWindow : public WindowFixture {
  protected:
    // Points into the speaker that frm takes over in SetUp, so it owns nothing and is usable just
    // as long as the window keeps that speaker.
    TRecordingSpeaker* Spoken = nullptr;

    void SetUp() override {
        WindowFixture::SetUp();
        // A settings file left by an earlier run is removed so that it cannot bring its own
        // options into this test.
        QFile::remove(SettingsFile());
        auto speaker = std::make_unique<TRecordingSpeaker>();
        // The raw pointer has to be taken before the move, because the unique_ptr is null
        // afterwards.
        Spoken = speaker.get();
        frm.SetSpeaker(std::move(speaker));
    }
    void TearDown() override {
        // The message table is the program's own: the next test finds it English again.
        frm.ApplyLanguage("GameEn.lang");
        for (const char* pack : {"GameEn.lang", "GameFr.lang", "GameDe.lang"}) {
            QFile::remove(ProgramFile(QLatin1String(pack)));
        }
    }

    // The key goes to the native window, not to a chosen widget, so the window's own routing
    // decides who gets it. windowHandle() is null until that native window exists, which is why
    // the tests call ShowActive first.
    void Key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(frm.windowHandle(), static_cast<Qt::Key>(key), modifiers);
    }
    // Ann and Bob; Ann on turn with 250 points to Bob's 100; column 1 holds red on blue, and
    // the block is green over red over blue above it.
    void StartKnownGame() {
        StartLocalGame(frm.Game(), 2, 6);
        // The rows are listed from the top, so the last string is the floor: 1 (blue) lies in row
        // 6 and 2 (red) above it in row 5.
        enginetest::SetBoard(frm.Game(),
                             {"......", "......", "......", "......", "2.....", "1....."});
        // FColumn counts from 0 while the spoken text counts from 1, so 0 is read out as "Column
        // 1".
        frm.Game().FColumn = 0;
        // Index 0 is the bottom cell of the block: 1, 2, 3 is read from the top as green, red,
        // blue.
        frm.Game().FBlock[0] = 1;
        frm.Game().FBlock[1] = 2;
        frm.Game().FBlock[2] = 3;
        frm.Game().Player(0)->Score = 250;
        frm.Game().Player(1)->Score = 100;
        frm.RenderFrame();
        // Cleared last, after the frame has been drawn, so that what was spoken while the game was
        // set up does not count among the answers a test compares.
        Spoken->Said.clear();
    }
    // Copies a pack from beside the test executable to where the program looks for it, then
    // switches to it. QFile::copy refuses to overwrite, hence the remove first; ProgramFile must
    // therefore lead to another directory, or the source itself would be deleted. A failed ASSERT
    // leaves just this helper, not the calling test.
    void UsePack(const char* name) {
        const QString built = QDir(QCoreApplication::applicationDirPath()).filePath(name);
        QFile::remove(ProgramFile(QLatin1String(name)));
        ASSERT_TRUE(QFile::copy(built, ProgramFile(QLatin1String(name)))) << name;
        frm.ApplyLanguage(name);
    }
};

TEST_F(SpeechWindow, TheReadingKeysAnswerFromTheBoardAndAreSpoken) {
    ShowActive();
    options.SpeakAloud = true;
    StartKnownGame();
    const std::pair<int, QString> asked[] = {
        {Qt::Key_C, QStringLiteral("Column 1 of 6, height 2: red, blue.")},
        {Qt::Key_B, QStringLiteral("Block from top: green, red, blue.")},
        {Qt::Key_S, QStringLiteral("Scores: Ann 250, Bob 100.")},
        {Qt::Key_T, QStringLiteral("Ann's turn.")},
    };
    QStringList expected;
    for (const auto& [key, answer] : asked) {
        Key(key);
        EXPECT_EQ(frm.PaintBox->Announcement(), answer) << "the screen reader is told too";
        expected << answer;
    }
    // Comparing the whole list also shows that each answer was spoken once, in order, with nothing
    // in between.
    EXPECT_EQ(Spoken->Said, expected);
}

TEST_F(SpeechWindow, TheReadingCursorWalksTheCellsRowByRowBothWays) {
    ShowActive();
    options.SpeakAloud = true;
    StartKnownGame();
    // The first press reads the cell at column 1, row 1 and does not step past it; the second
    // moves on to column 2.
    Key(Qt::Key_R);
    Key(Qt::Key_R);
    Key(Qt::Key_R, Qt::ShiftModifier);
    Key(Qt::Key_R, Qt::ShiftModifier); // from the first cell back to the last
    Key(Qt::Key_R);
    // Wraps back to column 6, row 6 once more; the five presses after it step left along the
    // bottom row to column 1, the one filled cell on this walk.
    Key(Qt::Key_R, Qt::ShiftModifier);
    Key(Qt::Key_R, Qt::ShiftModifier);
    Key(Qt::Key_R, Qt::ShiftModifier);
    Key(Qt::Key_R, Qt::ShiftModifier);
    Key(Qt::Key_R, Qt::ShiftModifier);
    Key(Qt::Key_R, Qt::ShiftModifier);
    EXPECT_EQ(Spoken->Said, (QStringList{
                                "Column 1, row 1: empty.",
                                "Column 2, row 1: empty.",
                                "Column 1, row 1: empty.",
                                "Column 6, row 6: empty.",
                                "Column 1, row 1: empty.",
                                "Column 6, row 6: empty.",
                                "Column 5, row 6: empty.",
                                "Column 4, row 6: empty.",
                                "Column 3, row 6: empty.",
                                "Column 2, row 6: empty.",
                                "Column 1, row 6: blue.",
                            }));
}

struct TLanguageCase {
    // Becomes the end of the test's name, so it must be unique and made of letters, digits or
    // underscores.
    const char* Name;
    const char* Pack;
    QString Column;
    QString Scores;
    QString Turn;
};

class SpeechLanguage : public SpeechWindow, public ::testing::WithParamInterface<TLanguageCase> {};

TEST_P(SpeechLanguage, TheAnswersComeInThePacksLanguage) {
    ShowActive();
    options.SpeakAloud = true;
    // The pack comes before the known game, whose last step clears the speaker, so anything said
    // during the switch of language is dropped.
    UsePack(GetParam().Pack);
    StartKnownGame();
    Key(Qt::Key_C);
    Key(Qt::Key_S);
    Key(Qt::Key_T);
    EXPECT_EQ(Spoken->Said, (QStringList{GetParam().Column, GetParam().Scores, GetParam().Turn}));
}

INSTANTIATE_TEST_SUITE_P(
    EveryPack, SpeechLanguage,
    ::testing::Values(TLanguageCase{"English", "GameEn.lang", "Column 1 of 6, height 2: red, blue.",
                                    "Scores: Ann 250, Bob 100.", "Ann's turn."},
                      TLanguageCase{"French", "GameFr.lang",
                                    QString::fromUtf8("Colonne 1 sur 6, hauteur 2 : rouge, bleu."),
                                    "Scores : Ann 250, Bob 100.", "Au tour de Ann."},
                      TLanguageCase{"German", "GameDe.lang",
                                    QString::fromUtf8("Spalte 1 von 6, H\xC3\xB6he 2: rot, blau."),
                                    "Punkte: Ann 250, Bob 100.", "Ann ist am Zug."}),
    [](const ::testing::TestParamInfo<TLanguageCase>& info) {
        return std::string(info.param.Name);
    });

TEST_F(SpeechWindow, WithTheOptionOffOnlyTheScreenReaderIsTold) {
    ShowActive();
    options.SpeakAloud = false;
    StartKnownGame();
    Key(Qt::Key_S);
    EXPECT_EQ(frm.PaintBox->Announcement(), QStringLiteral("Scores: Ann 250, Bob 100."));
    frm.Game().Drop();
    // The limit of 200 frames keeps the test from hanging if the dissolving does not end.
    for (int frame = 0; frame < 200 && frm.Game().State() == TMatchState::Dissolving; ++frame) {
        frm.RenderFrame();
    }
    // One more frame after the drop has settled, so that an announcement still due would have
    // reached the speaker before the silence is checked.
    frm.RenderFrame();
    EXPECT_TRUE(Spoken->Said.isEmpty());
}

TEST_F(SpeechWindow, AKeyThatIsAControlStaysAControl) {
    ShowActive();
    options.SpeakAloud = true;
    // 'C' has the same value as Qt::Key_C, so the key that reads the column is now also the one
    // that moves left, and the control must win.
    options.ControlLeft = 'C';
    StartKnownGame();
    // Away from the left edge, so the move has room and shows as 3 becoming 2.
    frm.Game().FColumn = 3;
    Key(Qt::Key_C);
    EXPECT_EQ(frm.Game().FColumn, 2);
    EXPECT_TRUE(Spoken->Said.isEmpty());
}

TEST_F(SpeechWindow, TheGamesAnnouncementsAreSpokenAtTheChosenRate) {
    ShowActive();
    options.SpeakAloud = true;
    options.SpeechRate = -4;
    StartKnownGame();
    // Ann's drop lands red on red on blue: no group, so the turn passes to Bob.
    frm.Game().FBlock[0] = 2;
    Key(Qt::Key_Space);
    frm.RenderFrame();
    // An ASSERT, because back() on an empty list is undefined.
    ASSERT_FALSE(Spoken->Said.isEmpty());
    EXPECT_EQ(Spoken->Said.back(), QStringLiteral("Bob's turn."));
    EXPECT_EQ(Spoken->Said.back(), frm.PaintBox->Announcement());
    EXPECT_EQ(Spoken->Rate, -4);
}

} // namespace
