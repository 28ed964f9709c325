#include "BoardAnimation.h"

#include <algorithm>

void TBoardAnimation::Show(const TDropResult& drop) {
    FDrop = drop;
    // A match nobody presents keeps no boards: there is nothing to show round by round.
    const bool drawable = std::all_of(FDrop.Steps.begin(), FDrop.Steps.end(),
                                      [](const TChainStep& step) { return !step.Board.empty(); });
    if (!drawable) {
        FDrop.Steps.clear();
    }
    FStep = 0;
    StartStep();
}

void TBoardAnimation::Clear() {
    FDrop = TDropResult();
    FStep = 0;
    FFrame = 0;
    FPopups.clear();
}

void TBoardAnimation::StartStep() {
    FFrame = 0;
    if (!Dissolving()) {
        return;
    }
    for (const TChainStep::TPoints& points : FDrop.Steps[FStep].Scored) {
        FPopups.push_back({points.Points, points.Column, points.Row, 0});
    }
}

void TBoardAnimation::Advance() {
    for (TPopup& popup : FPopups) {
        ++popup.Frame;
    }
    std::erase_if(FPopups, [](const TPopup& popup) { return popup.Frame >= kScoreFrames; });
    // The next round's pop-ups start rising with its dissolves.
    if (Dissolving() && ++FFrame >= kDissolveFrames) {
        ++FStep;
        StartStep();
    }
}
