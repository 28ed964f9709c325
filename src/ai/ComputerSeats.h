#pragma once
// Plays the computer seats of a running game on its engine, at a human pace: on its turn a
// computer player thinks, turns the block, moves it one column a step and drops it, one action
// every step (150 ms unless set). It lets a few steps pass before its first action and holds
// the block over its column a moment before the drop, so that a player watching sees the
// move being made rather than a block that has already landed. It never acts while the game is paused or stopped, while a
// dissolve is still showing, or while a guest's next block has not arrived; a game stopped
// halfway through a move is left as it is.
//
// Which seats it plays is read from the engine's player records (their Computer flag and
// strength), so any code that marks seats there, a local game's new-game dialog or a host,
// can hand them to this driver.
//
// It also makes the move of any seat whose turn clock ran out, at once and at normal
// strength (the engine's turnTimedOut).

#include "ComputerPlayer.h"
#include "Game.h"

#include <QObject>
#include <QTimer>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

class TComputerSeats : public QObject {
    Q_OBJECT
  public:
    static constexpr int kStepMs = 150;
    // Steps a computer seat waits after deciding, and over its column before dropping.
    static constexpr int kThinkSteps = 3;
    static constexpr int kHoldSteps = 2;
    // A game of computers only ends by itself after this many steps of play (five minutes at
    // the usual pace), should the board never fill up.
    static constexpr int64_t kDemoSteps = 2000;

    explicit TComputerSeats(TTintafall& engine, QObject* parent = nullptr);

    void SetStepInterval(int milliseconds);
    void SetDemoSteps(int64_t steps) { FDemoSteps = steps; }
    // Seeds of the seats' players (the seat index is added); for tests and demonstrations.
    void SetSeed(uint32_t seed) { FSeed = seed; }

    // Starts playing the seats of the engine's current game (call after NewGame and the
    // seats are marked); the players of an earlier game are forgotten. The step timer runs
    // only while there is a computer seat to play and until the game has ended.
    void Begin();
    // Stops playing until the next Begin.
    void Halt();
    bool Active() const { return FTimer.isActive(); }

    // Tests: after each decision, the seat and the move it chose.
    std::function<void(int32_t seat, const TComputerMove& move)> OnDecided;
    // Tests: after each action of a seat's move, the action and the steps since the step that
    // decided the move.
    std::function<void(int32_t seat, TPlanStep action, int stepsSinceDecision)> OnAction;

  private:
    void Step();
    void PlayTimedOutTurn(int32_t seat);
    bool AllComputers() const;

    TTintafall& FEngine;
    QTimer FTimer;
    uint32_t FSeed = 1;
    int64_t FDemoSteps = kDemoSteps;
    int64_t FStepsPlayed = 0;
    bool FSawRunning = false;
    std::array<std::unique_ptr<TComputerPlayer>, TTintafall::kMaxPlayers> FPlayers;
    bool FHavePlan = false;
    int32_t FPlanSeat = -1;
    bool FToldNoMove = false; // the warning of a seat without a move went out
    int FWaitSteps = 0;       // steps the seat on turn still lets pass before its next action
    bool FHeld = false;       // the block has been held over its column before the drop
    int FStepsSinceDecision = 0;
    TComputerMove FPlan;
};
