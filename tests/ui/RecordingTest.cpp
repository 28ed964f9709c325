// The window records the games it plays: a game played with real keys is in the replays
// folder beside the settings file, and plays back to the window's own board.
#include "ProgramDirectory.h"
#include "Replay.h"
#include "ReplayRecorder.h"
#include "ReplaySupport.h"
#include "WindowFixture.h"

#include <QDir>

namespace {

class Recording : public WindowFixture {
  protected:
    void SetUp() override {
        WindowFixture::SetUp();
        QDir(ReplaysFolder()).removeRecursively();
        ShowActive();
    }
    void TearDown() override { QDir(ReplaysFolder()).removeRecursively(); }

    void Key(int key) { QTest::keyClick(frm.windowHandle(), static_cast<Qt::Key>(key)); }
    void ShowDrop() {
        for (int frame = 0; frame < 500 && frm.Game().State() == TMatchState::Dissolving;
             ++frame) {
            frm.RenderFrame();
        }
        frm.UpdateCommands();
    }
};

TEST_F(Recording, AGamePlayedWithTheKeysIsInTheReplaysFolderAndPlaysBack) {
    TTintafall& game = frm.Game();
    StartLocalGame(game, 2, 8);
    // Turns of the block, steps across the board and drops, all as keys.
    const int32_t columns[] = {7, 0, 3, 5, 1, 6};
    for (const int32_t column : columns) {
        Key(Qt::Key_Up);
        for (int step = 0; step < game.FSize && game.FColumn != column; ++step) {
            Key(column > game.FColumn ? Qt::Key_Right : Qt::Key_Left);
        }
        ASSERT_EQ(game.FColumn, column);
        Key(Qt::Key_Space);
        ShowDrop();
    }
    const std::string shown = PositionText(game);
    game.Stop();

    const QStringList files = TReplayRecorder::Recordings(ReplaysFolder());
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(files.front().endsWith("-local.tfreplay"));
    std::string error;
    auto recording = replay::ParseFile(files.front().toStdString(), &error);
    ASSERT_TRUE(recording) << error;
    EXPECT_EQ(recording->Drops, 6);
    EXPECT_EQ(recording->EndReason, replay::erStopped);
    EXPECT_EQ(recording->Rules.Players[1].Name, "Bob");
    int32_t turns = 0;
    for (const replay::TEvent& event : recording->Events) {
        turns += event.Type == replay::rtRotateUp || event.Type == replay::rtRotateDown ? 1 : 0;
    }
    EXPECT_EQ(turns, 6);
    replay::TReplay replay;
    ASSERT_TRUE(replay.Open(std::move(*recording), &error)) << error;
    EXPECT_TRUE(replay.Verdict().Ok) << replay.Verdict().Message;
    ASSERT_TRUE(replay.SeekDrop(6));
    EXPECT_EQ(PositionText(replay.Match()), shown);
}

} // namespace
