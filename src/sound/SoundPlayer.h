#pragma once
// What plays the sound effects. The game has one over Qt Multimedia (EffectSoundPlayer.h);
// tests use the recording one, which needs no sound device.

#include "OptionValues.h"
#include "SoundSynth.h"

#include <vector>

class TSoundPlayer {
  public:
    virtual ~TSoundPlayer() = default;
    // Starts the sound and returns at once; a sound still playing starts again.
    virtual void Play(TSound sound) = 0;
    // Plays the column's tone (SynthesiseColumnTone), cutting short the one before.
    virtual void PlayTone(const TColumnTone& tone) = 0;
    // 0 (silent) .. kMaxSoundVolume.
    virtual void SetVolume(int volume) = 0;
};

// Keeps every sound it is asked to play, in order.
class TRecordingSoundPlayer : public TSoundPlayer {
  public:
    void Play(TSound sound) override { Played.push_back(sound); }
    void PlayTone(const TColumnTone& tone) override { Tones.push_back(tone); }
    void SetVolume(int volume) override { Volume = volume; }

    std::vector<TSound> Played;
    std::vector<TColumnTone> Tones;
    int Volume = -1; // none set yet
};

// The resources holding the WAV files, ":/sounds/<SoundFileName>"; the library is static, so
// whoever reads them first says so.
void InitSoundResources();
