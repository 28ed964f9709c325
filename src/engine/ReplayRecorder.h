#pragma once
// Records every game a TTintafall plays (local, hosted, joined or watched) as it is played,
// into a file of its own in a folder (the window's: "replays" beside the settings file). The
// records of a drop gather in memory and go to the file once the drop is made, so a crash
// leaves a readable file that ends at the last drop; a game that ends in any other way gets
// an end record. The oldest recordings beyond a limit are removed when a new one begins.

#include "Replay.h"

#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <string>

class TTintafall;

class TReplayRecorder : public QObject {
    Q_OBJECT
  public:
    struct TOptions {
        QString Folder;              // where recordings go; made when missing
        bool KeepChat = true;        // chat lines are recorded
        int Limit = 300;             // recordings kept, the newest (0: none are removed)
        std::string ProgramVersion;  // written into every recording
    };
    static constexpr int kDefaultLimit = 300;

    TReplayRecorder(TTintafall& game, TOptions options);
    ~TReplayRecorder() override;
    TReplayRecorder(const TReplayRecorder&) = delete;
    TReplayRecorder& operator=(const TReplayRecorder&) = delete;

    void SetOptions(const TOptions& options) { FOptions = options; }
    const TOptions& Options() const { return FOptions; }

    // The file of the game being recorded or recorded last (empty before the first).
    QString CurrentFile() const { return FPath; }
    // A game is being recorded now (its end not yet written).
    bool Recording() const { return FActive; }
    // Bytes written to the current file so far.
    qint64 BytesWritten() const { return FWritten; }

    // The recordings in folder, newest first.
    static QStringList Recordings(const QString& folder);
    // Removes the oldest recordings beyond limit (never keep); how many went.
    static int Prune(const QString& folder, int limit, const QString& keep = QString());

  private:
    void Begin();
    void Finish();
    void Close();
    int64_t Delta();
    void Add(uint8_t type, const std::string& payload);
    void AddTimed(uint8_t type);
    void Flush();
    void OnDropped();
    void OnChat(int32_t seat, const std::string& name, const std::string& text);

    TTintafall& FGame;
    TOptions FOptions;
    QFile FFile;
    QString FPath;
    std::string FPending; // records not yet written
    QElapsedTimer FClock;
    int64_t FLastMs = 0;
    int32_t FDrops = 0;
    qint64 FWritten = 0;
    bool FActive = false;  // between the start and the end record
    bool FJustStopped = false; // the game stopped in this pass of the event loop
};
