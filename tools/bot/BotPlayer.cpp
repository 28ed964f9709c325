#include "BotPlayer.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <vector>

namespace {

constexpr int kFrameMs = 30;
// After the game stops, a host waits this long for its guests to close before it leaves.
constexpr int kGraceMs = 3000;

class TSimBoard {
  public:
    explicit TSimBoard(const TTintafall& engine) : FSize(engine.FSize) {
        FCells.resize(static_cast<std::size_t>(FSize * FSize));
        for (int32_t c = 0; c < FSize; ++c)
            for (int32_t r = 0; r < FSize; ++r)
                At(c, r) = engine.Cell(c, r)->Color;
    }

    uint8_t& At(int32_t column, int32_t row) {
        return FCells[static_cast<std::size_t>(column * FSize + row)];
    }

    int32_t Room(int32_t column) {
        int32_t room = 0;
        for (int32_t r = 0; r < FSize; ++r)
            room += At(column, r) == 0 ? 1 : 0;
        return room;
    }

    // Puts the block into the column as the engine does (bottom cell lowest), lets it fall
    // and returns the points of the first matching pass.
    int32_t DropAndScore(int32_t column, const uint8_t block[3]) {
        std::vector<uint8_t> stack;
        for (int32_t r = FSize - 1; r >= 0; --r)
            if (At(column, r) != 0)
                stack.push_back(At(column, r));
        const int32_t room = FSize - static_cast<int32_t>(stack.size());
        for (int i = 0; i < std::min(room, 3); ++i)
            stack.push_back(block[i]);
        for (int32_t r = 0; r < FSize; ++r) {
            const auto fromBottom = static_cast<std::size_t>(FSize - 1 - r);
            At(column, r) = fromBottom < stack.size() ? stack[fromBottom] : 0;
        }
        return Score();
    }

  private:
    int32_t Score() {
        std::vector<bool> seen(FCells.size(), false);
        std::vector<int32_t> matchedOfColor(9, 0);
        std::vector<int32_t> pending;
        for (int32_t start = 0; start < FSize * FSize; ++start) {
            const uint8_t color = FCells[static_cast<std::size_t>(start)];
            if (color == 0 || seen[static_cast<std::size_t>(start)])
                continue;
            int32_t count = 0;
            pending.assign(1, start);
            seen[static_cast<std::size_t>(start)] = true;
            while (!pending.empty()) {
                const int32_t cell = pending.back();
                pending.pop_back();
                ++count;
                const int32_t column = cell / FSize;
                const int32_t row = cell % FSize;
                const int32_t next[4][2] = {
                    {column, row + 1}, {column + 1, row}, {column - 1, row}, {column, row - 1}};
                for (const auto& n : next) {
                    if (n[0] < 0 || n[1] < 0 || n[0] >= FSize || n[1] >= FSize)
                        continue;
                    const int32_t index = n[0] * FSize + n[1];
                    if (!seen[static_cast<std::size_t>(index)] &&
                        FCells[static_cast<std::size_t>(index)] == color) {
                        seen[static_cast<std::size_t>(index)] = true;
                        pending.push_back(index);
                    }
                }
            }
            if (count >= 4 && color < matchedOfColor.size())
                matchedOfColor[color] += count;
        }
        int32_t points = 0;
        for (int32_t k : matchedOfColor)
            points += 50 * std::min(k, 4) + 10 * std::max(k - 4, 0);
        return points;
    }

    int32_t FSize;
    std::vector<uint8_t> FCells;
};

} // namespace

TBotPlan ChooseMove(const TTintafall& engine) {
    TBotPlan best;
    best.Column = -1;
    int32_t bestRoom = 0;
    uint8_t block[3] = {engine.FBlock[0], engine.FBlock[1], engine.FBlock[2]};
    for (int rotations = 0; rotations < 3; ++rotations) {
        for (int32_t column = 0; column < engine.FSize; ++column) {
            TSimBoard board(engine);
            const int32_t room = board.Room(column);
            if (room == 0)
                continue;
            const int32_t points = board.DropAndScore(column, block);
            const bool better = best.Column < 0 || points > best.Points ||
                                (points == best.Points &&
                                 (room < bestRoom || (room == bestRoom &&
                                                      std::abs(column - engine.FColumn) <
                                                          std::abs(best.Column - engine.FColumn))));
            if (better) {
                best.Column = column;
                best.Rotations = rotations;
                best.Points = points;
                bestRoom = room;
            }
        }
        // RotateUp: the top colour wraps to the bottom.
        const uint8_t top = block[2];
        block[2] = block[1];
        block[1] = block[0];
        block[0] = top;
    }
    return best;
}

TBotPlayer::TBotPlayer(TTintafall& engine, std::ostream& out, int actionDelayMs)
    : FEngine(engine), FOut(out) {
    FFrameTimer.setInterval(kFrameMs);
    connect(&FFrameTimer, &QTimer::timeout, this, &TBotPlayer::Frame);
    FActionTimer.setInterval(std::max(1, actionDelayMs));
    connect(&FActionTimer, &QTimer::timeout, this, &TBotPlayer::Act);
    FGraceTimer.setSingleShot(true);
    FGraceTimer.setInterval(kGraceMs);
    connect(&FGraceTimer, &QTimer::timeout, this, [this] { Finish(0, ""); });

    FEngine.OnConnected = [this](TTintafall& e) {
        FConnected = true;
        if (e.FGameMode == gmHost)
            ++FGuestsAccepted;
        if (e.FGameMode == gmHost)
            FOut << "guest joined (" << e.SeatedGuests() << " of " << e.FPlayerCount - 1 << ")"
                 << std::endl;
        else
            FOut << "joined the game" << std::endl;
    };
    FEngine.OnDisconnected = [this](TTintafall& e) {
        if (e.FGameMode == gmGuest) {
            if (FStarted)
                Finish(0, "");
            else
                Finish(1, "the host closed the connection before the game started");
            return;
        }
        FOut << "a guest left" << std::endl;
        if (FStarted && e.FState == gsStopped && e.ConnectionCount() == 0)
            Finish(0, "");
    };
    FEngine.OnNetworkError = [this](TTintafall& e) {
        if (e.FGameMode == gmGuest && !FConnected) {
            Finish(1, "cannot connect to the host");
            return;
        }
        FOut << "network error" << std::endl;
    };
    FEngine.OnStart = [this](TTintafall&) {
        FStarted = true;
        FOut << "started" << std::endl;
    };
    FEngine.OnStop = [this](TTintafall& e) {
        if (!FStarted)
            return;
        FOut << "stopped" << std::endl;
        PrintScores();
        if (e.FGameMode == gmHost) {
            if (e.ConnectionCount() == 0)
                Finish(0, "");
            else
                FGraceTimer.start();
        }
    };
    FEngine.OnChat = [this](TTintafall&, const std::string& name, const std::string& text) {
        FOut << "chat " << name << ": " << text << std::endl;
    };
}

void TBotPlayer::Begin() {
    FFrameTimer.start();
    FActionTimer.start();
}

void TBotPlayer::Frame() {
    if (!FFinished)
        FEngine.WalkEffects({}, {});
}

void TBotPlayer::Act() {
    if (FFinished)
        return;
    if (!FReady && !FStarted) {
        // A guest knows its seat only after the host's handshake: ready before that would
        // speak for player 0.
        // A host is ready once every seat holds a guest that passed the handshake.
        const bool hostReady = FEngine.FGameMode == gmHost &&
                               FGuestsAccepted >= FEngine.FPlayerCount - 1 &&
                               FEngine.SeatedGuests() == FEngine.FPlayerCount - 1;
        const bool guestReady =
            FEngine.FGameMode == gmGuest && FConnected && FEngine.FLocalPlayer != 0;
        if (hostReady || guestReady) {
            FReady = true;
            FOut << "ready" << std::endl;
            FEngine.SetReady();
        }
    }
    if (FEngine.FState != gsRunning)
        return;
    if (FEngine.FCurrentPlayer != FLastTurn) {
        FLastTurn = FEngine.FCurrentPlayer;
        const TPlayerRec* player = FEngine.Player(FLastTurn);
        FOut << "turn of player " << FLastTurn << " (" << (player ? player->Name : "") << ")"
             << std::endl;
    }
    if (FEngine.FCurrentPlayer != FEngine.FLocalPlayer || FEngine.FDissolves.Head ||
        FEngine.WaitingForBlock()) {
        FHavePlan = false;
        return;
    }
    if (!FHavePlan) {
        FPlan = ChooseMove(FEngine);
        FHavePlan = FPlan.Column >= 0;
        if (!FHavePlan)
            return;
    }
    if (FPlan.Rotations > 0) {
        --FPlan.Rotations;
        FEngine.RotateUp();
    } else if (FEngine.FColumn < FPlan.Column) {
        FEngine.MoveRight();
    } else if (FEngine.FColumn > FPlan.Column) {
        FEngine.MoveLeft();
    } else {
        FHavePlan = false;
        const int32_t column = FEngine.FColumn;
        const int32_t player = FEngine.FCurrentPlayer;
        FEngine.Drop();
        const TPlayerRec* record = FEngine.Player(player);
        FOut << "drop by player " << player << " in column " << column << ", score "
             << (record ? record->Score : 0) << std::endl;
    }
}

void TBotPlayer::PrintScores() {
    FOut << "final scores:";
    for (int32_t i = 0; i < FEngine.FPlayerCount; ++i) {
        const TPlayerRec* player = FEngine.Player(i);
        FOut << " " << player->Name << "=" << player->Score;
    }
    FOut << std::endl;
}

void TBotPlayer::Finish(int exitCode, const std::string& why) {
    if (FFinished)
        return;
    FFinished = true;
    FFrameTimer.stop();
    FActionTimer.stop();
    FGraceTimer.stop();
    if (!why.empty())
        (exitCode == 0 ? FOut : std::cerr) << "tintafall-bot: " << why << std::endl;
    if (OnFinished)
        OnFinished(exitCode);
}
