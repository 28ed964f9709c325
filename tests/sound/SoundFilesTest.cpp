// The effects as the game embeds them: well-formed RIFF/WAVE files of 16-bit PCM, the same
// bytes the generator makes now and that its program writes, short, starting and ending in
// silence, and neither too quiet to hear nor loud enough to tire.

#include "SoundPlayer.h"
#include "SoundPrinting.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>

namespace {

// What ReadWave fills in: the fields of the "fmt " chunk as stored, and the data chunk's samples
// in file order, which for several channels means interleaved.
struct TWave {
    int Format = 0;
    int Channels = 0;
    int SampleRate = 0;
    int ByteRate = 0;
    int BlockAlign = 0;
    int Bits = 0;
    std::vector<int16_t> Samples;
};

// Starts at the highest byte and shifts, so the first byte ends up lowest: the bytes 10 02 (hex)
// give 0x02, then 0x0210. The cast to uint8_t keeps a byte of 0x80 or more from being
// sign-extended over the bits already read. The caller must make sure that `size` bytes, at most
// four, exist at `at`.
uint32_t LittleEndian(const QByteArray& bytes, qsizetype at, int size) {
    uint32_t value = 0;
    for (int index = size - 1; index >= 0; --index) {
        value = (value << 8) | static_cast<uint8_t>(bytes[at + index]);
    }
    return value;
}

// Reads the file chunk by chunk, as a player would; false for anything malformed.
bool ReadWave(const QByteArray& bytes, TWave& wave) {
    // The RIFF size counts what follows its own field, so a file of 1044 bytes must state 1036; a
    // truncated file or one with bytes appended fails here.
    if (bytes.size() < 12 || bytes.left(4) != "RIFF" || bytes.mid(8, 4) != "WAVE" ||
        LittleEndian(bytes, 4, 4) != static_cast<uint32_t>(bytes.size() - 8)) {
        return false;
    }
    bool haveFormat = false;
    // Chunks start after the 12-byte RIFF header, and each needs 8 bytes for its id and size.
    // Running out of them before a data chunk ends in false.
    for (qsizetype at = 12; at + 8 <= bytes.size();) {
        const QByteArray id = bytes.mid(at, 4);
        const uint32_t size = LittleEndian(bytes, at + 4, 4);
        const qsizetype body = at + 8;
        // Must come before any read of the body: LittleEndian does not check its range.
        if (body + size > bytes.size()) {
            return false;
        }
        if (id == "fmt " && size >= 16) {
            wave.Format = static_cast<int>(LittleEndian(bytes, body, 2));
            wave.Channels = static_cast<int>(LittleEndian(bytes, body + 2, 2));
            wave.SampleRate = static_cast<int>(LittleEndian(bytes, body + 4, 4));
            wave.ByteRate = static_cast<int>(LittleEndian(bytes, body + 8, 4));
            wave.BlockAlign = static_cast<int>(LittleEndian(bytes, body + 12, 2));
            wave.Bits = static_cast<int>(LittleEndian(bytes, body + 14, 2));
            haveFormat = true;
        } else if (id == "data") {
            // The samples can be read only once the format is known, so "fmt " has to come first.
            // An odd size would leave half a 16-bit sample.
            if (!haveFormat || wave.Bits != 16 || size % 2 != 0) {
                return false;
            }
            for (qsizetype sample = 0; sample < size / 2; ++sample) {
                wave.Samples.push_back(
                    static_cast<int16_t>(LittleEndian(bytes, body + 2 * sample, 2)));
            }
            return true;
        }
        // RIFF pads chunks to an even length without counting the pad byte: a body of 5 bytes
        // moves on by 6.
        at = body + size + (size % 2);
    }
    return false;
}

// Gives empty bytes when the resource does not open; ReadWave refuses them as shorter than a
// header, so the tests fail with an ordinary assertion.
QByteArray Embedded(TSound sound) {
    InitSoundResources();
    QFile file(QStringLiteral(":/sounds/") + SoundFileName(sound));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Relative to 16-bit full scale: 32767 is 0 dB and half of it about -6 dB. A level of 0 gives
// minus infinity, which fails the lower limits below.
double Decibels(double level) {
    return 20 * std::log10(level / 32767.0);
}

// The loudest 50 ms of the sound, as root mean square: how loud it is heard.
double LoudestWindowRms(const std::vector<int16_t>& samples, int sampleRate) {
    // A twentieth of a second, counted in samples: 2205 at a rate of 44100. The windows advance by
    // a quarter of their length, so a loud passage cut by one window is caught whole, or nearly
    // so, by another. A sound shorter than one window yields 0.
    const std::size_t window = static_cast<std::size_t>(sampleRate / 20);
    double loudest = 0;
    for (std::size_t first = 0; first + window <= samples.size(); first += window / 4) {
        double sum = 0;
        for (std::size_t index = first; index < first + window; ++index) {
            // Summed as double, since three squares of 32767 already exceed a 32-bit int.
            sum += double(samples[index]) * samples[index];
        }
        loudest = std::max(loudest, std::sqrt(sum / double(window)));
    }
    return loudest;
}

// Samples holds all channels in turn, hence the division by Channels: 8820 samples at 44100 Hz
// last 200 ms in mono, 100 ms in stereo.
double DurationMs(const TWave& wave) {
    return 1000.0 * double(wave.Samples.size()) / wave.SampleRate / wave.Channels;
}

// Zero crossings a second over the first `ms` milliseconds that sound: twice the pitch of a
// plain tone, and a fair measure of it with the soft overtones here.
double CrossingsPerSecond(const std::vector<int16_t>& samples, int sampleRate, double ms) {
    std::size_t first = 0;
    // Skips the silent start, so that the measured stretch covers the tone itself. If nothing
    // reaches 200, the loop below does not run and the result is 0.
    while (first < samples.size() && std::abs(samples[first]) < 200) {
        ++first;
    }
    const std::size_t count = static_cast<std::size_t>(sampleRate * ms / 1000);
    int crossings = 0;
    for (std::size_t index = first + 1; index < first + count && index < samples.size(); ++index) {
        // Zero counts as positive, so a wave that touches zero from above and turns back is not
        // counted.
        if ((samples[index - 1] < 0) != (samples[index] < 0)) {
            ++crossings;
        }
    }
    // One crossing more or less in 60 ms changes the result by about 17 a second, so callers
    // compare with a margin. The divisor is the length asked for, even if the samples end sooner.
    return crossings * 1000.0 / ms;
}

// Each TEST_P below runs once for every sound in AllSounds, with the sound as GetParam.
class SoundFile : public ::testing::TestWithParam<TSound> {};

TEST_P(SoundFile, IsAWellFormedPcmWaveFile) {
    TWave wave;
    ASSERT_TRUE(ReadWave(Embedded(GetParam()), wave));
    EXPECT_EQ(wave.Format, 1) << "PCM";
    EXPECT_EQ(wave.Channels, kSoundChannels);
    EXPECT_EQ(wave.SampleRate, kSoundSampleRate);
    EXPECT_EQ(wave.Bits, 16);
    EXPECT_EQ(wave.BlockAlign, wave.Channels * 2);
    EXPECT_EQ(wave.ByteRate, wave.SampleRate * wave.BlockAlign);
    // ReadWave accepts a data chunk of size 0, so emptiness needs its own check.
    ASSERT_FALSE(wave.Samples.empty());
}

// Compares whole files, header included. The check for emptiness comes first because two empty
// arrays would also be equal.
TEST_P(SoundFile, IsWhatTheGeneratorMakes) {
    const QByteArray embedded = Embedded(GetParam());
    ASSERT_FALSE(embedded.isEmpty());
    EXPECT_TRUE(embedded == SoundWaveFile(GetParam()));
}

TEST_P(SoundFile, IsShortAndStartsAndEndsInSilence) {
    TWave wave;
    ASSERT_TRUE(ReadWave(Embedded(GetParam()), wave));
    const TSound sound = GetParam();
    // These two flags pick the length limit: 100 ms for a step or turn, 1200 ms for the end of a
    // game, 500 ms for the rest.
    const bool gameEnd = sound == TSound::Won || sound == TSound::Lost || sound == TSound::Tie;
    const bool step =
        sound == TSound::StepLeft || sound == TSound::StepRight || sound == TSound::Rotate;
    // A step must be over before the next key repeat; the end of a game may take a moment.
    EXPECT_LE(DurationMs(wave), step ? 100.0 : gameEnd ? 1200.0 : 500.0);
    // No click where it starts or stops.
    EXPECT_EQ(wave.Samples.front(), 0);
    EXPECT_EQ(wave.Samples.back(), 0);
}

TEST_P(SoundFile, LoudnessIsWithinItsRange) {
    TWave wave;
    ASSERT_TRUE(ReadWave(Embedded(GetParam()), wave));
    int peak = 0;
    double sum = 0;
    for (const int16_t sample : wave.Samples) {
        peak = std::max(peak, std::abs(int(sample)));
        sum += sample;
    }
    // Headroom for several sounds at once, and never so quiet that it is missed.
    EXPECT_LE(Decibels(peak), -6.0);
    // Together with the limit above, the highest sample must lie between about 5200 and 16400 of
    // 32767.
    EXPECT_GE(Decibels(peak), -16.0);
    // The peak alone says little about loudness, as a single spike can reach it; the loudest
    // window must also average between about 1640 and 8230.
    const double loudness = Decibels(LoudestWindowRms(wave.Samples, wave.SampleRate));
    EXPECT_LE(loudness, -12.0);
    EXPECT_GE(loudness, -26.0);
    // No offset from silence: the mean stays far below one percent of full scale.
    EXPECT_LT(std::abs(sum / double(wave.Samples.size())), 327.0);
}

INSTANTIATE_TEST_SUITE_P(EverySound, SoundFile, ::testing::ValuesIn(AllSounds()),
                         [](const ::testing::TestParamInfo<TSound>& info) {
                             // Googletest allows only letters, digits and underscores in these
                             // names, so the extension and hyphens go: "a-b.wav" becomes "ab". The
                             // results must stay distinct.
                             QString name = SoundFileName(info.param);
                             name.chop(4); // ".wav"
                             return name.remove(QLatin1Char('-')).toStdString();
                         });

TEST(SoundFiles, EachLinkOfAChainIsHigherThanTheLast) {
    double previous = 0;
    for (int round = 2; round <= kHighestChainSound; ++round) {
        SCOPED_TRACE(round);
        TWave wave;
        ASSERT_TRUE(ReadWave(Embedded(ChainSound(round)), wave));
        const double pitch = CrossingsPerSecond(wave.Samples, wave.SampleRate, 60);
        // Starting from 0, the first round only has to sound at all; each later one must be over 5
        // percent higher, a little less than a semitone.
        EXPECT_GT(pitch, previous * 1.05);
        previous = pitch;
    }
    // Rounds past the highest chain sound keep using that last one.
    EXPECT_EQ(ChainSound(kHighestChainSound + 5), ChainSound(kHighestChainSound));
}

TEST(SoundFiles, StepsLeftAndRightAreToldApart) {
    TWave left;
    TWave right;
    ASSERT_TRUE(ReadWave(Embedded(TSound::StepLeft), left));
    ASSERT_TRUE(ReadWave(Embedded(TSound::StepRight), right));
    // Left sounds lower than right, as on a keyboard.
    EXPECT_LT(CrossingsPerSecond(left.Samples, left.SampleRate, 30) * 1.1,
              CrossingsPerSecond(right.Samples, right.SampleRate, 30));
}

// Each ear's root mean square over a stereo tone.
std::pair<double, double> ChannelRms(const std::vector<int16_t>& stereo) {
    double left = 0;
    double right = 0;
    // Samples alternate left, right; the bound leaves out an unpaired last sample.
    for (std::size_t index = 0; index + 1 < stereo.size(); index += 2) {
        left += double(stereo[index]) * stereo[index];
        right += double(stereo[index + 1]) * stereo[index + 1];
    }
    const double frames = double(stereo.size() / 2);
    return {std::sqrt(left / frames), std::sqrt(right / frames)};
}

// CrossingsPerSecond expects one channel: on interleaved samples it would compare one ear with the
// other. The sum is taken as int and halved, so it fits 16 bits again.
std::vector<int16_t> LeftPlusRight(const std::vector<int16_t>& stereo) {
    std::vector<int16_t> mono;
    for (std::size_t index = 0; index + 1 < stereo.size(); index += 2) {
        mono.push_back(static_cast<int16_t>((stereo[index] + stereo[index + 1]) / 2));
    }
    return mono;
}

TEST(ColumnTone, ItsPitchRisesWithTheColumnsHeight) {
    constexpr int kRows = 9;
    double previous = 0;
    for (int height = 0; height <= kRows; ++height) {
        SCOPED_TRACE(height);
        // Column 4 of 9, counted from 0, is the middle one, so both ears carry the tone and only
        // the height varies.
        const std::vector<int16_t> mono =
            LeftPlusRight(SynthesiseColumnTone({4, 9, height, kRows}));
        const double pitch = CrossingsPerSecond(mono, kSoundSampleRate, 60);
        // Two octaves spread evenly over nine steps would be a factor of about 1.17 each; 1.04
        // leaves room for counting error.
        EXPECT_GT(pitch, previous * 1.04);
        previous = pitch;
    }
    // Two octaves from an empty column to a full one.
    const double empty = CrossingsPerSecond(LeftPlusRight(SynthesiseColumnTone({4, 9, 0, kRows})),
                                            kSoundSampleRate, 60);
    // After the loop `previous` holds the full column's pitch. Each octave doubles it, so two make
    // a factor of 4.
    EXPECT_NEAR(previous / empty, 4.0, 0.4);
}

TEST(ColumnTone, ItSitsBetweenTheEarsAsTheColumnOnTheBoard) {
    constexpr int kColumns = 9;
    // The left ear alone gives the full level here, because column 0 is silent on the right, as
    // checked below.
    const double edgeLevel = ChannelRms(SynthesiseColumnTone({0, kColumns, 3, 9})).first;
    double previousShare = -1;
    for (int column = 0; column < kColumns; ++column) {
        SCOPED_TRACE(column);
        const auto [left, right] = ChannelRms(SynthesiseColumnTone({column, kColumns, 3, 9}));
        const double share = right / (left + right); // 0 all left .. 1 all right
        // Starting from -1 lets the first column pass with a share of exactly 0.
        EXPECT_GT(share, previousShare);
        previousShare = share;
        // Equal power: the tone is as loud in the middle as at the edges.
        EXPECT_NEAR(std::sqrt(left * left + right * right), edgeLevel, edgeLevel * 0.01);
    }
    const auto [leftEdgeLeft, leftEdgeRight] =
        ChannelRms(SynthesiseColumnTone({0, kColumns, 3, 9}));
    EXPECT_EQ(leftEdgeRight, 0.0) << "the first column is heard in the left ear alone";
    // Guards against a tone that is silent in both ears, which would satisfy the check above.
    EXPECT_GT(leftEdgeLeft, 1000.0);
    const auto [middleLeft, middleRight] = ChannelRms(SynthesiseColumnTone({4, kColumns, 3, 9}));
    EXPECT_NEAR(middleLeft, middleRight, 1.0);
    const auto [rightEdgeLeft, rightEdgeRight] =
        ChannelRms(SynthesiseColumnTone({kColumns - 1, kColumns, 3, 9}));
    EXPECT_LT(rightEdgeLeft, 1.0) << "the last column in the right ear alone";
    EXPECT_GT(rightEdgeRight, 1000.0);
}

TEST(ColumnTone, IsShortSoftAndSilentAtBothEnds) {
    const std::vector<int16_t> tone = SynthesiseColumnTone({2, 6, 5, 6});
    // Dividing by the channels turns samples into frames, the unit the sample rate counts.
    EXPECT_LE(1000.0 * double(tone.size() / kToneChannels) / kSoundSampleRate, 100.0);
    int peak = 0;
    for (const int16_t sample : tone) {
        peak = std::max(peak, std::abs(int(sample)));
    }
    EXPECT_LE(Decibels(peak), -12.0) << "softer than the effects: it comes with every step";
    EXPECT_GE(Decibels(peak), -20.0);
    // The first two and last two samples are the first and last frames, one sample for each ear.
    EXPECT_EQ(tone[0], 0);
    EXPECT_EQ(tone[1], 0);
    EXPECT_EQ(tone[tone.size() - 2], 0);
    EXPECT_EQ(tone.back(), 0);
}

TEST(SoundFiles, TheGeneratorProgramWritesTheSameFiles) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString program =
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("tintafall-soundgen"));
    QProcess generator;
    generator.start(program, {folder.path()});
    // Also false if the program could not be started, not just when it takes over a minute.
    ASSERT_TRUE(generator.waitForFinished(60000));
    // Checked before the exit code, which means nothing after a crash.
    ASSERT_EQ(generator.exitStatus(), QProcess::NormalExit);
    ASSERT_EQ(generator.exitCode(), 0);
    for (const TSound sound : AllSounds()) {
        SCOPED_TRACE(SoundFileName(sound).toStdString());
        QFile file(QDir(folder.path()).filePath(SoundFileName(sound)));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // Compared inside EXPECT_TRUE so that a mismatch does not print two whole sound files; the
        // trace above names the sound.
        EXPECT_TRUE(file.readAll() == Embedded(sound));
    }
    QFile collection(QDir(folder.path()).filePath(QStringLiteral("sounds.qrc")));
    ASSERT_TRUE(collection.open(QIODevice::ReadOnly));
    // The list of resources is generated too, and has to match what the library function returns
    // byte for byte.
    EXPECT_EQ(collection.readAll(), SoundResourceCollection());
}

} // namespace
