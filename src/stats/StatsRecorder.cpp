#include "StatsRecorder.h"

#include "Game.h"
#include "StatsLog.h"

TStatsRecorder::TStatsRecorder(TTintafall& game, std::function<QString()> path)
    : FGame(game), FPath(std::move(path)), FTally(game) {
    connect(&game, &TTintafall::gameStarted, this, [this] {
        FLastAdded = {};
        // The file is opened and checked as the first game starts, so that the game's end pays
        // only for its write.
        if (!FGame.Watching()) {
            Database();
        }
    });
    connect(&game, &TTintafall::gameStopped, this, &TStatsRecorder::GameStopped);
}

TStatsRecorder::~TStatsRecorder() = default;

void TStatsRecorder::SetPath(std::function<QString()> path) {
    FPath = std::move(path);
    FDatabase.reset();
}

TStatsDatabase* TStatsRecorder::Database() {
    if (!FDatabase) {
        FDatabase = std::make_unique<TStatsDatabase>(FPath());
    }
    const bool open = FDatabase->Open();
    if (const QString aside = FDatabase->TakeSetAside(); !aside.isEmpty()) {
        emit setAside(aside);
    }
    return open ? FDatabase.get() : nullptr;
}

void TStatsRecorder::GameStopped() {
    if (!FTally.Pending()) {
        return; // not started since the last one was written
    }
    if (FGame.Watching()) {
        FTally.Take();
        return;
    }
    const TGameRecord record = FTally.Take();
    if (!record.Complete && record.Drops == 0) {
        return; // stopped before anything happened
    }
    TStatsDatabase* database = Database();
    if (database == nullptr) {
        return;
    }
    FLastAdded = database->Add(record);
    if (FLastAdded.Written) {
        ++FWritten;
    }
    if (const QString aside = database->TakeSetAside(); !aside.isEmpty()) {
        emit setAside(aside);
    }
}
