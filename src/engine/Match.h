#pragma once
// A match: the rules (board, players, block, turn) with one explicit state and the players'
// clock. A drop resolves its whole chain at once and reports what happened; nothing here
// waits for a frame, a timer or a socket, so the bot, the computer players, the tests and a
// replay run a match exactly as the window does.

#include "GameRules.h"

#include <QObject>

#include <algorithm>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

class QTimer;

enum class TMatchState : uint8_t {
    Waiting,    // set up, not started yet
    Running,    // the player on turn may move and drop
    Paused,     // everything waits, the clock too
    Dissolving, // a presented drop's chain is being shown: input waits until Settle
    Over,       // stopped or the board is full; only a new game starts again
};

// Why a match is over.
enum class TMatchEnd : uint8_t {
    None,      // not over
    BoardFull, // the last drop filled every column: the standings count
    Stopped,   // a player, a peer or a lost connection ended it
    DropsUsed, // the match's last allowed drop was made: the standings count
    HostEnded, // the host of an online game ended it while it was under way: the standings so
               // far count
};

// One round of a drop's chain: the cells that dissolve (column then row order) and the points
// each colour scored, at its topmost, then leftmost, cell.
struct TChainStep {
    struct TCell {
        int32_t Column = 0;
        int32_t Row = 0;
    };
    struct TPoints {
        int32_t Points = 0;
        int32_t Column = 0;
        int32_t Row = 0;
    };
    std::vector<TCell> Dissolved;
    std::vector<TPoints> Scored;
    // Only for a presented match: the board with this round's cells marked, and every player's
    // score once the round has scored.
    std::vector<std::vector<TBlockCell>> Board;
    std::vector<int32_t> Scores;
};

// What one drop did, from the block landing to the turn passing on.
struct TDropResult {
    TGameRules::TDropOutcome Outcome = TGameRules::doRefused;
    int32_t Player = 0;     // who dropped
    int32_t NextPlayer = 0; // on turn after the chain
    int32_t Column = 0;
    std::vector<TChainStep> Steps; // empty when nothing matched
    int32_t Points = 0;            // everything the drop scored
    bool GameOver = false;         // the board is full
    // Drops made in this match so far, this one included, and the digest of the board right
    // after the block landed and its first groups were marked (what online peers compare).
    int32_t DropNumber = 0;
    int32_t Digest = 0;
    int32_t ChainLength() const { return static_cast<int32_t>(Steps.size()); }
};

class TMatch : public QObject, public TGameRules {
    Q_OBJECT

  public:
    static constexpr int kClockIntervalMs = 1000;
    static constexpr int32_t kMinGridSize = 3; // the block enters through the top three rows
    static constexpr int32_t kMaxGridSize = 21;
    // The smallest board a game is played on: the new-game dialog offers none smaller and a
    // guest accepts none smaller from its host (the engine itself plays from kMinGridSize).
    static constexpr int32_t kSmallestGameGrid = 6;
    static constexpr int32_t kMaxPlayers = 4;

    TMatch();
    ~TMatch() override;
    TMatch(const TMatch&) = delete;
    TMatch& operator=(const TMatch&) = delete;

    // A new match of that shape, waiting to start; false, with nothing changed, for counts
    // outside 1..kMaxPlayers, 1..kMaxColors or kMinGridSize..kMaxGridSize.
    bool Setup(int32_t playerCount, int32_t colorCount, int32_t gridSize,
               const std::vector<std::string>& names);
    static bool ValidShape(int32_t playerCount, int32_t colorCount, int32_t gridSize);

    TMatchState State() const { return FMatchState; }
    TMatchEnd End() const { return FEnd; }
    // Running or showing a drop: the game goes on.
    bool IsRunning() const {
        return FMatchState == TMatchState::Running || FMatchState == TMatchState::Dissolving;
    }
    // Not started or over: no clock, no moves.
    bool IsStopped() const {
        return FMatchState == TMatchState::Waiting || FMatchState == TMatchState::Over;
    }
    // True from the drop that filled the board, or the last drop a limited match allows, until
    // the next game is set up.
    bool GameOver() const { return FEnd == TMatchEnd::BoardFull || FEnd == TMatchEnd::DropsUsed; }
    // Whether the match ended with a result to show: the board is full, the last allowed drop
    // was made, or the host ended it.
    bool ShowsStandings() const { return GameOver() || FEnd == TMatchEnd::HostEnded; }

    // The state changes; each does nothing (and returns false) where it does not apply.
    bool Start();
    bool Pause();
    bool Resume();
    bool Stop();
    // Puts a state taken from elsewhere in place (a host's whole state, a replay's position).
    void RestoreState(TMatchState state);

    // The block's steps while running; false where the block cannot go.
    bool MoveLeft();
    bool MoveRight();
    bool RotateUp();
    bool RotateDown();
    // The block goes into its column and the whole chain is resolved at once; the result's
    // Outcome is doRefused when nothing happened (not running, a drop being shown, or no room).
    const TDropResult& Drop();
    // A presented match shows a drop that matched in the Dissolving state; whoever shows it
    // says here when it is done (or a peer's move cannot wait for it).
    void Settle();
    // A presented match keeps, for each round of a chain, the board and scores to show it,
    // and waits in Dissolving after such a drop until Settle. Off for a match nobody watches.
    void SetPresented(bool presented) { FPresented = presented; }
    bool Presented() const { return FPresented; }
    // The latest drop, for whoever shows it.
    const TDropResult& LastDrop() const { return FLastDrop; }
    // How many rounds the latest drop's chain had (0 before any match).
    int32_t ChainLength() const { return FLastDrop.ChainLength(); }

    // One second of the clock for the player on turn (the match's own timer calls it while
    // running; tests and tools may call it directly).
    void Tick();
    // The clock's timer: on unless a headless program drives the clock itself.
    void SetOwnClock(bool own);
    bool ClockActive() const;
    // The clock's timer itself, for tests that fire it by hand.
    QTimer* ClockTimer() { return FClock.get(); }
    // The clock stands still while held (a dialog in the middle of a local game).
    void SetClockHeld(bool held);
    bool ClockHeld() const { return FClockHeld; }

    // ---- The turn clock ----
    // The seconds a player may take for a turn, kNoTurnLimit for no limit. The turn's seconds
    // are counted as the player's own clock counts them (while the game runs), from the moment
    // the turn passed or, in a presented match, the drop before it has been shown. When they
    // reach the limit, turnRanOut is emitted once for that turn.
    static constexpr int32_t kNoTurnLimit = 0;
    // The limits a game may have, kNoTurnLimit first.
    static constexpr std::array<int32_t, 5> kTurnLimits = {kNoTurnLimit, 15, 30, 60, 120};
    static bool ValidTurnLimit(int32_t seconds);
    // False, with nothing changed, for a limit that is not one of kTurnLimits.
    bool SetTurnLimit(int32_t seconds);
    int32_t TurnLimit() const { return FTurnLimit; }
    // Seconds of the turn used so far and left now (-1 without a limit).
    int32_t TurnSecondsUsed() const;
    int32_t TurnSecondsLeft() const;
    // A peer's word for the seconds of this turn already used (a guest taking its host's).
    void SetTurnSecondsUsed(int32_t seconds);

    // ---- The drop limit ----
    // A match may allow a fixed number of drops: it ends after the last of them (or earlier,
    // when the board fills) as a full board ends it, and the standings count. Every drop that
    // went in counts, whoever made it. Set before the match starts; Setup keeps it.
    static constexpr int32_t kNoDropLimit = 0;
    // A negative count is taken as no limit.
    void SetDropLimit(int32_t drops) { FDropLimit = std::max(kNoDropLimit, drops); }
    int32_t DropLimit() const { return FDropLimit; }
    // Drops that went in so far, the last one included (the board-filling drop too).
    int32_t DropsMade() const { return FDropsMade; }
    // Drops still allowed, -1 without a limit.
    int32_t DropsLeft() const {
        return FDropLimit == kNoDropLimit ? -1 : std::max(0, FDropLimit - FDropsMade);
    }

    // ---- Snapshots ----
    // Everything a running match is at one moment: the position (board, players with their
    // scores and clocks, the player on turn, the block and its column), the drop counts, the
    // turn clock and the block generator, so that the same drops after a restore bring the
    // same blocks.
    struct TSnapshot {
        TGameRules Position;
        int32_t Drops = 0;
        int32_t DropDigest = 0;
        int32_t DropsMade = 0;
        int32_t TurnStartTime = 0;
        bool TurnRanOut = false;
        std::mt19937 Random;
    };
    TSnapshot Snapshot() const;
    // Puts a snapshot of this match back in place; the match goes on running from it (a drop
    // being shown is over). Nothing is changed while the match is stopped.
    bool RestoreSnapshot(const TSnapshot& snapshot);
    // Puts another match's whole state in place to be shown (a replay in the window): its
    // position, drop counts, latest drop, state and end. Its clock stays stopped and nothing
    // is signalled; a match of another shape is set up in that shape first.
    void ShowStateOf(const TMatch& other);

    // The seats ordered by score, highest first; equal scores keep their seat order.
    std::vector<int32_t> Standings() const;
    // The seats that share the highest score: one winner, or a tie.
    std::vector<int32_t> Winners() const;

    // Drops made in this match, and the digest of the board right after the latest of them.
    int32_t DropCount() const { return FDrops; }
    int32_t DropDigest() const { return FDropDigest; }
    void SetDropCount(int32_t drops, int32_t digest) {
        FDrops = drops;
        FDropDigest = digest;
    }
    // FNV-1a over the cells (colour and dissolving mark), the player on turn and every score.
    int32_t BoardDigest() const;
    // Online matches keep the digest of every drop (DropDigest, TDropResult::Digest); a local
    // one has nobody to compare it with and spares the work.
    void SetDropDigests(bool keep) { FDropDigests = keep; }

    // A new random block of the match's colours.
    void DrawBlock();
    // Tests and tools: every following Setup seeds the generator with this value instead of
    // the clock. An empty value goes back to the clock.
    void SetRandomSeed(std::optional<uint32_t> seed) { FFixedSeed = seed; }

  signals:
    void started();
    void paused();
    void resumed();
    void stopped();
    void dropped(const TDropResult& result);
    void settled();
    void ticked();
    // The player on seat has used up the turn's time; the game goes on as it was.
    void turnRanOut(int32_t seat);
    // A step of the block went through (peer::MoveCode: left, right, rotate up, rotate down;
    // a drop says itself with dropped), and a new block was drawn here. A recording listens.
    // They are sent only once something has connected to one of them: a match played flat out
    // (a benchmark, a computer player's search) pays nothing for them.
    void moved(uint8_t move);
    void blockDrawn();

  protected:
    void connectNotify(const QMetaMethod& signal) override;
    void Dissolving(int32_t column, int32_t row) override;
    void Scored(int32_t points, int32_t column, int32_t row) override;
    // Sets the state without a signal (a session taking a state from its host says itself).
    void SetState(TMatchState state) { FMatchState = state; }
    void SetEnd(TMatchEnd end) { FEnd = end; }
    void StartClock();
    void StopClock();

    // A new turn's seconds start now.
    void MarkTurnStart();
    // A turn whose time ran out while the game stopped for something else is taken at the
    // next tick after the game goes on.
    void RearmTurnClock() { FTurnRanOut = false; }

  private:
    void BeginStep();

    bool FStepsWatched = false; // moved or blockDrawn has had a receiver

    TMatchState FMatchState = TMatchState::Waiting;
    TMatchEnd FEnd = TMatchEnd::None;
    std::unique_ptr<QTimer> FClock;
    bool FOwnClock = true;
    bool FClockHeld = false;
    bool FPresented = false;
    int32_t FTurnLimit = kNoTurnLimit;
    int32_t FTurnStartTime = 0; // the clock of the player on turn when its turn began
    bool FTurnRanOut = false;   // turnRanOut went out for this turn
    std::mt19937 FRandom;
    std::optional<uint32_t> FFixedSeed;
    int32_t FDrops = 0;
    int32_t FDropDigest = 0;
    int32_t FDropLimit = kNoDropLimit;
    int32_t FDropsMade = 0;
    TDropResult FLastDrop;
    const TDropResult FRefusedDrop;
    bool FDropDigests = true;
    // The drop being resolved collects its rounds here.
    TDropResult* FResolving = nullptr;
    bool FStepOpen = false;
};
