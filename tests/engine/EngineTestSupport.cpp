/*
 * Turns boards between text and engine cells and brings an engine into a known state for a test.
 * StartLocalGame seeds, creates and starts the game and then fills the cells through SetBoard.
 * ReadBoard and ReadMatched give the cells back in the same form, row by row from the top, so a
 * test can compare them with a board as it is written.
 */
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

namespace enginetest {

void StartLocalGame(TTintafall& engine, const Board& board, int32_t players, int32_t colors) {
    // The seed goes in before the game is made, so that what is drawn from then on repeats from
    // run to run.
    engine.SetRandomSeed(1234);
    ASSERT_TRUE(engine.NewGame(gmLocal, players, colors, static_cast<int32_t>(board.size()), {}));
    engine.Start();
    SetBoard(engine, board);
}

void SetBoard(TTintafall& engine, const Board& board) {
    // A failed ASSERT leaves only this function; the calling test carries on with the board as far
    // as it was filled.
    ASSERT_EQ(static_cast<int32_t>(board.size()), engine.FSize);
    for (int32_t row = 0; row < engine.FSize; ++row) {
        ASSERT_EQ(static_cast<int32_t>(board[row].size()), engine.FSize) << "row " << row;
        for (int32_t column = 0; column < engine.FSize; ++column) {
            const char c = board[row][column];
            engine.Cell(column, row)->Color = c == '.' ? 0 : static_cast<uint8_t>(c - '0');
        }
    }
}

Board ReadBoard(const TTintafall& engine) {
    Board board(engine.FSize, std::string(engine.FSize, '.'));
    for (int32_t row = 0; row < engine.FSize; ++row)
        for (int32_t column = 0; column < engine.FSize; ++column)
            if (const uint8_t color = engine.Cell(column, row)->Color)
                board[row][column] = static_cast<char>('0' + color);
    return board;
}

Board ReadMatched(const TTintafall& engine) {
    Board board(engine.FSize, std::string(engine.FSize, '.'));
    for (int32_t row = 0; row < engine.FSize; ++row)
        for (int32_t column = 0; column < engine.FSize; ++column)
            if (engine.Cell(column, row)->Matched)
                board[row][column] = 'x';
    return board;
}

void FinishWalk(TTintafall& engine) {
    // The match has played the chain out already; only a drop being shown is left to end.
    engine.Settle();
    EXPECT_NE(engine.State(), TMatchState::Dissolving);
}

void CountEvents(TTintafall& engine, EventCounts& counts) {
    // counts is held by reference, so it must stay alive while the engine can still emit.
    QObject::connect(&engine, &TTintafall::gameStarted, [&counts] { ++counts.start; });
    QObject::connect(&engine, &TTintafall::gameStopped, [&counts] { ++counts.stop; });
    QObject::connect(&engine, &TTintafall::gamePaused, [&counts] { ++counts.pause; });
    QObject::connect(&engine, &TTintafall::gameResumed, [&counts] { ++counts.resume; });
}

} // namespace enginetest
