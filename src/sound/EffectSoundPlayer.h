#pragma once
// Plays the embedded effects through Qt Multimedia. Each effect is loaded once, when the
// player is made, so starting one later costs a frame nothing. Without a sound device the
// player is silent: it loads nothing, says nothing and plays nothing.

#include "SoundPlayer.h"

#include <QAudioDevice>
#include <QBuffer>
#include <array>
#include <memory>

class QAudioSink;
class QSoundEffect;

class TEffectSoundPlayer : public TSoundPlayer {
  public:
    // The system's default output; a null device gives a silent player.
    TEffectSoundPlayer();
    explicit TEffectSoundPlayer(const QAudioDevice& device);
    ~TEffectSoundPlayer() override;

    void Play(TSound sound) override;
    // Column tones differ with every board, so they are made as needed and streamed.
    void PlayTone(const TColumnTone& tone) override;
    void SetVolume(int volume) override;

    // False without a sound device.
    bool HasDevice() const { return FHasDevice; }
    // The effects are read in the background; true once every one is ready to play or has
    // failed to load (at once without a device).
    bool EffectsLoaded() const;

  private:
    bool FHasDevice = false;
    QAudioDevice FDevice;
    float FVolume = 1.0f;
    std::array<std::unique_ptr<QSoundEffect>, kSoundCount> FEffects;
    // The buffer outlives the sink that reads it.
    QBuffer FToneBuffer;
    std::unique_ptr<QAudioSink> FToneSink;
};
