/*
 * Turns the signals of a running game into the bytes of one recording file. A start opens the file
 * with rules and a whole position; moves, drops, chat and pauses are then encoded as records in
 * FPending, which Flush hands to the file. FActive gates the recording of play, and the stop
 * writes the end record and clears it. The file outlives that stop so that a lost connection can
 * still be added. Timed records hold the milliseconds since the previous timed one, so they must
 * be appended in the order in which Delta is called.
 */
#include "ReplayRecorder.h"

#include "Game.h"
#include "WireFormat.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>

namespace {

// The default takes in every other end. A lost connection has no reason byte here: it is told by
// an rtLost record after the end record.
uint8_t EndReasonOf(TMatchEnd end) {
    switch (end) {
    case TMatchEnd::BoardFull:
        return replay::erBoardFull;
    case TMatchEnd::DropsUsed:
        return replay::erDropsUsed;
    case TMatchEnd::HostEnded:
        return replay::erHostEnded;
    default:
        return replay::erStopped;
    }
}

const char* ModeName(uint8_t mode) {
    switch (mode) {
    case replay::rmHost:
        return "host";
    case replay::rmGuest:
        return "guest";
    case replay::rmWatcher:
        return "watch";
    default:
        return "local";
    }
}

} // namespace

// The handlers read FGame when they run, not values carried by the signals, so they need direct
// delivery: a queued one would record a later state. Having this as context, the connections end
// with the recorder.
TReplayRecorder::TReplayRecorder(TTintafall& game, TOptions options)
    : FGame(game), FOptions(std::move(options)) {
    connect(&game, &TTintafall::gameStarted, this, [this] {
        // A start said while a recording is under way is ignored and does not split it into two
        // files.
        if (!FActive) {
            Begin();
        }
    });
    connect(&game, &TMatch::moved, this, [this](uint8_t move) {
        if (FActive) {
            // The record types of the steps follow the move numbers: move 2 gives 0x10 + 2 = 0x12,
            // rtRotateUp. The min keeps a larger number at 0x13, as 0x14 would read as a drop.
            AddTimed(static_cast<uint8_t>(replay::rtLeft + std::min<uint8_t>(move, 3)));
        }
    });
    connect(&game, &TMatch::dropped, this, [this] { OnDropped(); });
    connect(&game, &TMatch::blockDrawn, this, [this] {
        if (FActive) {
            // Three colour bytes and no time. The record waits in FPending until something else
            // flushes.
            std::string payload(FGame.FBlock, FGame.FBlock + 3);
            Add(replay::rtBlock, payload);
        }
    });
    // An undo or a position taken is recorded whole, not as a difference. FDrops is left alone, as
    // it counts drop records and not the drops standing on the board.
    const auto position = [this] {
        if (FActive) {
            Add(replay::rtPosition, replay::TRecordWriter::PositionOf(FGame, Delta()));
            Flush();
        }
    };
    connect(&game, &TTintafall::undone, this, position);
    connect(&game, &TTintafall::positionTaken, this, position);
    connect(&game, &TTintafall::gamePaused, this, [this] {
        if (FActive) {
            AddTimed(replay::rtPause);
        }
    });
    connect(&game, &TTintafall::gameResumed, this, [this] {
        if (FActive) {
            AddTimed(replay::rtResume);
        }
    });
    connect(&game, &TMatch::stopped, this, [this] { Finish(); });
    // A connection lost or cut makes the game stop and then says so, in one go: only a stop
    // said just before (in the same pass of the event loop) is a lost connection's.
    const auto lost = [this] {
        // FActive is already false here, since Finish ran first; the open file and the flag decide
        // instead.
        if (FJustStopped && FFile.isOpen()) {
            AddTimed(replay::rtLost);
            Flush();
            // Cleared so that disconnected and networkError for the same loss add one record, not
            // two.
            FJustStopped = false;
        }
    };
    connect(&game, &TTintafall::disconnected, this, lost);
    connect(&game, &TTintafall::networkError, this, lost);
    connect(&game, &TTintafall::chatReceived, this,
            [this](const std::string& name, const std::string& text) {
                // The signal gives only a name, so the first seat bearing it is taken. With no
                // match the seat stays -1 and is written like a watcher's.
                int32_t seat = -1;
                for (int32_t i = 0; i < FGame.FPlayerCount; ++i) {
                    const TPlayerRec* player = FGame.Player(i);
                    if (player && player->Name == name) {
                        seat = i;
                        break;
                    }
                }
                OnChat(seat, name, text);
            });
    connect(&game, &TTintafall::watcherChatReceived, this,
            [this](const std::string& name, const std::string& text) { OnChat(-1, name, text); });
    connect(&game, &TTintafall::chatSent, this, [this](const std::string& text) {
        const int32_t seat = FGame.Watching() ? -1 : FGame.FLocalPlayer;
        const TPlayerRec* player = FGame.Player(seat);
        OnChat(seat, FGame.Watching() ? FGame.WatcherName() : (player ? player->Name : ""), text);
    });
}

// The program ends with a game under way: what was played is kept, read as unfinished.
TReplayRecorder::~TReplayRecorder() {
    // Flush must come first, because Close throws FPending away.
    Flush();
    Close();
}

QStringList TReplayRecorder::Recordings(const QString& folder) {
    QDir dir(folder);
    // The names begin with the time the game began, so the newest sort last.
    QStringList names = dir.entryList({QStringLiteral("*") + QString::fromLatin1(replay::kFileSuffix)},
                                      QDir::Files, QDir::Name | QDir::Reversed);
    QStringList paths;
    for (const QString& name : names) {
        paths << dir.filePath(name);
    }
    return paths;
}

// Keeps the newest limit recordings and returns how many files really went. With 23 files and a
// limit of 20, indexes 20 to 22 are removed. The file keep is passed over even when it sorts among
// the oldest, and a limit of 0 or less removes nothing.
int TReplayRecorder::Prune(const QString& folder, int limit, const QString& keep) {
    if (limit <= 0) {
        return 0;
    }
    const QStringList paths = Recordings(folder);
    int removed = 0;
    for (int i = limit; i < paths.size(); ++i) {
        if (QFileInfo(paths[i]) == QFileInfo(keep)) {
            continue;
        }
        if (QFile::remove(paths[i])) {
            ++removed;
        }
    }
    return removed;
}

void TReplayRecorder::Begin() {
    // The previous game's file may still be open after its stop. If anything below fails, FActive
    // stays false and the game is played unrecorded.
    Close();
    if (FOptions.Folder.isEmpty() || !QDir().mkpath(FOptions.Folder)) {
        qCWarning(lcReplay).noquote() << "no folder to record the game in:" << FOptions.Folder;
        return;
    }
    replay::TRules rules;
    rules.ProgramVersion = FOptions.ProgramVersion;
    rules.Mode = FGame.Watching()                ? replay::rmWatcher
                 : FGame.FGameMode == gmHost     ? replay::rmHost
                 : FGame.FGameMode == gmGuest    ? replay::rmGuest
                                                 : replay::rmLocal;
    rules.LocalSeat = FGame.Watching() ? -1 : FGame.FLocalPlayer;
    rules.Size = FGame.FSize;
    // A guest of a protocol that never says the colour count records the most there may be.
    rules.Colors = FGame.FColors >= 1 && FGame.FColors <= TGameRules::kMaxColors
                       ? FGame.FColors
                       : TGameRules::kMaxColors;
    rules.DropLimit = FGame.DropLimit();
    rules.TurnLimit = FGame.TurnLimit();
    rules.StartedMs = QDateTime::currentMSecsSinceEpoch();
    for (int32_t i = 0; i < FGame.FPlayerCount; ++i) {
        const TPlayerRec* player = FGame.Player(i);
        // An absent player still gets an empty entry, so that an index in Players remains the
        // seat.
        rules.Players.push_back(player ? replay::TPlayerInfo{player->Name, player->Computer,
                                                             player->Strength}
                                       : replay::TPlayerInfo{});
    }
    // Fixed-width fields in UTC make the order of names the order of time, whatever the local
    // clock does.
    const QString stem = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz")) +
                         QLatin1Char('-') + QString::fromLatin1(ModeName(rules.Mode));
    QDir dir(FOptions.Folder);
    FPath = dir.filePath(stem + QString::fromLatin1(replay::kFileSuffix));
    for (int n = 2; QFileInfo::exists(FPath); ++n) {
        FPath = dir.filePath(stem + QStringLiteral("-%1").arg(n) +
                             QString::fromLatin1(replay::kFileSuffix));
    }
    FFile.setFileName(FPath);
    // NewOnly refuses a file that appeared after the check above instead of overwriting it.
    if (!FFile.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        qCWarning(lcReplay).noquote() << "cannot record the game in" << FPath << ":"
                                      << FFile.errorString();
        return;
    }
    FActive = true;
    FJustStopped = false;
    FDrops = 0;
    FWritten = 0;
    FLastMs = 0;
    FClock.start();
    FPending = replay::TRecordWriter::FileHeader();
    Add(replay::rtRules, replay::TRecordWriter::RulesPayload(rules));
    Add(replay::rtPosition, replay::TRecordWriter::PositionOf(FGame, 0));
    Flush();
    // Run once the new file exists, so that it counts towards the limit.
    Prune(FOptions.Folder, FOptions.Limit, FPath);
}

// Writes time, reason, drop count, digest and then the scores in seat order. A second stop finds
// FActive false and adds nothing.
void TReplayRecorder::Finish() {
    if (!FActive) {
        return;
    }
    std::string payload;
    replay::TRecordWriter::AppendVarint(payload, static_cast<uint64_t>(Delta()));
    payload.push_back(static_cast<char>(EndReasonOf(FGame.End())));
    replay::TRecordWriter::AppendVarint(payload, static_cast<uint64_t>(FDrops));
    peer::AppendInt32(payload, FGame.BoardDigest());
    for (int32_t i = 0; i < FGame.FPlayerCount; ++i) {
        const TPlayerRec* player = FGame.Player(i);
        peer::AppendInt32(payload, player ? player->Score : 0);
    }
    Add(replay::rtEnd, payload);
    Flush();
    FActive = false;
    // The file stays open for a lost connection said just after the stop.
    FJustStopped = FGame.End() == TMatchEnd::Stopped;
    if (FJustStopped) {
        // A zero timer fires once control is back in the event loop, so a disconnection said later
        // is not tied to this stop.
        QTimer::singleShot(0, this, [this] { FJustStopped = false; });
    }
}

void TReplayRecorder::Close() {
    if (FFile.isOpen()) {
        FFile.close();
    }
    FActive = false;
    FJustStopped = false;
    FPending.clear();
}

// Each call uses up the time it returns: at 1250 ms with FLastMs at 1000 it gives 250, and a
// second call at once gives 0. Call it once per record. The result is never negative, so the casts
// to uint64_t cannot turn it into a huge number.
int64_t TReplayRecorder::Delta() {
    const int64_t now = FClock.isValid() ? FClock.elapsed() : 0;
    const int64_t delta = std::max<int64_t>(0, now - FLastMs);
    FLastMs = std::max(FLastMs, now);
    return delta;
}

void TReplayRecorder::Add(uint8_t type, const std::string& payload) {
    replay::TRecordWriter::AppendRecord(FPending, type, payload);
}

void TReplayRecorder::AddTimed(uint8_t type) {
    std::string payload;
    replay::TRecordWriter::AppendVarint(payload, static_cast<uint64_t>(Delta()));
    Add(type, payload);
}

// Writes all pending records as one batch and pushes them out of the file's buffer. FPending is
// emptied after a failure too, so no batch is offered twice.
void TReplayRecorder::Flush() {
    if (FPending.empty() || !FFile.isOpen()) {
        return;
    }
    const qint64 written = FFile.write(FPending.data(), static_cast<qint64>(FPending.size()));
    FFile.flush();
    if (written != static_cast<qint64>(FPending.size())) {
        qCWarning(lcReplay).noquote() << "the recording" << FPath << "could not be written:"
                                      << FFile.errorString();
    } else {
        FWritten += written;
    }
    FPending.clear();
}

void TReplayRecorder::OnDropped() {
    if (!FActive) {
        return;
    }
    std::string payload;
    replay::TRecordWriter::AppendVarint(payload, static_cast<uint64_t>(Delta()));
    const int32_t digest = FGame.BoardDigest();
    // The low byte alone: a digest ending in hex CD gives the check byte 0xCD.
    payload.push_back(static_cast<char>(digest & 0xFF));
    Add(replay::rtDrop, payload);
    ++FDrops;
    // FDrops already counts this drop, so the full digest follows drops 10, 20 and so on, right
    // behind the drop it names.
    if (FDrops % replay::kDigestEvery == 0) {
        std::string digestPayload;
        replay::TRecordWriter::AppendVarint(digestPayload, static_cast<uint64_t>(FDrops));
        peer::AppendInt32(digestPayload, digest);
        Add(replay::rtDigest, digestPayload);
    }
    Flush();
}

void TReplayRecorder::OnChat(int32_t seat, const std::string& name, const std::string& text) {
    // Returning before Delta leaves the elapsed time to the next timed record, so skipped chat
    // does not shift later times.
    if (!FActive || !FOptions.KeepChat) {
        return;
    }
    std::string payload;
    replay::TRecordWriter::AppendVarint(payload, static_cast<uint64_t>(Delta()));
    // 0xFF stands for no seat; seat 2 of four players is written as 0x02.
    payload.push_back(static_cast<char>(seat < 0 || seat >= FGame.FPlayerCount ? 0xFF : seat));
    peer::TWireWriter fields;
    fields.ShortText(name);
    fields.ShortText(text);
    payload += fields.Written();
    Add(replay::rtChat, payload);
    Flush();
}
