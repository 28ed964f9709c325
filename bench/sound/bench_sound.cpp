// What sound adds to a frame. Each benchmark plays one kind of frame step as the window does
// it, an input or a chain's next round followed by the frame that shows it, once with sound
// on and once with it off, by turns, and reports both: a step of the block, a drop landing
// and a chain's second link. The sounds go through the game's own TGameSounds to the player
// over Qt Multimedia, made from the system's default output as the window makes it, which
// hands them to its sound thread. Without a sound device that player is silent (the label
// says so) and the figures are those of a machine without one.

#include "BoardRenderer.h"
#include "EffectSoundPlayer.h"
#include "Game.h"
#include "GameSounds.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <array>
#include <benchmark/benchmark.h>
#include <chrono>
#include <functional>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

namespace {

constexpr int kSide = 9;

// Passes everything on to the real player and counts what it was asked to play, so that a
// frame that should have sounded and did not is told apart from a cheap one.
class TCountingPlayer : public TSoundPlayer {
  public:
    explicit TCountingPlayer(std::unique_ptr<TSoundPlayer> real) : FReal(std::move(real)) {}

    void Play(TSound sound) override {
        ++Asked[static_cast<std::size_t>(sound)];
        FReal->Play(sound);
    }
    void PlayTone(const TColumnTone& tone) override {
        ++Tones;
        FReal->PlayTone(tone);
    }
    void SetVolume(int volume) override { FReal->SetVolume(volume); }

    int Total() const { return std::accumulate(Asked.begin(), Asked.end(), Tones); }

    std::array<int, kSoundCount> Asked{};
    int Tones = 0;

  private:
    std::unique_ptr<TSoundPlayer> FReal;
};

TBoardStyle benchStyle() {
    TBoardStyle style;
    style.Background = QColor(0xF0, 0xF0, 0xF0);
    style.Border = QColor(0x40, 0x40, 0x40);
    style.Player = QColor(0xD0, 0xD8, 0xF0);
    style.Text = QColor(0x10, 0x10, 0x10);
    style.Font = BoardFont();
    style.BlockCaption = QStringLiteral("Current block:");
    style.TimeCaption = QStringLiteral("Time:");
    style.ScoreCaption = QStringLiteral("Score:");
    style.ReadyCaption = QStringLiteral("Ready");
    style.NotReadyCaption = QStringLiteral("Not ready");
    return style;
}

// A local game of two people on a 9 x 9 board, drawn and heard as the window does.
struct TScene {
    TTintafall Game;
    QImage Tiles = LoadOpaqueStrip(QStringLiteral(":/images/Tiles.png"));
    QImage Digits = LoadTransparentStrip(QStringLiteral(":/images/Digits.png"));
    QImage Dissolve = LoadTransparentStrip(QStringLiteral(":/images/Dissolve.png"));
    // Made before the sounds, as in the window: a drop reaches the animation first.
    TBoardRenderer Renderer{Game, Tiles, Digits, Dissolve};
    TGameSounds Sounds{Game};
    TBoardStyle Style = benchStyle();
    QImage Frame;
    TEffectSoundPlayer* Effects = nullptr;
    TCountingPlayer* Counted = nullptr;
    std::vector<std::vector<TBlockCell>> Board; // the cells each drop starts from
    int32_t Column = 0;
    std::array<uint8_t, 3> Block{};

    // rows: from the top, '.' empty, '1'..'8' a colour, the lowest rows of the board only.
    TScene(const std::vector<std::string>& rows, int32_t column, std::array<uint8_t, 3> block)
        : Column(column), Block(block) {
        auto effects = std::make_unique<TEffectSoundPlayer>();
        Effects = effects.get();
        auto counted = std::make_unique<TCountingPlayer>(std::move(effects));
        Counted = counted.get();
        Sounds.SetPlayer(std::move(counted));
        Game.SetPresented(true);
        Game.SetRandomSeed(5);
        Game.NewGame(gmLocal, 2, 8, kSide, {"Annabel", "Bartholomew"});
        Game.Start();
        // The clock stands still: a long run must not end the game on time.
        Game.HoldClock(true);
        const int32_t top = kSide - static_cast<int32_t>(rows.size());
        for (std::size_t row = 0; row < rows.size(); ++row) {
            for (int32_t column = 0; column < kSide; ++column) {
                const char cell = rows[row][static_cast<std::size_t>(column)];
                Game.Cell(column, top + static_cast<int32_t>(row))->Color =
                    cell == '.' ? 0 : static_cast<uint8_t>(cell - '0');
            }
        }
        Board = Game.FGrid;
        Restore();
        ShowFrame();
    }

    // The board, column and block every drop starts from; the animation of the last one gone.
    void Restore() {
        Game.FGrid = Board;
        Game.FColumn = Column;
        std::copy(Block.begin(), Block.end(), std::begin(Game.FBlock));
        Renderer.Animation().Clear();
    }

    // Waits, outside any timing, until the effects are ready to play (they load in the
    // background after the player is made). False when they never got there.
    bool WaitForEffects() {
        QElapsedTimer waited;
        waited.start();
        while (!Effects->EffectsLoaded() && waited.elapsed() < 10000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        return Effects->EffectsLoaded();
    }

    // One tick of the window's frame timer: the frame drawn, then the chain's round it shows
    // heard, and a drop that has been shown to its end let go.
    void ShowFrame() {
        Renderer.Render(Frame, Style);
        benchmark::DoNotOptimize(Frame.constBits());
        Sounds.RoundShown(Renderer.Animation().ChainRound());
        if (!Renderer.Animation().Dissolving()) {
            Game.Settle();
        }
    }

    // A tick whose frame is not wanted: the animation moves on as if it had been drawn.
    void PassFrame() {
        Renderer.Animation().Advance();
        Sounds.RoundShown(Renderer.Animation().ChainRound());
        if (!Renderer.Animation().Dissolving()) {
            Game.Settle();
        }
    }
};

// Runs the scene's frame step with sound on and off by turns (the order swapping every
// iteration) and reports the microseconds of each. prepare runs untimed before each step and
// says what went wrong, if anything; step is timed and returns what should have been asked
// for with sound on (with sound off, nothing should).
void SoundOnAndOff(benchmark::State& state, TScene& scene,
                   const std::function<const char*()>& prepare,
                   const std::function<std::vector<TSound>()>& step, const char* name) {
    if (!scene.WaitForEffects()) {
        state.SkipWithError("the sound effects did not load within 10 s");
        return;
    }
    double soundUs = 0;
    double silentUs = 0;
    std::string wrong;
    int64_t iteration = 0;
    for (auto _ : state) {
        for (const int turn : {0, 1}) {
            const bool soundOn = (turn == 0) == (iteration % 2 == 0);
            scene.Sounds.SetEnabled(soundOn);
            if (const char* failed = prepare(); failed != nullptr && wrong.empty()) {
                wrong = failed;
            }
            const std::array<int, kSoundCount> before = scene.Counted->Asked;
            const int tonesBefore = scene.Counted->Tones;
            const auto start = std::chrono::steady_clock::now();
            const std::vector<TSound> expected = step();
            const double us =
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                    .count();
            (soundOn ? soundUs : silentUs) += us;
            std::array<int, kSoundCount> asked{};
            for (std::size_t index = 0; index < asked.size(); ++index) {
                asked[index] = scene.Counted->Asked[index] - before[index];
            }
            std::array<int, kSoundCount> wanted{};
            if (soundOn) {
                for (const TSound sound : expected) {
                    ++wanted[static_cast<std::size_t>(sound)];
                }
            }
            if (wrong.empty() && (asked != wanted || scene.Counted->Tones != tonesBefore)) {
                wrong = soundOn ? "a step with sound on did not ask for the sounds it should have"
                                : "a step with sound off asked for a sound";
            }
            // The event loop runs between frames, as in the window; it is no part of a frame.
            QCoreApplication::processEvents();
        }
        ++iteration;
    }
    if (!wrong.empty()) {
        state.SkipWithError(wrong.c_str());
        return;
    }
    const std::string prefix(name);
    state.counters[prefix + "_sound_us"] =
        benchmark::Counter(soundUs, benchmark::Counter::kAvgIterations);
    state.counters[prefix + "_silent_us"] =
        benchmark::Counter(silentUs, benchmark::Counter::kAvgIterations);
    state.counters["sound_device"] = scene.Effects->HasDevice() ? 1 : 0;
    state.SetLabel(scene.Effects->HasDevice() ? "sound device present"
                                              : "no sound device: the player plays nothing");
}

// A mixed board with no two touching cells of a colour: nothing can match on it.
std::vector<std::string> quietRows() {
    std::vector<std::string> rows;
    for (int row = 5; row < kSide; ++row) {
        std::string line;
        for (int column = 0; column < kSide; ++column) {
            line += static_cast<char>('1' + (column * 3 + row) % 8);
        }
        rows.push_back(line);
    }
    return rows;
}

// A player's step of the block, one column right or left, and the frame showing it.
void BM_StepFrame(benchmark::State& state) {
    TScene scene(quietRows(), 4, {1, 2, 3});
    SoundOnAndOff(
        state, scene, []() -> const char* { return nullptr; },
        [&scene]() -> std::vector<TSound> {
            const bool right = scene.Game.FColumn == scene.Column;
            {
                const TGameSounds::TMoveWatch heard(scene.Sounds);
                if (right) {
                    scene.Game.MoveRight();
                } else {
                    scene.Game.MoveLeft();
                }
            }
            scene.ShowFrame();
            return {right ? TSound::StepRight : TSound::StepLeft};
        },
        "step_frame");
}
BENCHMARK(BM_StepFrame)->Unit(benchmark::kMicrosecond);

// A drop that matches nothing: it lands, the turn passes to the other person, and the frame
// shows it.
void BM_LandingFrame(benchmark::State& state) {
    // The block's colours touch none of their own on the board.
    TScene scene(quietRows(), 4, {5, 1, 5});
    SoundOnAndOff(
        state, scene,
        [&scene]() -> const char* {
            scene.Restore();
            return nullptr;
        },
        [&scene]() -> std::vector<TSound> {
            {
                const TGameSounds::TMoveWatch heard(scene.Sounds);
                scene.Game.Drop();
            }
            scene.ShowFrame();
            return {TSound::Land, TSound::TurnYours};
        },
        "landing_frame");
}
BENCHMARK(BM_LandingFrame)->Unit(benchmark::kMicrosecond);

// The frame on which a chain's second round starts: the drop stacks four 1s in column 0, and
// when they go the 2 on top falls beside three 2s.
void BM_ChainLinkFrame(benchmark::State& state) {
    TScene scene({"1........", "1222....."}, 0, {1, 1, 2});
    SoundOnAndOff(
        state, scene,
        [&scene]() -> const char* {
            // The last drop shown to its end, then a new one up to the tick before its
            // second round.
            while (scene.Renderer.Animation().Dissolving()) {
                scene.PassFrame();
            }
            scene.Restore();
            {
                const TGameSounds::TMoveWatch heard(scene.Sounds);
                scene.Game.Drop();
            }
            if (scene.Game.LastDrop().ChainLength() != 2) {
                return "the drop made no chain of two rounds";
            }
            scene.ShowFrame(); // round 1, the drop's own group, starts dissolving
            // Each tick ages the round by one frame; the tick after these is its last, which
            // opens round 2.
            for (int frame = 2; frame < TBoardAnimation::kDissolveFrames; ++frame) {
                scene.PassFrame();
            }
            return nullptr;
        },
        [&scene]() -> std::vector<TSound> {
            scene.ShowFrame();
            return {ChainSound(2)};
        },
        "chain_link_frame");
}
BENCHMARK(BM_ChainLinkFrame)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
