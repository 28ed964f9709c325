/*
 * Computes the game's sounds as 16-bit samples and wraps them as WAV data. ShapeOf describes a
 * sound as a list of timed voices, AddVoice adds each voice into a shared buffer of doubles, and
 * the finished mix is scaled so that its loudest sample meets the chosen peak. Column tones take
 * the same path with a single voice, then are spread over two channels. No state is kept between
 * calls and the noise starts from a fixed value, so equal input gives equal samples.
 */
#include "SoundSynth.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

enum class TTimbre : uint8_t {
    Tone,  // a fundamental with two soft overtones
    Noise, // filtered noise, for the knock of a landing
};

// One note: when it starts, how long it sounds, its pitch (MIDI note numbers, sliding from the
// first to the second) and its share of the mix.
struct TVoice {
    // ShapeOf fills these by position, so their order must not change: start, length, first note,
    // last note, gain, timbre.
    double StartMs = 0;
    double LengthMs = 0;
    double FromNote = 69;
    double ToNote = 69;
    double Gain = 1.0;
    TTimbre Timbre = TTimbre::Tone;
};

// Gain sets the voices against each other; Peak alone sets how loud the finished mix is.
struct TShape {
    std::vector<TVoice> Voices;
    double Peak = 0.3; // of full scale; the small steps are quieter than the news
};

// The short ramps at both ends keep a note from starting or stopping with a click. The tail is
// silence after the last voice.
constexpr double kAttackMs = 5.0;
constexpr double kReleaseMs = 4.0;
constexpr double kTailMs = 10.0;
// The decay reaches 1% (-40 dB) at a note's end, before the release closes it.
constexpr double kDecay = 4.6;
// The turn and the game's end wait for the landing's knock to die away.
constexpr double kTurnLeadMs = 150.0;
constexpr double kEndLeadMs = 300.0;

// Note 69 is 440 Hz and twelve notes double the frequency, so 81 gives 880 Hz.
double Frequency(double note) {
    return 440.0 * std::pow(2.0, (note - 69.0) / 12.0);
}

TShape ShapeOf(TSound sound) {
    switch (sound) {
    case TSound::StepLeft:
        return {{{0, 45, 74, 72}}, 0.22};
    case TSound::StepRight:
        return {{{0, 45, 77, 79}}, 0.22};
    case TSound::Rotate:
        return {{{0, 70, 79, 86}}, 0.2};
    case TSound::Land:
        // The noise voice ignores its notes, so they are zero. It lasts only the first 25 ms of
        // the falling 110 ms tone, at gain 0.4.
        return {{{0, 110, 50, 40}, {0, 25, 0, 0, 0.4, TTimbre::Noise}}, 0.45};
    case TSound::Dissolve:
        return {{{0, 90, 84, 84}, {50, 180, 91, 79, 0.8}}, 0.35};
    case TSound::Chain2:
    case TSound::Chain3:
    case TSound::Chain4:
    case TSound::Chain5:
    case TSound::Chain6:
    case TSound::Chain7: {
        // Up a pentatonic scale from C5: each link a step higher, a fifth over each.
        constexpr std::array<double, 6> kSteps = {0, 2, 4, 7, 9, 12};
        // Needs the Chain enumerators to be consecutive. Chain4 has index 2, so its base is 72 + 4
        // = 76 and the second voice sounds at 83.
        const double base = 72 + kSteps[static_cast<int>(sound) - static_cast<int>(TSound::Chain2)];
        return {{{0, 80, base, base}, {60, 140, base + 7, base + 7}}, 0.38};
    }
    case TSound::Points:
        return {{{0, 60, 83, 83}, {55, 180, 88, 88}}, 0.35};
    case TSound::TurnYours:
        return {{{kTurnLeadMs, 110, 74, 74}, {kTurnLeadMs + 100, 200, 81, 81}}, 0.38};
    case TSound::TurnOthers:
        return {{{kTurnLeadMs, 160, 67, 67}}, 0.22};
    case TSound::SeatHeld:
        return {{{0, 150, 76, 76}, {140, 260, 71, 71}}, 0.33};
    case TSound::PlayerBack:
        return {{{0, 150, 71, 71}, {140, 260, 76, 76}}, 0.33};
    case TSound::Chat:
        return {{{0, 60, 86, 86}, {110, 80, 86, 86}}, 0.25};
    case TSound::Won:
        // Starts are 110 ms apart but the notes last 120, so each overlaps the next by 10 ms.
        return {{{kEndLeadMs, 120, 72, 72},
                 {kEndLeadMs + 110, 120, 76, 76},
                 {kEndLeadMs + 220, 120, 79, 79},
                 {kEndLeadMs + 330, 420, 84, 84}},
                0.42};
    case TSound::Lost:
        return {{{kEndLeadMs, 180, 67, 67},
                 {kEndLeadMs + 170, 180, 63, 63},
                 {kEndLeadMs + 340, 450, 60, 60}},
                0.38};
    case TSound::Tie:
        return {{{kEndLeadMs, 160, 72, 72},
                 {kEndLeadMs + 150, 160, 79, 79},
                 {kEndLeadMs + 300, 400, 72, 72}},
                0.38};
    }
    // Reached only by a value outside the enumeration. The empty shape leaves just the tail, which
    // is silence.
    return {};
}

// Multiplies the decay by the attack and release ramps. At 2.5 ms into a 45 ms note the decay is
// about 0.77 and the attack is half done, giving about 0.39. lengthMs must be above zero, as it is
// a divisor.
double Envelope(double timeMs, double lengthMs) {
    // Notes shorter than 20 ms get a shorter attack, at most a quarter of their length.
    const double attack = std::min(kAttackMs, lengthMs / 4);
    double level = std::exp(-kDecay * timeMs / lengthMs);
    if (timeMs < attack) {
        level *= timeMs / attack;
    }
    const double left = lengthMs - timeMs;
    if (left < kReleaseMs) {
        level *= std::max(0.0, left / kReleaseMs);
    }
    return level;
}

// Adds to what the mix already holds, so overlapping voices sum and their order hardly matters.
// Values may pass 1 here; the callers scale afterwards.
void AddVoice(const TVoice& voice, std::vector<double>& mix) {
    const double rate = kSoundSampleRate;
    const auto first = static_cast<std::size_t>(std::lround(voice.StartMs * rate / 1000));
    const auto count = static_cast<std::size_t>(std::lround(voice.LengthMs * rate / 1000));
    double phase = 0;
    uint32_t noise = 0x2545F491u; // fixed: the same knock every run
    double filtered = 0;
    // Start and length are rounded separately, so the second test keeps a voice from writing past
    // the mix.
    for (std::size_t index = 0; index < count && first + index < mix.size(); ++index) {
        const double timeMs = 1000.0 * static_cast<double>(index) / rate;
        const double progress = static_cast<double>(index) / static_cast<double>(count);
        double value = 0;
        if (voice.Timbre == TTimbre::Noise) {
            // Unsigned overflow wraps and is part of the generator.
            noise = noise * 1664525u + 1013904223u;
            // The upper 24 bits are mapped to the range from -1 up to just below 1.
            const double white = static_cast<double>(noise >> 8) / double(1 << 24) * 2 - 1;
            // A simple low-pass: each sample moves a quarter of the way to the new noise value,
            // which dulls the hiss. From 0 towards a steady 1 it goes 0.25, then about 0.44.
            filtered += 0.25 * (white - filtered);
            value = filtered;
        } else {
            const double note = voice.FromNote + (voice.ToNote - voice.FromNote) * progress;
            // The phase is summed step by step, so the wave stays continuous while a slide changes
            // the frequency.
            phase += 2 * std::numbers::pi * Frequency(note) / rate;
            value = std::sin(phase) + 0.3 * std::sin(2 * phase) + 0.12 * std::sin(3 * phase);
        }
        mix[first + index] += voice.Gain * value * Envelope(timeMs, voice.LengthMs);
    }
}

// Writes the lowest size bytes of value: 22050 in four bytes becomes 22 56 00 00.
void AppendLittleEndian(QByteArray& bytes, uint32_t value, int size) {
    for (int index = 0; index < size; ++index) {
        bytes.append(static_cast<char>((value >> (8 * index)) & 0xFF));
    }
}

} // namespace

// Rounds below 2 give Chain2 and rounds above 7 give Chain7; round 5 gives Chain2 + 3, which is
// Chain5.
TSound ChainSound(int round) {
    const int link = std::clamp(round, 2, kHighestChainSound);
    return static_cast<TSound>(static_cast<int>(TSound::Chain2) + link - 2);
}

std::array<TSound, kSoundCount> AllSounds() {
    std::array<TSound, kSoundCount> sounds{};
    for (int index = 0; index < kSoundCount; ++index) {
        // Relies on TSound counting up from 0 without gaps.
        sounds[static_cast<std::size_t>(index)] = static_cast<TSound>(index);
    }
    return sounds;
}

QString SoundFileName(TSound sound) {
    // Indexed by the enumerator, so the order must match TSound. A list that is too short would
    // still compile and leave null names at its end.
    static const std::array<const char*, kSoundCount> kNames = {
        "step-left", "step-right",  "rotate", "land",   "dissolve", "chain2",     "chain3",
        "chain4",    "chain5",      "chain6", "chain7", "points",   "turn-yours", "turn-others",
        "seat-held", "player-back", "chat",   "won",    "lost",     "tie"};
    return QString::fromLatin1(kNames[static_cast<std::size_t>(sound)]) + QStringLiteral(".wav");
}

// Finds the end of the latest voice, mixes into a zeroed buffer of that length plus the tail, then
// scales. StepLeft takes 45 + 10 ms, which is 1213 samples.
std::vector<int16_t> SynthesiseSound(TSound sound) {
    const TShape shape = ShapeOf(sound);
    double endMs = 0;
    for (const TVoice& voice : shape.Voices) {
        endMs = std::max(endMs, voice.StartMs + voice.LengthMs);
    }
    std::vector<double> mix(
        static_cast<std::size_t>(std::lround((endMs + kTailMs) * kSoundSampleRate / 1000)));
    for (const TVoice& voice : shape.Voices) {
        AddVoice(voice, mix);
    }
    double loudest = 0;
    for (const double value : mix) {
        loudest = std::max(loudest, std::abs(value));
    }
    // The loudest sample lands on the peak: for 0.22 that is about 7209 of 32767. A silent mix
    // gets scale 0 instead of a division by zero.
    const double scale = loudest > 0 ? shape.Peak * 32767.0 / loudest : 0;
    std::vector<int16_t> samples;
    samples.reserve(mix.size());
    for (const double value : mix) {
        samples.push_back(static_cast<int16_t>(std::lround(value * scale)));
    }
    return samples;
}

// Writes a 44-byte header, then the samples. For more than one channel they must already be
// interleaved, since they are written in the order given.
QByteArray WaveFile(const std::vector<int16_t>& samples, int sampleRate, int channels) {
    const auto dataBytes = static_cast<uint32_t>(samples.size() * sizeof(int16_t));
    const auto blockAlign = static_cast<uint32_t>(channels * kSoundBits / 8);
    QByteArray bytes;
    bytes.reserve(static_cast<int>(44 + dataBytes));
    bytes.append("RIFF");
    // This size counts what follows it: the 36 remaining header bytes and the data.
    AppendLittleEndian(bytes, 36 + dataBytes, 4);
    bytes.append("WAVE");
    bytes.append("fmt ");
    AppendLittleEndian(bytes, 16, 4);
    AppendLittleEndian(bytes, 1, 2); // PCM
    AppendLittleEndian(bytes, static_cast<uint32_t>(channels), 2);
    AppendLittleEndian(bytes, static_cast<uint32_t>(sampleRate), 4);
    // Bytes per second: 22050 frames of 2 bytes make 44100 in mono.
    AppendLittleEndian(bytes, static_cast<uint32_t>(sampleRate) * blockAlign, 4);
    AppendLittleEndian(bytes, blockAlign, 2);
    AppendLittleEndian(bytes, kSoundBits, 2);
    bytes.append("data");
    AppendLittleEndian(bytes, dataBytes, 4);
    for (const int16_t sample : samples) {
        AppendLittleEndian(bytes, static_cast<uint16_t>(sample), 2);
    }
    return bytes;
}

QByteArray SoundWaveFile(TSound sound) {
    return WaveFile(SynthesiseSound(sound), kSoundSampleRate, kSoundChannels);
}

double ColumnToneNote(const TColumnTone& tone) {
    constexpr double kLowest = 55; // G3, an empty column
    constexpr double kSpan = 24;   // two octaves up to a full one
    // The height is held between 0 and the row count, and at least one row is assumed, so the
    // division below is defined. Height 5 of 20 gives 55 + 6 = 61.
    const double height = std::clamp(tone.Height, 0, std::max(tone.Rows, 1));
    return kLowest + kSpan * height / std::max(tone.Rows, 1);
}

double ColumnTonePan(const TColumnTone& tone) {
    // A single column sits in the middle; dividing by Columns - 1 would be a division by zero.
    if (tone.Columns <= 1) {
        return 0.5;
    }
    return std::clamp(double(tone.Column) / (tone.Columns - 1), 0.0, 1.0);
}

std::vector<int16_t> SynthesiseColumnTone(const TColumnTone& tone) {
    constexpr double kPeak = 0.2; // softer than any effect: it comes with every step
    const double note = ColumnToneNote(tone);
    std::vector<double> mix(
        static_cast<std::size_t>(std::lround((kToneLengthMs + kTailMs) * kSoundSampleRate / 1000)));
    AddVoice({0, kToneLengthMs, note, note}, mix);
    double loudest = 0;
    for (const double value : mix) {
        loudest = std::max(loudest, std::abs(value));
    }
    // Equal power across the board: the middle column is as loud as the edges.
    const double angle = ColumnTonePan(tone) * std::numbers::pi / 2;
    // Scaled before panning, so the peak is reached in full only at an edge. In the middle both
    // channels get about 0.71 of it, and the squares of the two factors always add up to 1.
    const double scale = loudest > 0 ? kPeak * 32767.0 / loudest : 0;
    std::vector<int16_t> samples;
    samples.reserve(2 * mix.size());
    for (const double value : mix) {
        // Left goes first in each pair; at pan 0 the cosine is 1 and the right channel is silent.
        samples.push_back(static_cast<int16_t>(std::lround(value * scale * std::cos(angle))));
        samples.push_back(static_cast<int16_t>(std::lround(value * scale * std::sin(angle))));
    }
    return samples;
}

// Lists the names from SoundFileName, the same ones the files are saved under, so the collection
// and the files must lie in one folder.
QByteArray SoundResourceCollection() {
    QByteArray collection = "<!DOCTYPE RCC><RCC version=\"1.0\">\n<qresource prefix=\"/sounds\">\n";
    for (const TSound sound : AllSounds()) {
        collection += "<file>" + SoundFileName(sound).toLatin1() + "</file>\n";
    }
    collection += "</qresource>\n</RCC>\n";
    return collection;
}
