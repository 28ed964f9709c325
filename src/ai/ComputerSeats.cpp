/*
 * A repeating timer drives Step, which on each tick chooses a plan, lets time pass or plays one
 * action for the seat on turn. The plan and its counters stay in members between ticks; the plan
 * ends with the drop, when no computer is on turn any more, or when the game stops. Begin clears
 * this state before the timer starts. A turn that timed out takes its own path and leaves the plan
 * alone.
 */
#include "ComputerSeats.h"
#include "AiLog.h"

TComputerSeats::TComputerSeats(TTintafall& engine, QObject* parent)
    : QObject(parent), FEngine(engine) {
    FTimer.setInterval(kStepMs);
    connect(&FTimer, &QTimer::timeout, this, &TComputerSeats::Step);
    connect(&FEngine, &TTintafall::turnTimedOut, this, &TComputerSeats::PlayTimedOutTurn);
}

void TComputerSeats::PlayTimedOutTurn(int32_t seat) {
    // A fresh player, not one from FPlayers: the seat need not be a computer's, and the strength
    // is normal whatever its record says.
    TComputerPlayer player(stNormal, FSeed + static_cast<uint32_t>(seat));
    const TComputerMove move = player.Choose(FEngine);
    if (OnDecided) {
        OnDecided(seat, move);
    }
    qCInfo(lcAi) << "seat" << seat << "ran out of time; the computer plays column" << move.Column
                 << "turned" << move.Turns;
    FEngine.PlayTurnFor(seat, MovesOf(move, FEngine.FColumn));
}

void TComputerSeats::SetStepInterval(int milliseconds) {
    // At least 1 ms, since a QTimer with interval 0 fires whenever the event loop is idle.
    FTimer.setInterval(std::max(1, milliseconds));
}

void TComputerSeats::Begin() {
    for (auto& player : FPlayers) {
        player.reset();
    }
    FHavePlan = false;
    FPlanSeat = -1;
    FStepsPlayed = 0;
    FSawRunning = false;
    // Without a computer seat played here there is nothing to step for.
    bool any = false;
    for (int32_t i = 0; i < FEngine.FPlayerCount; ++i) {
        const TPlayerRec* player = FEngine.Player(i);
        any = any || (player && player->Computer && FEngine.FGameMode != gmGuest);
    }
    if (any) {
        FTimer.start();
    } else {
        FTimer.stop();
    }
}

void TComputerSeats::Halt() {
    FTimer.stop();
    FHavePlan = false;
}

bool TComputerSeats::AllComputers() const {
    if (FEngine.FGameMode != gmLocal || FEngine.FPlayerCount < 1) {
        return false;
    }
    for (int32_t i = 0; i < FEngine.FPlayerCount; ++i) {
        const TPlayerRec* player = FEngine.Player(i);
        if (!player || !player->Computer) {
            return false;
        }
    }
    return true;
}

void TComputerSeats::Step() {
    if (!FEngine.IsRunning()) {
        // Paused: the plan waits. Stopped after it ran: this game is over, and so is the
        // stepping until the next Begin (a hosted game stopped before it started still waits).
        if (FEngine.IsStopped()) {
            FHavePlan = false;
            if (FSawRunning) {
                FTimer.stop();
            }
        }
        return;
    }
    FSawRunning = true;
    // Steps are counted only in games of computers alone; with the default limit of 2000, step
    // 2001 stops the game.
    if (AllComputers() && ++FStepsPlayed > FDemoSteps) {
        FEngine.Stop();
        return;
    }
    const int32_t seat = FEngine.FCurrentPlayer;
    // A dissolve or a block still awaited only delays the plan; it is given up once no computer is
    // on turn.
    if (!FEngine.ComputerOnTurn() || FEngine.State() == TMatchState::Dissolving ||
        FEngine.WaitingForBlock()) {
        if (!FEngine.ComputerOnTurn()) {
            FHavePlan = false;
        }
        return;
    }
    if (!FHavePlan || FPlanSeat != seat) {
        const TPlayerRec* record = FEngine.Player(seat);
        const auto strength = static_cast<TStrength>(std::min<int>(record->Strength, stHard));
        auto& player = FPlayers[static_cast<std::size_t>(seat)];
        // A seat keeps its player from turn to turn until its strength changes.
        if (!player || player->Strength() != strength) {
            player =
                std::make_unique<TComputerPlayer>(strength, FSeed + static_cast<uint32_t>(seat));
        }
        FPlan = player->Choose(FEngine);
        if (OnDecided) {
            OnDecided(seat, FPlan);
        }
        FHavePlan = FPlan.Column >= 0;
        FPlanSeat = seat;
        if (!FHavePlan) {
            // The seat tries again at every step; once said is enough.
            if (!FToldNoMove) {
                qCWarning(lcAi) << "seat" << seat << "finds no column with room and does not move";
            }
            FToldNoMove = true;
            return;
        }
        FToldNoMove = false;
        // The deciding step uses up one of these 3 waits itself, so the first action comes on the
        // third step after it, 450 ms later at the usual pace.
        FWaitSteps = kThinkSteps;
        FHeld = false;
        FStepsSinceDecision = 0;
        qCDebug(lcAi) << "seat" << seat << "plays column" << FPlan.Column << "turned"
                      << FPlan.Turns;
    }
    ++FStepsSinceDecision;
    if (FWaitSteps > 0) {
        --FWaitSteps;
        return;
    }
    const bool dropIsNext = FPlan.Turns == 0 && FEngine.FColumn == FPlan.Column;
    if (dropIsNext && !FHeld) {
        FHeld = true;
        // This step is the first of the 2 held; one more passes, and the step after that drops.
        FWaitSteps = kHoldSteps - 1;
        return;
    }
    // One action a step.
    const TPlanStep action = PlayPlanStep(FEngine, FPlan);
    if (OnAction) {
        OnAction(seat, action, FStepsSinceDecision);
    }
    if (action == TPlanStep::Drop) {
        FHavePlan = false;
    }
}
