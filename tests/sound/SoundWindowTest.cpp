// The sounds in the real window: the player's keys, the mouse wheel and pointer, the chain as
// the window shows it, View > Sound and its key M remembered in the settings file, and a
// game played through with no sound device.

#include "BoxRecorder.h"
#include "EffectSoundPlayer.h"
#include "EngineTestSupport.h"
#include "GameSounds.h"
#include "IniFile.h"
#include "PaintBox.h"
#include "ProgramDirectory.h"
#include "SettingsStore.h"
#include "SoundPrinting.h"
#include "WindowFixture.h"

#include <QAction>
#include <QApplication>
#include <QMediaDevices>
#include <QMouseEvent>
#include <QWheelEvent>

namespace {

using TSounds = std::vector<TSound>;

class SoundWindow : public WindowFixture {
  protected:
    TBoxRecorder Boxes;
    TRecordingSoundPlayer* Heard = nullptr;

    void SetUp() override {
        WindowFixture::SetUp();
        QFile::remove(SettingsFile());
        auto player = std::make_unique<TRecordingSoundPlayer>();
        Heard = player.get();
        frm.Sounds().SetPlayer(std::move(player));
    }
    void TearDown() override { QFile::remove(SettingsFile()); }

    void Key(int key) { QTest::keyClick(frm.windowHandle(), static_cast<Qt::Key>(key)); }
    void StartTwoPeople() {
        StartLocalGame(frm.Game(), 2, 6);
        frm.Game().FColumn = 2;
        frm.Game().FBlock[0] = 1;
        frm.Game().FBlock[1] = 2;
        frm.Game().FBlock[2] = 3;
        Heard->Played.clear();
    }
    // Frames until the drop being shown is over, as the frame timer would draw them.
    void ShowTheDrop() {
        for (int frame = 0; frame < 500 && frm.Game().State() == TMatchState::Dissolving; ++frame) {
            frm.RenderFrame();
        }
        frm.RenderFrame();
        ASSERT_NE(frm.Game().State(), TMatchState::Dissolving);
    }
};

TEST_F(SoundWindow, EachStepOfTheKeysIsHeardOnce) {
    ShowActive();
    StartTwoPeople();
    Key(Qt::Key_Right);
    Key(Qt::Key_Left);
    Key(Qt::Key_Left);
    Key(Qt::Key_Up);
    Key(Qt::Key_Down);
    EXPECT_EQ(Heard->Played, (TSounds{TSound::StepRight, TSound::StepLeft, TSound::StepLeft,
                                      TSound::Rotate, TSound::Rotate}));
    frm.Game().FColumn = 0;
    Heard->Played.clear();
    Key(Qt::Key_Left); // against the wall: no step, no sound
    EXPECT_TRUE(Heard->Played.empty());
}

TEST_F(SoundWindow, TheWheelAndThePointerAreHeardLikeTheKeys) {
    ShowActive();
    StartTwoPeople();
    QWheelEvent wheel(QPointF(200, 100), frm.mapToGlobal(QPointF(200, 100)), QPoint(),
                      QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&frm, &wheel);
    // The pointer over column 4, two columns on: the block goes there, heard as one step.
    const QPointF column4(120 + 30 * 4 + 15, 100);
    QMouseEvent move(QEvent::MouseMove, column4, frm.PaintBox->mapToGlobal(column4), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(frm.PaintBox, &move);
    EXPECT_EQ(Heard->Played, (TSounds{TSound::Rotate, TSound::StepRight}));
}

TEST_F(SoundWindow, AChainIsHeardAsTheWindowShowsIt) {
    ShowActive();
    StartTwoPeople();
    enginetest::SetBoard(frm.Game(), {"......", "......", "......", "......", "1.....", "1222.."});
    frm.Game().FColumn = 0;
    frm.Game().FBlock[0] = 1;
    frm.Game().FBlock[1] = 1;
    frm.Game().FBlock[2] = 2;
    Key(Qt::Key_Space);
    // Only the landing so far: the rounds wait for the frames that show them.
    EXPECT_EQ(Heard->Played, TSounds{TSound::Land});
    ShowTheDrop();
    EXPECT_EQ(Heard->Played, (TSounds{TSound::Land, TSound::Dissolve, TSound::Chain2,
                                      TSound::Points, TSound::TurnYours}));
}

TEST_F(SoundWindow, TheMKeyAndTheMenuSwitchSoundAndTheFileRemembersIt) {
    ShowActive();
    StartTwoPeople();
    ASSERT_TRUE(frm.Menu_View_Sound->isChecked());
    Key(Qt::Key_M);
    EXPECT_FALSE(options.Sound);
    EXPECT_FALSE(frm.Menu_View_Sound->isChecked());
    TOptionValues saved;
    ReadOptions(TIniFile(SettingsFile()), saved);
    EXPECT_FALSE(saved.Sound);
    Key(Qt::Key_Right);
    Key(Qt::Key_Space);
    ShowTheDrop();
    EXPECT_TRUE(Heard->Played.empty()) << "nothing is heard with sound off";

    frm.Menu_View_Sound->trigger();
    EXPECT_TRUE(options.Sound);
    ReadOptions(TIniFile(SettingsFile()), saved);
    EXPECT_TRUE(saved.Sound);
    Key(Qt::Key_Left);
    EXPECT_EQ(Heard->Played, TSounds{TSound::StepLeft});
}

TEST_F(SoundWindow, AFileFromBeforeSoundReadsAsOnAtTheModerateVolume) {
    QFile file(SettingsFile());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[Options]\r\nLanguageFile=GameEn.lang\r\nSymbolsOnTiles=1\r\n");
    file.close();
    options.Sound = false;
    options.SoundVolume = 5;
    ShowActive(); // the first showing reads the file
    EXPECT_TRUE(options.Sound);
    EXPECT_EQ(options.SoundVolume, kDefaultSoundVolume);
    EXPECT_TRUE(frm.Menu_View_Sound->isChecked());
    EXPECT_EQ(Heard->Volume, kDefaultSoundVolume);
}

// Column tones chosen in the settings file: the keys' steps sound their columns.
TEST_F(SoundWindow, ColumnTonesChosenInTheFileFollowTheKeys) {
    QFile file(SettingsFile());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[Options]\r\nColumnTones=1\r\n");
    file.close();
    ShowActive();
    StartTwoPeople();
    enginetest::SetBoard(frm.Game(), {"......", "......", "......", "......", "...1..", "...2.."});
    Key(Qt::Key_Right);
    Key(Qt::Key_Right);
    EXPECT_EQ(Heard->Tones, (std::vector<TColumnTone>{{3, 6, 2, 6}, {4, 6, 0, 6}}));
    EXPECT_TRUE(Heard->Played.empty());
}

// No sound device: the player loads nothing and plays nothing, the game goes on to its end and
// nobody is told anything.
TEST_F(SoundWindow, AGameWithoutASoundDevicePlaysSilentlyToItsEnd) {
    auto silent = std::make_unique<TEffectSoundPlayer>(QAudioDevice());
    EXPECT_FALSE(silent->HasDevice());
    silent->PlayTone({0, 6, 0, 6}); // nothing to stream it to: nothing happens
    frm.Sounds().SetPlayer(std::move(silent));
    ShowActive();
    StartLocalGame(frm.Game(), 1, 6);
    for (int drop = 0; drop < 200 && !frm.Game().IsStopped(); ++drop) {
        // A full column refuses the block: the first with room takes it.
        frm.Game().FColumn = 0;
        while (!frm.Game().HasRoom(frm.Game().FColumn)) {
            Key(Qt::Key_Right);
        }
        Key(Qt::Key_Up);
        Key(Qt::Key_Space);
        ShowTheDrop();
    }
    EXPECT_TRUE(frm.Game().GameOver());
    EXPECT_TRUE(Boxes.Boxes.empty());
}

// With a sound device (none on a build machine: then there is nothing to check), the effects
// load on the sound thread, every sound and a column tone can be asked for at any volume, and
// the player ends with sounds still playing or waiting to start.
TEST_F(SoundWindow, WithASoundDeviceEveryEffectLoadsAndPlaysOnTheSoundThread) {
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull()) {
        GTEST_SKIP() << "no sound device here";
    }
    auto player = std::make_unique<TEffectSoundPlayer>(device);
    EXPECT_TRUE(player->HasDevice());
    QTRY_VERIFY_WITH_TIMEOUT(player->EffectsLoaded(), 10000);
    for (const int volume : {kMaxSoundVolume, kMaxSoundVolume / 2, 0}) {
        player->SetVolume(volume);
        for (const TSound sound : AllSounds()) {
            player->Play(sound);
        }
        player->PlayTone({1, 6, 3, 6});
        QTest::qWait(50);
    }
    player->Play(TSound::Won);
    player.reset();
    EXPECT_TRUE(Boxes.Boxes.empty());
}

// Notes whether the sound player existed when the board was first painted.
class TFirstPaintWatch : public QObject {
  public:
    explicit TFirstPaintWatch(TfrmMain& window) : FWindow(window) {}

    bool Painted = false;
    bool PlayerAtFirstPaint = false;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !Painted) {
            Painted = true;
            PlayerAtFirstPaint = FWindow.Sounds().Player() != nullptr;
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    TfrmMain& FWindow;
};

// The window makes its own player once its first frame is on the screen, not before: the
// start-up does not wait for the sound system.
TEST_F(SoundWindow, TheSoundSystemStartsAfterTheFirstFrameIsPainted) {
    TfrmMain window;
    window.FrameTimer()->stop();
    TFirstPaintWatch watch(window);
    window.PaintBox->installEventFilter(&watch);
    EXPECT_EQ(window.Sounds().Player(), nullptr);
    window.show();
    // The first showing has run its start-up steps and drawn the first frame, without sound.
    EXPECT_FALSE(window.Frame().isNull());
    EXPECT_EQ(window.Sounds().Player(), nullptr);
    QTRY_VERIFY(window.Sounds().Player() != nullptr);
    EXPECT_TRUE(watch.Painted);
    EXPECT_FALSE(watch.PlayerAtFirstPaint);
    EXPECT_NE(dynamic_cast<TEffectSoundPlayer*>(window.Sounds().Player()), nullptr);
    EXPECT_TRUE(Boxes.Boxes.empty());
}

} // namespace
