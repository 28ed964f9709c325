#pragma once
// The game's sound effects, synthesised note by note so that every run gives the same bytes:
// short tones with a soft attack and a decay, kept quiet enough to be heard a thousand times.
// The build runs tintafall-soundgen, which writes them as WAV files, and the game embeds what
// it wrote; nothing recorded elsewhere is shipped.

#include <QByteArray>
#include <QString>
#include <array>
#include <cstdint>
#include <vector>

enum class TSound : uint8_t {
    StepLeft,
    StepRight,
    Rotate,
    Land,
    Dissolve,
    // The second and further rounds of a chain, each a step higher.
    Chain2,
    Chain3,
    Chain4,
    Chain5,
    Chain6,
    Chain7,
    Points,
    TurnYours,  // the turn passes to a person at this computer
    TurnOthers, // the turn passes to anyone else
    SeatHeld,   // an online player went missing; the seat waits
    PlayerBack, // ...and the player came back
    Chat,
    Won,
    Lost,
    Tie,
};
inline constexpr int kSoundCount = static_cast<int>(TSound::Tie) + 1;
// Rounds beyond the last chain sound repeat it.
inline constexpr int kHighestChainSound = 7;

// The sound of a chain's round (2 for the first round that fell into a new group).
TSound ChainSound(int round);
// Every sound, in order.
std::array<TSound, kSoundCount> AllSounds();

inline constexpr int kSoundSampleRate = 22050;
inline constexpr int kSoundChannels = 1;
inline constexpr int kSoundBits = 16;

// The bare file name, e.g. "step-left.wav".
QString SoundFileName(TSound sound);
// The samples of a sound, mono, at kSoundSampleRate.
std::vector<int16_t> SynthesiseSound(TSound sound);
// A whole RIFF/WAVE file of 16-bit PCM samples.
QByteArray WaveFile(const std::vector<int16_t>& samples, int sampleRate, int channels);
// WaveFile of SynthesiseSound: what the build writes and the game embeds.
QByteArray SoundWaveFile(TSound sound);
// The Qt resource collection listing every file under the prefix "/sounds".
QByteArray SoundResourceCollection();

// The tone of the column under the block, made when the block steps there: its pitch rises
// with the column's height (two octaves from an empty column to a full one) and it sits
// between the ears as the column sits on the board, left to right.
struct TColumnTone {
    int Column = 0; // 0 .. Columns - 1
    int Columns = 1;
    int Height = 0; // filled cells, 0 .. Rows
    int Rows = 1;
    bool operator==(const TColumnTone&) const = default;
};
inline constexpr int kToneChannels = 2;
inline constexpr double kToneLengthMs = 90;
// The tone's note (MIDI number) and its pan, 0 far left .. 1 far right.
double ColumnToneNote(const TColumnTone& tone);
double ColumnTonePan(const TColumnTone& tone);
// Stereo samples, left then right, at kSoundSampleRate.
std::vector<int16_t> SynthesiseColumnTone(const TColumnTone& tone);
