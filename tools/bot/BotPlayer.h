#pragma once
// A headless player on one engine: declares itself ready, plays its turns one visible step at
// a time, walks the effects like the window does, and tells what it sees, one line an event.

#include "ComputerPlayer.h"
#include "Game.h"

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

class TBotPlayer : public QObject {
    Q_OBJECT
  public:
    TBotPlayer(TTintafall& engine, std::ostream& out, int actionDelayMs,
               TStrength strength = stNormal, uint32_t seed = 1);

    // Hosting: ready once every seat is taken. Joining: ready once the host gave us a seat.
    void Begin();
    // Set when the session is over; 0 for a finished game.
    std::function<void(int exitCode)> OnFinished;

  private:
    void Act();
    void Finish(int exitCode, const std::string& why);
    void PrintScores();

    TTintafall& FEngine;
    std::ostream& FOut;
    QTimer FActionTimer;
    QTimer FGraceTimer;
    bool FConnected = false;
    int FGuestsAccepted = 0;
    bool FReady = false;
    bool FStarted = false;
    bool FFinished = false;
    bool FHavePlan = false;
    TComputerPlayer FComputer;
    TComputerMove FPlan;
    int32_t FLastTurn = -1;
};
