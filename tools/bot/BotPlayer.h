#pragma once
// A headless player on one engine: declares itself ready, plays its turns one visible step at
// a time, walks the effects like the window does, and tells what it sees, one line an event.

#include "UnitTintafall.h"

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

// Where the block should go this turn.
struct TBotPlan {
    int32_t Column = 0;
    int Rotations = 0; // RotateUp steps
    int32_t Points = 0;
};

// Tries every column and rotation on a copy of the board and picks the one that scores most
// at once; among equals the fullest column that still has room, then the nearest one.
TBotPlan ChooseMove(const TTintafall& engine);

class TBotPlayer : public QObject {
    Q_OBJECT
  public:
    TBotPlayer(TTintafall& engine, std::ostream& out, int actionDelayMs);

    // Hosting: ready once every seat is taken. Joining: ready once the host gave us a seat.
    void Begin();
    // Set when the session is over; 0 for a finished game.
    std::function<void(int exitCode)> OnFinished;

  private:
    void Act();
    void Frame();
    void Finish(int exitCode, const std::string& why);
    void PrintScores();

    TTintafall& FEngine;
    std::ostream& FOut;
    QTimer FFrameTimer;
    QTimer FActionTimer;
    QTimer FGraceTimer;
    bool FConnected = false;
    int FGuestsAccepted = 0;
    bool FReady = false;
    bool FStarted = false;
    bool FFinished = false;
    bool FHavePlan = false;
    TBotPlan FPlan;
    int32_t FLastTurn = -1;
};
