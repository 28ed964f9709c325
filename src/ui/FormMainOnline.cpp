// The main window's part in online games: the waiting and ready panels over the board, the
// join and chat commands, the hosted game on the game server's list, and the engine's
// network events.

#include "FormMain.h"

#include "ComputerSeats.h"
#include "FormChat.h"
#include "FormJoinGame.h"
#include "Game.h"
#include "GameDirectory.h"
#include "GameSounds.h"
#include "HttpClient.h"
#include "LanAnnounce.h"
#include "Messages.h"
#include "NetworkAddresses.h"
#include "OptionValues.h"
#include "PaintBox.h"
#include "PeerProtocol.h"
#include "RejoinRecord.h"
#include "TextCodec.h"
#include "TextUtils.h"
#include "UiLog.h"

#include <QEventLoopLocker>
#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStringList>
#include <QTimer>

namespace {

// The panels centre over the board right of the players' column.
constexpr int kPlayersColumnWidth = 116;
constexpr int kPanelWidth = 257;
constexpr int kHostWaitingHeight = 105;
constexpr int kReadyHeight = 65;

QFrame* makeOverlayPanel(QWidget* parent, const char* name, int height) {
    auto* panel = new QFrame(parent);
    panel->setObjectName(QString::fromLatin1(name));
    // A lowered outer and a raised inner edge.
    panel->setFrameStyle(QFrame::Box | QFrame::Sunken);
    panel->setLineWidth(1);
    panel->setBackgroundRole(QPalette::Window);
    panel->setAutoFillBackground(true);
    panel->resize(kPanelWidth, height);
    panel->hide();
    return panel;
}

QLabel* makeCentredLabel(QWidget* parent, const char* name, const QString& caption,
                         const QRect& place, bool bold = false) {
    auto* label = new QLabel(caption, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    label->setGeometry(place);
    if (bold) {
        QFont font = label->font();
        font.setBold(true);
        label->setFont(font);
    }
    return label;
}

} // namespace

void TfrmMain::CreateOverlayPanels() {
    pnlHostWaiting = makeOverlayPanel(pnlBoard, "pnlHostWaiting", kHostWaitingHeight);
    lblWaiting = makeCentredLabel(pnlHostWaiting, "lblWaiting", tr("Waiting for players..."),
                                  QRect(8, 8, 241, 15), true);
    lblIPAddress = makeCentredLabel(pnlHostWaiting, "lblIPAddress", tr("Your IP addresses are:"),
                                    QRect(8, 28, 241, 13));
    lstIpAddresses = new QListWidget(pnlHostWaiting);
    lstIpAddresses->setObjectName(QStringLiteral("lstIpAddresses"));
    // As wide as the panel, and a line too long for it wraps: no address or note is cut.
    lstIpAddresses->setGeometry(8, 48, 241, 49);
    lstIpAddresses->setWordWrap(true);
    lstIpAddresses->setTextElideMode(Qt::ElideNone);
    lstIpAddresses->setResizeMode(QListView::Adjust);
    CreateInviteControls();

    pnlReady = makeOverlayPanel(pnlBoard, "pnlReady", kReadyHeight);
    lblImReady = makeCentredLabel(pnlReady, "lblImReady", tr("Click the button when ready..."),
                                  QRect(8, 8, 241, 13));
    btnReady = new QPushButton(tr("I'm ready!"), pnlReady);
    btnReady->setObjectName(QStringLiteral("btnReady"));
    btnReady->setGeometry(76, 32, 105, 25);
    QFont bold = btnReady->font();
    bold.setBold(true);
    btnReady->setFont(bold);
    connect(btnReady, &QPushButton::clicked, this, &TfrmMain::btnReadyClick);

    // Over the frame, which is drawn beneath them.
    pnlHostWaiting->raise();
    pnlReady->raise();
}

void TfrmMain::FormResize() {
    if (PaintBox == nullptr) {
        return;
    }
    for (QFrame* panel : {pnlHostWaiting, pnlReady}) {
        if (panel == nullptr) {
            continue;
        }
        // C++ division truncates toward zero, as the layout rule asks.
        // Over the board wherever the board stands in its panel (centred in a sized window).
        const int left = PaintBox->x() - kPanelEdge +
                         (PaintBox->width() - panel->width() + kPlayersColumnWidth) / 2;
        const int top = PaintBox->y() - kPanelEdge + (PaintBox->height() - panel->height()) / 2;
        panel->move(left, top);
    }
}

void TfrmMain::ShowServerError(int code) {
    const TClockHold hold(*this);
    // The server's address stays on one line of the box, whatever the box's width.
    ShowError(code, UnbrokenText(CurrentOptions().GameServer));
}

void TfrmMain::AnnounceGame(const std::string& name) {
    // The local network hears of the game too, server or none; the announcer stops by itself
    // when this computer no longer hosts.
    if (!FAnnouncer) {
        FAnnouncer = std::make_unique<lan::TAnnouncer>(*FGame);
        if (FLanTarget) {
            FAnnouncer->SetTarget(FLanTarget->first, FLanTarget->second);
        }
    }
    FAnnouncer->Start(name);
}

void TfrmMain::SetLanTarget(const QHostAddress& address, uint16_t port) {
    FLanTarget = std::make_pair(address, port);
    if (FAnnouncer) {
        FAnnouncer->SetTarget(address, port);
    }
}

TGameDirectory& TfrmMain::Directory() {
    // Every use sends a change: the program does not end before it has gone out, even when
    // the window closes now (the lock goes once the last request has ended).
    if (!FDirectoryLock) {
        FDirectoryLock = std::make_unique<QEventLoopLocker>();
    }
    if (FDirectory) {
        return *FDirectory;
    }
    FDirectory = std::make_unique<TGameDirectory>();
    FDirectory->OnAnswered = [this] { FDirectoryErrorSaid = false; };
    FDirectory->OnFailed = [this] {
        if (FDirectoryErrorSaid) {
            return; // said already: a box for every attempt would pile up
        }
        FDirectoryErrorSaid = true;
        TellLater([this] { ShowServerError(3); });
    };
    connect(&FDirectory->Client(), &THttpClient::Settled, this, [this] { FDirectoryLock.reset(); });
    return *FDirectory;
}

bool TfrmMain::ServerRequestsOut() const {
    return (FDirectory && FDirectory->Busy()) || FServerQuestions->Pending() > 0 ||
           FAnswersToTell > 0;
}

void TfrmMain::TellLater(std::function<void()> tell) {
    ++FAnswersToTell;
    QTimer::singleShot(0, this, [this, tell = std::move(tell)] {
        --FAnswersToTell;
        tell();
    });
}

void TfrmMain::RegisterGame(const std::string& name) {
    AnnounceGame(name);
    FListedRunning = false;
    Directory().Register(CurrentOptions().GameServer, name);
}

void TfrmMain::ListRunningGame() {
    // The local network hears of the running game from the announcer's own flag; only the
    // game server's entry changes its name.
    const TPlayerRec* host = FGame->Player(0);
    FListedRunning = true;
    Directory().Register(CurrentOptions().GameServer,
                         RunningGameName(host != nullptr ? host->Name : std::string()));
}

void TfrmMain::UnregisterGame() {
    FListedRunning = false;
    Directory().Unregister(CurrentOptions().GameServer);
}

void TfrmMain::ShowHostWaiting() {
    // "0.0.0.0" is what the helpers give when they found nothing: never an address to join.
    const auto known = [](const std::string& address) {
        return !address.empty() && address != "0.0.0.0";
    };
    lstIpAddresses->clear();
    const std::string local = GetLocalIP();
    if (known(local)) {
        lstIpAddresses->addItem(ToQString(local));
    }
    ShowInviteState();
    pnlHostWaiting->show();
    // The address the game server sees joins the list when its answer comes.
    FServerQuestions->Drop(FPublicIPTicket);
    FPublicIPTicket = RequestPublicIP(*FServerQuestions, CurrentOptions().GameServer,
                                      [this, known, local](const std::string& published) {
                                          FPublicIPTicket = 0;
                                          if (!known(published)) {
                                              lstIpAddresses->addItem(lblNoPublicIP->text());
                                          } else if (published != local) {
                                              lstIpAddresses->addItem(ToQString(published));
                                          }
                                      });
}

void TfrmMain::HideHostWaiting() {
    pnlHostWaiting->hide();
    FServerQuestions->Drop(FPublicIPTicket);
    FPublicIPTicket = 0;
}

void TfrmMain::Menu_Game_JoinClick() {
    if (FJoinGameDialog == nullptr) {
        return;
    }
    // A game this program was ended in the middle of comes first.
    if (OfferRejoin()) {
        return;
    }
    FJoinGameDialog->ServerURL = CurrentOptions().GameServer;
    FJoinGameDialog->UsualPort = FGame->Port();
    // OK on the running game this player's seat is kept in takes the seat back.
    const std::optional<TRejoinRecord> kept = ReadRejoinRecord(RejoinRecordFile());
    FJoinGameDialog->KeptSeatAddress = kept ? kept->Host : std::string();
    FJoinGameDialog->KeptSeatPort = kept && kept->Port != FGame->Port() ? kept->Port : 0;
    const TClockHold hold(*this);
    if (FJoinGameDialog->exec() != QDialog::Accepted) {
        return;
    }
    const uint16_t joinPort = FJoinGameDialog->Port != 0 ? FJoinGameDialog->Port : FGame->Port();
    const std::string code = FJoinGameDialog->InviteCode;
    // Joining that game's host again takes the seat back.
    if (const std::optional<TRejoinRecord> record = ReadRejoinRecord(RejoinRecordFile());
        record && code.empty() && !FJoinGameDialog->Watch &&
        record->Host == FJoinGameDialog->Address && record->Port == joinPort) {
        StartRejoin(*record);
        return;
    }
    if (GameInProgress() && AskQuestion(3) != kIdYes) {
        return;
    }
    if (FGame->FGameMode == gmHost) {
        EndHosting();
    }
    // Another game: the one this program had left without leaving is given up.
    ForgetRejoinRecord();
    // A game joined by code keeps no address: the code is asked again after a cut.
    FJoinAddress = code.empty() ? FJoinGameDialog->Address : std::string();
    FJoinPort = joinPort;
    FJoinCode = code;
    FJoinName = FJoinGameDialog->PlayerName;
    // What the engine reports while it leaves the old session and opens the new one is
    // told once, below, as the failed join it is.
    FJoinStarting = true;
    // A LAN game may listen on a port of its own; the usual one stays for later games.
    const uint16_t usualPort = FGame->Port();
    if (FJoinGameDialog->Port != 0) {
        FGame->SetPort(FJoinGameDialog->Port);
    }
    const bool watch = FJoinGameDialog->Watch;
    bool opened = false;
    if (!code.empty()) {
        opened = OpenByCode(FJoinGameDialog->PlayerName, code, watch);
    } else {
        opened = watch ? FGame->WatchGame(FJoinGameDialog->PlayerName, FJoinAddress)
                       : FGame->JoinGame(FJoinGameDialog->PlayerName, FJoinAddress);
    }
    FGame->SetPort(usualPort);
    FJoinStarting = false;
    if (opened) {
        FJoining = true;
        FJoinFromDialog = true;
        // At once, before the host has even answered; a watcher is never asked.
        if (!watch) {
            pnlReady->show();
        }
        if (FChatWindow != nullptr) {
            FChatWindow->EnableChat();
        }
    }
    UpdateCommands();
    if (!opened) {
        RetryJoin(1);
    }
}

void TfrmMain::RetryJoin(int code) {
    FJoinFromDialog = false;
    // The reason is said in the dialog, which opens again with what the player entered.
    if (!FJoinCode.empty()) {
        FJoinGameDialog->ShowJoinFailure(InviteFailure());
        qCInfo(lcUi).noquote() << "joining by invite code" << ToQString(FJoinCode)
                               << "failed:" << FInviteProblem;
        TellLater([this] { Menu_Game_JoinClick(); });
        return;
    }
    const std::string reason =
        ReplaceText(MessageText("E" + std::to_string(code)), ";", UnbrokenText(FJoinAddress));
    FJoinGameDialog->ShowJoinFailure(ToQString(reason));
    qCInfo(lcUi).noquote() << "joining" << ToQString(FJoinAddress) << "failed: E" << code;
    TellLater([this] { Menu_Game_JoinClick(); });
}

void TfrmMain::Menu_View_ChatClick() {
    if (FChatWindow == nullptr || !HasPeopleToChatWith()) {
        return;
    }
    FChatWindow->show();
    FChatWindow->raise();
    // What is typed next is a chat line: the keys go to the chat's input, not to the board.
    FChatWindow->activateWindow();
    if (FChatWindow->edtMessage->isEnabled()) {
        FChatWindow->edtMessage->setFocus();
    }
}

void TfrmMain::btnReadyClick() {
    FGame->SetReady();
    pnlReady->hide();
}

void TfrmMain::GameConnected(TTintafall& sender) {
    if (sender.FGameMode == gmGuest) {
        FJoining = false; // the host has accepted us
        FJoinFromDialog = false;
        ShowTitle();
        GuestConnectedByCode();
    }
    // Only the host reacts, and only once the last seat is taken (its computer seats are
    // taken from the start): the game stays listed, as running, for those who would watch.
    if (sender.FGameMode != gmHost || sender.SeatedGuests() != sender.GuestSeats()) {
        return;
    }
    HideHostWaiting();
    ListRunningGame();
    pnlReady->show();
    if (FChatWindow != nullptr) {
        FChatWindow->EnableChat();
    }
}

bool TfrmMain::SessionEndSaid(TTintafall& sender, int joinError) {
    pnlReady->hide();
    // After the last drop every computer closes its connections: nothing was lost. A window
    // that is closing has ended its session itself.
    if (sender.GameOver() || FJoinStarting || FLeaving || sender.EndedByHostSaid()) {
        return true;
    }
    if (FJoining) {
        FJoining = false;
        ShowTitle(); // a watcher turned away watches nothing
        if (FJoinFromDialog && FJoinGameDialog != nullptr) {
            RetryJoin(joinError);
        } else {
            ShowError(joinError, UnbrokenText(FJoinAddress));
        }
        return true;
    }
    return false;
}

void TfrmMain::GameDisconnected(TTintafall& sender) {
    // A host that closes on a watcher before letting it in takes no watcher (or no more).
    if (SessionEndSaid(sender, sender.Watching() ? 9 : 1)) {
        return;
    }
    if (sender.FGameMode == gmHost) {
        ShowInfo(2);
        const TPlayerRec* host = sender.Player(0);
        RegisterGame(host != nullptr ? host->Name : std::string());
        ShowHostWaiting();
    } else {
        ShowInfo(3);
    }
}

void TfrmMain::GameNetworkError(TTintafall& sender) {
    if (SessionEndSaid(sender, 1)) {
        return;
    }
    if (sender.FGameMode == gmHost) {
        const TPlayerRec* host = sender.Player(0);
        RegisterGame(host != nullptr ? host->Name : std::string());
        ShowHostWaiting();
    }
    ShowError(2);
}

void TfrmMain::GameChat(TTintafall& sender, const std::string& name, const std::string& text,
                        TChatSpeaker kind) {
    Q_UNUSED(sender);
    if (FChatWindow == nullptr) {
        return;
    }
    FSounds->ChatLine();
    if (!FChatWindow->isVisible()) {
        FChatWindow->show();
    }
    FChatWindow->AddMessage(name, text, kind);
}

QString TfrmMain::WatchingLine() const {
    // From the Watch button until the host turns the watcher away, or for as long as the
    // watched game's board shows.
    const bool watching = FGame->Watching() && (FJoining || FGame->WatcherLetIn());
    return watching ? lblWatching->text().arg(ToQString(FGame->WatcherName())) : QString();
}

void TfrmMain::ShowTitle() {
    const QString watching = WatchingLine();
    setWindowTitle(watching.isEmpty() ? FTitle : FTitle + QStringLiteral(" - ") + watching);
}

std::string TfrmMain::WatcherLabel(const std::string& name) const {
    return ToBytes(lblWatcherName->text().arg(ToQString(name)));
}

QString TfrmMain::OnlineNotice() const {
    const std::vector<TTintafall::TMissingSeat> seats = FGame->MissingSeats();
    if (FGame->Rejoining()) {
        return ToQString(MessageText("N1"))
            .arg(FormatTime(seats.empty() ? 0 : seats[0].SecondsLeft));
    }
    const auto nameOf = [this](int32_t seat) {
        const TPlayerRec* player = FGame->Player(seat);
        return player != nullptr ? ToQString(player->Name) : QString::number(seat);
    };
    QStringList lines;
    for (const int32_t seat : FLeftNotices) {
        lines << ToQString(MessageText("N6")).arg(nameOf(seat));
    }
    for (const TTintafall::TMissingSeat& seat : seats) {
        lines << ToQString(MessageText("N0")).arg(nameOf(seat.Seat), FormatTime(seat.SecondsLeft));
    }
    // Seats whose wait ran out while their host's player keeps waiting.
    const std::vector<int32_t> undecided = FGame->SeatsToDecide();
    for (const int32_t seat : undecided) {
        lines << ToQString(MessageText("N0")).arg(nameOf(seat), FormatTime(0));
    }
    // The host's player may stop waiting at any time.
    if (FGame->FGameMode == gmHost && (!seats.empty() || !undecided.empty())) {
        lines << ToQString(MessageText("N8"))
                     .arg(Menu_Game_EndWait->shortcut().toString(QKeySequence::NativeText));
    }
    return lines.join(QStringLiteral("  "));
}

// Asked from the event loop, after the engine call that found the seat waiting has returned;
// the game waits for the answer.
void TfrmMain::SeatTimeout(int32_t seat) {
    const TPlayerRec* player = FGame->Player(seat);
    // A guest that left on purpose is not waited for: the question says so.
    const bool left = FLeftSeats.erase(seat) > 0;
    const QString text =
        ToQString(MessageText(left ? "N10" : "N9"))
            .arg(player != nullptr ? ToQString(player->Name) : QString::number(seat));
    // Enter gives the seat to a computer, Escape keeps waiting: only an explicit No ends the
    // game.
    const TClockHold hold(*this);
    const int answer = AskQuestionText(ToBytes(text), TBoxButtons::YesNoCancel, kIdYes);
    if (answer == kIdNo) {
        FGame->AnswerSeatTimeout(seat, TTintafall::stEndGame);
        return;
    }
    if (answer != kIdYes) {
        // The seat stays open for its player; the key that stops waiting asks again.
        UpdateCommands();
        WakeFrameTimer();
        return;
    }
    FGame->AnswerSeatTimeout(seat, TTintafall::stComputer);
    // The window's seat driver plays this seat too, now that the engine has marked it.
    FSeats->Begin();
}

// ---- Coming back to a game after the program ended ----

QString TfrmMain::RejoinRecordFile() const {
    return FRejoinFile.isEmpty() ? DefaultRejoinFile() : FRejoinFile;
}

void TfrmMain::KeepRejoinRecord() {
    if (FGame->FGameMode != gmGuest || FGame->Watching() || FJoinAddress.empty()) {
        return;
    }
    TRejoinRecord record;
    record.Host = FJoinAddress;
    record.Port = FJoinPort != 0 ? FJoinPort : FGame->Port();
    record.Seat = FGame->FLocalPlayer;
    record.Key = FGame->SeatKey();
    record.Name = FJoinName;
    if (record.Key == peer::TSeatKey{} || record.Seat < 1) {
        return;
    }
    WriteRejoinRecord(RejoinRecordFile(), record);
}

void TfrmMain::ForgetRejoinRecord() {
    RemoveRejoinRecord(RejoinRecordFile());
}

bool TfrmMain::OfferRejoin() {
    const std::optional<TRejoinRecord> record = ReadRejoinRecord(RejoinRecordFile());
    if (!record) {
        return false;
    }
    // The host as it is typed: an IPv6 address in brackets before a port of its own.
    QString where = ToQString(record->Host);
    if (record->Port != peer::kDefaultPort) {
        if (where.contains(QLatin1Char(':'))) {
            where = QStringLiteral("[%1]").arg(where);
        }
        where += QStringLiteral(":%1").arg(record->Port);
    }
    const TClockHold hold(*this);
    if (AskQuestion(5, ToBytes(where)) != kIdYes) {
        return false;
    }
    return StartRejoin(*record);
}

bool TfrmMain::StartRejoin(const TRejoinRecord& record) {
    if (GameInProgress() && AskQuestion(3) != kIdYes) {
        return false;
    }
    if (FGame->FGameMode == gmHost) {
        EndHosting();
    }
    pnlReady->hide();
    FJoinCode.clear();
    FJoinAddress = record.Host;
    FJoinPort = record.Port;
    FJoinName = record.Name;
    qCInfo(lcUi).noquote() << "taking seat" << record.Seat << "back at" << ToQString(record.Host)
                           << "port" << record.Port;
    FJoinStarting = true;
    const uint16_t usualPort = FGame->Port();
    FGame->SetPort(record.Port);
    const bool opened = FGame->RejoinGame(record.Name, record.Host, record.Seat, record.Key);
    FGame->SetPort(usualPort);
    FJoinStarting = false;
    UpdateCommands();
    if (!opened) {
        ForgetRejoinRecord();
        ShowError(1, UnbrokenText(FJoinAddress));
        return false;
    }
    // Kept until the host gives the seat's next key: another end before that comes back too.
    WriteRejoinRecord(RejoinRecordFile(), record);
    // A seat taken back is in a game under way: nothing to be ready for.
    FJoining = true;
    FJoinFromDialog = false;
    if (FChatWindow != nullptr) {
        FChatWindow->EnableChat();
    }
    return true;
}

void TfrmMain::GameHostEnded() {
    pnlReady->hide();
    FJoining = false;
    ForgetRejoinRecord();
    UpdateCommands();
    WakeFrameTimer();
    // Told from the event loop: the engine is in the middle of reading the host's message.
    TellLater([] { ShowInfo(5); });
}
