/*
 * Turns engine signals and timer ticks into a played session. The constructor connects handlers
 * that print events and set the connected and started flags; nothing is played until Begin starts
 * the action timer. Each tick runs Act, which first declares the seat ready and later, on its own
 * turn, chooses a plan and carries it out one step a tick. The ways a session can end meet in
 * Finish, which reports an exit code once. The engine and the stream are held by reference and
 * must outlive the bot.
 */
#include "BotPlayer.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <vector>

namespace {

// After the game stops, a host waits this long for its guests to close before it leaves.
constexpr int kGraceMs = 3000;

} // namespace

TBotPlayer::TBotPlayer(TTintafall& engine, std::ostream& out, int actionDelayMs, TStrength strength,
                       uint32_t seed)
    : FEngine(engine), FOut(out), FComputer(strength, seed) {
    // At least 1 ms, since a QTimer with interval 0 fires whenever the event loop is idle; a delay
    // of 0 would keep the processor busy.
    FActionTimer.setInterval(std::max(1, actionDelayMs));
    connect(&FActionTimer, &QTimer::timeout, this, &TBotPlayer::Act);
    FGraceTimer.setSingleShot(true);
    FGraceTimer.setInterval(kGraceMs);
    connect(&FGraceTimer, &QTimer::timeout, this, [this] { Finish(0, ""); });

    connect(&FEngine, &TTintafall::connected, this, [this] {
        TTintafall& e = FEngine;
        FConnected = true;
        // This count only goes up. If two guests join and one leaves it stays 2, which is why Act
        // also asks the engine how many seats are taken now.
        if (e.FGameMode == gmHost)
            ++FGuestsAccepted;
        if (e.FGameMode == gmHost)
            FOut << "guest joined (" << e.SeatedGuests() << " of " << e.FPlayerCount - 1 << ")"
                 << std::endl;
        else
            FOut << "joined the game" << std::endl;
    });
    connect(&FEngine, &TTintafall::disconnected, this, [this] {
        TTintafall& e = FEngine;
        // For a guest, losing the host after the start is a normal end with code 0; before the
        // start there was no game, so it counts as a failure.
        if (e.FGameMode == gmGuest) {
            if (FStarted)
                Finish(0, "");
            else
                Finish(1, "the host closed the connection before the game started");
            return;
        }
        FOut << "a guest left" << std::endl;
        // A guest leaving in mid-game does not end a host's session. Once the game has stopped,
        // the last one to go ends it at once, without waiting for the grace timer.
        if (FStarted && e.IsStopped() && e.ConnectionCount() == 0)
            Finish(0, "");
    });
    // A host of version 201 says that it ends the game instead of just closing.
    connect(&FEngine, &TTintafall::hostEnded, this, [this] {
        FOut << "the host ended the game" << std::endl;
        // Should a disconnected signal follow, its call to Finish returns at once, so the first
        // result stands.
        if (FStarted)
            Finish(0, "");
        else
            Finish(1, "the host closed the connection before the game started");
    });
    connect(&FEngine, &TTintafall::networkError, this, [this] {
        TTintafall& e = FEngine;
        // Only a guest that never got through gives up here. Later errors are just printed, and
        // the session goes on until another handler ends it.
        if (e.FGameMode == gmGuest && !FConnected) {
            Finish(1, "cannot connect to the host");
            return;
        }
        FOut << "network error" << std::endl;
    });
    connect(&FEngine, &TTintafall::gameStarted, this, [this] {
        FStarted = true;
        FOut << "started" << std::endl;
    });
    connect(&FEngine, &TTintafall::gameStopped, this, [this] {
        TTintafall& e = FEngine;
        if (!FStarted)
            return;
        FOut << "stopped" << std::endl;
        PrintScores();
        // A host without connections finishes now; otherwise the grace timer or the last guest's
        // leaving does it. A guest waits for the host to close or to say that it ended the game.
        if (e.FGameMode == gmHost) {
            if (e.ConnectionCount() == 0)
                Finish(0, "");
            else
                FGraceTimer.start();
        }
    });
    connect(&FEngine, &TTintafall::chatReceived, this,
            [this](const std::string& name, const std::string& text) {
                FOut << "chat " << name << ": " << text << std::endl;
            });
    connect(&FEngine, &TTintafall::watcherChatReceived, this,
            [this](const std::string& name, const std::string& text) {
                FOut << "chat " << name << " (watching): " << text << std::endl;
            });
}

void TBotPlayer::Begin() {
    FActionTimer.start();
}

void TBotPlayer::Act() {
    if (FFinished)
        return;
    // Runs until ready has been declared once. A host of a one-player game needs no guests, so it
    // is ready on the first tick.
    if (!FReady && !FStarted) {
        // A guest knows its seat only after the host's handshake: ready before that would
        // speak for player 0.
        // A host is ready once every seat holds a guest that passed the handshake.
        const bool hostReady = FEngine.FGameMode == gmHost &&
                               FGuestsAccepted >= FEngine.FPlayerCount - 1 &&
                               FEngine.SeatedGuests() == FEngine.FPlayerCount - 1;
        const bool guestReady =
            FEngine.FGameMode == gmGuest && FConnected && FEngine.FLocalPlayer != 0;
        if (hostReady || guestReady) {
            FReady = true;
            FOut << "ready" << std::endl;
            FEngine.SetReady();
        }
    }
    if (FEngine.State() != TMatchState::Running)
        return;
    // FLastTurn starts at -1, so the first turn is announced too; after that a line appears only
    // when the player changes, not on each tick.
    if (FEngine.FCurrentPlayer != FLastTurn) {
        FLastTurn = FEngine.FCurrentPlayer;
        const TPlayerRec* player = FEngine.Player(FLastTurn);
        FOut << "turn of player " << FLastTurn << " (" << (player ? player->Name : "") << ")"
             << std::endl;
    }
    // A plan is good for one block on one board, so it is dropped while another player moves or
    // the next block is awaited.
    if (FEngine.FCurrentPlayer != FEngine.FLocalPlayer || FEngine.WaitingForBlock()) {
        FHavePlan = false;
        return;
    }
    if (!FHavePlan) {
        FPlan = FComputer.Choose(FEngine);
        // A negative column means no move was found; the next tick asks again.
        FHavePlan = FPlan.Column >= 0;
        if (!FHavePlan)
            return;
    }
    // Both are read before the step, because a drop may pass the turn on; the score below is read
    // after it, so that it includes the drop's points.
    const int32_t column = FEngine.FColumn;
    const int32_t player = FEngine.FCurrentPlayer;
    // Any other step keeps the plan, and the next tick continues it.
    if (PlayPlanStep(FEngine, FPlan) == TPlanStep::Drop) {
        FHavePlan = false;
        const TPlayerRec* record = FEngine.Player(player);
        FOut << "drop by player " << player << " in column " << column << ", score "
             << (record ? record->Score : 0) << std::endl;
    }
}

// Prints seats in order, then the board's digest in hexadecimal. The stream is set back to decimal
// because it belongs to the caller and later numbers go through it.
void TBotPlayer::PrintScores() {
    FOut << "final scores:";
    for (int32_t i = 0; i < FEngine.FPlayerCount; ++i) {
        const TPlayerRec* player = FEngine.Player(i);
        FOut << " " << player->Name << "=" << player->Score;
    }
    FOut << std::endl;
    // Two computers that played the same game end on the same cells and digest.
    FOut << "final board: drops " << FEngine.DropCount() << ", digest " << std::hex
         << static_cast<uint32_t>(FEngine.BoardDigest()) << std::dec << std::endl;
}

// FFinished is set before OnFinished is called, so signals raised during the callback cannot
// finish the session twice. Stopping both timers ends the bot's own activity. A reason goes to
// stderr when the code is not 0.
void TBotPlayer::Finish(int exitCode, const std::string& why) {
    if (FFinished)
        return;
    FFinished = true;
    FActionTimer.stop();
    FGraceTimer.stop();
    if (!why.empty())
        (exitCode == 0 ? FOut : std::cerr) << "tintafall-bot: " << why << std::endl;
    if (OnFinished)
        OnFinished(exitCode);
}
