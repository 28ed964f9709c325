/*
 * Checks the linked queues behind the dissolve animation and the score pop-ups, first as bare
 * lists and then driven by a running game. The list tests add, remove and clear nodes and pass the
 * result through one helper that walks the links both ways. The game tests make a drop that
 * matches, which fills both queues, then step them a frame per WalkEffects call. When the last
 * dissolve node leaves, the board collapses, and that either queues another chain round or passes
 * the turn.
 */
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

using namespace enginetest;

namespace {

// Both queues share their linking; the tests run once for each with its own way to add.
struct ScoreQueue {
    using List = TScoreList;
    using Node = TScoreNode;
    // Points, column and row all derive from one value, so a node can be recognised by its column:
    // 3 gives 30 points at column 3, row 4.
    static void Add(List& list, int32_t value) { list.Add(value * 10, value, value + 1); }
};
struct DissolveQueue {
    using List = TDissolveList;
    using Node = TDissolveNode;
    static void Add(List& list, int32_t value) { list.Add(value, value + 1); }
};

// The columns of the nodes from head to tail, after checking both directions agree with Count.
template <typename List> std::vector<int32_t> Columns(const List& list) {
    std::vector<int32_t> forward;
    // decltype picks up the node pointer type of whichever list is passed. The auto copy on the
    // next line drops the const, so it can advance with the walk.
    const decltype(list.Head) previous = nullptr;
    auto expectedPrev = previous;
    for (auto node = list.Head; node; node = node->Next) {
        // EXPECT rather than ASSERT throughout, because a fatal assertion cannot be used in a
        // function that returns a value.
        EXPECT_EQ(node->Prev, expectedPrev);
        expectedPrev = node;
        forward.push_back(node->Column);
    }
    EXPECT_EQ(expectedPrev, list.Tail);
    std::vector<int32_t> backward;
    for (auto node = list.Tail; node; node = node->Prev)
        backward.insert(backward.begin(), node->Column);
    EXPECT_EQ(forward, backward);
    EXPECT_EQ(forward.size(), list.Count);
    // An empty list must have both ends null; one stale end would link the next added node to
    // something already gone.
    EXPECT_EQ(list.Head == nullptr, list.Tail == nullptr);
    return forward;
}

template <typename Queue> class QueueTest : public testing::Test {};
using QueueTypes = testing::Types<ScoreQueue, DissolveQueue>;
TYPED_TEST_SUITE(QueueTest, QueueTypes);

TYPED_TEST(QueueTest, AddAppendsAtTheTailWithFrameZero) {
    typename TypeParam::List list;
    for (int32_t i = 1; i <= 3; ++i)
        TypeParam::Add(list, i);
    EXPECT_EQ(Columns(list), (std::vector<int32_t>{1, 2, 3}));
    for (auto node = list.Head; node; node = node->Next) {
        EXPECT_EQ(node->Frame, 0);
        EXPECT_EQ(node->Row, node->Column + 1);
    }
}

TYPED_TEST(QueueTest, RemoveReturnsTheFollowingNode) {
    struct Case {
        const char* name;
        int added;          // nodes 1..added
        int removeAt;       // position from the head, -1 for none
        // Added values start at 1, so 0 cannot be mistaken for a real column.
        int returnedColumn; // 0 for none
        std::vector<int32_t> left;
    };
    const Case cases[] = {
        {"only", 1, 0, 0, {}},     {"head", 3, 0, 2, {2, 3}},  {"middle", 3, 1, 3, {1, 3}},
        {"tail", 3, 2, 0, {1, 2}}, {"none", 2, -1, 0, {1, 2}}, {"none of empty", 0, -1, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        typename TypeParam::List list;
        for (int32_t i = 1; i <= c.added; ++i)
            TypeParam::Add(list, i);
        // Stays null for removeAt -1, which checks that Remove(nullptr) returns null and leaves
        // the list as it was.
        typename TypeParam::Node* target = nullptr;
        if (c.removeAt >= 0) {
            target = list.Head;
            for (int i = 0; i < c.removeAt; ++i)
                target = target->Next;
        }
        auto returned = list.Remove(target);
        EXPECT_EQ(returned ? returned->Column : 0, c.returnedColumn);
        EXPECT_EQ(Columns(list), c.left);
    }
}

TYPED_TEST(QueueTest, ClearEmptiesAndAddingStartsAFreshList) {
    typename TypeParam::List list;
    list.Clear();
    EXPECT_TRUE(Columns(list).empty());
    for (int32_t i = 1; i <= 4; ++i)
        TypeParam::Add(list, i);
    list.Clear();
    EXPECT_TRUE(Columns(list).empty());
    // Columns also checks that this node has no predecessor, so a tail left over from before Clear
    // would show up here.
    TypeParam::Add(list, 7);
    EXPECT_EQ(Columns(list), (std::vector<int32_t>{7}));
}

// A two-player game whose next drop in column 0 completes a vertical four of colour 1.
class WalkTest : public testing::Test {
  protected:
    // The three 1s land on rows 4, 3 and 2 above the one on row 5. The match queues one dissolve
    // node per cell but a single pop-up for the group.
    void SetUp() override {
        StartLocalGame(engine, {"......", "......", "......", "......", "......", "1....."}, 2);
        engine.FBlock[0] = engine.FBlock[1] = engine.FBlock[2] = 1;
        engine.Drop();
        ASSERT_EQ(engine.FDissolves.Count, 4);
        ASSERT_EQ(engine.FScores.Count, 1);
    }
    TTintafall engine;
};

TEST_F(WalkTest, DissolvesEndAfterTheir24thDrawAndCollapseOnce) {
    std::vector<int32_t> drawnFrames;
    // A node is drawn with its current frame and advanced afterwards, so 23 calls draw frames 0 to
    // 22 and leave the nodes at 23, still queued.
    for (int frame = 1; frame <= 23; ++frame)
        engine.WalkEffects([&](const TDissolveNode& node) { drawnFrames.push_back(node.Frame); },
                           {});
    EXPECT_EQ(engine.FDissolves.Count, 4);
    EXPECT_EQ(engine.FCurrentPlayer, 0) << "collapsed too early";
    EXPECT_EQ(engine.Cell(0, 5)->Color, 1);

    int drawnInLastFrame = 0;
    engine.WalkEffects(
        [&](const TDissolveNode& node) {
            EXPECT_EQ(node.Frame, 23);
            ++drawnInLastFrame;
        },
        {});
    EXPECT_EQ(drawnInLastFrame, 4);
    EXPECT_EQ(engine.FDissolves.Count, 0);
    EXPECT_EQ(engine.Cell(0, 5)->Color, 0) << "the collapse emptied the group";
    EXPECT_EQ(engine.FCurrentPlayer, 1) << "the collapse passed the turn once";
    // Each frame drew every node once, frames 0..22 before the last one.
    ASSERT_EQ(drawnFrames.size(), 23u * 4);
    // Four nodes are drawn per call, so entries 0 to 3 hold frame 0, entries 4 to 7 frame 1, and
    // so on.
    for (std::size_t i = 0; i < drawnFrames.size(); ++i)
        EXPECT_EQ(drawnFrames[i], static_cast<int32_t>(i / 4));

    // Further frames with an empty queue collapse nothing more.
    engine.WalkEffects({}, {});
    // With two players a second collapse would hand the turn back to player 0.
    EXPECT_EQ(engine.FCurrentPlayer, 1);
}

TEST_F(WalkTest, ScorePopUpsLastSixtyFrames) {
    // The dissolves end during these calls, at the 24th. Their collapse leaves an empty board and
    // so adds no second pop-up.
    for (int frame = 1; frame <= 59; ++frame)
        engine.WalkEffects({}, {});
    ASSERT_EQ(engine.FScores.Count, 1);
    EXPECT_EQ(engine.FScores.Head->Frame, 59);
    int lastFrame = -1;
    engine.WalkEffects({}, [&](const TScoreNode& node) { lastFrame = node.Frame; });
    EXPECT_EQ(lastFrame, 59);
    EXPECT_EQ(engine.FScores.Count, 0);
}

TEST_F(WalkTest, NothingMovesWhileStoppedAndEverythingMovesWhilePaused) {
    engine.Pause();
    engine.WalkEffects({}, {});
    EXPECT_EQ(engine.FDissolves.Head->Frame, 1);
    EXPECT_EQ(engine.FScores.Head->Frame, 1);
    engine.Stop();
    int drawn = 0;
    // Both callbacks share the counter, so a draw from either queue would fail the test.
    engine.WalkEffects([&](const TDissolveNode&) { ++drawn; }, [&](const TScoreNode&) { ++drawn; });
    EXPECT_EQ(drawn, 0);
    EXPECT_EQ(engine.FDissolves.Head->Frame, 1);
    EXPECT_EQ(engine.FDissolves.Count, 4) << "a stop keeps the queues";
    EXPECT_EQ(engine.FScores.Head->Frame, 1);
}

// The drop stacks four 1s in column 0; when they go, the 2 on top lands beside three 2s.
const Board kChainBoard = {"......", "......", "......", "......", "1.....", "1222.."};

TEST(WalkChainTest, ChainNodesStartAtFrameZeroAndItsPopUpIsDrawnInTheSameFrame) {
    TTintafall engine;
    StartLocalGame(engine, kChainBoard, 2);
    // The block is given bottom first: the 1s land on rows 3 and 2, the 2 on row 1. Once rows 2 to
    // 5 of the column clear, that 2 falls to row 5 and completes 2222.
    engine.FBlock[0] = 1;
    engine.FBlock[1] = 1;
    engine.FBlock[2] = 2;
    engine.Drop();
    ASSERT_EQ(engine.FDissolves.Count, 4);
    ASSERT_EQ(engine.Player(0)->Score, 200);

    for (int frame = 1; frame <= 23; ++frame)
        engine.WalkEffects({}, {});
    std::vector<std::pair<int32_t, int32_t>> popUpsDrawn; // points, frame
    // Dissolves are walked before pop-ups, so the collapse in this call adds the chain's pop-up in
    // time for it to be drawn at frame 0.
    engine.WalkEffects(
        {}, [&](const TScoreNode& node) { popUpsDrawn.emplace_back(node.Points, node.Frame); });
    // The first pop-up at its 24th draw, the chain's at its first, both in this frame.
    ASSERT_EQ(popUpsDrawn.size(), 2u);
    EXPECT_EQ(popUpsDrawn[0], std::make_pair(200, 23));
    EXPECT_EQ(popUpsDrawn[1], std::make_pair(200, 0));
    EXPECT_EQ(engine.Player(0)->Score, 400) << "the chain scores for the same player";
    EXPECT_EQ(engine.FCurrentPlayer, 0) << "the turn waits for the chain";
    ASSERT_EQ(engine.FDissolves.Count, 4);
    // The chain's nodes were queued by the collapse after this frame's dissolves had been drawn,
    // so they have not advanced yet. All lie on the bottom row.
    for (auto node = engine.FDissolves.Head; node; node = node->Next) {
        EXPECT_EQ(node->Frame, 0);
        EXPECT_EQ(node->Row, 5);
    }
    // The new nodes still need all 24 of their draws before the second collapse passes the turn.
    EXPECT_EQ(FinishWalk(engine), 24);
    EXPECT_EQ(engine.FCurrentPlayer, 1);
    EXPECT_EQ(ReadBoard(engine),
              (Board{"......", "......", "......", "......", "......", "......"}));
}

TEST(FinishDissolvesTest, EndsTheWholeChainAtOnce) {
    TTintafall engine;
    StartLocalGame(engine, kChainBoard, 2);
    engine.FBlock[0] = 1;
    engine.FBlock[1] = 1;
    engine.FBlock[2] = 2;
    engine.Drop();
    ASSERT_EQ(engine.FDissolves.Count, 4);
    // No frame is walked here: both rounds, worth 200 points each, are collapsed and scored within
    // this call.
    engine.FinishDissolves();
    EXPECT_EQ(engine.FDissolves.Count, 0);
    EXPECT_EQ(engine.Player(0)->Score, 400);
    EXPECT_EQ(engine.FCurrentPlayer, 1);
    EXPECT_EQ(ReadBoard(engine),
              (Board{"......", "......", "......", "......", "......", "......"}));
    // Only the dissolves are cut short; one pop-up per round stays queued for later WalkEffects
    // calls.
    EXPECT_EQ(engine.FScores.Count, 2) << "the pop-ups keep rising";
}

} // namespace
