// The main window's replays: opening a recording, the recent ones, and the bar under the
// board while one is shown.

#include "FormMain.h"

#include "ComputerSeats.h"
#include "Game.h"
#include "Messages.h"
#include "OptionValues.h"
#include "ProgramDirectory.h"
#include "Replay.h"
#include "ReplayView.h"
#include "TextCodec.h"
#include "UiLog.h"

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QMenu>
#include <QToolBar>

namespace {

// The recent replays menu lists this many recordings, newest first.
constexpr int kRecentReplays = 10;

QString Text(const char* code) {
    return ToQString(MessageText(code));
}

} // namespace

// While a replay is shown this is the view's board, otherwise the live game, so code reading
// through here follows whichever the player sees. Fetch it anew after a replay is opened or closed
// rather than keeping the reference.
const TTintafall& TfrmMain::ShownGame() const {
    return ReplayShown() ? FReplayView->Shown() : *FGame;
}

// The renderer is part of the test because OpenReplay drops it before loading another recording.
// During that stretch the window counts as showing the game, and ShownRenderer cannot dereference
// an empty pointer.
bool TfrmMain::ReplayShown() const {
    return FReplayView != nullptr && FReplayView->IsOpen() && FReplayRenderer != nullptr;
}

// Makes the same test as ShownGame, so the renderer and the board it draws belong together.
TBoardRenderer& TfrmMain::ShownRenderer() {
    return ReplayShown() ? *FReplayRenderer : *FRenderer;
}

void TfrmMain::Menu_Game_OpenReplayClick() {
    auto* dialog = new QFileDialog(this, Text("R10"), ReplaysFolder(),
                                   Text("R11").arg(QStringLiteral("*") +
                                                   QString::fromLatin1(replay::kFileSuffix)));
    dialog->setObjectName(QStringLiteral("dlgOpenReplay"));
    // Since open() returns at once, nobody waits here to delete the dialog; it frees itself when
    // closed.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    // Shown without a loop of its own: the engine and the board go on meanwhile.
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& path) {
        OpenReplay(path);
    });
    dialog->open();
}

// Rebuilds the menu from the folder, parsing files from the newest on until enough recordings have
// been listed.
void TfrmMain::FillRecentReplays() {
    Menu_Game_RecentReplays->clear();
    QDir folder(ReplaysFolder());
    const QFileInfoList files = folder.entryInfoList(
        {QStringLiteral("*") + QString::fromLatin1(replay::kFileSuffix)}, QDir::Files,
        QDir::Time);
    int listed = 0;
    for (const QFileInfo& file : files) {
        // Counts listed recordings, not files looked at: if the two newest files fail to parse,
        // the next ten readable ones still fill the menu.
        if (listed == kRecentReplays) {
            break;
        }
        std::string error;
        const std::optional<replay::TRecording> recording =
            replay::ParseFile(file.absoluteFilePath().toStdString(), &error);
        if (!recording) {
            continue;
        }
        QStringList names;
        for (const replay::TPlayerInfo& player : recording->Rules.Players) {
            names << ToQString(player.Name);
        }
        const QString when =
            QDateTime::fromMSecsSinceEpoch(recording->Rules.StartedMs).toLocalTime().toString(
                QStringLiteral("yyyy-MM-dd HH:mm"));
        const QString caption = Text("R12")
                                    .arg(when, names.join(QStringLiteral(", ")))
                                    .arg(recording->Rules.Size)
                                    .arg(Text(recording->Unfinished() ? "R14" : "R13"));
        QAction* item = Menu_Game_RecentReplays->addAction(caption);
        // The lambda keeps its own copy of the path, because the file list is gone by the time the
        // item is picked.
        const QString path = file.absoluteFilePath();
        connect(item, &QAction::triggered, this, [this, path] { OpenReplay(path); });
        ++listed;
    }
    // Also reached when the folder has files but none of them parses.
    if (listed == 0) {
        Menu_Game_RecentReplays->addAction(Text("R15"))->setEnabled(false);
    }
}

// The view and its bar are built on the first call and reused afterwards. A failed opening does
// not bring back a replay shown before: the view is closed, the bar hidden, and false returned
// after the message.
bool TfrmMain::OpenReplay(const QString& path) {
    if (FReplayView == nullptr) {
        FReplayView = new TReplayView(this);
        FReplayBar = new QToolBar(this);
        FReplayBar->setObjectName(QStringLiteral("ReplayBar"));
        FReplayBar->setMovable(false);
        FReplayBar->setFloatable(false);
        FReplayBar->addWidget(FReplayView);
        addToolBar(Qt::BottomToolBarArea, FReplayBar);
        connect(FReplayView, &TReplayView::closeAsked, this, &TfrmMain::CloseReplay);
        connect(FReplayView, &TReplayView::continueAsked, this, &TfrmMain::ContinueReplay);
        connect(FReplayView, &TReplayView::shownChanged, this, [this] { WakeFrameTimer(); });
    }
    // The old renderer was built on the previous recording's board, so it goes before Open loads
    // another.
    FReplayRenderer.reset();
    QString error;
    if (!FReplayView->Open(path, &error)) {
        FReplayView->Close();
        FReplayBar->hide();
        ShowErrorText(Text("R16").arg(QFileInfo(path).fileName(), error).toStdString());
        return false;
    }
    // Built only after Open has succeeded, since it is given the board the view now shows. From
    // here on ReplayShown is true.
    FReplayRenderer =
        std::make_unique<TBoardRenderer>(FReplayView->Shown(), QImage(), QImage(), QImage());
    FArtSymbols = !CurrentOptions().SymbolsOnTiles; // the new renderer takes its art
    FReplayBar->show();
    qCInfo(lcUi, "replay %s opened: %d drops", qUtf8Printable(path),
           FReplayView->Replay().DropTotal());
    // These follow the new renderer, so whatever asks ShownGame or ShownRenderer from now on gets
    // the replay.
    UpdateCommands();
    FormResize();
    WakeFrameTimer();
    return true;
}

// Does nothing if no replay was ever opened. The view and the bar are hidden rather than
// destroyed, ready for the next OpenReplay.
void TfrmMain::CloseReplay() {
    if (FReplayView == nullptr) {
        return;
    }
    FReplayRenderer.reset();
    FReplayView->Close();
    FReplayBar->hide();
    FArtSymbols = !CurrentOptions().SymbolsOnTiles; // the game's renderer takes its art again
    UpdateCommands();
    FormResize();
    WakeFrameTimer();
}

// Turns the position shown into a live local game. It refuses while a game is in progress or when
// the position is not running or already over; in those cases the replay stays open.
bool TfrmMain::ContinueReplay() {
    if (!ReplayShown() || GameInProgress()) {
        return false;
    }
    const TTintafall& shown = FReplayView->Shown();
    if (!shown.IsRunning() || shown.GameOver()) {
        return false;
    }
    // Copies: the replay is closed before the game starts.
    const replay::TRules rules = FReplayView->Replay().Recording().Rules;
    const TMatch::TSnapshot position = FReplayView->Replay().Match().Snapshot();
    std::vector<std::string> names;
    for (const replay::TPlayerInfo& player : rules.Players) {
        names.push_back(player.Name);
    }
    // The player who sat at this computer goes on playing (a watcher's game: the first seat);
    // every other seat that was a person elsewhere is the computer's now.
    const int32_t person = rules.Mode == replay::rmLocal ? -1 : std::max(0, rules.LocalSeat);
    // The reference to the shown board must not be used past this point; what follows works from
    // the copies. If NewGame then fails, the replay is already closed.
    CloseReplay();
    pnlReady->hide();
    FHintColumn = -1;
    FSoloResult = TSoloResult();
    if (!FGame->NewGame(gmLocal, static_cast<int32_t>(names.size()), rules.Colors, rules.Size,
                        names)) {
        UpdateCommands();
        return false;
    }
    FGame->SetDropLimit(rules.DropLimit);
    FGame->SetTurnLimit(rules.TurnLimit);
    // The snapshot is restored after Start, so the recorded position is the one that stands and
    // not that of a fresh game.
    FGame->Start();
    // The position brings the recorded players' records; the seats are given after it.
    FGame->RestoreSnapshot(position);
    // Example: an online recording with LocalSeat 2 and four people leaves seat 2 to the player
    // and gives seats 0, 1 and 3 to the computer at strength 1. In a local recording person is -1,
    // so people keep their seats. Recorded computer seats keep their strength.
    for (int32_t seat = 0; seat < static_cast<int32_t>(rules.Players.size()); ++seat) {
        const replay::TPlayerInfo& player = rules.Players[static_cast<std::size_t>(seat)];
        if (player.Computer) {
            FGame->SetComputerSeat(seat, true, player.Strength);
        } else if (person >= 0 && seat != person) {
            FGame->SetComputerSeat(seat, true, 1);
        } else {
            FGame->SetComputerSeat(seat, false);
        }
    }
    // Begins once each seat has been marked as computer or person by the loop above.
    FSeats->Begin();
    // The new game's recording begins with the position it went on from.
    emit FGame->positionTaken();
    qCInfo(lcUi, "a game goes on from drop %d of a replay", position.DropsMade);
    UpdateCommands();
    WakeFrameTimer();
    return true;
}
