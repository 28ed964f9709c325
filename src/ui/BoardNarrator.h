#pragma once
// What a screen reader says about the board. Describe gives the state at any moment (whose
// turn, the block's colours from top to bottom, the column, each column's height); Observe,
// called once a frame, gives what just happened and deserves saying at once: a score with its
// chain ("Ana scores 250 with a chain of 2"), the turn passing on, the end of a game (its
// winner or tie, or only that it stopped). The reading keys ask it for one thing at a time.
// The texts come from the message table (S0..S14),
// so language packs translate them.

#include <QString>
#include <cstdint>
#include <vector>

class TBoardAnimation;
class TTintafall;

class TBoardNarrator {
  public:
    QString Describe(const TTintafall& game) const;
    // The announcement for what changed since the last call; empty when nothing did.
    // The scores, the chain and the turn are taken as the board shows them: a chain is said
    // round by round as its animation plays it.
    QString Observe(const TTintafall& game, const TBoardAnimation& shown);

    // The reading keys' answers, read from the game as it stands.
    // The column under the block: its height and its top cells (at most kTopCellsRead), top
    // first.
    static constexpr int kTopCellsRead = 4;
    QString ReadColumn(const TTintafall& game) const;
    QString ReadBlock(const TTintafall& game) const;
    QString ReadScores(const TTintafall& game) const;
    // Whose turn it is, or how the game ended.
    QString ReadTurn(const TTintafall& game) const;
    // One cell; columns and rows count from 1, rows from the top.
    QString ReadCell(const TTintafall& game, int column, int row) const;

  private:
    bool FSeen = false;
    bool FRunning = false;
    int32_t FCurrentPlayer = 0;
    std::vector<int32_t> FScores;
    bool FDissolving = false;
    int FChain = 0;      // groups dissolved in a row since the last drop
    bool FEnded = false; // the game seen running has stopped
};
