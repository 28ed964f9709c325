#pragma once
// Shows what a drop did, on the window's own time: each round of its chain dissolves over
// kDissolveFrames frames, then the next one; each round's points rise for kScoreFrames frames.
// It only reads the drop's result: the match has resolved the whole chain already and goes on
// whatever is shown.

#include "Match.h"

#include <cstdint>
#include <vector>

class TBoardAnimation {
  public:
    // Lifetimes in frames of the 30 ms frame timer.
    static constexpr int kDissolveFrames = 24;
    static constexpr int kScoreFrames = 60;

    struct TPopup {
        int32_t Points = 0;
        int32_t Column = 0;
        int32_t Row = 0;
        int32_t Frame = 0; // frames drawn so far
    };

    // Starts showing a drop; a drop without groups shows nothing, and pop-ups still rising
    // from an earlier drop go on rising.
    void Show(const TDropResult& drop);
    void Clear();

    // A round of the chain is dissolving now: Step() is that round.
    bool Dissolving() const { return FStep < FDrop.Steps.size(); }
    // Something still moves: a round dissolving or a pop-up rising.
    bool Running() const { return Dissolving() || !FPopups.empty(); }
    const TChainStep* Step() const { return Dissolving() ? &FDrop.Steps[FStep] : nullptr; }
    // 1 for the drop's own groups, 2 and more for the rounds of cells that fell into new ones.
    int32_t ChainRound() const { return Dissolving() ? static_cast<int32_t>(FStep) + 1 : 0; }
    // Frames the current round has been shown.
    int32_t DissolveFrame() const { return FFrame; }
    // Who dropped: on turn as far as the board shows until the chain is over.
    int32_t Dropper() const { return FDrop.Player; }
    const std::vector<TPopup>& Popups() const { return FPopups; }

    // One frame has been drawn: every dissolve and pop-up ages by one.
    void Advance();

  private:
    void StartStep();

    TDropResult FDrop;
    std::size_t FStep = 0;
    int32_t FFrame = 0;
    std::vector<TPopup> FPopups;
};
