#pragma once
// Plays the embedded effects through Qt Multimedia. Each effect is loaded once, when the
// player is made, so starting one later costs a frame nothing. Starting and stopping a sound
// waits for the sound server, so the effects live on a thread of their own: the window only
// hands each sound over and goes on drawing. Without a sound device the player is silent: it
// starts no thread, loads nothing, says nothing and plays nothing.

#include "SoundPlayer.h"

#include <QAudioDevice>
#include <memory>

class QThread;
class TEffectWorker;

class TEffectSoundPlayer : public TSoundPlayer {
  public:
    // The system's default output; a null device gives a silent player.
    TEffectSoundPlayer();
    explicit TEffectSoundPlayer(const QAudioDevice& device);
    // Waits for the sound thread to end.
    ~TEffectSoundPlayer() override;

    void Play(TSound sound) override;
    // Column tones differ with every board, so they are made as needed and streamed.
    void PlayTone(const TColumnTone& tone) override;
    void SetVolume(int volume) override;

    // False without a sound device.
    bool HasDevice() const { return FWorker != nullptr; }
    // The effects are read in the background; true once every one is ready to play or has
    // failed to load (at once without a device).
    bool EffectsLoaded() const;

  private:
    std::unique_ptr<QThread> FThread;
    TEffectWorker* FWorker = nullptr; // lives on FThread, which deletes it as it ends
};
