// The game's events heard through a recording player: each plays its sound exactly once, in
// the order a player hears them, and nothing is heard while sound is off.

#include "GameSounds.h"
#include "EngineTestSupport.h"
#include "SoundPrinting.h"

#include <functional>
#include <gtest/gtest.h>

using namespace enginetest;

namespace {

using TSounds = std::vector<TSound>;

// The drop stacks four 1s in column 0; when they go, the 2 on top lands beside three 2s.
const Board kChainBoard = {"......", "......", "......", "......", "1.....", "1222.."};
// No colour repeats along a row or a column: nothing can match, and only column 0 has room
// (for the block's three cells, which are of colours the board does not hold).
const Board kLastDropBoard = {".23456", ".34561", ".45612", "456123", "561234", "612345"};

// A game, the sounds attached to it and a player that notes what it is asked to play. Game is
// declared before Sounds because Sounds is built with a reference to it, and members are destroyed
// in reverse order, so the game outlives its sounds.
struct TGameUnderTest {
    TTintafall Game;
    TGameSounds Sounds{Game};
    // Does not own the player: Sounds does, once it has been handed over. The pointer is good as
    // long as that player stays in place.
    TRecordingSoundPlayer* Heard = nullptr;

    TGameUnderTest() {
        auto player = std::make_unique<TRecordingSoundPlayer>();
        // Taken before the move, as the unique pointer is empty afterwards.
        Heard = player.get();
        Sounds.SetPlayer(std::move(player));
        // The window shows every drop and waits for it.
        Game.SetPresented(true);
    }
    // Index 0 of the block is its lowest cell, so the arguments read from the bottom up.
    // SetBlock(1, 1, 2) puts the 2 on top.
    void SetBlock(uint8_t bottom, uint8_t middle, uint8_t top) {
        Game.FBlock[0] = bottom;
        Game.FBlock[1] = middle;
        Game.FBlock[2] = top;
    }
    void Step(const std::function<void(TTintafall&)>& move) {
        // The watch has to span the whole move. As a named local it lives until the end of the
        // function; an unnamed temporary would be gone before the move began.
        const TGameSounds::TMoveWatch watch(Sounds);
        move(Game);
    }
    // What the window does while it shows a drop's chain: round after round, then settles.
    void ShowChain() {
        // Rounds count from 1 up to the length of the chain, so a drop that matched nothing goes
        // straight to the closing calls.
        for (int32_t round = 1; round <= Game.LastDrop().ChainLength(); ++round) {
            Sounds.RoundShown(round);
            Sounds.RoundShown(round); // a round lasts many frames; it is heard once
        }
        // Round 0 says that no round is on show any more. It comes before Settle, as in the
        // window, so that the points and the next turn are heard after the last round.
        Sounds.RoundShown(0);
        Game.Settle();
    }
    void Computer(int32_t seat) { ASSERT_TRUE(Game.SetComputerSeat(seat, true)); }
};

// One event, run by two tests: once for the sounds it must make and once with sound off. An empty
// Expected means that the event is silent even with sound on.
struct TEventCase {
    const char* Name;
    std::function<void(TGameUnderTest&)> Prepare; // unheard
    std::function<void(TGameUnderTest&)> Act;
    TSounds Expected;
};

// Column 2 of an empty board leaves room for a step to either side, and three different colours
// make every rotation a visible change.
void TwoPeople(TGameUnderTest& t) {
    StartLocalGame(t.Game, Board(6, "......"), 2);
    t.Game.FColumn = 2;
    t.SetBlock(1, 2, 3);
}

// As above, but the second seat is the computer's, so a drop by the first seat passes the turn to
// a player who is not a person.
void PersonAndComputer(TGameUnderTest& t) {
    StartLocalGame(t.Game, Board(6, "......"), 2);
    t.Computer(1);
    t.Game.FColumn = 2;
    t.SetBlock(1, 2, 3);
}

// Fills the one open column with a block that matches nothing, so the game ends with the scores
// set here. Seat 0 is the only person, and the result is heard from that side: 300 to 100 is won,
// 100 to 300 lost.
void LastDrop(TGameUnderTest& t, int32_t ourScore, int32_t theirScore) {
    StartLocalGame(t.Game, kLastDropBoard, 2);
    t.Computer(1);
    t.Game.Player(0)->Score = ourScore;
    t.Game.Player(1)->Score = theirScore;
    t.SetBlock(7, 8, 7);
}

const TEventCase kEventCases[] = {
    {"StartTurnsToAPerson",
     [](TGameUnderTest&) {},
     [](TGameUnderTest& t) { StartLocalGame(t.Game, Board(6, "......"), 2); },
     {TSound::TurnYours}},
    {"StartTurnsToTheComputer",
     [](TGameUnderTest&) {},
     [](TGameUnderTest& t) {
         // The game is set up by hand here because the seat must belong to the computer before
         // Start, which is when the first turn is announced.
         ASSERT_TRUE(t.Game.NewGame(gmLocal, 2, 6, 6, {}));
         t.Computer(0);
         t.Game.Start();
     },
     {TSound::TurnOthers}},
    {"StepLeft",
     TwoPeople,
     [](TGameUnderTest& t) { t.Step([](TTintafall& g) { g.MoveLeft(); }); },
     {TSound::StepLeft}},
    {"StepRight",
     TwoPeople,
     [](TGameUnderTest& t) { t.Step([](TTintafall& g) { g.MoveRight(); }); },
     {TSound::StepRight}},
    {"RotateUp",
     TwoPeople,
     [](TGameUnderTest& t) { t.Step([](TTintafall& g) { g.RotateUp(); }); },
     {TSound::Rotate}},
    {"RotateDown",
     TwoPeople,
     [](TGameUnderTest& t) { t.Step([](TTintafall& g) { g.RotateDown(); }); },
     {TSound::Rotate}},
    {"StepAgainstTheWallIsSilent",
     [](TGameUnderTest& t) {
         TwoPeople(t);
         // Must come after TwoPeople, which sets the column to 2. At column 0 a step to the left
         // goes nowhere.
         t.Game.FColumn = 0;
     },
     [](TGameUnderTest& t) { t.Step([](TTintafall& g) { g.MoveLeft(); }); },
     {}},
    {"RotatingOneColourIsSilent",
     [](TGameUnderTest& t) {
         TwoPeople(t);
         // Turning three equal colours gives the same block again, so there is no change to hear.
         t.SetBlock(4, 4, 4);
     },
     [](TGameUnderTest& t) { t.Step([](TTintafall& g) { g.RotateUp(); }); },
     {}},
    {"DropIsNoStep",
     TwoPeople,
     [](TGameUnderTest& t) { t.Step([](TTintafall& g) { g.Drop(); }); },
     {TSound::Land, TSound::TurnYours}},
    {"DropPassesTheTurnToTheComputer",
     PersonAndComputer,
     [](TGameUnderTest& t) { t.Game.Drop(); },
     {TSound::Land, TSound::TurnOthers}},
    {"RefusedDropIsSilent",
     [](TGameUnderTest& t) {
         // Column 0 is filled to the top, so the block has no room and the drop is refused:
         // nothing lands and the turn does not pass.
         StartLocalGame(t.Game, {"1.....", "2.....", "3.....", "4.....", "5.....", "6....."}, 2);
         t.Game.FColumn = 0;
     },
     [](TGameUnderTest& t) { t.Game.Drop(); },
     {}},
    {"ChainIsHeardRoundByRoundThenItsPointsAndTheTurn",
     [](TGameUnderTest& t) {
         StartLocalGame(t.Game, kChainBoard, 2);
         t.SetBlock(1, 1, 2);
     },
     [](TGameUnderTest& t) {
         // The drop itself sounds only the landing. The chain has two rounds, heard as Dissolve
         // and then Chain2 when ShowChain shows them, and the points and the turn follow.
         t.Game.Drop();
         t.ShowChain();
     },
     {TSound::Land, TSound::Dissolve, TSound::Chain2, TSound::Points, TSound::TurnYours}},
    {"LastDropWon",
     [](TGameUnderTest& t) { LastDrop(t, 300, 100); },
     [](TGameUnderTest& t) { t.Game.Drop(); },
     {TSound::Land, TSound::Won}},
    {"LastDropLost",
     [](TGameUnderTest& t) { LastDrop(t, 100, 300); },
     [](TGameUnderTest& t) { t.Game.Drop(); },
     {TSound::Land, TSound::Lost}},
    {"LastDropTie",
     [](TGameUnderTest& t) { LastDrop(t, 200, 200); },
     [](TGameUnderTest& t) { t.Game.Drop(); },
     {TSound::Land, TSound::Tie}},
    {"SeatHeld",
     TwoPeople,
     [](TGameUnderTest& t) { t.Sounds.SeatsMissing({}, {1}); },
     {TSound::SeatHeld}},
    {"PlayerReturns",
     TwoPeople,
     [](TGameUnderTest& t) { t.Sounds.SeatsMissing({1}, {}); },
     {TSound::PlayerBack}},
    {"ThisGuestReconnects",
     TwoPeople,
     [](TGameUnderTest& t) { t.Sounds.SeatsMissing({-1}, {}); },
     {TSound::PlayerBack}},
    {"SeatHandedToTheComputerBringsNobodyBack",
     PersonAndComputer,
     [](TGameUnderTest& t) { t.Sounds.SeatsMissing({1}, {}); },
     {}},
    {"ChatLine", TwoPeople, [](TGameUnderTest& t) { t.Sounds.ChatLine(); }, {TSound::Chat}},
};

class GameEvent : public ::testing::TestWithParam<TEventCase> {};

TEST_P(GameEvent, PlaysItsSoundsOnce) {
    TGameUnderTest t;
    GetParam().Prepare(t);
    // Starting a game already announces a turn, so what Prepare caused is dropped before the event
    // itself is run.
    t.Heard->Played.clear();
    GetParam().Act(t);
    EXPECT_EQ(t.Heard->Played, GetParam().Expected);
}

TEST_P(GameEvent, IsSilentWithSoundOff) {
    TGameUnderTest t;
    GetParam().Prepare(t);
    // Switched off only after Prepare, so the event meets the same game as in the test above and
    // differs in nothing but this setting.
    t.Sounds.SetEnabled(false);
    t.Heard->Played.clear();
    GetParam().Act(t);
    EXPECT_TRUE(t.Heard->Played.empty());
}

// The names become parts of test names, so each has to be unique and made of letters and digits
// only.
INSTANTIATE_TEST_SUITE_P(Every, GameEvent, ::testing::ValuesIn(kEventCases),
                         [](const ::testing::TestParamInfo<TEventCase>& info) {
                             return std::string(info.param.Name);
                         });

TEST(GameSounds, EveryFurtherLinkOfALongChainIsAStepHigherUpToTheTop) {
    TGameUnderTest t;
    StartLocalGame(t.Game, Board(6, "......"), 1);
    t.Heard->Played.clear();
    // Goes two rounds past the highest chain sound, to show that longer chains stay on the top
    // sound and do not run beyond it.
    for (int32_t round = 1; round <= kHighestChainSound + 2; ++round) {
        t.Sounds.RoundShown(round);
    }
    TSounds expected = {TSound::Dissolve};
    for (int32_t round = 2; round <= kHighestChainSound + 2; ++round) {
        // The expected list relies on ChainSound itself, so the checks at the end compare it with
        // sounds given by name. Round r is at index r - 1, which puts the round numbered
        // kHighestChainSound at kHighestChainSound - 1.
        expected.push_back(ChainSound(round));
    }
    EXPECT_EQ(t.Heard->Played, expected);
    EXPECT_EQ(expected[1], TSound::Chain2);
    EXPECT_EQ(expected[kHighestChainSound - 1], TSound::Chain7);
    EXPECT_EQ(expected.back(), TSound::Chain7);
}

// With column tones on, a step sounds the new column's tone (its height counted from the
// bottom) in place of the plain step; a turn of the colours still sounds as a turn.
TEST(GameSounds, WithColumnTonesAStepSoundsItsColumn) {
    TGameUnderTest t;
    // Counted from the bottom, column 0 holds three cells, column 1 none and column 2 two. These
    // are the third numbers of the expected tones; the first is the column stepped to, in the
    // order 0, 1, 2.
    StartLocalGame(t.Game, {"......", "......", "......", "2.....", "1.3...", "1.2..."}, 2);
    t.Game.FColumn = 1;
    t.SetBlock(1, 2, 3);
    t.Sounds.SetColumnTones(true);
    t.Heard->Played.clear();
    t.Step([](TTintafall& g) { g.MoveLeft(); });
    t.Step([](TTintafall& g) { g.MoveRight(); });
    t.Step([](TTintafall& g) { g.MoveRight(); });
    t.Step([](TTintafall& g) { g.RotateUp(); });
    EXPECT_EQ(t.Heard->Tones, (std::vector<TColumnTone>{{0, 6, 3, 6}, {1, 6, 0, 6}, {2, 6, 2, 6}}));
    // The three steps must not appear here as well: a tone replaces the step's sound and is not
    // added to it.
    EXPECT_EQ(t.Heard->Played, TSounds{TSound::Rotate});
    t.Sounds.SetEnabled(false);
    t.Step([](TTintafall& g) { g.MoveLeft(); });
    EXPECT_EQ(t.Heard->Tones.size(), 3u) << "no tone with sound off";
}

TEST(GameSounds, TheVolumeReachesThePlayerGivenLaterAndStaysInRange) {
    TTintafall game;
    TGameSounds sounds(game);
    // Set while there is no player yet, so the value has to be remembered and passed on when
    // SetPlayer is called.
    sounds.SetVolume(35);
    auto player = std::make_unique<TRecordingSoundPlayer>();
    TRecordingSoundPlayer* heard = player.get();
    sounds.SetPlayer(std::move(player));
    EXPECT_EQ(heard->Volume, 35);
    // Clamped before it reaches the player: 250 becomes the maximum and -3 becomes 0.
    sounds.SetVolume(250);
    EXPECT_EQ(heard->Volume, kMaxSoundVolume);
    sounds.SetVolume(-3);
    EXPECT_EQ(heard->Volume, 0);
}

// Plays the two-round chain from the table above with no player set. The calls must do nothing
// audible and still leave the game able to settle and go on.
TEST(GameSounds, WithoutAPlayerNothingIsHeardAndNothingBreaks) {
    TTintafall game;
    game.SetPresented(true);
    TGameSounds sounds(game);
    StartLocalGame(game, kChainBoard, 2);
    game.FBlock[0] = 1;
    game.FBlock[1] = 1;
    game.FBlock[2] = 2;
    game.Drop();
    sounds.RoundShown(1);
    sounds.RoundShown(2);
    game.Settle();
    EXPECT_EQ(sounds.Player(), nullptr);
    // Still running after the chain has settled, so the match did not depend on anyone hearing it.
    EXPECT_EQ(game.State(), TMatchState::Running);
}

} // namespace
