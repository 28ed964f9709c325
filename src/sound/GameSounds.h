#pragma once
// Turns what happens in a game into sound effects. The match's own signals give the drops,
// their chains and points, the turn and the game's end; the window adds what only it sees:
// the player's steps of the block, the chain's rounds as it shows them, chat lines and the
// seats waiting for an online player. Each event plays its sound once; while sound is off
// nothing plays.

#include "SoundPlayer.h"

#include <QObject>
#include <cstdint>
#include <memory>
#include <vector>

class TTintafall;
struct TDropResult;

class TGameSounds : public QObject {
    Q_OBJECT

  public:
    explicit TGameSounds(TTintafall& game, QObject* parent = nullptr);
    ~TGameSounds() override;

    // Until a player is given, nothing is heard.
    void SetPlayer(std::unique_ptr<TSoundPlayer> player);
    TSoundPlayer* Player() const { return FPlayer.get(); }
    void SetEnabled(bool enabled) { FEnabled = enabled; }
    bool Enabled() const { return FEnabled; }
    // A step of the block sounds its new column's tone instead of the plain step.
    void SetColumnTones(bool tones) { FColumnTones = tones; }
    bool ColumnTones() const { return FColumnTones; }
    // 0 .. kMaxSoundVolume; kept for a player given later.
    void SetVolume(int volume);

    // Plays a sound now, when sound is on.
    void Play(TSound sound);
    // The tone of the column under the block, when sound is on.
    void PlayColumnTone();

    // Around a player's input: the step, turn or nothing the block made in between.
    class TMoveWatch {
      public:
        explicit TMoveWatch(TGameSounds& sounds);
        ~TMoveWatch();
        TMoveWatch(const TMoveWatch&) = delete;
        TMoveWatch& operator=(const TMoveWatch&) = delete;

      private:
        TGameSounds& FSounds;
        int32_t FColumn;
        std::vector<uint8_t> FBlock;
        int32_t FDrops;
        int32_t FPlayer;
    };

    // The window shows round `round` of a drop's chain (1 the drop's own groups, 0 none).
    void RoundShown(int32_t round);
    // The seats waiting for their online players changed (-1 is this guest reconnecting).
    void SeatsMissing(const std::vector<int32_t>& before, const std::vector<int32_t>& now);
    // A chat line came from someone else.
    void ChatLine();

  private:
    void Started();
    void Dropped(const TDropResult& drop);
    void Settled();
    void TurnTo(int32_t seat);
    // A seat whose player sits at this computer: a person's seat of a local game, or this
    // computer's own seat online.
    bool PlayedHere(int32_t seat) const;
    void GameEnded();

    TTintafall& FGame;
    std::unique_ptr<TSoundPlayer> FPlayer;
    bool FEnabled = true;
    bool FColumnTones = false;
    int FVolume = kMaxSoundVolume;
    int32_t FRoundHeard = 0; // the last round of the chain on screen that was heard
    bool FPointsPending = false;
    bool FTurnPending = false;
};
