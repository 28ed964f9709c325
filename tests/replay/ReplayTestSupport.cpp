/*
 * Plays a seeded local game under a recorder and keeps the texts that a replay of its file must
 * match. The seed fixes the players, board, colours, computer seats and early stop, and the
 * recorder is attached before the game begins. Positions and Drops start with an entry for the
 * untouched board and gain one per drop, so index d means drop d.
 */
#include "ReplayTestSupport.h"

#include "Game.h"
#include "ReplayRecorder.h"

#include <random>

TPlayedGame PlayRecordedGame(uint32_t seed, const QString& folder) {
    TPlayedGame played;
    TTintafall game;
    game.SetRandomSeed(seed);
    TReplayRecorder recorder(game, {folder, true, 1000, "test"});
    played.Players = 2 + static_cast<int32_t>(seed % 3);
    const int32_t size = 6 + static_cast<int32_t>(seed % 7);
    const int32_t colors = 4 + static_cast<int32_t>(seed % 3);
    std::vector<std::string> names;
    for (int32_t i = 0; i < played.Players; ++i) {
        names.push_back("Player " + std::to_string(i + 1));
    }
    if (!game.NewGame(gmLocal, played.Players, colors, size, names)) {
        return played;
    }
    // One person against computers has undo.
    const bool aided = seed % 4 == 0;
    if (aided) {
        for (int32_t seat = 1; seat < played.Players; ++seat) {
            game.SetComputerSeat(seat, true, static_cast<uint8_t>(seat % 3));
        }
    }
    int32_t drops = 0;
    QObject::connect(&game, &TMatch::dropped, [&drops] { ++drops; });
    game.Start();
    played.Positions.push_back(PositionText(game));
    played.Drops.push_back(DropText(TDropResult()));
    std::mt19937 random(seed);
    // Seed 21 gives 21 % 5 == 1 and stops after 15 + 1 = 16 drops; -1 never matches.
    const int32_t stopAt = seed % 5 == 1 ? 15 + static_cast<int32_t>(seed % 20) : -1;
    while (!game.IsStopped() && drops < 3000) {
        const int32_t before = drops;
        PlayRandomTurn(game, random);
        if (drops != before + 1) {
            break; // no drop went in: the caller sees a short game
        }
        // Undo comes before the position is saved, so the entry shows the board after it.
        if (aided && random() % 5 == 0 && game.CanUndo() && game.Undo()) {
            ++played.Undos;
        }
        played.Positions.push_back(PositionText(game));
        played.Drops.push_back(DropText(game.LastDrop()));
        if (drops == stopAt) {
            game.Stop();
            played.Stopped = true;
        }
    }
    played.DropCount = drops;
    played.Path = recorder.CurrentFile();
    return played;
}

// The offset must lie inside bytes, as it is not checked.
std::string WithByte(const std::string& bytes, std::size_t offset, uint8_t value) {
    std::string changed = bytes;
    changed[offset] = static_cast<char>(value);
    return changed;
}
