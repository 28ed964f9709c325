/*
 * Keeps the accepted drops of the running game and makes a record of them when asked. A game's
 * start empties the list and opens the count, and undo shortens the list. Take closes the count
 * and joins the list with the game's settings, scores and end, so it has to run before the next
 * game starts.
 */
#include "GameTally.h"

#include "Game.h"

#include <algorithm>

// A place is one more than the number of higher scores: 50, 50 and 30 give places 1, 1 and 3, and
// in a complete game the results tie, tie and lost. An incomplete game still gets places, but
// every result is unfinished.
void RankPlayers(std::vector<TPlayerResult>& players, bool complete) {
    for (TPlayerResult& player : players) {
        player.Place = 1;
        int32_t sharing = 0; // players with the same score, this one included
        for (const TPlayerResult& other : players) {
            if (other.Score > player.Score) {
                ++player.Place;
            } else if (other.Score == player.Score) {
                ++sharing;
            }
        }
        if (!complete) {
            player.Result = TPlayerResult::kUnfinished;
        } else if (players.size() == 1) {
            player.Result = TPlayerResult::kSolo;
        } else if (player.Place > 1) {
            player.Result = TPlayerResult::kLost;
        } else {
            player.Result = sharing > 1 ? TPlayerResult::kTie : TPlayerResult::kWon;
        }
    }
}

TGameTally::TGameTally(TTintafall& game) : FGame(game) {
    connect(&game, &TTintafall::gameStarted, this, [this] {
        FPending = true;
        FDrops.clear();
    });
    connect(&game, &TMatch::dropped, this, &TGameTally::Dropped);
    // Undo puts the drops made back where they were before the turn taken back.
    connect(&game, &TTintafall::undone, this, [this] {
        // With five drops kept and DropsMade at 3, the last two go. The floor of 0 matters because
        // a negative count cast to size_t would become huge and remove nothing.
        const auto made = static_cast<std::size_t>(std::max(0, FGame.DropsMade()));
        if (FDrops.size() > made) {
            FDrops.resize(made);
        }
    });
}

void TGameTally::Dropped(const TDropResult& result) {
    // Once Take has run, drops are ignored until the next gameStarted.
    if (!FPending || result.Outcome == TGameRules::doRefused) {
        return;
    }
    FDrops.push_back({result.Player, result.ChainLength()});
}

TGameRecord TGameTally::Take() {
    FPending = false;
    TGameRecord record;
    record.Finished = QDateTime::currentDateTimeUtc();
    record.Kind = FGame.FGameMode == gmHost    ? TGameKind::Hosted
                  : FGame.FGameMode == gmGuest ? TGameKind::Joined
                                               : TGameKind::Local;
    record.Size = FGame.FSize;
    record.Colors = FGame.FColors;
    record.Drops = static_cast<int32_t>(FDrops.size());
    switch (FGame.End()) {
    case TMatchEnd::BoardFull:
        record.Ending = "board full";
        break;
    case TMatchEnd::DropsUsed:
        record.Ending = "drops used";
        break;
    case TMatchEnd::HostEnded:
        record.Ending = "host ended";
        break;
    default:
        record.Ending = "stopped";
        break;
    }
    record.Complete = FGame.ShowsStandings();
    record.Hints = (FGame.AidsUsed() & TTintafall::aidHint) != 0;
    record.Undo = (FGame.AidsUsed() & TTintafall::aidUndo) != 0;
    for (int32_t seat = 0; seat < FGame.FPlayerCount; ++seat) {
        const TPlayerRec* player = FGame.Player(seat);
        // A seat without a player is left out, so a position in Players need not equal the seat
        // number; Seat keeps it.
        if (player == nullptr) {
            continue;
        }
        TPlayerResult result;
        result.Seat = seat;
        result.Name = player->Name;
        result.Computer = player->Computer;
        // A person has no strength, marked by -1.
        result.Strength = player->Computer ? player->Strength : -1;
        result.Here = FGame.FGameMode == gmLocal ? !player->Computer : seat == FGame.FLocalPlayer;
        result.Score = player->Score;
        // The drops are kept in one list for all seats, so each seat picks out its own for its
        // count and longest chain.
        for (const TDrop& drop : FDrops) {
            if (drop.Player == seat) {
                ++result.Drops;
                result.BestChain = std::max(result.BestChain, drop.Chain);
            }
        }
        record.Players.push_back(std::move(result));
    }
    // Ranking compares all scores, so it waits until every player has been added.
    RankPlayers(record.Players, record.Complete);
    return record;
}
