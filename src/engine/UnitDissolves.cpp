#include "UnitDissolves.h"

#include <new>

TDissolveList::~TDissolveList() {
    Clear();
}

void TDissolveList::Add(int32_t column, int32_t row) {
    // Out of memory the cell only loses its animation; the game goes on.
    auto* node = new (std::nothrow) TDissolveNode;
    if (!node)
        return;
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

TDissolveNode* TDissolveList::Remove(TDissolveNode* node) {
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
    TDissolveNode* following = node->Next;
    delete node;
    --Count;
    return following;
}

void TDissolveList::Clear() {
    TDissolveNode* node = Head;
    while (node) {
        TDissolveNode* following = node->Next;
        delete node;
        node = following;
    }
    Head = nullptr;
    Tail = nullptr;
    Count = 0;
}
