#include "UnitScores.h"

#include <new>

TScoreList::~TScoreList() {
    Clear();
}

void TScoreList::Add(int32_t points, int32_t column, int32_t row) {
    // A pop-up that cannot be allocated is simply not shown; the game goes on.
    auto* node = new (std::nothrow) TScoreNode;
    if (!node)
        return;
    node->Points = points;
    node->Column = column;
    node->Row = row;
    node->Prev = Tail;
    if (Tail)
        Tail->Next = node;
    else
        Head = node;
    Tail = node;
    ++Count;
}

TScoreNode* TScoreList::Remove(TScoreNode* node) {
    if (!node)
        return nullptr;
    if (node->Prev)
        node->Prev->Next = node->Next;
    else
        Head = node->Next;
    if (node->Next)
        node->Next->Prev = node->Prev;
    else
        Tail = node->Prev;
    TScoreNode* following = node->Next;
    delete node;
    --Count;
    return following;
}

void TScoreList::Clear() {
    TScoreNode* node = Head;
    while (node) {
        TScoreNode* following = node->Next;
        delete node;
        node = following;
    }
    Head = nullptr;
    Tail = nullptr;
    Count = 0;
}
