#include "EffectSoundPlayer.h"

#include "SoundLog.h"

#include <QAudio>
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
    InitSoundResources();
    for (const TSound sound : AllSounds()) {
        auto effect = std::make_unique<QSoundEffect>(device);
        effect->setSource(QUrl(QStringLiteral("qrc:/sounds/") + SoundFileName(sound)));
        FEffects[static_cast<std::size_t>(sound)] = std::move(effect);
    }
    qCDebug(lcSound) << "sounds on" << device.description();
}

TEffectSoundPlayer::~TEffectSoundPlayer() = default;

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
    for (const auto& effect : FEffects) {
        if (effect) {
            effect->setVolume(linear);
        }
    }
}
