#pragma once
// Queue of dissolving cells, one node per matched cell. While it holds nodes a drop is refused;
// the frame in which it runs empty triggers the collapse.

#include "EffectQueue.h"

#include <cstdint>

struct TDissolveNode {
    int32_t Frame = 0; // frames drawn so far
    int32_t Column = 0;
    int32_t Row = 0;
    TDissolveNode* Prev = nullptr;
    TDissolveNode* Next = nullptr;
};

class TDissolveList : public TEffectQueue<TDissolveNode> {
  public:
    void Add(int32_t column, int32_t row);
};
