#pragma once
// The computer's players: given a position, where the block on turn should go. They only read
// the position they are given and try their moves on copies of it, with the game's own rules.
//   Easy   a legal move, mostly at random (now and then the best immediate one).
//   Normal the move that scores most at once, chains included.
//   Hard   looks further: its own drop and chain, how full the column it fills stands,
//          whether a drop ends the game (the board full) and who then wins, what the next
//          player can make of the position it leaves (reckoned over the colours it may get,
//          then played out for a few sample blocks), and what is left for itself after that;
//          within a time budget.

#include "GameRules.h"

#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

enum TStrength : uint8_t { stEasy = 0, stNormal = 1, stHard = 2 };
constexpr int kStrengthCount = 3;

// Where the block should go: RotateUp steps first (0..2), then the column, then the drop.
struct TComputerMove {
    int32_t Column = -1; // -1: no column has room
    int Turns = 0;
    int32_t Points = 0; // what the drop scores at once, chains included
};

class TTintafall;

// What one step of a plan did: a turn, a step toward the column, or the drop.
enum class TPlanStep { TurnUp, TurnDown, Left, Right, Drop };
// Plays the next step of plan on game, as a computer seat moves in plain sight: the turns first
// (two turns up are one turn down), then the columns, then the drop. plan keeps what is left.
TPlanStep PlayPlanStep(TTintafall& game, TComputerMove& plan);

// Makes move at once through the game's own controls (the turns, the steps to the column, the
// drop) and plays out what the drop dissolves: for the tools and tests that need no pace.
void PlayMoveAtOnce(TTintafall& game, const TComputerMove& move);

// The moves (peer::MoveCode) that make move from a block standing in fromColumn, as a
// computer seat plays them: the turns, the steps, the drop. Empty for a move without a column.
std::vector<uint8_t> MovesOf(const TComputerMove& move, int32_t fromColumn);

// The hint for the player on turn: the move the Hard player makes in position, thought out
// without a clock so that the same position always gives the same hint.
TComputerMove HintFor(const TGameRules& position);

class TComputerPlayer {
  public:
    explicit TComputerPlayer(TStrength strength, uint32_t seed = 1);

    TStrength Strength() const { return FStrength; }
    // Hard's thinking time for one decision; zero thinks without a clock, so the same
    // position always gives the same move (the match tool plays that way).
    void SetTimeBudget(std::chrono::microseconds budget) { FBudget = budget; }

    // The move for the player on turn. The position is expected to be at rest (no dissolve
    // pending); it is never changed.
    TComputerMove Choose(const TGameRules& position);

  private:
    struct TCandidate {
        TComputerMove Move;
        int32_t Room = 0;
        double Value = 0;
    };

    void ListMoves(const TGameRules& position, std::vector<TCandidate>& moves);
    TComputerMove ChooseNormal(const TGameRules& position, std::vector<TCandidate>& moves);
    TComputerMove ChooseHard(const TGameRules& position, std::vector<TCandidate>& moves);
    // What the player on turn in position may expect to score with a block it does not know
    // yet: for each colour the best group one of its cells can complete, weighed by the chance
    // that the block holds that colour.
    double Threat(const TGameRules& position);
    // The sampled look at the next player's reply: over the sample blocks, the mean of its best
    // immediate score less what player me may then expect.
    double SampledReply(const TGameRules& position, int samples, int32_t me);

    TStrength FStrength;
    std::mt19937 FRandom;
    std::chrono::microseconds FBudget{10000};
    // Scratch, kept to spare allocations from one decision to the next.
    TGameRules FTrial;
    TGameRules FReply;
    TGameRules FReplyTrial;
    TGameRules FReplyBest;
    bool FReplyEnded = false;
    std::vector<uint8_t> FSampleBlocks;
    std::vector<int32_t> FGroupOf;
    std::vector<int32_t> FGroupSize;
    std::vector<int32_t> FStack;
    std::vector<TCandidate> FReplyMoves;
};
