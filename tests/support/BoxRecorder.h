#pragma once
// Stands in for the person at the screen: records every message box and answers it, all with
// the same button (OK unless told).

#include "Messages.h"

#include <string>
#include <vector>

class TBoxRecorder : public TMessageBoxService {
  public:
    struct TBox {
        TBoxKind Kind;
        std::string Title;
        std::string Text;
        TBoxButtons Buttons;
    };

    explicit TBoxRecorder(int answer = kIdOk) : Answer(answer) {
        FPrevious = SetMessageBoxService(this);
    }
    ~TBoxRecorder() override { SetMessageBoxService(FPrevious); }
    TBoxRecorder(const TBoxRecorder&) = delete;
    TBoxRecorder& operator=(const TBoxRecorder&) = delete;

    int Show(TBoxKind kind, const std::string& title, const std::string& text,
             TBoxButtons buttons) override {
        Boxes.push_back({kind, title, text, buttons});
        return Answer;
    }

    int Answer;
    std::vector<TBox> Boxes;

  private:
    TMessageBoxService* FPrevious = nullptr;
};
