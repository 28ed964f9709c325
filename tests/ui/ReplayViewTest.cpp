// A recording shown in the main window: a game played to its end in the window is opened
// again, and the bar's keys, number box, slider and play button reach its drops; the board
// shown is the replay's own at each of them, and no game key moves anything meanwhile.
#include "FileBytes.h"
#include "PaintBox.h"
#include "ProgramDirectory.h"
#include "Replay.h"
#include "ReplayRecorder.h"
#include "ReplaySupport.h"
#include "ReplayView.h"
#include "WindowFixture.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QStyleOptionSlider>
#include <QToolBar>

#include <random>

namespace {

// Each test starts with one finished game in the window and its recording at path. Two games are
// then in play: frm.Game(), left at its final position, and frm.ShownGame(), which is the replay's
// while a replay is open. ExpectShownAt compares the shown one with a second replay of the same
// file, opened apart from the window.
class ReplayView : public WindowFixture {
  protected:
    QString path;

    // The folder is emptied before the game is recorded, because RecordGame expects to find
    // exactly one file in it. The window is shown before any test uses Key, which sends its events
    // to the window's handle.
    void SetUp() override {
        WindowFixture::SetUp();
        QDir(ReplaysFolder()).removeRecursively();
        ShowActive();
        RecordGame();
    }
    void TearDown() override { QDir(ReplaysFolder()).removeRecursively(); }

    // Draws until the game has left Dissolving, and returns at once after a drop that matched
    // nothing. The limit of 500 frames keeps a showing that never ends from hanging the test.
    void ShowDrop() {
        for (int frame = 0; frame < 500 && frm.Game().State() == TMatchState::Dissolving;
             ++frame) {
            frm.RenderFrame();
        }
    }
    // A seeded two-player game on a small board, played in the window until the board is full.
    void RecordGame() {
        TTintafall& game = frm.Game();
        StartLocalGame(game, 2, 6);
        // The standard fixes the numbers mt19937 yields for a seed, so the random source starts
        // alike on each run.
        std::mt19937 random(11);
        for (int turn = 0; turn < 200 && !game.GameOver(); ++turn) {
            PlayRandomTurn(game, random);
            // The next turn has to wait until the drop has been shown, as the game is still in
            // Dissolving before that.
            ShowDrop();
        }
        ASSERT_TRUE(game.GameOver());
        frm.UpdateCommands();
        const QStringList files = TReplayRecorder::Recordings(ReplaysFolder());
        ASSERT_EQ(files.size(), 1);
        path = files.front();
    }
    // The key goes to the window and not to a chosen widget, so focus and shortcuts decide who
    // gets it, as with a real keyboard. The frame is drawn afterwards so that checks see the
    // result.
    void Key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(frm.windowHandle(), static_cast<Qt::Key>(key), modifiers);
        frm.RenderFrame();
    }
    // The replay's own position at drop, from a replay of the same file.
    static std::string PositionAt(const QString& file, int32_t drop) {
        std::string error;
        auto recording = replay::ParseFile(file.toStdString(), &error);
        EXPECT_TRUE(recording) << error;
        replay::TReplay replay;
        EXPECT_TRUE(replay.Open(std::move(*recording), &error)) << error;
        EXPECT_TRUE(replay.SeekDrop(drop));
        return PositionText(replay.Match());
    }
    TReplayView& View() { return *frm.ReplayView(); }
    int32_t Drop() { return View().Replay().CurrentDrop(); }
    // Number box and slider must follow the position however it was reached. The ASSERT leaves
    // just this helper, so the calling test goes on after a failure.
    void ExpectShownAt(int32_t drop) {
        ASSERT_EQ(Drop(), drop);
        EXPECT_EQ(PositionText(frm.ShownGame()), PositionAt(path, drop)) << "at drop " << drop;
        EXPECT_EQ(View().spnDrop->value(), drop);
        EXPECT_EQ(View().sldDrop->value(), drop);
    }
};

TEST_F(ReplayView, TheArrowsHomeAndEndStepThroughTheDropsAndTheEndShowsTheStandings) {
    ASSERT_TRUE(frm.OpenReplay(path));
    ASSERT_TRUE(frm.ReplayBar()->isVisible());
    EXPECT_FALSE(View().lblVerdict->isVisible());
    const int32_t total = View().Replay().DropTotal();
    ASSERT_GT(total, 4);
    ExpectShownAt(0);
    EXPECT_TRUE(frm.GameOverText().isEmpty());
    // Each key as a table: the key, and the drop it reaches from where the last one left.
    const std::vector<std::pair<int, int32_t>> steps = {
        {Qt::Key_Right, 1}, {Qt::Key_Right, 2}, {Qt::Key_Right, 3}, {Qt::Key_Left, 2},
        {Qt::Key_End, total}, {Qt::Key_Right, total}, {Qt::Key_Left, total - 1},
        {Qt::Key_Home, 0}, {Qt::Key_Left, 0}};
    for (const auto& [key, drop] : steps) {
        Key(key);
        ExpectShownAt(drop);
        // The standings show at the last drop only.
        EXPECT_EQ(!frm.GameOverText().isEmpty(), drop == total) << "at drop " << drop;
    }
    // The board's description reads the replay's game.
    Key(Qt::Key_Right);
    Key(Qt::Key_Right);
    const QString described = frm.PaintBox->OnDescribe();
    EXPECT_TRUE(described.contains(frm.Narrator().Describe(frm.ShownGame()))) << described.toStdString();
    // The window's own game stands at its end and the replay at drop 2. Their descriptions must
    // differ, or the check above could not tell which game was read.
    EXPECT_NE(frm.Narrator().Describe(frm.ShownGame()), frm.Narrator().Describe(frm.Game()));
    Key(Qt::Key_Escape);
    EXPECT_FALSE(frm.ReplayShown());
    EXPECT_FALSE(frm.ReplayBar()->isVisible());
    // The addresses are compared, so the window must show its own game object again and not an
    // equal copy.
    EXPECT_EQ(&frm.ShownGame(), &frm.Game());
}

TEST_F(ReplayView, ADropNumberTypedAfterCtrlLIsReachedOnEnter) {
    ASSERT_TRUE(frm.OpenReplay(path));
    const int32_t total = View().Replay().DropTotal();
    // The order goes up, to the maximum and back down. Each number is typed while the box still
    // belongs to the previous drop, so after Ctrl+L the digits have to replace the old number and
    // not extend it.
    for (const int32_t drop : {3, total, 1}) {
        Key(Qt::Key_L, Qt::ControlModifier);
        ASSERT_TRUE(View().spnDrop->hasFocus());
        QTest::keyClicks(View().spnDrop, QString::number(drop));
        QTest::keyClick(View().spnDrop, Qt::Key_Return);
        frm.RenderFrame();
        ExpectShownAt(drop);
    }
}

TEST_F(ReplayView, TheSliderDraggedToItsEndAndClickedReachesItsDrop) {
    ASSERT_TRUE(frm.OpenReplay(path));
    const int32_t total = View().Replay().DropTotal();
    QSlider* slider = View().sldDrop;
    // QSlider has no public call for the handle's place, so the style is asked with an option
    // filled in from the slider. The press has to land on the handle to start a drag, wherever the
    // current style puts it.
    QStyleOptionSlider option;
    option.initFrom(slider);
    option.orientation = slider->orientation();
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    option.sliderPosition = slider->sliderPosition();
    option.sliderValue = slider->value();
    option.subControls = QStyle::SC_All;
    const QRect handle =
        slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider);
    const QPoint end(slider->width() - 1, handle.center().y());
    QTest::mousePress(slider, Qt::LeftButton, Qt::NoModifier, handle.center());
    QTest::mouseMove(slider, end);
    QTest::mouseRelease(slider, Qt::LeftButton, Qt::NoModifier, end);
    frm.RenderFrame();
    ExpectShownAt(total);
    // A click left of the handle pages back.
    QTest::mouseClick(slider, Qt::LeftButton, Qt::NoModifier, QPoint(2, handle.center().y()));
    frm.RenderFrame();
    // How far one page goes is left open. The test asks that the position moved back and that
    // board, box and slider agree on it.
    EXPECT_LT(Drop(), total);
    ExpectShownAt(Drop());
}

TEST_F(ReplayView, SpacePlaysTheDropsOneAfterAnother) {
    ASSERT_TRUE(frm.OpenReplay(path));
    // The fastest speed, reached with +.
    for (int press = 0; press < 8; ++press) {
        Key(Qt::Key_Plus);
    }
    // Eight presses are more than needed: the index stops at 5, the highest speed, and the surplus
    // presses change nothing.
    EXPECT_EQ(View().SpeedIndex(), 5);
    Key(Qt::Key_Minus);
    EXPECT_EQ(View().SpeedIndex(), 4);
    Key(Qt::Key_Plus);
    Key(Qt::Key_Space);
    EXPECT_TRUE(View().Playing());
    EXPECT_TRUE(QTest::qWaitFor([this] { return Drop() >= 3; }, 60000));
    Key(Qt::Key_Space);
    EXPECT_FALSE(View().Playing());
    const int32_t stopped = Drop();
    // The wait gives a drop still pending after the pause time to appear.
    QTest::qWait(300);
    EXPECT_EQ(Drop(), stopped);
    ExpectShownAt(stopped);
    // Played on to the end, it stops there.
    Key(Qt::Key_Space);
    const int32_t total = View().Replay().DropTotal();
    // Both conditions are needed: the last drop must be reached, and playing must have ended
    // without another key.
    EXPECT_TRUE(QTest::qWaitFor([&] { return Drop() == total && !View().Playing(); }, 120000));
    frm.RenderFrame();
    ExpectShownAt(total);
    EXPECT_FALSE(frm.GameOverText().isEmpty());
}

TEST_F(ReplayView, ADamagedRecordingOpensAndNamesTheDropThatDiffers) {
    std::string bytes = ReadAll(path);
    std::string error;
    // The file is parsed first because the events carry the offsets at which their records start
    // in bytes.
    auto recording = replay::Parse(bytes, &error);
    ASSERT_TRUE(recording) << error;
    // The check byte of the fourth drop, the last byte of its record, is turned over.
    int drops = 0;
    for (const replay::TEvent& event : recording->Events) {
        // The counter sits behind the type check, so it counts drops alone, and it runs on past
        // the fourth so that the total can be compared with the recording's.
        if (event.Type == replay::rtDrop && ++drops == 4) {
            // The length is the record's second byte and counts what follows it. With Offset 100
            // and length 5, the content fills 102 to 106, and Offset + 1 + length is 106, its last
            // byte.
            const auto length = static_cast<unsigned char>(bytes[event.Offset + 1]);
            ASSERT_LT(length, 0x80u);
            // Turning over all eight bits guarantees a different value, whatever the byte was.
            bytes[event.Offset + 1 + length] = static_cast<char>(bytes[event.Offset + 1 + length] ^ 0xFF);
        }
    }
    ASSERT_EQ(drops, recording->Drops);
    const QString damaged = QDir(ReplaysFolder()).filePath(QStringLiteral("damaged.tfreplay"));
    ASSERT_TRUE(WriteAll(damaged, bytes));

    ASSERT_TRUE(frm.OpenReplay(damaged));
    EXPECT_TRUE(View().lblVerdict->isVisible());
    EXPECT_EQ(View().lblVerdict->text(),
              QStringLiteral("This recording differs from the game at drop 4"));
    // The replay ends at the last drop that still agrees, so End reaches 3, and the position there
    // equals the one in the undamaged file.
    EXPECT_EQ(View().Replay().DropTotal(), 3);
    Key(Qt::Key_End);
    EXPECT_EQ(Drop(), 3);
    EXPECT_EQ(PositionText(frm.ShownGame()), PositionAt(path, 3));
    // The whole recording, opened again, says nothing of the kind.
    ASSERT_TRUE(frm.OpenReplay(path));
    EXPECT_FALSE(View().lblVerdict->isVisible());
}

TEST_F(ReplayView, NoGameKeyNorPointerMovesTheShownGame) {
    ASSERT_TRUE(frm.OpenReplay(path));
    Key(Qt::Key_Right);
    Key(Qt::Key_Right);
    // Both games are noted, since a key or click could wrongly reach the window's own finished
    // game behind the replay as well as the shown one.
    const std::string before = PositionText(frm.ShownGame());
    const std::string game = PositionText(frm.Game());
    for (const int key : {Qt::Key_Up, Qt::Key_Down, Qt::Key_Up, Qt::Key_Return}) {
        Key(key);
    }
    const QPoint board = frm.PaintBox->rect().center();
    QTest::mouseMove(frm.PaintBox, board - QPoint(40, 0));
    QTest::mouseClick(frm.PaintBox, Qt::LeftButton, Qt::NoModifier, board - QPoint(40, 0));
    QTest::mouseClick(frm.PaintBox, Qt::RightButton, Qt::NoModifier, board);
    frm.RenderFrame();
    EXPECT_EQ(Drop(), 2);
    EXPECT_EQ(PositionText(frm.ShownGame()), before);
    EXPECT_EQ(PositionText(frm.Game()), game);
    EXPECT_EQ(before, PositionAt(path, 2));
}

TEST_F(ReplayView, TheRecentReplaysMenuListsTheGameAndOpensIt) {
    auto* recent = frm.findChild<QMenu*>(QStringLiteral("Menu_Game_Recent"));
    ASSERT_NE(recent, nullptr);
    EXPECT_TRUE(recent->isEnabled());
    // The signal is sent by hand so that the menu's entries can be read without opening it on
    // screen.
    emit recent->aboutToShow();
    const QList<QAction*> items = recent->actions();
    ASSERT_EQ(items.size(), 1);
    const QString caption = items.front()->text();
    EXPECT_TRUE(caption.contains(QStringLiteral(": Ann, Bob, board 6x6, finished")))
        << caption.toStdString();
    items.front()->trigger();
    ASSERT_TRUE(frm.ReplayShown());
    ExpectShownAt(0);
}

TEST_F(ReplayView, ContinueFromHereStartsALocalGameAtTheDropShown) {
    ASSERT_TRUE(frm.OpenReplay(path));
    Key(Qt::Key_End);
    EXPECT_FALSE(View().btnContinue->isEnabled()); // the board is full: nothing to go on with
    // Going Home again at drop 0 changes nothing, so three presses still leave the replay at the
    // start, and the three steps right end at drop 3.
    for (int step = 0; step < 3; ++step) {
        Key(Qt::Key_Home);
    }
    Key(Qt::Key_Right);
    Key(Qt::Key_Right);
    Key(Qt::Key_Right);
    ASSERT_TRUE(View().btnContinue->isEnabled());
    QTest::mouseClick(View().btnContinue, Qt::LeftButton);
    EXPECT_FALSE(frm.ReplayShown());
    TTintafall& game = frm.Game();
    ASSERT_TRUE(game.IsRunning());
    EXPECT_EQ(game.FGameMode, gmLocal);
    EXPECT_EQ(game.DropsMade(), 3);
    EXPECT_EQ(PositionText(game), PositionAt(path, 3));
    // Both players were at this computer: both are people still, and the keys move the block.
    EXPECT_FALSE(game.ComputerOnTurn());
    const int32_t column = game.FColumn;
    // In column 0 there is no way left, so the block is moved right there. Either way the column
    // must change, which shows that the keys reach the game again.
    Key(column > 0 ? Qt::Key_Left : Qt::Key_Right);
    EXPECT_NE(game.FColumn, column);
}

} // namespace
