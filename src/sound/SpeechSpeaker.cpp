/*
 * Passes texts and rate to a speech engine that is kept only if it starts without an error;
 * otherwise both calls do nothing.
 */
#include "SpeechSpeaker.h"

#include "SoundLog.h"

#include <QTextToSpeech>
#include <algorithm>

TSpeechSpeaker::TSpeechSpeaker() {
    if (QTextToSpeech::availableEngines().isEmpty()) {
        qCInfo(lcSound) << "no speech engine: the game is not described aloud";
        return;
    }
    FSpeech = std::make_unique<QTextToSpeech>();
    if (FSpeech->state() == QTextToSpeech::Error) {
        qCInfo(lcSound) << "the speech engine does not answer: the game is not described aloud";
        FSpeech.reset();
    }
}

TSpeechSpeaker::~TSpeechSpeaker() = default;

void TSpeechSpeaker::Say(const QString& text) {
    if (FSpeech && !text.isEmpty()) {
        FSpeech->say(text);
    }
}

void TSpeechSpeaker::SetRate(int rate) {
    if (FSpeech) {
        // Dividing as double keeps the fraction: half of kFastestSpeechRate gives 0.5.
        FSpeech->setRate(std::clamp(rate, kSlowestSpeechRate, kFastestSpeechRate) /
                         double(kFastestSpeechRate));
    }
}
