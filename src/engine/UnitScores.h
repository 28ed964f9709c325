#pragma once
// Queue of rising score pop-ups, oldest first. The engine appends, the renderer walks it
// every frame and removes the pop-ups whose animation is over.

#include "EffectQueue.h"

#include <cstdint>

struct TScoreNode {
    int32_t Points = 0;
    int32_t Frame = 0; // frames drawn so far
    int32_t Column = 0;
    int32_t Row = 0;
    TScoreNode* Prev = nullptr;
    TScoreNode* Next = nullptr;
};

class TScoreList : public TEffectQueue<TScoreNode> {
  public:
    void Add(int32_t points, int32_t column, int32_t row);
};
