#include "EffectSoundPlayer.h"

#include "SoundLog.h"

#include <QAudio>
#include <QAudioFormat>
#include <QAudioSink>
#include <QMediaDevices>
#include <QSoundEffect>
#include <QUrl>
#include <algorithm>

TEffectSoundPlayer::TEffectSoundPlayer()
    : TEffectSoundPlayer(QMediaDevices::defaultAudioOutput()) {}

TEffectSoundPlayer::TEffectSoundPlayer(const QAudioDevice& device) {
    if (device.isNull()) {
        qCInfo(lcSound) << "no sound device: playing silently";
        return;
    }
    FHasDevice = true;
    FDevice = device;
    InitSoundResources();
    for (const TSound sound : AllSounds()) {
        auto effect = std::make_unique<QSoundEffect>(device);
        effect->setSource(QUrl(QStringLiteral("qrc:/sounds/") + SoundFileName(sound)));
        FEffects[static_cast<std::size_t>(sound)] = std::move(effect);
    }
    qCDebug(lcSound) << "sounds on" << device.description();
}

TEffectSoundPlayer::~TEffectSoundPlayer() = default;

bool TEffectSoundPlayer::EffectsLoaded() const {
    return std::all_of(FEffects.begin(), FEffects.end(), [](const auto& effect) {
        return !effect || effect->status() == QSoundEffect::Ready ||
               effect->status() == QSoundEffect::Error;
    });
}

void TEffectSoundPlayer::Play(TSound sound) {
    QSoundEffect* effect = FEffects[static_cast<std::size_t>(sound)].get();
    if (effect == nullptr) {
        return;
    }
    // A sound asked for again while playing starts over rather than queueing behind itself.
    if (effect->isPlaying()) {
        effect->stop();
    }
    effect->play();
}

void TEffectSoundPlayer::SetVolume(int volume) {
    // Loudness is heard logarithmically: the slider's middle should sound like half.
    const float linear =
        QAudio::convertVolume(std::clamp(volume, 0, kMaxSoundVolume) / float(kMaxSoundVolume),
                              QAudio::LogarithmicVolumeScale, QAudio::LinearVolumeScale);
    FVolume = linear;
    for (const auto& effect : FEffects) {
        if (effect) {
            effect->setVolume(linear);
        }
    }
    if (FToneSink) {
        FToneSink->setVolume(linear);
    }
}

void TEffectSoundPlayer::PlayTone(const TColumnTone& tone) {
    if (!FHasDevice) {
        return;
    }
    if (!FToneSink) {
        QAudioFormat format;
        format.setSampleRate(kSoundSampleRate);
        format.setChannelCount(kToneChannels);
        format.setSampleFormat(QAudioFormat::Int16);
        if (!FDevice.isFormatSupported(format)) {
            qCInfo(lcSound) << "the sound device takes no 16-bit stereo: no column tones";
            FHasDevice = false;
            return;
        }
        FToneSink = std::make_unique<QAudioSink>(FDevice, format);
        FToneSink->setVolume(FVolume);
    }
    FToneSink->stop();
    FToneBuffer.close();
    const std::vector<int16_t> samples = SynthesiseColumnTone(tone);
    FToneBuffer.setData(reinterpret_cast<const char*>(samples.data()),
                        static_cast<qsizetype>(samples.size() * sizeof(int16_t)));
    FToneBuffer.open(QIODevice::ReadOnly);
    FToneSink->start(&FToneBuffer);
}
