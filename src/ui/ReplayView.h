#pragma once
// A recording shown in the main window: the replay, the game the board draws while it is
// open (its state set from the replay's match at every seek, never moved by a player), and
// the bar that steers it: play and pause, a drop back or forward, the drop slider and number,
// the speed, closing and the line that says a recording differs from its game.

#include <QWidget>

#include <cstdint>
#include <memory>
#include <vector>

class QComboBox;
class QLabel;
class QKeyEvent;
class QPushButton;
class QSlider;
class QSpinBox;
class QTimer;
class TTintafall;
namespace replay {
class TReplay;
}

class TReplayView : public QWidget {
    Q_OBJECT
  public:
    // The speeds offered, in hundredths of the recorded pace.
    static constexpr int kSpeeds[] = {50, 100, 200, 400, 800, 1600};
    // A pause longer than this (at the recorded pace) is shortened to it.
    static constexpr int64_t kLongestPauseMs = 2000;
    static constexpr int kShortestStepMs = 15;

    explicit TReplayView(QWidget* parent = nullptr);
    ~TReplayView() override;

    // Opens the recording at path; false with a message when it cannot be read or played.
    bool Open(const QString& path, QString* error);
    void Close();
    bool IsOpen() const { return FReplay != nullptr; }
    // The game the board shows while open.
    const TTintafall& Shown() const { return *FShown; }
    const replay::TReplay& Replay() const { return *FReplay; }

    void SeekDrop(int32_t drop);
    void TogglePlay();
    bool Playing() const;
    // The speed's index in kSpeeds.
    void SetSpeedIndex(int index);
    int SpeedIndex() const;
    // The bar's keys; true when the key was one of them.
    bool HandleKey(const QKeyEvent& key);
    // Puts the texts of the language applied now on the bar.
    void ApplyTexts();

    QPushButton* btnPlay = nullptr;
    QPushButton* btnBack = nullptr;
    QPushButton* btnForward = nullptr;
    QSlider* sldDrop = nullptr;
    QSpinBox* spnDrop = nullptr;
    QComboBox* cmbSpeed = nullptr;
    QPushButton* btnClose = nullptr;
    QPushButton* btnContinue = nullptr;
    QLabel* lblDrop = nullptr;
    QLabel* lblSpeed = nullptr;
    QLabel* lblPosition = nullptr;
    QLabel* lblVerdict = nullptr;

  signals:
    // The shown game changed (a seek, open or close).
    void shownChanged();
    void closeAsked();
    void continueAsked();

  private:
    void ShowCurrent();
    void PlayNext();
    void ArmTimer();

    std::unique_ptr<replay::TReplay> FReplay;
    std::unique_ptr<TTintafall> FShown;
    std::vector<int64_t> FDropTimes; // the time of each drop, [0] the start
    QTimer* FPlayTimer = nullptr;
    bool FUpdating = false; // the controls are being set from the replay
};
