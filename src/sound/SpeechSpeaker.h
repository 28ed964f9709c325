#pragma once
// Speaks through Qt TextToSpeech (on Linux, speech-dispatcher). Without a speech engine it is
// silent and says nothing about it but a line in the log.

#include "Speaker.h"

#include <memory>

class QTextToSpeech;

class TSpeechSpeaker : public TSpeaker {
  public:
    TSpeechSpeaker();
    ~TSpeechSpeaker() override;

    void Say(const QString& text) override;
    void SetRate(int rate) override;

  private:
    std::unique_ptr<QTextToSpeech> FSpeech;
};
