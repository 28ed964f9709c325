// [Replays] in the settings file, and the recorder keeping to its limit as games begin.
#include "Game.h"
#include "ReplayRecorder.h"
#include "ReplaySettings.h"

#include "FileBytes.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

struct TSettingsCase {
    const char* Name;
    const char* File;
    bool KeepChat;
    int32_t Limit;
};

class ReplaySettingsRead : public testing::TestWithParam<TSettingsCase> {};

TEST_P(ReplaySettingsRead, GivesTheValueOrItsDefault) {
    const TSettingsCase& c = GetParam();
    QTemporaryDir folder;
    const QString path = folder.filePath("Tintafall.ini");
    ASSERT_TRUE(WriteAll(path, c.File));
    TReplaySettings settings;
    settings.KeepChat = !c.KeepChat; // whatever was there before is replaced
    settings.Limit = -5;
    ReadReplaySettings(TIniFile(path), settings);
    EXPECT_EQ(settings.KeepChat, c.KeepChat);
    EXPECT_EQ(settings.Limit, c.Limit);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReplaySettingsRead,
    testing::Values(TSettingsCase{"FileFromBeforeRecordings", "[Options]\nSound=1\n", true, 300},
                    TSettingsCase{"ChatLeftOut", "[Replays]\nKeepChat=0\n", false, 300},
                    TSettingsCase{"OwnLimit", "[Replays]\nLimit=25\nKeepChat=1\n", true, 25},
                    TSettingsCase{"KeepAll", "[Replays]\nLimit=0\n", true, 0},
                    TSettingsCase{"NegativeLimit", "[Replays]\nLimit=-3\n", true, 300},
                    TSettingsCase{"HugeLimit", "[Replays]\nLimit=99999999\n", true, 100000}),
    [](const testing::TestParamInfo<TSettingsCase>& info) { return std::string(info.param.Name); });

TEST(ReplaySettingsWrite, ReadsBackAsWritten) {
    QTemporaryDir folder;
    const QString path = folder.filePath("Tintafall.ini");
    ASSERT_TRUE(WriteAll(path, "[Options]\nSound=0\n"));
    TIniFile ini(path);
    ASSERT_TRUE(WriteReplaySettings(ini, {false, 42}));
    TReplaySettings read;
    ReadReplaySettings(TIniFile(path), read);
    EXPECT_FALSE(read.KeepChat);
    EXPECT_EQ(read.Limit, 42);
    // The other sections are as they were.
    EXPECT_EQ(TIniFile(path).ReadInteger("Options", "Sound", 7), 0);
}

TEST(RecorderLimit, TheOldestGoWhenANewGameBegins) {
    QTemporaryDir folder;
    TTintafall game;
    TReplayRecorder recorder(game, {folder.path(), true, 3, "test"});
    QStringList made;
    for (uint32_t seed = 1; seed <= 5; ++seed) {
        game.SetRandomSeed(seed);
        ASSERT_TRUE(game.NewGame(gmLocal, 2, 4, 6, {"a", "b"}));
        game.Start();
        game.Drop();
        game.Stop();
        made << recorder.CurrentFile();
    }
    const QStringList kept = TReplayRecorder::Recordings(folder.path());
    // The newest three, newest first.
    ASSERT_EQ(kept.size(), 3);
    EXPECT_EQ(kept[0], made[4]);
    EXPECT_EQ(kept[1], made[3]);
    EXPECT_EQ(kept[2], made[2]);
}

} // namespace
