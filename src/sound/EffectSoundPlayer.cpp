#include "EffectSoundPlayer.h"

#include "SoundLog.h"

#include <QAudio>
#include <QAudioFormat>
#include <QAudioSink>
#include <QBuffer>
#include <QMediaDevices>
#include <QSoundEffect>
#include <QThread>
#include <QUrl>
#include <algorithm>
#include <array>
#include <atomic>

// What plays on the sound thread: made on the window's thread, then moved there, where it
// loads the effects and does every call after.
class TEffectWorker : public QObject {
  public:
    explicit TEffectWorker(const QAudioDevice& device) : FDevice(device) {}

    void Load();
    void Play(TSound sound);
    void PlayTone(const TColumnTone& tone);
    void SetVolume(float linear);
    // Lets go of the effects and the tone's sink while the thread's event loop still runs, so
    // that what they leave it to delete is deleted too.
    void Close();
    // Read from the window's thread.
    bool Loaded() const { return FLoaded.load(); }

  private:
    void CheckLoaded();

    QAudioDevice FDevice;
    float FVolume = 1.0f;
    bool FTones = true; // false once the device turned out to take no 16-bit stereo
    std::array<QSoundEffect*, kSoundCount> FEffects{}; // children of the worker
    // The buffer outlives the sink that reads it.
    std::unique_ptr<QBuffer> FToneBuffer;
    std::unique_ptr<QAudioSink> FToneSink;
    std::atomic<bool> FLoaded{false};
};

void TEffectWorker::Load() {
    for (const TSound sound : AllSounds()) {
        auto* effect = new QSoundEffect(FDevice, this);
        effect->setVolume(FVolume);
        connect(effect, &QSoundEffect::statusChanged, this, &TEffectWorker::CheckLoaded);
        effect->setSource(QUrl(QStringLiteral("qrc:/sounds/") + SoundFileName(sound)));
        FEffects[static_cast<std::size_t>(sound)] = effect;
    }
    CheckLoaded();
}

void TEffectWorker::CheckLoaded() {
    FLoaded = std::all_of(FEffects.begin(), FEffects.end(), [](const QSoundEffect* effect) {
        return effect != nullptr &&
               (effect->status() == QSoundEffect::Ready || effect->status() == QSoundEffect::Error);
    });
}

void TEffectWorker::Close() {
    for (QSoundEffect*& effect : FEffects) {
        delete effect;
        effect = nullptr;
    }
    FToneSink.reset();
    FToneBuffer.reset();
}

void TEffectWorker::Play(TSound sound) {
    QSoundEffect* effect = FEffects[static_cast<std::size_t>(sound)];
    if (effect == nullptr) {
        return;
    }
    // A sound asked for again while playing starts over rather than queueing behind itself.
    if (effect->isPlaying()) {
        effect->stop();
    }
    effect->play();
}

void TEffectWorker::SetVolume(float linear) {
    FVolume = linear;
    for (QSoundEffect* effect : FEffects) {
        if (effect != nullptr) {
            effect->setVolume(linear);
        }
    }
    if (FToneSink) {
        FToneSink->setVolume(linear);
    }
}

void TEffectWorker::PlayTone(const TColumnTone& tone) {
    if (!FTones) {
        return;
    }
    if (!FToneSink) {
        QAudioFormat format;
        format.setSampleRate(kSoundSampleRate);
        format.setChannelCount(kToneChannels);
        format.setSampleFormat(QAudioFormat::Int16);
        if (!FDevice.isFormatSupported(format)) {
            qCInfo(lcSound) << "the sound device takes no 16-bit stereo: no column tones";
            FTones = false;
            return;
        }
        FToneBuffer = std::make_unique<QBuffer>();
        FToneSink = std::make_unique<QAudioSink>(FDevice, format);
        FToneSink->setVolume(FVolume);
    }
    FToneSink->stop();
    FToneBuffer->close();
    const std::vector<int16_t> samples = SynthesiseColumnTone(tone);
    FToneBuffer->setData(reinterpret_cast<const char*>(samples.data()),
                         static_cast<qsizetype>(samples.size() * sizeof(int16_t)));
    FToneBuffer->open(QIODevice::ReadOnly);
    FToneSink->start(FToneBuffer.get());
}

TEffectSoundPlayer::TEffectSoundPlayer()
    : TEffectSoundPlayer(QMediaDevices::defaultAudioOutput()) {}

TEffectSoundPlayer::TEffectSoundPlayer(const QAudioDevice& device) {
    if (device.isNull()) {
        qCInfo(lcSound) << "no sound device: playing silently";
        return;
    }
    InitSoundResources();
    FThread = std::make_unique<QThread>();
    FThread->setObjectName(QStringLiteral("tintafall sound"));
    FWorker = new TEffectWorker(device);
    FWorker->moveToThread(FThread.get());
    // The thread deletes the worker, and with it the effects, as it ends.
    QObject::connect(FThread.get(), &QThread::finished, FWorker, &QObject::deleteLater);
    FThread->start();
    QMetaObject::invokeMethod(FWorker, &TEffectWorker::Load, Qt::QueuedConnection);
    qCDebug(lcSound) << "sounds on" << device.description();
}

TEffectSoundPlayer::~TEffectSoundPlayer() {
    if (!FThread) {
        return;
    }
    // The thread ends after what the effects leave behind has been deleted, which comes before
    // it in the thread's queue; as it ends it deletes the worker.
    QThread* thread = FThread.get();
    QMetaObject::invokeMethod(
        FWorker,
        [worker = FWorker, thread] {
            worker->Close();
            QMetaObject::invokeMethod(
                worker, [thread] { thread->quit(); }, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
    FThread->wait();
}

bool TEffectSoundPlayer::EffectsLoaded() const {
    return FWorker == nullptr || FWorker->Loaded();
}

void TEffectSoundPlayer::Play(TSound sound) {
    if (FWorker == nullptr) {
        return;
    }
    QMetaObject::invokeMethod(
        FWorker, [worker = FWorker, sound] { worker->Play(sound); }, Qt::QueuedConnection);
}

void TEffectSoundPlayer::SetVolume(int volume) {
    if (FWorker == nullptr) {
        return;
    }
    // Loudness is heard logarithmically: the slider's middle should sound like half.
    const float linear =
        QAudio::convertVolume(std::clamp(volume, 0, kMaxSoundVolume) / float(kMaxSoundVolume),
                              QAudio::LogarithmicVolumeScale, QAudio::LinearVolumeScale);
    QMetaObject::invokeMethod(
        FWorker, [worker = FWorker, linear] { worker->SetVolume(linear); }, Qt::QueuedConnection);
}

void TEffectSoundPlayer::PlayTone(const TColumnTone& tone) {
    if (FWorker == nullptr) {
        return;
    }
    QMetaObject::invokeMethod(
        FWorker, [worker = FWorker, tone] { worker->PlayTone(tone); }, Qt::QueuedConnection);
}
