#pragma once
// The doubly linked queue both effect lists are made of: nodes appended at the tail, removed
// anywhere while the renderer walks from the head. The queue owns its nodes.

#include <cstdint>
#include <new>

template <typename TNode> class TEffectQueue {
  public:
    TNode* Head = nullptr; // oldest
    TNode* Tail = nullptr; // newest
    uint16_t Count = 0;

    TEffectQueue() = default;
    ~TEffectQueue() { Clear(); }
    TEffectQueue(const TEffectQueue&) = delete;
    TEffectQueue& operator=(const TEffectQueue&) = delete;

    // Unlinks and frees node; returns the node that followed it (or null).
    TNode* Remove(TNode* node) {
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
        TNode* following = node->Next;
        delete node;
        --Count;
        return following;
    }

    void Clear() {
        TNode* node = Head;
        while (node) {
            TNode* following = node->Next;
            delete node;
            node = following;
        }
        Head = nullptr;
        Tail = nullptr;
        Count = 0;
    }

  protected:
    // A new node with Frame 0 at the tail; null (and the queue unchanged) when memory ran out,
    // in which case the effect is simply not shown and the game goes on.
    TNode* Append() {
        auto* node = new (std::nothrow) TNode;
        if (!node)
            return nullptr;
        node->Prev = Tail;
        if (Tail)
            Tail->Next = node;
        else
            Head = node;
        Tail = node;
        ++Count;
        return node;
    }
};
