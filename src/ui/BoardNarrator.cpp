/*
 * Turns the state of a game into sentences built from message-table texts, ready to be spoken. The
 * Read methods and Describe answer from the live game and change nothing, while Observe compares
 * the game and its animation with what it stored at the previous call and returns only the
 * differences. Observe alone sets FEnded, so ReadTurn and Describe report an ending only after it
 * has seen the game running and then stopped. Until then they name the player on turn, even for a
 * stopped game.
 */
#include "BoardNarrator.h"

#include "BoardAnimation.h"

#include "Game.h"
#include "LanguagePack.h"
#include "Messages.h"
#include "TextCodec.h"

#include <QStringList>

namespace {

QString Text(const char* code) {
    return ToQString(MessageText(code));
}

// Colours count from 1 and the list from 0, so colour 1 takes names[0]. Colour 0, and a number
// past the end of the list, both read as empty.
QString ColorName(uint8_t color) {
    const std::vector<std::string> names = SplitPackList(MessageText("S0"));
    if (color >= 1 && color <= names.size()) {
        return ToQString(names[color - 1]);
    }
    return Text("S9"); // empty
}

QString PlayerName(const TTintafall& game, int index) {
    const TPlayerRec* player = game.Player(index);
    return player != nullptr ? ToQString(player->Name) : QString();
}

// Scans from the top and stops at the first filled cell, counting everything below it as filled:
// with 8 rows and the first filled cell in row 5, the height is 3.
int ColumnHeight(const TTintafall& game, int column) {
    for (int row = 0; row < game.FSize; ++row) {
        const TBlockCell* cell = game.Cell(column, row);
        if (cell != nullptr && cell->Color != 0) {
            return game.FSize - row;
        }
    }
    return 0;
}

// What is said once a game has stopped: the winner, a tie between the players sharing the
// best score, a lone player's score, or, when neither a full board nor its host ended it (a stop, a lost connection),
// only that it stopped.
QString EndText(const TTintafall& game) {
    if (!game.ShowsStandings()) {
        return Text("S11");
    }
    const std::vector<int32_t> winners = game.Winners();
    if (winners.empty()) {
        return Text("S11");
    }
    const TPlayerRec* first = game.Player(winners.front());
    const int32_t score = first != nullptr ? first->Score : 0;
    if (game.FPlayerCount == 1) {
        return Text("S15").arg(PlayerName(game, winners.front())).arg(score); // nobody to beat
    }
    if (winners.size() == 1) {
        return Text("S7").arg(PlayerName(game, winners.front())).arg(score);
    }
    QStringList names;
    for (int32_t seat : winners) {
        names << PlayerName(game, seat);
    }
    return Text("S10").arg(names.join(QStringLiteral(", "))).arg(score);
}

} // namespace

QString TBoardNarrator::ReadColumn(const TTintafall& game) const {
    if (game.FSize <= 0) {
        return Text("S8");
    }
    const int height = ColumnHeight(game, game.FColumn);
    QStringList cells;
    // Starts at the topmost filled cell: with 8 rows and a height of 6 it reads rows 2 to 5, then
    // stops at kTopCellsRead.
    for (int row = game.FSize - height; row < game.FSize && cells.size() < kTopCellsRead; ++row) {
        const TBlockCell* cell = game.Cell(game.FColumn, row);
        cells << ColorName(cell != nullptr ? cell->Color : 0);
    }
    if (cells.isEmpty()) {
        cells << Text("S9");
    }
    return Text("S12")
        .arg(game.FColumn + 1)
        .arg(game.FSize)
        .arg(height)
        .arg(cells.join(QStringLiteral(", ")));
}

QString TBoardNarrator::ReadBlock(const TTintafall& game) const {
    if (game.FSize <= 0) {
        return Text("S8");
    }
    // FBlock is stored from the bottom up, so it is read backwards to name the top colour first.
    return Text("S3").arg(
        QStringList{ColorName(game.FBlock[2]), ColorName(game.FBlock[1]), ColorName(game.FBlock[0])}
            .join(QStringLiteral(", ")));
}

QString TBoardNarrator::ReadScores(const TTintafall& game) const {
    if (game.FPlayerCount <= 0) {
        return Text("S8");
    }
    QStringList scores;
    for (int index = 0; index < game.FPlayerCount; ++index) {
        const TPlayerRec* player = game.Player(index);
        scores << PlayerName(game, index) + QLatin1Char(' ') +
                      QString::number(player != nullptr ? player->Score : 0);
    }
    return Text("S13").arg(scores.join(QStringLiteral(", ")));
}

QString TBoardNarrator::ReadTurn(const TTintafall& game) const {
    if (game.FSize <= 0 || game.FPlayerCount <= 0) {
        return Text("S8");
    }
    if (game.IsStopped() && FEnded) {
        return EndText(game);
    }
    return Text("S2").arg(PlayerName(game, game.FCurrentPlayer));
}

QString TBoardNarrator::ReadCell(const TTintafall& game, int column, int row) const {
    // The caller counts from 1 and the game from 0; the spoken text keeps the caller's numbers.
    const TBlockCell* cell = game.Cell(column - 1, row - 1);
    if (cell == nullptr) {
        return Text("S8");
    }
    return Text("S14").arg(column).arg(row).arg(ColorName(cell->Color));
}

QString TBoardNarrator::Describe(const TTintafall& game) const {
    if (game.FSize <= 0 || game.FPlayerCount <= 0) {
        return Text("S8");
    }
    QStringList parts;
    if (game.IsStopped() && FEnded) {
        parts << EndText(game);
    } else {
        parts << Text("S2").arg(PlayerName(game, game.FCurrentPlayer));
    }
    parts << ReadBlock(game);
    parts << Text("S4").arg(game.FColumn + 1).arg(game.FSize);
    QStringList heights;
    for (int column = 0; column < game.FSize; ++column) {
        heights << QString::number(ColumnHeight(game, column));
    }
    parts << Text("S5").arg(heights.join(QStringLiteral(", ")));
    return parts.join(QLatin1Char(' '));
}

QString TBoardNarrator::Observe(const TTintafall& game, const TBoardAnimation& shown) {
    // A stopped game ignores the animation, so its last scores are the live ones.
    const TChainStep* step = game.IsStopped() ? nullptr : shown.Step();
    std::vector<int32_t> scores;
    for (int index = 0; index < game.FPlayerCount; ++index) {
        const TPlayerRec* player = game.Player(index);
        if (step != nullptr && static_cast<std::size_t>(index) < step->Scores.size()) {
            scores.push_back(step->Scores[static_cast<std::size_t>(index)]);
        } else {
            scores.push_back(player != nullptr ? player->Score : 0);
        }
    }
    const int32_t onTurn = step != nullptr ? shown.Dropper() : game.FCurrentPlayer;
    const bool dissolving = step != nullptr;
    QStringList said;
    // Without an earlier call, or with another number of players, the stored scores are no
    // baseline, so no gains are announced.
    const bool sameGame = FSeen && scores.size() == FScores.size();
    if (sameGame) {
        for (std::size_t index = 0; index < scores.size(); ++index) {
            // Only rises are spoken. A score that fell, as when a game starts over, just becomes
            // the new baseline below.
            if (scores[index] <= FScores[index]) {
                continue;
            }
            // A group dissolving when the last one was still going is the next link of a chain;
            // otherwise a drop started a new one.
            FChain = FDissolving ? FChain + 1 : 1;
            said << Text("S6")
                        .arg(PlayerName(game, int(index)))
                        .arg(scores[index] - FScores[index])
                        .arg(FChain);
        }
    }
    const bool running = !game.IsStopped();
    if (FSeen && FRunning && !running) {
        FEnded = true;
        // The end takes the place of the turn: one call never announces both.
        said << EndText(game);
    } else if (running && (!FSeen || !FRunning || !sameGame || onTurn != FCurrentPlayer)) {
        FEnded = false;
        said << Text("S2").arg(PlayerName(game, onTurn));
    }
    // Stored last, since everything above compares with the previous call. A round's scores stay
    // the same while it dissolves, so a rise from 100 to 250 is said once, as 150, and the
    // following frames add nothing.
    FSeen = true;
    FRunning = running;
    FCurrentPlayer = onTurn;
    FScores = std::move(scores);
    FDissolving = dissolving;
    return said.join(QLatin1Char(' '));
}
