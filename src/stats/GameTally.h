#pragma once
// What one game leaves for the statistics: the game itself (board, kind, how it ended, the aids
// used) and one line per player (score, best chain, drops, place). The tally follows a game's
// drops as they are made, so each player's best chain and drop count are known at its end;
// undo takes the drops it took back off the tally as well.

#include <QDateTime>
#include <QObject>

#include <cstdint>
#include <string>
#include <vector>

class TTintafall;
struct TDropResult;

// Where the game was played: at this computer only, hosted here, or joined at another.
enum class TGameKind : uint8_t { Local = 0, Hosted = 1, Joined = 2 };

// A player's result. Result is one of the kResult texts: a finished game of several players
// is won (the highest score alone), a tie (the highest score shared) or lost; a game of one
// player is solo; a game that was stopped before its end is unfinished for everybody.
struct TPlayerResult {
    static constexpr const char* kWon = "won";
    static constexpr const char* kTie = "tie";
    static constexpr const char* kLost = "lost";
    static constexpr const char* kSolo = "solo";
    static constexpr const char* kUnfinished = "unfinished";

    int32_t Seat = 0;
    std::string Name;
    bool Computer = false;
    int32_t Strength = -1; // 0 easy, 1 normal, 2 hard; -1 for a person
    bool Here = false;     // played at this computer (a person's seat of a local game, or ours)
    int32_t Score = 0;
    int32_t BestChain = 0; // the longest chain of one drop, in rounds
    int32_t Drops = 0;
    int32_t Place = 0;     // 1 for the highest score; equal scores share a place
    std::string Result;
};

struct TGameRecord {
    QDateTime Finished; // UTC
    TGameKind Kind = TGameKind::Local;
    int32_t Size = 0;
    int32_t Colors = 0;
    int32_t Drops = 0;
    // How it ended: "board full", "drops used", "host ended" or "stopped"; Complete when the
    // standings count (every ending but a stop).
    std::string Ending;
    bool Complete = false;
    bool Hints = false;
    bool Undo = false;
    std::vector<TPlayerResult> Players;
};

// The places and results of players whose scores are set (the game's standings).
void RankPlayers(std::vector<TPlayerResult>& players, bool complete);

class TGameTally : public QObject {
    Q_OBJECT
  public:
    explicit TGameTally(TTintafall& game);

    // A game has started since the last one was taken, and has not been taken yet.
    bool Pending() const { return FPending; }
    // The record of the game as it stands now; the game is then taken (Pending is false until
    // the next start).
    TGameRecord Take();

  private:
    struct TDrop {
        int32_t Player = 0;
        int32_t Chain = 0;
    };
    void Dropped(const TDropResult& result);

    TTintafall& FGame;
    bool FPending = false;
    std::vector<TDrop> FDrops;
};
