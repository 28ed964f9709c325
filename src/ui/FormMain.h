#pragma once
// The main window: owns the engine for the whole run, turns menu commands, keys and mouse
// actions into engine calls, and shows the board, redrawn every 30 ms.

#include "BoardNarrator.h"
#include "BoardRenderer.h"

#include <QHostAddress>
#include <QImage>
#include <QMainWindow>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

class QAction;
class QActionGroup;
class QEventLoopLocker;
class QFrame;
class QLabel;
class QListWidget;
class QMenu;
class QPushButton;
class QTimer;
class TComputerSeats;
class TGameSounds;
class TSpeaker;
class TGameDirectory;
class THttpClient;
class TPaintBox;
class TTintafall;
class TReplayRecorder;
class TReplayView;
class QToolBar;
class TfrmChat;
enum class TChatSpeaker : uint8_t;
class TfrmHowToPlay;
class TfrmJoinGame;
class TfrmNewGame;
class TfrmOptions;
class TfrmStatistics;
class TStatsRecorder;
class TInviteHost;
class TTransport;
struct TInviteServer;
enum class TInviteRoute : uint8_t;
enum class TInviteFailure : uint8_t;
namespace invite {
enum class TRefusal : uint8_t;
}
struct TOptionValues;
struct TRejoinRecord;
struct TUpdate;
enum class TUpdateResult;
namespace lan {
class TAnnouncer;
}

class TfrmMain : public QMainWindow {
    Q_OBJECT

  public:
    explicit TfrmMain(QWidget* parent = nullptr);
    ~TfrmMain() override;

    // The engine, for the dialogs, the chat window and the tests.
    TTintafall& Game() { return *FGame; }
    // The game the board shows: a replay's while one is open, else the game played here.
    const TTintafall& ShownGame() const;
    bool ReplayShown() const;
    // Opens the recording at path in the window (a box says why when it cannot be read).
    bool OpenReplay(const QString& path);
    void CloseReplay();
    // Starts a local game from the replay's drop shown, the computer taking the seats of the
    // players who were not at this computer; the replay closes.
    bool ContinueReplay();
    TReplayView* ReplayView() const { return FReplayView; }
    QToolBar* ReplayBar() const { return FReplayBar; }
    // The last frame drawn.
    const QImage& Frame() const { return FFrame; }
    // The hint outlined on the board now (column -1 for none) and its colours, bottom first.
    int HintColumn() const { return FHintColumn; }
    const std::array<uint8_t, 3>& HintBlock() const { return FHintBlock; }
    // The game-over panel's lines as the frame shows them now (empty while no game is over).
    QStringList GameOverText() const;
    // What screen readers are told about the board.
    const TBoardNarrator& Narrator() const { return FNarrator; }
    // The sound effects; their player is made once the window's first frame has been painted,
    // unless a test gave one before.
    TGameSounds& Sounds() { return *FSounds; }
    // What describes the game aloud when the option is on and no screen reader runs; made at
    // its first use unless a test gave one.
    void SetSpeaker(std::unique_ptr<TSpeaker> speaker);
    TSpeaker* Speaker() const { return FSpeaker.get(); }
    // A watcher's name as the chat shows it, marked as a watcher's.
    std::string WatcherLabel(const std::string& name) const;
    // The host's line under the players while someone watches its game ("Watchers: 2"),
    // else empty.
    QString WatchersLine() const;
    // Chat is offered unless the game is a local one of at most one person.
    bool HasPeopleToChatWith() const;

    // The option values live outside the window; they are read through this pointer every
    // time they are needed, so changes take effect at once.
    void SetOptions(TOptionValues* options) { FOptions = options; }
    TOptionValues* Options() const { return FOptions; }
    void SetNewGameDialog(TfrmNewGame* dialog) { FNewGameDialog = dialog; }
    TfrmNewGame* NewGameDialog() const { return FNewGameDialog; }
    QTimer* FrameTimer() const { return FFrameTimer; }
    // The options dialog, home of the option values: the window reads them there from now on.
    void SetOptionsDialog(TfrmOptions* dialog);
    TfrmOptions* OptionsDialog() const { return FOptionsDialog; }
    // The version check's record (download address of the newest version).
    TUpdate& Update() { return *FUpdate; }

    // Configuration: the settings file (ProgramDirectory.h) and the language pack.
    void LoadSettings();
    void SaveSettings();
    void LoadOptions();
    void SaveOptions();
    // Loads the pack of that bare file name from the pack folders and applies it to
    // every window and table; a pack that cannot be loaded changes nothing.
    void ApplyLanguage(const std::string& fileName);
    // The desktop session ends (the program was asked to terminate): a game in progress stops
    // without a question, the settings are saved as at any exit, and the program quits.
    void EndSession();
    void SetJoinGameDialog(TfrmJoinGame* dialog) { FJoinGameDialog = dialog; }
    TfrmJoinGame* JoinGameDialog() const { return FJoinGameDialog; }
    void SetChatWindow(TfrmChat* window) { FChatWindow = window; }
    // Where a hosted game's LAN announcements go: the announcer's own choice unless a test
    // names an address and port of its own.
    void SetLanTarget(const QHostAddress& address, uint16_t port);
    TfrmChat* ChatWindow() const { return FChatWindow; }

    // Online games: the hosted game on the game server's list (the option GameServer), and
    // the waiting panel with this computer's addresses. A game whose seats are all taken stays
    // listed, marked as running, until it ends. Nothing here waits for the game server: the
    // requests go out in the background, the public address joins the panel when it comes,
    // and a server that does not answer is told once, in a box, until it answers again.
    void RegisterGame(const std::string& name);
    void UnregisterGame();
    // A guest's way back to a game its program left without leaving it (RejoinRecord.h):
    // when a record is kept, asks whether to rejoin that game and, on Yes, takes the seat
    // back. The program body asks at start; the join command asks before its dialog. True
    // when a rejoin was started.
    bool OfferRejoin();
    // Where the record is kept: beside the settings file unless a test names a file.
    QString RejoinRecordFile() const;
    void SetRejoinRecordFile(const QString& path) { FRejoinFile = path; }
    void ShowHostWaiting();
    void HideHostWaiting();
    // The hosted game's invite code (empty while there is none, or when codes are off).
    QString InviteCode() const;
    // Whether the coordinator is told the port guests may connect to directly; without it
    // every guest by code comes through the relay (tests, or a host that keeps its address to
    // itself). On unless switched off before the game is hosted.
    void SetInviteDirectGuests(bool on) { FInviteDirectGuests = on; }
    // Requests to the game server not yet ended, or answers not yet told (the list, the
    // public address, the version).
    bool ServerRequestsOut() const;
    // Centres the overlay panels over the board; runs whenever the client size changes.
    void FormResize();

    // Draws one frame, advances the effects and shows the frame (nothing is drawn or shown
    // when the frame would not change).
    void RenderFrame();
    // A game is being played, or an online game has its players together: starting or
    // joining another one asks first.
    bool GameInProgress() const;
    // Pause and Resume follow the game: offered only while there is one to pause or resume.
    void UpdateCommands();
    // The version check, from the menu (every outcome is told) or at start-up (only a newer
    // version is). The outcome is told when the answer comes; a newer check replaces one
    // still out.
    void RunUpdateCheck(bool fromMenu);
    TfrmHowToPlay* HowToPlayDialog() const { return FHowToPlay; }
    // The statistics: every game played here is written when it ends (StatsRecorder.h), to
    // StatisticsFile() unless a test names another file.
    TStatsRecorder& Statistics() { return *FStats; }
    TfrmStatistics* StatisticsDialog() const { return FStatistics; }

    // A local game's clock stands still while one of these lives: for the dialogs and boxes
    // the window opens in the middle of a game.
    class TClockHold {
      public:
        explicit TClockHold(TfrmMain& window);
        ~TClockHold();
        TClockHold(const TClockHold&) = delete;
        TClockHold& operator=(const TClockHold&) = delete;

      private:
        TfrmMain& FWindow;
    };

    // The board's size on screen in percent of its designed size: one of kZoomLevels.
    static constexpr int kZoomLevels[] = {100, 150, 200, 300};
    int Zoom() const { return FZoom; }
    // Choosing a zoom sizes the window for the board at that zoom, as far as the screen's free
    // area allows; a maximised or full-screen window keeps filling its screen.
    void SetZoom(int percent);
    // The board's size on screen now, in screen pixels per designed pixel: it fills the space
    // the window gives it, whatever the window's size.
    double BoardScale() const { return FBoardScale; }
    // The window was sized by the player (or maximised): it keeps its size when a new game
    // brings another board, which then fits into it.
    bool SizedByPlayer() const { return FSizedByPlayer; }
    // The program's own window (not a test's) takes a size to suit the screen when the
    // settings file has never recorded a zoom: the largest zoom that leaves room around it.
    void SetFitsFirstStart(bool fits) { FFitsFirstStart = fits; }
    // The largest zoom level whose window leaves room on a screen of that free area.
    int FirstStartZoom(const QRect& area) const;

    // Input, already reduced to what the game sees: a key code, one wheel notch, a pointer
    // position or a button release in frame pixels.
    void FormKeyDown(uint16_t key, Qt::KeyboardModifiers modifiers);
    void FormMouseWheelDown();
    void FormMouseWheelUp();
    void PaintBoxMouseMove(int x, int y);
    void PaintBoxMouseUp(Qt::MouseButton button, int x, int y);

  public slots:
    void Menu_Game_NewClick();
    void Menu_Game_JoinClick();
    void Menu_View_ChatClick();
    void btnReadyClick();
    void Menu_Game_PauseClick();
    void Menu_Game_ResumeClick();
    // The host's player stops waiting for a missing guest's seat: a computer takes it, or
    // the game ends.
    void Menu_Game_EndWaitClick();
    // A local game with one player among computers: the Hard player's drop for the position
    // on turn, outlined on the board until the next drop (H).
    void Menu_Game_HintClick();
    // Takes back the player's latest turn and the computers' turns after it (Ctrl+Z).
    void Menu_Game_UndoClick();
    // Game > Statistics...: the figures of the games played here.
    void Menu_Game_StatisticsClick();
    void Menu_Game_OpenReplayClick();
    void Menu_Game_QuitClick();
    void Menu_Help_AboutClick();
    void Menu_View_OptionsClick();
    void Menu_Help_UpdateClick();
    void Menu_Help_RulesClick();
    void Menu_View_ZoomClick(QAction* item);
    // View > Full screen (F11): the board fills the whole screen, or the window comes back.
    void Menu_View_FullScreenClick(bool checked);
    // View > Sound (M): the sound option on or off, remembered at once.
    void Menu_View_SoundClick(bool checked);
    void FrameTimerTimeout();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void CreateMenu();
    void FillRecentReplays();
    TBoardRenderer& ShownRenderer();
    TReplayView* FReplayView = nullptr;
    QToolBar* FReplayBar = nullptr;
    // Draws the replay's game while one is open.
    std::unique_ptr<TBoardRenderer> FReplayRenderer;
    // Input or a game event: the frame timer goes back to its full rate.
    void WakeFrameTimer();
    // The board's designed frame changed (another grid, more players): the window follows
    // it unless the player sized the window, and the board fits the space again.
    void ApplyClientSize();
    // The client area that shows the board at a zoom, in window pixels.
    QSize ClientAt(double zoom) const;
    // The client area for the chosen zoom, made smaller where the window would not fit the
    // screen's free area; then the window takes it and stays on that area.
    void FitWindowToZoom();
    // The board's frame scaled to fit the board panel, centred in it.
    void PlaceBoard();
    QSize FDesignedFrame;     // the designed frame the window was last fitted for
    double FBoardScale = 1.0; // screen pixels per designed pixel, now
    bool FSizedByPlayer = false;
    bool FFitting = false; // the window is being sized by the program itself
    bool FFitsFirstStart = false;
    QSize FFittedClient;        // the client area the program last gave the window
    bool FWasMaximized = false; // what full screen goes back to
    void FormShow();
    bool FormCloseQuery();
    void FormClose();
    void GameStart(TTintafall& sender);
    void GameStop(TTintafall& sender);
    void GameConnected(TTintafall& sender);
    void GameDisconnected(TTintafall& sender);
    void GameNetworkError(TTintafall& sender);
    // What a closed or failed session leaves to say when the game ended normally, a new join
    // is starting or the join itself failed (told with the error joinError): true when that
    // has been taken care of.
    bool SessionEndSaid(TTintafall& sender, int joinError);
    void GameChat(TTintafall& sender, const std::string& name, const std::string& text,
                  TChatSpeaker kind);
    // Lists the hosted game, its seats all taken, marked as running for those who would watch.
    void ListRunningGame();
    // Announces the hosted game on the local network under the host's name.
    void AnnounceGame(const std::string& name);
    // The line over the board while a seat waits for its guest, or this guest reconnects.
    QString OnlineNotice() const;
    // "Watching as" and the name while this computer watches a game, else empty. It goes in
    // the window's title and leads the board's description, never over the board itself.
    QString WatchingLine() const;
    void ShowTitle();
    QString FTitle; // the window's title of its own, as the language pack has it
    // The host's player chooses what becomes of a seat whose guest did not come back.
    void SeatTimeout(int32_t seat);
    std::set<int32_t> FLeftSeats; // seats whose guests left on purpose, not yet decided
    // Seats whose players left lately: said over the board for kLeftNoticeMs.
    static constexpr int kLeftNoticeMs = 8000;
    std::set<int32_t> FLeftNotices;
    std::set<int32_t> FLeftSaid; // the left players the screen reader has been told of
    void CreateOverlayPanels();
    // The hint shown now, as the renderer draws it: column -1 for none.
    int FHintColumn = -1;
    std::array<uint8_t, 3> FHintBlock{};
    // The end of the latest solo challenge: its board's best scores, the place the game took
    // (0 for none), whether it was entered at all, and the aids it was played with.
    struct TSoloResult {
        bool Shown = false;
        bool Said = false; // told to the screen reader
        bool Entered = false;
        int Place = 0;
        int32_t Size = 0;
        int32_t Colors = 0;
        std::vector<std::pair<std::string, int32_t>> Table; // name, score; best first
    };
    TSoloResult FSoloResult;
    // A statistics file set aside, to be told once no game is under way.
    QString FStatsNotice;
    void TellStatsNotice();
    // The game ended: a solo challenge played without aids enters the best scores.
    void EnterSoloResult();
    // What the game-over panel adds: the best scores of a solo challenge, the aids used.
    void ResultLines(TBoardStyle& style) const;
    // Online games steer only from the computer whose player is on turn.
    bool InputCounts() const;
    const TOptionValues& CurrentOptions() const;
    TBoardStyle CurrentStyle() const;
    // Loads the strips for the current zoom, screen and symbol option when they changed.
    void ChooseArt();
    // The sound options take effect: on or off, the volume, the menu's check mark.
    void ApplySoundOptions();
    // Makes the sound player; once the first frame has been painted, so the window does not
    // wait for the sound system.
    void StartSound();
    // The reading keys: C the column under the block, B the block, S the scores, T whose
    // turn it is, R the reading cursor's next cell (Shift+R the one before). A key that is
    // one of the five controls stays a control. True when the key was one of them.
    bool ReadingKey(uint16_t key, Qt::KeyboardModifiers modifiers);
    // Tells the screen reader, and speaks it when the game describes itself aloud.
    void Tell(const QString& text);
    void Speak(const QString& text);

    // Owned for the whole run, in the order they are created.
    std::unique_ptr<TUpdate> FUpdate;
    std::unique_ptr<TTintafall> FGame;
    // Records every game FGame plays into ReplaysFolder(); goes before the game does.
    std::unique_ptr<TReplayRecorder> FRecorder;
    QImage FFrame;
    bool FArtSymbols = false; // the renderer's tiles carry symbols
    TBoardNarrator FNarrator;
    // Who the line over the board was last said for: the missing seats, -1 for this guest
    // reconnecting.
    std::vector<int32_t> FNoticeSeats;
    bool FLastFrameDrawn = false; // the last RenderFrame drew a frame
    int FQuietTicks = 0;          // ticks in a row without a game running or a frame drawn
    int FZoom = 100;
    std::unique_ptr<TBoardRenderer> FRenderer;
    // Plays the computer seats of the game at a human pace.
    std::unique_ptr<TComputerSeats> FSeats;
    std::unique_ptr<TGameSounds> FSounds;
    std::unique_ptr<TStatsRecorder> FStats;
    std::unique_ptr<TSpeaker> FSpeaker;
    int FReadingCell = -1; // the reading cursor, row by row from the top left; -1 before it
    // Announces a hosted game on the local network.
    std::unique_ptr<lan::TAnnouncer> FAnnouncer;
    std::optional<std::pair<QHostAddress, uint16_t>> FLanTarget;
    // The hosted game is on the game server's list marked as running.
    bool FListedRunning = false;
    // The hosted game's invite code, from the game server's coordinator, while this computer
    // hosts; the waiting panel shows it, Copy puts it on the clipboard, and relayed guests
    // come in through it. Ends with the hosting (EndHosting).
    std::unique_ptr<TInviteHost> FInviteHost;
    void CreateInviteControls();
    TInviteServer InviteServer() const;
    void StartInviteHost();
    void StopInviteHost();
    // Off the list, the panel hidden and the code given up: this computer hosts no more.
    void EndHosting();
    // The code, its state and the route guests take, on the waiting panel, which grows to
    // hold them.
    void ShowInviteState();
    void PlaceHostWaiting();
    void btnCopyCodeClick();
    bool FCodeCopied = false;
    int FCopies = 0;
    bool FInviteDirectGuests = true;
    // The player has been told, once per game, that it goes through the relay.
    void TellRelayed();
    bool FRelayedSaid = false;
    // Joining or watching by a code: each connection (and each one after a cut) is asked of
    // the coordinator; the route it took and why it failed are kept for the window.
    std::function<TTransport*()> CodeConnector(const std::string& code);
    bool OpenByCode(const std::string& name, const std::string& code, bool watch);
    // Why the join by FJoinCode failed, for the join dialog.
    QString InviteFailure() const;
    void GuestConnectedByCode();
    std::string FJoinCode; // empty when joined by address
    TInviteRoute FJoinRoute{};
    QString FInviteProblem;
    TInviteFailure FInviteFailure{}; // None
    invite::TRefusal FInviteRefusal{};
    // The game server's list; its last failure has been told and not yet been followed by an
    // answer.
    std::unique_ptr<TGameDirectory> FDirectory;
    bool FDirectoryErrorSaid = false;
    // Keeps the program from ending while a change to the list is still on its way.
    std::unique_ptr<QEventLoopLocker> FDirectoryLock;
    // The public address and the version check; each newer request replaces an older one.
    std::unique_ptr<THttpClient> FServerQuestions;
    uint64_t FPublicIPTicket = 0;
    uint64_t FUpdateTicket = 0;
    int FAnswersToTell = 0; // boxes queued for answers that came
    // Runs tell from the event loop, never from inside the network's callback, where a box's
    // own loop could let the engine's events in halfway.
    void TellLater(std::function<void()> tell);

    TOptionValues* FOptions = nullptr;
    TfrmNewGame* FNewGameDialog = nullptr;
    TfrmOptions* FOptionsDialog = nullptr;
    bool FShownBefore = false; // the start-up steps run at the first showing only
    bool FConfigured = false;  // no frame is drawn before the start-up steps have run
    TfrmJoinGame* FJoinGameDialog = nullptr;
    TfrmChat* FChatWindow = nullptr;
    int FWheelDelta = 0; // wheel movement not yet turned into whole notches
    int FClockHolds = 0;
    TfrmHowToPlay* FHowToPlay = nullptr;
    TfrmStatistics* FStatistics = nullptr;
    // A join under way: from the command until the host accepts. A failure in that time is
    // told as a failed join, naming the address.
    bool FJoining = false;
    bool FJoinStarting = false;
    // The join under way was chosen in the join dialog: a failure opens it again.
    bool FJoinFromDialog = false;
    // Tells the join dialog why the join failed (the error code's text, naming the address)
    // and opens it again, from the event loop, with what the player entered.
    void RetryJoin(int code);
    std::string FJoinAddress;
    uint16_t FJoinPort = 0; // the port joined at
    std::string FJoinName;  // the name joined with
    QString FRejoinFile;    // empty: the file beside the settings
    // The window is closing: the session has been ended on purpose, nothing is listed again.
    bool FLeaving = false;
    // The guest's record of its seat follows each key the host gives, and goes when the game
    // has ended or is left on purpose.
    void KeepRejoinRecord();
    void ForgetRejoinRecord();
    bool StartRejoin(const TRejoinRecord& record);
    // The host ended the game this computer joined or watched.
    void GameHostEnded();
    // The games list's server, named by the failure box.
    void ShowServerError(int code);
    // The hosted game's entry on the game server's list, made at first use.
    TGameDirectory& Directory();
    void TellUpdate(TUpdateResult result, bool fromMenu, const std::string& server);

  public:
    // Controls, by the names the language packs use.
    QFrame* pnlBoard = nullptr;
    TPaintBox* PaintBox = nullptr;
    QLabel* lblBlock = nullptr;
    QLabel* lblTime = nullptr;
    QLabel* lblTimeLeft = nullptr;
    QLabel* lblScore = nullptr;
    QLabel* lblReady = nullptr;
    QLabel* lblNotReady = nullptr;
    // Texts of the frame's guidance, translated like the captions above.
    QLabel* lblStartHint = nullptr;
    QLabel* lblPaused = nullptr;
    QLabel* lblGameOver = nullptr;
    QLabel* lblTie = nullptr;
    QLabel* lblPlayAgain = nullptr;
    QLabel* lblFull = nullptr;
    QLabel* lblChain = nullptr;
    QLabel* lblWatching = nullptr;
    QLabel* lblWatcherName = nullptr;
    QLabel* lblNoPublicIP = nullptr;
    QLabel* lblDropsLeft = nullptr;
    QFrame* pnlHostWaiting = nullptr;
    QLabel* lblWaiting = nullptr;
    QLabel* lblIPAddress = nullptr;
    QListWidget* lstIpAddresses = nullptr;
    QLabel* lblInviteCode = nullptr;
    QPushButton* btnCopyCode = nullptr;
    QLabel* lblInviteStatus = nullptr;
    QLabel* lblInviteRoute = nullptr;
    QFrame* pnlReady = nullptr;
    QLabel* lblImReady = nullptr;
    QPushButton* btnReady = nullptr;
    QMenu* Menu_Game = nullptr;
    QAction* Menu_Game_New = nullptr;
    QAction* Menu_Game_Join = nullptr;
    QAction* Menu_Game_N1 = nullptr;
    QAction* Menu_Game_Pause = nullptr;
    QAction* Menu_Game_Resume = nullptr;
    QAction* Menu_Game_EndWait = nullptr;
    QAction* Menu_Game_Hint = nullptr;
    QAction* Menu_Game_Undo = nullptr;
    QAction* Menu_Game_Statistics = nullptr;
    QAction* Menu_Game_OpenReplay = nullptr;
    QMenu* Menu_Game_RecentReplays = nullptr;
    QAction* Menu_Game_N2 = nullptr;
    QAction* Menu_Game_Quit = nullptr;
    QMenu* Menu_View = nullptr;
    QAction* Menu_View_Chat = nullptr;
    QAction* Menu_View_Options = nullptr;
    QMenu* Menu_View_Zoom = nullptr;
    QActionGroup* Menu_View_ZoomItems = nullptr;
    QAction* Menu_View_Zoom100 = nullptr;
    QAction* Menu_View_Zoom150 = nullptr;
    QAction* Menu_View_Zoom200 = nullptr;
    QAction* Menu_View_Zoom300 = nullptr;
    QAction* Menu_View_Sound = nullptr;
    QAction* Menu_View_FullScreen = nullptr;
    QMenu* Menu_Help = nullptr;
    QAction* Menu_Help_Rules = nullptr;
    QAction* Menu_Help_Update = nullptr;
    QAction* Menu_Help_N1 = nullptr;
    QAction* Menu_Help_About = nullptr;

  private:
    // Draws a frame every 30 ms while something moves, and rests otherwise.
    QTimer* FFrameTimer = nullptr;
};
