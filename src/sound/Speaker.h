#pragma once
// What says the game's texts aloud for a player who runs no screen reader. The game has one
// over Qt TextToSpeech (SpeechSpeaker.h); tests use the recording one.

#include "OptionValues.h"

#include <QString>
#include <QStringList>

class TSpeaker {
  public:
    virtual ~TSpeaker() = default;
    // Says text at once; whatever was still being said gives way, as the newest news counts.
    virtual void Say(const QString& text) = 0;
    // kSlowestSpeechRate .. kFastestSpeechRate, 0 the voice's own.
    virtual void SetRate(int rate) = 0;
};

class TRecordingSpeaker : public TSpeaker {
  public:
    void Say(const QString& text) override { Said << text; }
    void SetRate(int rate) override { Rate = rate; }

    QStringList Said;
    int Rate = 0;
};
