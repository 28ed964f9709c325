#include "ComputerPlayer.h"

#include "Game.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// Hard: how many of the best-looking moves get the sampled look at the reply, and how many
// blocks each look tries.
constexpr std::size_t kRefinedMoves = 8;
constexpr int kReplySamples = 6;
// Weights of Hard's judgement, found by playing matches against Normal: what the next player
// may expect counts in full, what this player may expect after that reply by a quarter, and
// among otherwise equal drops the fuller column wins (its cells give the others less to
// build on). Matches showed that keeping the board low costs more than it brings: a penalty
// for the cells in the top rows lowered Hard's share of wins from about 71% to about 62%.
constexpr double kThreatWeight = 1.0;
constexpr double kOwnNextWeight = 0.25;
constexpr double kRoomWeight = 0.5;
// Easy plays the best immediate move one time in this many, otherwise any legal move.
constexpr int kEasyBestEvery = 4;
// A finished game outweighs every score a move could make.
constexpr double kGameOver = 1e7;

int32_t ScoreOf(const TGameRules& position, int32_t player) {
    const TPlayerRec* record = position.Player(player);
    return record ? record->Score : 0;
}

// The current player's margin over the best other player.
int32_t Margin(const TGameRules& position, int32_t player) {
    int32_t best = 0;
    bool any = false;
    for (int32_t i = 0; i < position.FPlayerCount; ++i) {
        if (i == player) {
            continue;
        }
        if (!any || ScoreOf(position, i) > best) {
            best = ScoreOf(position, i);
        }
        any = true;
    }
    return ScoreOf(position, player) - best;
}

} // namespace

TComputerPlayer::TComputerPlayer(TStrength strength, uint32_t seed)
    : FStrength(strength), FRandom(seed) {}

void TComputerPlayer::ListMoves(const TGameRules& position, std::vector<TCandidate>& moves) {
    moves.clear();
    uint8_t turned[3][3];
    for (int turns = 0; turns < 3; ++turns) {
        uint8_t* block = turned[turns];
        for (int i = 0; i < 3; ++i) {
            // RotateUp moves each colour one place up, the top one to the bottom.
            block[i] = position.FBlock[(i - turns + 3) % 3];
        }
        bool repeated = false;
        for (int earlier = 0; earlier < turns; ++earlier) {
            repeated = repeated || std::equal(block, block + 3, turned[earlier]);
        }
        if (repeated) {
            continue;
        }
        for (int32_t column = 0; column < position.FSize; ++column) {
            if (!position.HasRoom(column)) {
                continue;
            }
            TCandidate candidate;
            candidate.Move.Column = column;
            candidate.Move.Turns = turns;
            candidate.Room = position.Room(column);
            moves.push_back(candidate);
        }
    }
}

TComputerMove TComputerPlayer::Choose(const TGameRules& position) {
    std::vector<TCandidate> moves;
    ListMoves(position, moves);
    if (moves.empty()) {
        return {};
    }
    if (FStrength == stEasy) {
        if (std::uniform_int_distribution<int>(1, kEasyBestEvery)(FRandom) == 1) {
            return ChooseNormal(position, moves);
        }
        const auto pick = std::uniform_int_distribution<std::size_t>(0, moves.size() - 1)(FRandom);
        TComputerMove move = moves[pick].Move;
        FTrial = position;
        FTrial.FColumn = move.Column;
        for (int i = 0; i < move.Turns; ++i) {
            FTrial.TurnUp();
        }
        const int32_t player = FTrial.FCurrentPlayer;
        const int32_t before = ScoreOf(FTrial, player);
        FTrial.PlayBlock();
        move.Points = ScoreOf(FTrial, player) - before;
        return move;
    }
    if (FStrength == stNormal) {
        return ChooseNormal(position, moves);
    }
    return ChooseHard(position, moves);
}

TComputerMove TComputerPlayer::ChooseNormal(const TGameRules& position,
                                            std::vector<TCandidate>& moves) {
    const int32_t player = position.FCurrentPlayer;
    const int32_t before = ScoreOf(position, player);
    const TCandidate* best = nullptr;
    for (TCandidate& candidate : moves) {
        FTrial = position;
        FTrial.FColumn = candidate.Move.Column;
        for (int i = 0; i < candidate.Move.Turns; ++i) {
            FTrial.TurnUp();
        }
        FTrial.PlayBlock();
        candidate.Move.Points = ScoreOf(FTrial, player) - before;
        // Among equal scores: the fullest column that still has room, then the nearest.
        const auto distance = [&](const TCandidate& c) {
            return std::abs(c.Move.Column - position.FColumn);
        };
        if (!best || candidate.Move.Points > best->Move.Points ||
            (candidate.Move.Points == best->Move.Points &&
             (candidate.Room < best->Room ||
              (candidate.Room == best->Room && distance(candidate) < distance(*best))))) {
            best = &candidate;
        }
    }
    return best->Move;
}

TComputerMove TComputerPlayer::ChooseHard(const TGameRules& position,
                                          std::vector<TCandidate>& moves) {
    const auto started = std::chrono::steady_clock::now();
    const int32_t player = position.FCurrentPlayer;
    const int32_t before = ScoreOf(position, player);

    // First look: every move with its chain, the board it leaves and the next player's chances.
    for (TCandidate& candidate : moves) {
        FTrial = position;
        FTrial.FColumn = candidate.Move.Column;
        for (int i = 0; i < candidate.Move.Turns; ++i) {
            FTrial.TurnUp();
        }
        const TGameRules::TDropOutcome outcome = FTrial.PlayBlock();
        candidate.Move.Points = ScoreOf(FTrial, player) - before;
        if (outcome == TGameRules::doBoardFull) {
            const int32_t margin = Margin(FTrial, player);
            candidate.Value = margin > 0 ? kGameOver + margin : -kGameOver + margin;
            continue;
        }
        const bool sameTurn = FTrial.FCurrentPlayer == player;
        const double threat = Threat(FTrial);
        candidate.Value = candidate.Move.Points + kThreatWeight * (sameTurn ? threat : -threat) -
                          kRoomWeight * candidate.Room;
    }
    std::stable_sort(moves.begin(), moves.end(),
                     [](const TCandidate& a, const TCandidate& b) { return a.Value > b.Value; });
    if (moves.front().Value >= kGameOver / 2) {
        return moves.front().Move; // it wins the game at once
    }

    // Second look, best first while time lasts: the next player's best reply to each of a
    // few blocks it might get (the same blocks for every move, so that the moves are compared
    // on equal terms), and what this player can then expect from the board that reply leaves.
    const int samples = kReplySamples;
    const int32_t colors = std::max(position.FColors, 1);
    std::uniform_int_distribution<int> color(1, colors);
    FSampleBlocks.resize(static_cast<std::size_t>(samples) * 3);
    for (uint8_t& cell : FSampleBlocks) {
        cell = static_cast<uint8_t>(color(FRandom));
    }
    const TCandidate* best = &moves.front();
    double bestValue = 0;
    bool refined = false;
    const std::size_t count = std::min(kRefinedMoves, moves.size());
    for (std::size_t i = 0; i < count; ++i) {
        TCandidate& candidate = moves[i];
        if (std::abs(candidate.Value) >= kGameOver / 2) {
            continue; // it ends the game lost
        }
        if (FBudget.count() > 0 && refined &&
            std::chrono::steady_clock::now() - started >= FBudget) {
            break;
        }
        FTrial = position;
        FTrial.FColumn = candidate.Move.Column;
        for (int t = 0; t < candidate.Move.Turns; ++t) {
            FTrial.TurnUp();
        }
        FTrial.PlayBlock();
        if (FTrial.FCurrentPlayer == player) {
            continue;
        }
        const double value = candidate.Value + kThreatWeight * Threat(FTrial) -
                             SampledReply(FTrial, samples, player);
        if (!refined || value > bestValue) {
            best = &candidate;
            bestValue = value;
            refined = true;
        }
    }
    return best->Move;
}

double TComputerPlayer::Threat(const TGameRules& position) {
    const int32_t size = position.FSize;
    const auto cells = static_cast<std::size_t>(size) * size;
    FGroupOf.assign(cells, -1);
    FGroupSize.clear();
    // Label each group of one colour with its size.
    for (int32_t column = 0; column < size; ++column) {
        for (int32_t row = 0; row < size; ++row) {
            const int32_t start = column * size + row;
            const uint8_t color = position.FGrid[column][row].Color;
            if (color == 0 || FGroupOf[start] >= 0) {
                continue;
            }
            const auto group = static_cast<int32_t>(FGroupSize.size());
            int32_t members = 0;
            FStack.assign(1, start);
            FGroupOf[start] = group;
            while (!FStack.empty()) {
                const int32_t cell = FStack.back();
                FStack.pop_back();
                ++members;
                const int32_t c = cell / size;
                const int32_t r = cell % size;
                const int32_t next[4][2] = {{c, r + 1}, {c + 1, r}, {c - 1, r}, {c, r - 1}};
                for (const auto& n : next) {
                    if (n[0] < 0 || n[1] < 0 || n[0] >= size || n[1] >= size) {
                        continue;
                    }
                    const int32_t index = n[0] * size + n[1];
                    if (FGroupOf[index] < 0 && position.FGrid[n[0]][n[1]].Color == color) {
                        FGroupOf[index] = group;
                        FStack.push_back(index);
                    }
                }
            }
            FGroupSize.push_back(members);
        }
    }

    // For each colour, the best group one cell of that colour can complete where a block
    // lands: beside the cells its three cells come to rest next to.
    double best[TGameRules::kMaxColors + 1] = {};
    for (int32_t column = 0; column < size; ++column) {
        const int32_t room = position.Room(column);
        if (room == 0) {
            continue;
        }
        const int32_t lowest = room - 1;
        for (int32_t row = lowest; row >= 0 && row > lowest - 3; --row) {
            int32_t neighbours[3];
            int count = 0;
            if (column > 0) {
                neighbours[count++] = (column - 1) * size + row;
            }
            if (column < size - 1) {
                neighbours[count++] = (column + 1) * size + row;
            }
            if (row == lowest && row < size - 1) {
                neighbours[count++] = column * size + row + 1;
            }
            for (int i = 0; i < count; ++i) {
                const int32_t group = FGroupOf[neighbours[i]];
                if (group < 0) {
                    continue;
                }
                const uint8_t color =
                    position.FGrid[neighbours[i] / size][neighbours[i] % size].Color;
                int32_t total = 1;
                for (int j = 0; j < count; ++j) {
                    const int32_t other = FGroupOf[neighbours[j]];
                    bool seen = false;
                    for (int k = 0; k < j; ++k) {
                        seen = seen || FGroupOf[neighbours[k]] == other;
                    }
                    if (other >= 0 && !seen &&
                        position.FGrid[neighbours[j] / size][neighbours[j] % size].Color == color) {
                        total += FGroupSize[other];
                    }
                }
                if (total >= TGameRules::kMatchSize && color <= TGameRules::kMaxColors) {
                    best[color] = std::max(best[color],
                                           static_cast<double>(TGameRules::PointsForCells(total)));
                }
            }
        }
    }
    std::sort(best + 1, best + TGameRules::kMaxColors + 1, std::greater<>());
    const int32_t colors = std::max(position.FColors, 1);
    const double has = 1.0 - std::pow(1.0 - 1.0 / colors, 3);
    double expected = 0;
    double left = 1.0;
    for (int color = 1; color <= TGameRules::kMaxColors && best[color] > 0; ++color) {
        expected += best[color] * has * left;
        left *= 1.0 - has;
    }
    return expected;
}

double TComputerPlayer::SampledReply(const TGameRules& position, int samples, int32_t me) {
    const int32_t player = position.FCurrentPlayer;
    const int32_t before = ScoreOf(position, player);
    double total = 0;
    for (int s = 0; s < samples; ++s) {
        FReply = position;
        std::copy_n(&FSampleBlocks[static_cast<std::size_t>(s) * 3], 3, FReply.FBlock);
        ListMoves(FReply, FReplyMoves);
        // The reply is taken to be the best immediate one, among equals the one in the
        // fullest column, then the nearest: what a plain player does.
        int32_t bestGain = -1;
        int32_t bestRoom = 0;
        int32_t bestDistance = 0;
        TGameRules& trial = FReplyTrial;
        for (const TCandidate& candidate : FReplyMoves) {
            trial = FReply;
            trial.FColumn = candidate.Move.Column;
            for (int t = 0; t < candidate.Move.Turns; ++t) {
                trial.TurnUp();
            }
            const TGameRules::TDropOutcome outcome = trial.PlayBlock();
            const int32_t gain = ScoreOf(trial, player) - before;
            const int32_t distance = std::abs(candidate.Move.Column - position.FColumn);
            if (gain > bestGain ||
                (gain == bestGain && (candidate.Room < bestRoom ||
                                      (candidate.Room == bestRoom && distance < bestDistance)))) {
                bestGain = gain;
                bestRoom = candidate.Room;
                bestDistance = distance;
                FReplyBest = trial;
                FReplyEnded = outcome == TGameRules::doBoardFull;
            }
        }
        if (bestGain < 0) {
            continue;
        }
        double value = bestGain;
        if (FReplyEnded) {
            const int32_t margin = Margin(FReplyBest, me);
            value += margin > 0 ? -kGameOver / 100 : kGameOver / 100;
        } else if (FReplyBest.FCurrentPlayer == me) {
            value -= kOwnNextWeight * Threat(FReplyBest);
        }
        total += value;
    }
    return samples > 0 ? total / samples : 0;
}

TPlanStep PlayPlanStep(TTintafall& game, TComputerMove& plan) {
    if (plan.Turns == 2) {
        plan.Turns = 0;
        game.RotateDown();
        return TPlanStep::TurnDown;
    }
    if (plan.Turns > 0) {
        --plan.Turns;
        game.RotateUp();
        return TPlanStep::TurnUp;
    }
    if (game.FColumn < plan.Column) {
        game.MoveRight();
        return TPlanStep::Right;
    }
    if (game.FColumn > plan.Column) {
        game.MoveLeft();
        return TPlanStep::Left;
    }
    game.Drop();
    return TPlanStep::Drop;
}

std::vector<uint8_t> MovesOf(const TComputerMove& move, int32_t fromColumn) {
    std::vector<uint8_t> moves;
    if (move.Column < 0) {
        return moves;
    }
    TComputerMove plan = move;
    // The same order as PlayPlanStep: two turns up are one turn down.
    if (plan.Turns == 2) {
        moves.push_back(peer::mvRotateDown);
    } else {
        moves.insert(moves.end(), static_cast<std::size_t>(std::max(0, plan.Turns)),
                     peer::mvRotateUp);
    }
    const uint8_t step = plan.Column > fromColumn ? peer::mvRight : peer::mvLeft;
    moves.insert(moves.end(), static_cast<std::size_t>(std::abs(plan.Column - fromColumn)), step);
    moves.push_back(peer::mvDrop);
    return moves;
}

void PlayMoveAtOnce(TTintafall& game, const TComputerMove& move) {
    for (int i = 0; i < move.Turns; ++i) {
        game.RotateUp();
    }
    while (game.FColumn < move.Column) {
        game.MoveRight();
    }
    while (game.FColumn > move.Column) {
        game.MoveLeft();
    }
    game.Drop();
    // A drop being shown is over for a player that plays at once.
    game.Settle();
}

TComputerMove HintFor(const TGameRules& position) {
    TComputerPlayer hard(stHard);
    hard.SetTimeBudget(std::chrono::microseconds(0));
    return hard.Choose(position);
}
