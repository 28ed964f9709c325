/*
 * Sounds for a game: the match's started, dropped and settled signals and the window's calls pass
 * through Play or PlayColumnTone, which do nothing while sound is off or no player is given.
 * Dropped notes the points and the turn as pending while a chain dissolves, and Settled plays
 * them. TMoveWatch compares the block before and after a player's input to choose at most one
 * sound.
 */
#include "GameSounds.h"

#include "Game.h"

#include <algorithm>

namespace {

bool Holds(const std::vector<int32_t>& seats, int32_t seat) {
    return std::find(seats.begin(), seats.end(), seat) != seats.end();
}

} // namespace

TGameSounds::TGameSounds(TTintafall& game, QObject* parent) : QObject(parent), FGame(game) {
    connect(&game, &TMatch::started, this, &TGameSounds::Started);
    connect(&game, &TMatch::dropped, this, &TGameSounds::Dropped);
    connect(&game, &TMatch::settled, this, &TGameSounds::Settled);
}

TGameSounds::~TGameSounds() = default;

void TGameSounds::SetPlayer(std::unique_ptr<TSoundPlayer> player) {
    FPlayer = std::move(player);
    if (FPlayer) {
        FPlayer->SetVolume(FVolume);
    }
}

void TGameSounds::SetVolume(int volume) {
    FVolume = std::clamp(volume, 0, kMaxSoundVolume);
    if (FPlayer) {
        FPlayer->SetVolume(FVolume);
    }
}

void TGameSounds::Play(TSound sound) {
    if (FEnabled && FPlayer) {
        FPlayer->Play(sound);
    }
}

void TGameSounds::PlayColumnTone() {
    if (!FEnabled || !FPlayer || FGame.FSize <= 0) {
        return;
    }
    // The filled part of the column under the block: with FSize 8 and Room giving 5, the height is
    // 3.
    const int32_t height = FGame.FSize - FGame.Room(FGame.FColumn);
    FPlayer->PlayTone({FGame.FColumn, FGame.FSize, height, FGame.FSize});
}

void TGameSounds::Started() {
    FRoundHeard = 0;
    FPointsPending = false;
    FTurnPending = false;
    TurnTo(FGame.FCurrentPlayer);
}

void TGameSounds::Dropped(const TDropResult& drop) {
    if (drop.Outcome == TGameRules::doRefused) {
        return;
    }
    Play(TSound::Land);
    // Without this reset, a drop whose chain starts at round 1 would be silent when the chain
    // before it also ended at round 1.
    FRoundHeard = 0;
    if (drop.GameOver) {
        if (drop.Points > 0) {
            Play(TSound::Points);
        }
        GameEnded();
        return;
    }
    // A chain being shown: its rounds are heard as the window shows them, the points and the
    // turn once it is over.
    if (FGame.State() == TMatchState::Dissolving) {
        // Both flags are set afresh by each such drop. A player who stays on turn gets no turn
        // sound.
        FPointsPending = drop.Points > 0;
        FTurnPending = drop.NextPlayer != drop.Player;
        return;
    }
    if (drop.Points > 0) {
        Play(TSound::Points);
    }
    if (drop.NextPlayer != drop.Player) {
        TurnTo(drop.NextPlayer);
    }
}

void TGameSounds::Settled() {
    if (FPointsPending) {
        Play(TSound::Points);
    }
    if (FTurnPending) {
        // Only the fact of a turn change was kept, so the seat is read from the game now.
        TurnTo(FGame.FCurrentPlayer);
    }
    FPointsPending = false;
    FTurnPending = false;
}

// Showing the same round again is silent: after a drop, rounds 1, 1, 2 play Dissolve once and then
// ChainSound(2). Round 0 is remembered but has no sound.
void TGameSounds::RoundShown(int32_t round) {
    if (round == FRoundHeard || FGame.IsStopped()) {
        return;
    }
    FRoundHeard = round;
    if (round == 1) {
        Play(TSound::Dissolve);
    } else if (round > 1) {
        Play(ChainSound(round));
    }
}

void TGameSounds::SeatsMissing(const std::vector<int32_t>& before,
                               const std::vector<int32_t>& now) {
    // The two lists are compared both ways: from {1} to {2}, seat 2 gives SeatHeld and seat 1 may
    // give PlayerBack. Several seats changing at once still give one sound of each kind.
    const bool held =
        std::any_of(now.begin(), now.end(), [&](int32_t seat) { return !Holds(before, seat); });
    // A seat handed to the computer, or a game that ended meanwhile, brings nobody back.
    const bool back =
        !FGame.IsStopped() && std::any_of(before.begin(), before.end(), [&](int32_t seat) {
            // Seat -1 has no player record to look up, and counts as someone back once it leaves
            // the list.
            const TPlayerRec* player = seat >= 0 ? FGame.Player(seat) : nullptr;
            return !Holds(now, seat) && (player == nullptr || !player->Computer);
        });
    if (held) {
        Play(TSound::SeatHeld);
    }
    if (back) {
        Play(TSound::PlayerBack);
    }
}

void TGameSounds::ChatLine() {
    Play(TSound::Chat);
}

void TGameSounds::TurnTo(int32_t seat) {
    Play(PlayedHere(seat) ? TSound::TurnYours : TSound::TurnOthers);
}

bool TGameSounds::PlayedHere(int32_t seat) const {
    if (FGame.FGameMode == gmLocal) {
        const TPlayerRec* player = FGame.Player(seat);
        return player != nullptr && !player->Computer;
    }
    return !FGame.Watching() && seat == FGame.FLocalPlayer;
}

void TGameSounds::GameEnded() {
    const std::vector<int32_t> winners = FGame.Winners();
    if (winners.empty()) {
        return;
    }
    if (winners.size() > 1) {
        Play(TSound::Tie);
        return;
    }
    // Someone watching, or a game of computers alone, hears the winner's fanfare.
    bool anyoneHere = false;
    for (int32_t seat = 0; seat < FGame.FPlayerCount; ++seat) {
        anyoneHere = anyoneHere || PlayedHere(seat);
    }
    // With two people in a local game, either one's win plays Won; against the computer, the
    // computer's win plays Lost.
    Play(!anyoneHere || PlayedHere(winners.front()) ? TSound::Won : TSound::Lost);
}

// Copies the block's cells, since the destructor needs the old ones to compare. The watch must go
// out of scope after the input is handled, while the sounds and the game still exist.
TGameSounds::TMoveWatch::TMoveWatch(TGameSounds& sounds)
    : FSounds(sounds), FColumn(sounds.FGame.FColumn),
      FBlock(std::begin(sounds.FGame.FBlock), std::end(sounds.FGame.FBlock)),
      FDrops(sounds.FGame.DropCount()), FPlayer(sounds.FGame.FCurrentPlayer) {}

TGameSounds::TMoveWatch::~TMoveWatch() {
    const TTintafall& game = FSounds.FGame;
    // A drop brings a new block, which is no step of the old one.
    if (game.DropCount() != FDrops || game.FCurrentPlayer != FPlayer) {
        return;
    }
    // A column change comes before a rotation, so input that does both sounds only the move.
    // PlayColumnTone reads the game's column, which is already the new one.
    if (game.FColumn != FColumn && FSounds.FColumnTones) {
        FSounds.PlayColumnTone();
    } else if (game.FColumn < FColumn) {
        FSounds.Play(TSound::StepLeft);
    } else if (game.FColumn > FColumn) {
        FSounds.Play(TSound::StepRight);
    } else if (!std::equal(FBlock.begin(), FBlock.end(), std::begin(game.FBlock))) {
        FSounds.Play(TSound::Rotate);
    }
}
