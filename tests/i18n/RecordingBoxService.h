/*
 * Installs itself as the message box service while it lives and puts the previous one back when
 * destroyed, so nested recorders must go in reverse order of creation.
 */
#pragma once
// Answers message boxes for the tests and remembers what each one showed.

#include "Messages.h"

#include <string>
#include <vector>

struct TShownBox {
    TBoxKind Kind;
    std::string Title;
    std::string Text;
    TBoxButtons Buttons;
};

class TRecordingBoxService final : public TMessageBoxService {
  public:
    TRecordingBoxService() { FPrevious = SetMessageBoxService(this); }
    ~TRecordingBoxService() override { SetMessageBoxService(FPrevious); }
    TRecordingBoxService(const TRecordingBoxService&) = delete;
    TRecordingBoxService& operator=(const TRecordingBoxService&) = delete;

    int Show(TBoxKind kind, const std::string& title, const std::string& text,
             TBoxButtons buttons) override {
        Shown.push_back({kind, title, text, buttons});
        return Answer;
    }

    std::vector<TShownBox> Shown;
    // Show returns this whatever buttons were offered, so a test that asks a question sets it
    // first.
    int Answer = kIdOk;

  private:
    TMessageBoxService* FPrevious = nullptr;
};
