#include "FormMain.h"

#include "BestScores.h"
#include "ComputerSeats.h"
#include "FitTexts.h"
#include "FormChat.h"
#include "FormHowToPlay.h"
#include "FormJoinGame.h"
#include "FormNewGame.h"
#include "FormOptions.h"
#include "FormStatistics.h"
#include "Game.h"
#include "GameDirectory.h"
#include "GameSounds.h"
#include "HttpClient.h"
#include "InviteClient.h"
#include "KeyCodes.h"
#include "LanAnnounce.h"
#include "Messages.h"
#include "OptionValues.h"
#include "PaintBox.h"
#include "ProgramDirectory.h"
#include "ReplayRecorder.h"
#include "ReplaySettings.h"
#include "ReplayView.h"
#include "Speaker.h"
#include "StatsFigures.h"
#include "StatsRecorder.h"
#include "SystemColors.h"
#include "TextCodec.h"
#include "TintafallVersion.h"
#include "UiLog.h"
#include "Update.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QEventLoopLocker>
#include <QFrame>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWheelEvent>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace {

constexpr const char* kProgramName = "Tintafall";
constexpr const char* kWebAddress = "https://tintafall.example.org";
constexpr int kFrameIntervalMs = 30;
// The smallest the board is shown at, however small the window is made.
constexpr double kLeastBoardScale = 0.5;
// With no game running nothing moves by itself: after a second of frames equal to the last,
// the timer only looks now and then, for what comes over the network; input wakes it.
constexpr int kQuietTicksBeforeRest = 33;
constexpr int kRestIntervalMs = 250;
constexpr int kWheelNotch = 120; // angle delta of one notch, in eighths of a degree

// Used only while the program body has not handed over its option values yet.
const TOptionValues kFallbackOptions{};

QLabel* makeCaptionLabel(QWidget* parent, const char* name, const QString& caption) {
    auto* label = new QLabel(caption, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->hide(); // carries a translatable text for the frame; never shown itself
    return label;
}

QAction* makeAction(QMenu* menu, const char* name, const QString& caption,
                    const QKeySequence& shortcut = QKeySequence()) {
    QAction* action = menu->addAction(caption);
    action->setObjectName(QString::fromLatin1(name));
    action->setShortcut(shortcut);
    return action;
}

QAction* makeSeparator(QMenu* menu, const char* name) {
    QAction* separator = menu->addSeparator();
    separator->setObjectName(QString::fromLatin1(name));
    return separator;
}

// The pointer steers while the window is the active one and none of its controls holds the
// focus. The menu bar does not count: it keeps the focus after a lone Alt, or after a menu
// closed with Escape, until something else takes it.
bool PointerSteers(const QMainWindow& window) {
    if (QApplication::activeWindow() != &window) {
        return false;
    }
    const QWidget* focus = QApplication::focusWidget();
    return focus == nullptr || focus == &window || focus == window.menuBar();
}

// The board's column under frame pixel x; -1 beside the board.
int BoardColumnAt(const TTintafall& game, int x) {
    if (x <= kBoardLeft || x >= kBoardLeft + kCellSize * game.FSize) {
        return -1;
    }
    return (x - kBoardLeft) / kCellSize;
}

// Takes the block to column in steps, as the keys would: every step is a move of its own for
// the other computers of an online game. Stops where a step is refused.
void StepToColumn(TTintafall& game, int column) {
    while (game.FColumn != column) {
        const int32_t before = game.FColumn;
        if (column < before) {
            game.MoveLeft();
        } else {
            game.MoveRight();
        }
        if (game.FColumn == before) {
            return;
        }
    }
}

} // namespace

TfrmMain::TfrmMain(QWidget* parent)
    : QMainWindow(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                              Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                              Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("frmMain"));
    FTitle = QString::fromLatin1(kProgramName);
    setWindowTitle(FTitle);
    QIcon icon;
    for (const char* size : {"16", "32", "48"}) {
        icon.addFile(QStringLiteral(":/images/icon%1.png").arg(QLatin1String(size)));
    }
    setWindowIcon(icon);

    FUpdate = std::make_unique<TUpdate>();
    FServerQuestions = std::make_unique<THttpClient>();
    FGame = std::make_unique<TTintafall>();
    {
        TReplaySettings replays;
        ReadReplaySettings(TIniFile(SettingsFile()), replays);
        FRecorder = std::make_unique<TReplayRecorder>(
            *FGame, TReplayRecorder::TOptions{ReplaysFolder(), replays.KeepChat, replays.Limit,
                                              kProgramVersionText});
    }
    TTintafall* game = FGame.get();
    connect(game, &TTintafall::gameStarted, this, [this] { GameStart(*FGame); });
    connect(game, &TTintafall::gameStopped, this, [this] { GameStop(*FGame); });
    connect(game, &TTintafall::gamePaused, this, [this] {
        WakeFrameTimer();
        UpdateCommands();
    });
    connect(game, &TTintafall::gameResumed, this, [this] {
        WakeFrameTimer();
        UpdateCommands();
    });
    connect(game, &TTintafall::networkError, this, [this] { GameNetworkError(*FGame); });
    connect(game, &TTintafall::connected, this, [this] { GameConnected(*FGame); });
    connect(game, &TTintafall::disconnected, this, [this] { GameDisconnected(*FGame); });
    connect(game, &TTintafall::chatReceived, this,
            [this](const std::string& name, const std::string& text) {
                GameChat(*FGame, name, text, TChatSpeaker::Player);
            });
    connect(game, &TTintafall::seatTimedOut, this, &TfrmMain::SeatTimeout);
    connect(game, &TTintafall::playerLeft, this, [this](int32_t seat) {
        FLeftSeats.insert(seat);
        const TPlayerRec* player = FGame->Player(seat);
        qCInfo(lcUi).noquote() << ToQString(MessageText("N6"))
                                      .arg(player != nullptr ? ToQString(player->Name)
                                                             : QString::number(seat));
        // Said over the board for a while, on every computer that heard of it.
        FLeftNotices.insert(seat);
        QTimer::singleShot(kLeftNoticeMs, this, [this, seat] {
            FLeftNotices.erase(seat);
            WakeFrameTimer();
        });
        WakeFrameTimer();
    });
    connect(game, &TTintafall::missingChanged, this, [this] { UpdateCommands(); });
    connect(game, &TTintafall::seatKeyChanged, this, [this] { KeepRejoinRecord(); });
    connect(game, &TTintafall::hostEnded, this, [this] { GameHostEnded(); });
    // A watcher's line is marked as one: watchers may pick any name, a player's among them.
    connect(game, &TTintafall::watcherChatReceived, this,
            [this](const std::string& name, const std::string& text) {
                GameChat(*FGame, WatcherLabel(name), text, TChatSpeaker::Watcher);
            });
    connect(game, &TTintafall::watchersChanged, this, [this] {
        qCInfo(lcUi) << FGame->WatcherCount() << "watching";
        WakeFrameTimer(); // the host's board counts them
    });

    // The strips are loaded with the first frame, for the scale it is drawn at.
    FRenderer = std::make_unique<TBoardRenderer>(*FGame, QImage(), QImage(), QImage());
    // The window shows each drop's chain round by round; the players wait for it.
    FGame->SetPresented(true);
    connect(FGame.get(), &TMatch::dropped, this, [this] {
        FHintColumn = -1; // a hint holds for the position it was asked for
        WakeFrameTimer();
    });
    FSeats = std::make_unique<TComputerSeats>(*FGame);
    FSounds = std::make_unique<TGameSounds>(*FGame);
    FStats = std::make_unique<TStatsRecorder>(*FGame, [] { return StatisticsFile(); });
    // Found as a game starts or ends, inside the game's signal: told from the event loop, and
    // not before the game under way has ended.
    connect(FStats.get(), &TStatsRecorder::setAside, this, [this](const QString& aside) {
        FStatsNotice = ToQString(MessageText("T12")).arg(aside);
        if (FGame->IsStopped()) {
            TellStatsNotice();
        }
    });

    pnlBoard = new QFrame(this);
    pnlBoard->setObjectName(QStringLiteral("pnlBoard"));
    pnlBoard->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    pnlBoard->setLineWidth(kPanelEdge);
    pnlBoard->setBackgroundRole(QPalette::Base);
    pnlBoard->setAutoFillBackground(true);
    setCentralWidget(pnlBoard);

    PaintBox = new TPaintBox(FFrame, pnlBoard);
    PaintBox->OnMouseMove = [this](int x, int y) { PaintBoxMouseMove(x, y); };
    PaintBox->AccessibleName = ToQString(MessageText("S1"));
    // The line over the board about a missing player comes first, as it stands over the board.
    PaintBox->OnDescribe = [this] {
        QString notice = OnlineNotice();
        if (const QString watching = WatchingLine(); !watching.isEmpty()) {
            notice = notice.isEmpty() ? watching : watching + QStringLiteral(". ") + notice;
        }
        const QString state = FNarrator.Describe(ShownGame());
        return notice.isEmpty() ? state : notice + QStringLiteral(". ") + state;
    };
    PaintBox->OnMouseUp = [this](Qt::MouseButton button, int x, int y) {
        PaintBoxMouseUp(button, x, y);
    };
    // The sound system starts once the first frame is on the screen, from the event loop so
    // that the frame goes out first.
    PaintBox->OnFirstFrameShown = [this] { QTimer::singleShot(0, this, [this] { StartSound(); }); };
    lblBlock = makeCaptionLabel(pnlBoard, "lblBlock", tr("Current block:"));
    lblTime = makeCaptionLabel(pnlBoard, "lblTime", tr("Time:"));
    lblTimeLeft = makeCaptionLabel(pnlBoard, "lblTimeLeft", tr("Left:"));
    lblScore = makeCaptionLabel(pnlBoard, "lblScore", tr("Score:"));
    lblReady = makeCaptionLabel(pnlBoard, "lblReady", tr("Ready"));
    lblNotReady = makeCaptionLabel(pnlBoard, "lblNotReady", tr("Not ready"));
    // %1 names the menu command, %2 its shortcut.
    lblStartHint = makeCaptionLabel(pnlBoard, "lblStartHint",
                                    tr("No game yet. To start one, choose %1 or press %2."));
    lblPaused = makeCaptionLabel(pnlBoard, "lblPaused", tr("Paused"));
    lblGameOver = makeCaptionLabel(pnlBoard, "lblGameOver", tr("Game over"));
    lblTie = makeCaptionLabel(pnlBoard, "lblTie", tr("It is a tie between %1!"));
    lblPlayAgain =
        makeCaptionLabel(pnlBoard, "lblPlayAgain", tr("To play again, choose %1 or press %2."));
    lblFull = makeCaptionLabel(pnlBoard, "lblFull", tr("full"));
    lblChain = makeCaptionLabel(pnlBoard, "lblChain", tr("Chain x%1"));
    // %1 is the number of watchers of the game (a host), or the watcher's own name.
    lblWatching = makeCaptionLabel(pnlBoard, "lblWatching", tr("Watching as %1"));
    lblWatcherName = makeCaptionLabel(pnlBoard, "lblWatcherName", tr("%1 (watching)"));
    lblNoPublicIP = makeCaptionLabel(pnlBoard, "lblNoPublicIP", tr("(public address unknown)"));
    lblDropsLeft = makeCaptionLabel(pnlBoard, "lblDropsLeft", tr("Drops left:"));
    CreateOverlayPanels();

    CreateMenu();
    FHowToPlay = new TfrmHowToPlay(this);
    FStatistics = new TfrmStatistics(this);

    // The window takes the size of the board at the zoom until the player sizes it; the
    // board then fits whatever space it is given.
    ApplyClientSize();

    FFrameTimer = new QTimer(this);
    FFrameTimer->setObjectName(QStringLiteral("FrameTimer"));
    FFrameTimer->setInterval(kFrameIntervalMs);
    connect(FFrameTimer, &QTimer::timeout, this, &TfrmMain::FrameTimerTimeout);
    FFrameTimer->start();

    // Key preview: the window sees every key before the focused control does.
    qApp->installEventFilter(this);
}

TfrmMain::~TfrmMain() {
    qApp->removeEventFilter(this);
    FFrameTimer->stop();
    // The engine outlives nothing of the window's: no event may reach a half-destroyed window.
    FGame->disconnect(this);
    // A relayed guest arriving now would find no window to take it.
    if (FInviteHost) {
        FInviteHost->disconnect(this);
    }
    FSeats.reset();
    FSounds.reset();
    FStats.reset();
    FSpeaker.reset();
    FAnnouncer.reset();
    FReplayRenderer.reset();
    FRenderer.reset();
}

void TfrmMain::CreateMenu() {
    Menu_Game = menuBar()->addMenu(tr("&Game"));
    Menu_Game->setObjectName(QStringLiteral("Menu_Game"));
    Menu_Game_New = makeAction(Menu_Game, "Menu_Game_New", tr("&Start a new game..."),
                               QKeySequence(Qt::CTRL | Qt::Key_G));
    Menu_Game_Join = makeAction(Menu_Game, "Menu_Game_Join", tr("&Join a game..."),
                                QKeySequence(Qt::CTRL | Qt::Key_J));
    Menu_Game_N1 = makeSeparator(Menu_Game, "Menu_Game_N1");
    // Both carry Ctrl+P; exactly one of them is visible, and a hidden action takes no
    // shortcut, so the key acts on the visible one.
    Menu_Game_Pause = makeAction(Menu_Game, "Menu_Game_Pause", tr("&Pause game"),
                                 QKeySequence(Qt::CTRL | Qt::Key_P));
    Menu_Game_Resume = makeAction(Menu_Game, "Menu_Game_Resume", tr("&Resume game"),
                                  QKeySequence(Qt::CTRL | Qt::Key_P));
    Menu_Game_Resume->setVisible(false);
    Menu_Game_EndWait = makeAction(Menu_Game, "Menu_Game_EndWait", tr("Stop &waiting..."),
                                   QKeySequence(Qt::CTRL | Qt::Key_E));
    Menu_Game_EndWait->setEnabled(false);
    Menu_Game_Hint = makeAction(Menu_Game, "Menu_Game_Hint", tr("&Hint"), QKeySequence(Qt::Key_H));
    Menu_Game_Undo =
        makeAction(Menu_Game, "Menu_Game_Undo", tr("&Undo"), QKeySequence(Qt::CTRL | Qt::Key_Z));
    Menu_Game_Statistics = makeAction(Menu_Game, "Menu_Game_Statistics", tr("S&tatistics..."));
    Menu_Game_OpenReplay = makeAction(Menu_Game, "Menu_Game_OpenReplay", tr("&Open replay..."));
    Menu_Game_RecentReplays = Menu_Game->addMenu(tr("Re&cent replays"));
    Menu_Game_RecentReplays->setObjectName(QStringLiteral("Menu_Game_Recent"));
    connect(Menu_Game_RecentReplays, &QMenu::aboutToShow, this, &TfrmMain::FillRecentReplays);
    Menu_Game_N2 = makeSeparator(Menu_Game, "Menu_Game_N2");
    Menu_Game_Quit =
        makeAction(Menu_Game, "Menu_Game_Quit", tr("&Quit"), QKeySequence(Qt::CTRL | Qt::Key_Q));

    Menu_View = menuBar()->addMenu(tr("&View"));
    Menu_View->setObjectName(QStringLiteral("Menu_View"));
    Menu_View_Chat =
        makeAction(Menu_View, "Menu_View_Chat", tr("&Chat window..."), QKeySequence(Qt::Key_F6));
    Menu_View_Options =
        makeAction(Menu_View, "Menu_View_Options", tr("&Options..."), QKeySequence(Qt::Key_F8));
    Menu_View_Zoom = Menu_View->addMenu(tr("&Zoom"));
    Menu_View_Zoom->setObjectName(QStringLiteral("Menu_View_Zoom"));
    Menu_View_ZoomItems = new QActionGroup(Menu_View_Zoom);
    Menu_View_ZoomItems->setExclusive(true);
    Menu_View_Zoom100 = makeAction(Menu_View_Zoom, "Menu_View_Zoom100", tr("&100%"));
    Menu_View_Zoom150 = makeAction(Menu_View_Zoom, "Menu_View_Zoom150", tr("1&50%"));
    Menu_View_Zoom200 = makeAction(Menu_View_Zoom, "Menu_View_Zoom200", tr("&200%"));
    Menu_View_Zoom300 = makeAction(Menu_View_Zoom, "Menu_View_Zoom300", tr("&300%"));
    QAction* const zoomItems[] = {Menu_View_Zoom100, Menu_View_Zoom150, Menu_View_Zoom200,
                                  Menu_View_Zoom300};
    for (std::size_t index = 0; index < std::size(kZoomLevels); ++index) {
        QAction* item = zoomItems[index];
        item->setCheckable(true);
        item->setData(kZoomLevels[index]);
        Menu_View_ZoomItems->addAction(item);
    }
    Menu_View_Zoom100->setChecked(true);
    Menu_View_Sound =
        makeAction(Menu_View, "Menu_View_Sound", tr("&Sound"), QKeySequence(Qt::Key_M));
    Menu_View_Sound->setCheckable(true);
    Menu_View_Sound->setChecked(true);
    Menu_View_FullScreen = makeAction(Menu_View, "Menu_View_FullScreen", tr("&Full screen"),
                                      QKeySequence(Qt::Key_F11));
    Menu_View_FullScreen->setCheckable(true);

    Menu_Help = menuBar()->addMenu(tr("&Help"));
    Menu_Help->setObjectName(QStringLiteral("Menu_Help"));
    Menu_Help_Rules =
        makeAction(Menu_Help, "Menu_Help_Rules", tr("&How to play..."), QKeySequence(Qt::Key_F1));
    Menu_Help_Update = makeAction(Menu_Help, "Menu_Help_Update", tr("&Check for new version"));
    Menu_Help_N1 = makeSeparator(Menu_Help, "Menu_Help_N1");
    Menu_Help_About = makeAction(Menu_Help, "Menu_Help_About", tr("&About..."));

    connect(Menu_Game_New, &QAction::triggered, this, &TfrmMain::Menu_Game_NewClick);
    connect(Menu_Game_Join, &QAction::triggered, this, &TfrmMain::Menu_Game_JoinClick);
    connect(Menu_View_Chat, &QAction::triggered, this, &TfrmMain::Menu_View_ChatClick);
    connect(Menu_Game_Pause, &QAction::triggered, this, &TfrmMain::Menu_Game_PauseClick);
    connect(Menu_Game_Resume, &QAction::triggered, this, &TfrmMain::Menu_Game_ResumeClick);
    connect(Menu_Game_EndWait, &QAction::triggered, this, &TfrmMain::Menu_Game_EndWaitClick);
    connect(Menu_Game_Hint, &QAction::triggered, this, &TfrmMain::Menu_Game_HintClick);
    connect(Menu_Game_Undo, &QAction::triggered, this, &TfrmMain::Menu_Game_UndoClick);
    connect(Menu_Game_OpenReplay, &QAction::triggered, this, &TfrmMain::Menu_Game_OpenReplayClick);
    connect(Menu_Game_Statistics, &QAction::triggered, this, &TfrmMain::Menu_Game_StatisticsClick);
    connect(Menu_Game_Quit, &QAction::triggered, this, &TfrmMain::Menu_Game_QuitClick);
    connect(Menu_Help_About, &QAction::triggered, this, &TfrmMain::Menu_Help_AboutClick);
    connect(Menu_View_Options, &QAction::triggered, this, &TfrmMain::Menu_View_OptionsClick);
    connect(Menu_Help_Update, &QAction::triggered, this, &TfrmMain::Menu_Help_UpdateClick);
    connect(Menu_Help_Rules, &QAction::triggered, this, &TfrmMain::Menu_Help_RulesClick);
    connect(Menu_View_ZoomItems, &QActionGroup::triggered, this, &TfrmMain::Menu_View_ZoomClick);
    connect(Menu_View_Sound, &QAction::triggered, this, &TfrmMain::Menu_View_SoundClick);
    connect(Menu_View_FullScreen, &QAction::triggered, this, &TfrmMain::Menu_View_FullScreenClick);
    UpdateCommands();
}

void TfrmMain::Menu_View_ZoomClick(QAction* item) {
    SetZoom(item->data().toInt());
}

void TfrmMain::SetZoom(int percent) {
    if (std::find(std::begin(kZoomLevels), std::end(kZoomLevels), percent) ==
        std::end(kZoomLevels)) {
        percent = 100;
    }
    FZoom = percent;
    for (QAction* item : Menu_View_ZoomItems->actions()) {
        item->setChecked(item->data().toInt() == percent);
    }
    // A zoom asked for sizes the window again, even one the player had sized.
    FSizedByPlayer = false;
    FitWindowToZoom();
    PlaceBoard();
    if (FConfigured) {
        RenderFrame();
    }
}

void TfrmMain::Menu_View_FullScreenClick(bool checked) {
    if (checked == isFullScreen()) {
        return;
    }
    if (checked) {
        showFullScreen();
    } else if (FWasMaximized) {
        showMaximized();
    } else {
        showNormal();
    }
}

void TfrmMain::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange) {
        return;
    }
    if (Menu_View_FullScreen != nullptr) {
        Menu_View_FullScreen->setChecked(isFullScreen());
    }
    if (!isFullScreen()) {
        FWasMaximized = isMaximized();
    }
}

QSize TfrmMain::ClientAt(double zoom) const {
    const QSize frame = FrameSizeAt(ShownGame(), zoom);
    return frame + QSize(2 * kPanelEdge, 2 * kPanelEdge);
}

int TfrmMain::FirstStartZoom(const QRect& area) const {
    // Room around the window: it takes at most three quarters of the free area each way, so
    // that a larger board in a later game still has somewhere to grow.
    const int menuHeight = menuBar()->sizeHint().height();
    int chosen = kZoomLevels[0];
    for (const int percent : kZoomLevels) {
        const QSize client = ClientAt(percent / 100.0);
        if (client.width() * 4 <= area.width() * 3 &&
            (client.height() + menuHeight) * 4 <= area.height() * 3) {
            chosen = percent;
        }
    }
    return chosen;
}

void TfrmMain::FitWindowToZoom() {
    if (isMaximized() || isFullScreen() || FSizedByPlayer) {
        return;
    }
    QSize client = ClientAt(FZoom / 100.0);
    int menuHeight = menuBar()->heightForWidth(client.width());
    if (menuHeight < 0) {
        menuHeight = menuBar()->sizeHint().height();
    }
    const QScreen* shownOn = screen();
    QRect area;
    if (shownOn != nullptr) {
        area = shownOn->availableGeometry();
        // The window manager's frame (known once the window shows) takes its share as well.
        const QSize margins = frameGeometry().size() - geometry().size();
        const QSize room = area.size() - margins - QSize(0, menuHeight);
        if (client.width() > room.width() || client.height() > room.height()) {
            // The board as large as the room allows: the zoom shrinks, the window keeps its
            // frame's proportions.
            const QSize designed = FrameSizeFor(ShownGame());
            const double scale =
                std::min(double(room.width() - 2 * kPanelEdge) / designed.width(),
                         double(room.height() - 2 * kPanelEdge) / designed.height());
            client = ClientAt(scale).boundedTo(room);
        }
    }
    const QSize outer(client.width(), client.height() + menuHeight);
    const bool fitting = FFitting;
    FFitting = true;
    resize(outer);
    layout()->activate();
    FFitting = fitting;
    FFittedClient = client;
    // A grown window stays on the screen's free area, title bar included.
    if (shownOn != nullptr && isVisible()) {
        const QRect outerFrame = frameGeometry();
        QPoint shift;
        if (outerFrame.right() > area.right()) {
            shift.rx() = area.right() - outerFrame.right();
        }
        if (outerFrame.bottom() > area.bottom()) {
            shift.ry() = area.bottom() - outerFrame.bottom();
        }
        if (outerFrame.left() + shift.x() < area.left()) {
            shift.rx() = area.left() - outerFrame.left();
        }
        if (outerFrame.top() + shift.y() < area.top()) {
            shift.ry() = area.top() - outerFrame.top();
        }
        if (!shift.isNull()) {
            move(pos() + shift);
        }
    }
}

void TfrmMain::PlaceBoard() {
    if (PaintBox == nullptr || FDesignedFrame.isEmpty()) {
        return;
    }
    const QRect inner = pnlBoard->contentsRect();
    const QSize designed = FDesignedFrame;
    const double scale = std::max(0.05, std::min(double(inner.width()) / designed.width(),
                                                 double(inner.height()) / designed.height()));
    const QSize shown =
        FrameSizeAt(ShownGame(), scale).boundedTo(inner.size()).expandedTo(QSize(1, 1));
    const QRect place(inner.topLeft() + QPoint((inner.width() - shown.width()) / 2,
                                               (inner.height() - shown.height()) / 2),
                      shown);
    FBoardScale = scale;
    PaintBox->SetZoom(double(shown.width()) / designed.width());
    if (PaintBox->geometry() != place) {
        PaintBox->setGeometry(place);
        FormResize();
    }
}

void TfrmMain::ApplyClientSize() {
    const QSize designed = FrameSizeFor(ShownGame());
    if (designed == FDesignedFrame) {
        return;
    }
    FDesignedFrame = designed;
    // Never so small that the board could not be read at all.
    const bool fitting = FFitting;
    FFitting = true;
    pnlBoard->setMinimumSize(ClientAt(kLeastBoardScale));
    layout()->activate(); // the window's own least size follows before it is sized
    FFitting = fitting;
    FitWindowToZoom();
    PlaceBoard();
}

const TOptionValues& TfrmMain::CurrentOptions() const {
    return FOptions != nullptr ? *FOptions : kFallbackOptions;
}

TBoardStyle TfrmMain::CurrentStyle() const {
    const TOptionValues& options = CurrentOptions();
    const QPalette& colors = palette();
    TBoardStyle style;
    style.Background = ResolveColor(options.BackgroundColor, colors);
    style.Border = ResolveColor(options.BorderColor, colors);
    style.Player = ResolveColor(options.PlayerColor, colors);
    style.Text = ResolveColor(options.TextColor, colors);
    style.Font = BoardFont();
    style.BlockCaption = lblBlock->text();
    style.TimeCaption = lblTime->text();
    style.TimeLeftCaption = lblTimeLeft->text();
    style.ScoreCaption = lblScore->text();
    style.ReadyCaption = lblReady->text();
    style.NotReadyCaption = lblNotReady->text();
    // The commands are named as the menu shows them, in the pack's language.
    const QString command = Menu_Game->title().remove(QLatin1Char('&')) + QStringLiteral(" > ") +
                            Menu_Game_New->text().remove(QLatin1Char('&'));
    const QString shortcut = Menu_Game_New->shortcut().toString(QKeySequence::NativeText);
    style.StartHint = lblStartHint->text().arg(command, shortcut);
    style.PlayAgainHint = lblPlayAgain->text().arg(command, shortcut);
    style.PausedCaption = lblPaused->text();
    style.GameOverCaption = lblGameOver->text();
    style.WinnerText = ToQString(MessageText("M4"));
    style.TieText = lblTie->text();
    style.FullCaption = lblFull->text();
    style.ChainCaption = lblChain->text();
    style.LandingPreview = options.LandingPreview;
    style.FullColumnMark = true;
    style.Notice = OnlineNotice();
    style.DropsLeftCaption = lblDropsLeft->text();
    style.WatchersLine = WatchersLine();
    style.HintColumn = FHintColumn;
    style.HintBlock = FHintBlock;
    ResultLines(style);
    return style;
}

void TfrmMain::ChooseArt() {
    // Device pixels per designed pixel: the zoom on a screen that may itself be scaled.
    // The zoom levels have artwork of their own; a board the player sized is drawn from the
    // nearest artwork and scaled the rest of the way.
    const double scale = NearestArtScale(FBoardScale * devicePixelRatioF());
    const bool symbols = CurrentOptions().SymbolsOnTiles;
    TBoardRenderer& renderer = ShownRenderer();
    if (renderer.Scale() == scale && FArtSymbols == symbols && FFrame.width() > 0) {
        return;
    }
    renderer.SetArt(LoadBoardArt(scale, symbols));
    FArtSymbols = symbols;
}

void TfrmMain::RenderFrame() {
    ApplyClientSize();
    ChooseArt();
    TBoardRenderer& renderer = ShownRenderer();
    const bool drawn = renderer.Render(FFrame, CurrentStyle());
    FSounds->RoundShown(FRenderer->Animation().ChainRound());
    // The players wait for a drop to be shown, not the game: once its dissolves are over the
    // next move may come.
    if (!FRenderer->Animation().Dissolving()) {
        FGame->Settle();
    }
    FLastFrameDrawn = drawn;
    if (drawn) {
        PaintBox->update();
    }
    QString said = FNarrator.Observe(ShownGame(), renderer.Animation());
    // The end of a solo challenge says the place it took (or why it took none) once, after
    // the game over.
    if (!said.isEmpty() && FSoloResult.Shown && !FSoloResult.Said) {
        FSoloResult.Said = true;
        TBoardStyle result;
        ResultLines(result);
        said += QStringLiteral(" ") + result.ResultNotes.join(QStringLiteral(" "));
    }
    // A player who goes missing (or this guest's lost connection) is said at once, as it
    // stops the game; the time counting down is only in the board's description.
    std::vector<int32_t> missing;
    for (const TTintafall::TMissingSeat& seat : FGame->MissingSeats()) {
        missing.push_back(seat.Seat);
    }
    if (FGame->Rejoining()) {
        missing.push_back(-1);
    }
    // A player who left is said once, when it is heard of.
    const bool newlyLeft = std::any_of(FLeftNotices.begin(), FLeftNotices.end(),
                                       [this](int32_t seat) { return !FLeftSaid.contains(seat); });
    FLeftSaid = FLeftNotices;
    if (missing != FNoticeSeats || newlyLeft) {
        if (missing != FNoticeSeats) {
            FSounds->SeatsMissing(FNoticeSeats, missing);
        }
        FNoticeSeats = missing;
        const QString notice = OnlineNotice();
        if (!notice.isEmpty()) {
            said = said.isEmpty() ? notice : said + QStringLiteral(" ") + notice;
        }
    }
    if (!said.isEmpty()) {
        PaintBox->Announce(said);
        Speak(said);
    } else if (drawn) {
        PaintBox->DescriptionChanged();
    }
}

void TfrmMain::FrameTimerTimeout() {
    UpdateCommands();
    // The first frame shows the loaded options and the chosen language.
    if (FConfigured) {
        RenderFrame();
    }
    // Nothing is drawn before the start-up steps have run: nothing waits to be shown either.
    if (!FConfigured) {
        FGame->Settle();
    }
    if (!FConfigured) {
        return;
    }
    // A game waiting for a move draws only when something changes (the clock's second, a
    // move); the full frame rate is for animations and input.
    const bool still = !FRenderer->Animating();
    if (!still) {
        WakeFrameTimer();
    } else if (++FQuietTicks >= kQuietTicksBeforeRest &&
               FFrameTimer->interval() != kRestIntervalMs) {
        FFrameTimer->setInterval(kRestIntervalMs);
    }
}

void TfrmMain::WakeFrameTimer() {
    FQuietTicks = 0;
    if (FFrameTimer != nullptr && FFrameTimer->interval() != kFrameIntervalMs) {
        FFrameTimer->setInterval(kFrameIntervalMs);
    }
}

void TfrmMain::UpdateCommands() {
    const bool paused = FGame->State() == TMatchState::Paused;
    Menu_Game_Pause->setVisible(!paused);
    // A watcher only watches: the players pause and resume.
    const bool watching = FGame->Watching();
    ShowTitle();
    Menu_Game_Pause->setEnabled(FGame->IsRunning() && !watching);
    Menu_Game_Resume->setVisible(paused);
    Menu_Game_Resume->setEnabled(paused && !watching);
    // A replay is watched between games, never over one under way.
    const bool inProgress = GameInProgress();
    Menu_Game_OpenReplay->setEnabled(!inProgress);
    Menu_Game_RecentReplays->setEnabled(!inProgress);
    // Only a host waits for its guests' seats.
    Menu_Game_EndWait->setEnabled(FGame->FGameMode == gmHost && (!FGame->MissingSeats().empty() ||
                                                                 !FGame->SeatsToDecide().empty()));
    // Aids are for a local game's one player, on its own turn. A control set to H keeps its
    // key: the hint then has no shortcut.
    const TOptionValues& options = CurrentOptions();
    const uint16_t hintKey = 'H';
    const bool hintKeyIsControl =
        options.UseTheKeyboard &&
        (options.ControlLeft == hintKey || options.ControlRight == hintKey ||
         options.ControlUp == hintKey || options.ControlDown == hintKey ||
         options.ControlDrop == hintKey);
    const QKeySequence hintShortcut = hintKeyIsControl ? QKeySequence() : QKeySequence(Qt::Key_H);
    if (Menu_Game_Hint->shortcut() != hintShortcut) {
        Menu_Game_Hint->setShortcut(hintShortcut);
    }
    Menu_Game_Hint->setEnabled(FGame->AidsAllowed() && FGame->State() == TMatchState::Running &&
                               !FGame->ComputerOnTurn());
    Menu_Game_Undo->setEnabled(FGame->CanUndo());
    // A game of one person among computers has nobody to chat with: no chat, and F6 does
    // nothing.
    const bool chat = HasPeopleToChatWith();
    Menu_View_Chat->setEnabled(chat);
    if (!chat && FChatWindow != nullptr && FChatWindow->isVisible()) {
        FChatWindow->hide();
    }
}

bool TfrmMain::HasPeopleToChatWith() const {
    if (FGame->FGameMode != gmLocal || FGame->FPlayerCount <= 0) {
        return true; // an online game, or none yet
    }
    int people = 0;
    for (int seat = 0; seat < FGame->FPlayerCount; ++seat) {
        const TPlayerRec* player = FGame->Player(seat);
        people += player != nullptr && !player->Computer ? 1 : 0;
    }
    return people > 1;
}

QString TfrmMain::WatchersLine() const {
    const int watchers = FGame->FGameMode == gmHost ? FGame->WatcherCount() : 0;
    return watchers > 0 ? ToQString(MessageText("N11")).arg(watchers) : QString();
}

bool TfrmMain::GameInProgress() const {
    if (!FGame->IsStopped()) {
        return true;
    }
    // Players gathered for an online game that has not started yet.
    return FGame->FGameMode == gmHost && FGame->SeatedGuests() > 0;
}

TfrmMain::TClockHold::TClockHold(TfrmMain& window) : FWindow(window) {
    if (FWindow.FClockHolds++ == 0) {
        FWindow.FGame->HoldClock(true);
    }
}

TfrmMain::TClockHold::~TClockHold() {
    if (--FWindow.FClockHolds == 0) {
        FWindow.FGame->HoldClock(false);
    }
}

void TfrmMain::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    FormShow();
}

void TfrmMain::closeEvent(QCloseEvent* event) {
    if (!FormCloseQuery()) {
        event->ignore();
        return;
    }
    FormClose();
    event->accept();
}

bool TfrmMain::FormCloseQuery() {
    if (FGame->IsStopped()) {
        return true;
    }
    const TClockHold hold(*this);
    return AskQuestion(2) == kIdYes;
}

void TfrmMain::FormClose() {
    // Leaving on purpose: off the list first, then the guests and watchers hear that the game
    // is over, and nothing the closing connections report lists the game again.
    FLeaving = true;
    if (FGame->FGameMode == gmHost) {
        EndHosting();
    }
    ForgetRejoinRecord();
    FGame->LeaveOnline();
    if (!FGame->IsStopped()) {
        FGame->Stop();
    }
    SaveSettings();
}

void TfrmMain::EndSession() {
    FormClose();
    // The list's last change goes out first (within the request time limits).
    if (FDirectory && FDirectory->Busy()) {
        connect(&FDirectory->Client(), &THttpClient::Settled, qApp, [] { QApplication::quit(); });
        return;
    }
    QApplication::quit();
}

void TfrmMain::GameStart(TTintafall& sender) {
    WakeFrameTimer();
    // Whatever started the game, the last one's result and hint are gone.
    FSoloResult = TSoloResult();
    FHintColumn = -1;
    UpdateCommands();
    if (sender.FGameMode == gmHost) {
        HideHostWaiting();
    }
}

void TfrmMain::GameStop(TTintafall& sender) {
    WakeFrameTimer();
    FHintColumn = -1;
    if (sender.GameOver()) {
        EnterSoloResult();
    }
    TellStatsNotice();
    // No box at the end of a game: the frame shows the standings and the winner, and the
    // board's narrator tells screen readers.
    UpdateCommands();
    // An ended game is nothing to watch: off the list, until the host waits for players again.
    if (sender.FGameMode == gmHost && FListedRunning) {
        UnregisterGame();
    }
    // A game that has ended has no seat to come back to.
    if (sender.FGameMode == gmGuest && !FJoinStarting) {
        ForgetRejoinRecord();
    }
}

void TfrmMain::Menu_Game_NewClick() {
    if (FNewGameDialog == nullptr) {
        return;
    }
    const TClockHold hold(*this);
    if (FNewGameDialog->exec() != QDialog::Accepted) {
        return;
    }
    // Nothing of the running game changes unless the player says so.
    if (GameInProgress() && AskQuestion(3) != kIdYes) {
        return;
    }
    const bool online = FNewGameDialog->Online;
    // A game server that does not answer is told anew for each game hosted.
    FDirectoryErrorSaid = false;
    if (FGame->FGameMode == gmHost) {
        EndHosting();
    }
    // A game of this computer's own leaves the one it had joined for good.
    ForgetRejoinRecord();
    pnlReady->hide();
    FHintColumn = -1;
    FSoloResult = TSoloResult();
    const TGameMode mode = online ? gmHost : gmLocal;
    const bool made = FGame->NewGame(mode, FNewGameDialog->PlayerCount, FNewGameDialog->Colors,
                                     FNewGameDialog->GridSize, FNewGameDialog->PlayerNames);
    UpdateCommands(); // whatever came of it, a watcher's window is a player's again
    if (!made) {
        return; // the engine has reported the failure through OnNetworkError
    }
    FGame->SetTurnLimit(FNewGameDialog->TurnLimit);
    for (int32_t seat = 0; seat < FGame->FPlayerCount; ++seat) {
        const auto at = static_cast<std::size_t>(seat);
        if (at >= FNewGameDialog->ComputerSeats.size() || !FNewGameDialog->ComputerSeats[at]) {
            continue;
        }
        FGame->SetComputerSeat(seat, true, FNewGameDialog->SeatStrengths[at]);
        TPlayerRec* player = FGame->Player(seat);
        if (mode == gmHost && player != nullptr) {
            // The host names its computer seats; an empty field gives the seat's own caption.
            std::string name = at < FNewGameDialog->SeatNames.size() ? FNewGameDialog->SeatNames[at]
                                                                     : std::string();
            if (name.empty()) {
                name = FNewGameDialog->ComputerCaption() + " " + std::to_string(seat + 1);
            }
            player->Name = CutText(name, 255);
        }
    }
    FSeats->Begin();
    // Guests behind other routers, and watchers, come in by the game's code.
    if (mode == gmHost) {
        StartInviteHost();
    }
    if (mode == gmLocal) {
        FGame->Start();
        qCDebug(lcUi) << "local game started";
    } else if (FGame->GuestSeats() == 0) {
        // The computer holds every other seat: nobody to wait for, but those who would watch
        // find the game, running from the start.
        const TPlayerRec* host = FGame->Player(0);
        AnnounceGame(host != nullptr ? host->Name : std::string());
        ListRunningGame();
        pnlReady->show();
    } else {
        const TPlayerRec* host = FGame->Player(0);
        RegisterGame(host != nullptr ? host->Name : std::string());
        ShowHostWaiting();
    }
}

void TfrmMain::Menu_Game_PauseClick() {
    FGame->Pause();
    qCDebug(lcUi) << "game paused";
    UpdateCommands();
}

void TfrmMain::Menu_Game_ResumeClick() {
    FGame->Resume();
    UpdateCommands();
}

void TfrmMain::Menu_Game_EndWaitClick() {
    const std::vector<TTintafall::TMissingSeat> seats = FGame->MissingSeats();
    const std::vector<int32_t> undecided = FGame->SeatsToDecide();
    if (FGame->FGameMode != gmHost || (seats.empty() && undecided.empty())) {
        return;
    }
    // A seat whose wait has run out (the player chose to keep waiting) first, then the seat
    // that has waited longest (the least time left).
    int32_t seat = 0;
    if (!undecided.empty()) {
        seat = undecided.front();
    } else {
        seat = std::min_element(seats.begin(), seats.end(), [](const auto& a, const auto& b) {
                   return a.SecondsLeft < b.SecondsLeft;
               })->Seat;
    }
    const bool held = undecided.empty();
    const TPlayerRec* player = FGame->Player(seat);
    const std::string name = player != nullptr ? player->Name : std::to_string(seat);
    // Enter keeps waiting: only an explicit No ends the game.
    const TClockHold hold(*this);
    const int answer = AskQuestionWithDefault(4, name, TBoxButtons::YesNoCancel, kIdCancel);
    if (answer == kIdYes) {
        bool taken = true;
        if (held) {
            taken = FGame->EndHold(seat, TTintafall::stComputer);
        } else {
            FGame->AnswerSeatTimeout(seat, TTintafall::stComputer);
        }
        if (taken) {
            FSeats->Begin();
        }
    } else if (answer == kIdNo) {
        if (held) {
            FGame->EndHold(seat, TTintafall::stEndGame);
        } else {
            FGame->AnswerSeatTimeout(seat, TTintafall::stEndGame);
        }
    }
    UpdateCommands();
}

void TfrmMain::Menu_Game_HintClick() {
    if (!FGame->AidsAllowed() || FGame->State() != TMatchState::Running ||
        FGame->ComputerOnTurn()) {
        return;
    }
    const TComputerMove move = HintFor(*FGame);
    if (move.Column < 0) {
        return;
    }
    FGame->NoteHintShown();
    // The colours as they would land, bottom first: the hint stays put when the block turns.
    TGameRules turned;
    std::copy(std::begin(FGame->FBlock), std::end(FGame->FBlock), std::begin(turned.FBlock));
    for (int turn = 0; turn < move.Turns; ++turn) {
        turned.TurnUp();
    }
    FHintColumn = move.Column;
    std::copy(std::begin(turned.FBlock), std::end(turned.FBlock), FHintBlock.begin());
    qCInfo(lcUi) << "hint: column" << move.Column << "turned" << move.Turns;
    WakeFrameTimer();
}

void TfrmMain::Menu_Game_UndoClick() {
    if (!FGame->Undo()) {
        return;
    }
    qCInfo(lcUi) << "turn taken back; drops made" << FGame->DropsMade();
    FHintColumn = -1;
    // Nothing of the drops taken back is shown any more, and the computers plan afresh.
    FRenderer->Animation().Clear();
    FSeats->Begin();
    WakeFrameTimer();
    UpdateCommands();
}

void TfrmMain::TellStatsNotice() {
    if (FStatsNotice.isEmpty()) {
        return;
    }
    const std::string text = FStatsNotice.toStdString();
    FStatsNotice.clear();
    TellLater([text] { ShowInfoText(text); });
}

void TfrmMain::Menu_Game_StatisticsClick() {
    const TClockHold hold(*this);
    TStatsDatabase* database = FStats->Database();
    if (database != nullptr) {
        FStatistics->Fill(PlayerFigures(database->Results()), database->Records(),
                          [database](const std::string& name) {
                              return database->RecentScores(name, TfrmStatistics::kChartGames);
                          });
    } else {
        FStatistics->Fill({}, {}, nullptr);
    }
    FStatistics->exec();
}

void TfrmMain::EnterSoloResult() {
    if (!FGame->SoloChallenge() || FSoloResult.Shown) {
        return;
    }
    const TPlayerRec* player = FGame->Player(0);
    if (player == nullptr || player->Computer) {
        return; // a computer's challenge is a demonstration, not a score to beat
    }
    FSoloResult.Shown = true;
    FSoloResult.Size = FGame->FSize;
    FSoloResult.Colors = FGame->FColors;
    TBestScores scores(BestScoresFile());
    scores.Load();
    // A result played with aids is not entered: the table holds unaided games only.
    if (FGame->AidsUsed() == 0) {
        TBestScore result;
        result.Size = FGame->FSize;
        result.Colors = FGame->FColors;
        result.Score = player->Score;
        result.Drops = FGame->DropsMade();
        result.Finished = QDateTime::currentDateTimeUtc();
        result.Name = player->Name;
        FSoloResult.Place = scores.Enter(result);
        FSoloResult.Entered = true;
    }
    for (const TBestScore& record : scores.Table(FGame->FSize, FGame->FColors)) {
        FSoloResult.Table.emplace_back(record.Name, record.Score);
    }
    qCInfo(lcUi) << "solo challenge over:" << player->Score << "points, place" << FSoloResult.Place;
}

namespace {

// "2nd" from 2 and the pack's endings for 1st, 2nd, 3rd and any other place.
QString Ordinal(int place) {
    const QStringList endings = ToQString(MessageText("B2")).split(QLatin1Char(';'));
    int ending = 3;
    if (place % 100 < 11 || place % 100 > 13) {
        ending = place % 10 >= 1 && place % 10 <= 3 ? place % 10 - 1 : 3;
    }
    return QString::number(place) + (ending < endings.size() ? endings[ending] : QString());
}

} // namespace

QStringList TfrmMain::GameOverText() const {
    return ShownGame().GameOver() ? GameOverLines(ShownGame(), CurrentStyle()) : QStringList();
}

void TfrmMain::ResultLines(TBoardStyle& style) const {
    if (!FGame->GameOver()) {
        return;
    }
    QStringList aids;
    if ((FGame->AidsUsed() & TTintafall::aidHint) != 0) {
        aids << ToQString(MessageText("B6"));
    }
    if ((FGame->AidsUsed() & TTintafall::aidUndo) != 0) {
        aids << ToQString(MessageText("B7"));
    }
    const QString aidList = aids.join(QStringLiteral(", "));
    // A board's record beaten by this game (StatsDatabase.h says what counts).
    if (const TStatsDatabase::TAdded& added = FStats->LastAdded(); added.NewRecord) {
        style.ResultNotes << ToQString(MessageText("T9"))
                                 .arg(ToQString(added.Record.Name))
                                 .arg(added.Record.Size)
                                 .arg(added.Record.Colors)
                                 .arg(added.Record.Score);
    }
    if (!FSoloResult.Shown) {
        if (!aids.isEmpty()) {
            style.ResultNotes << ToQString(MessageText("B5")).arg(aidList);
        }
        return;
    }
    // The board's best scores take the place of the winner, so few that they fit the board;
    // a place below them is shown after them.
    constexpr int kSmallBoard = 7;
    const int shownPlaces = FSoloResult.Size < kSmallBoard ? 3 : 5;
    style.ResultReplacesStandings = true;
    // The player's own score, unless the table shows it.
    const TPlayerRec* player = FGame->Player(0);
    if (player != nullptr && (!FSoloResult.Entered || FSoloResult.Place == 0)) {
        style.ResultLines
            << QStringLiteral("%1  %2").arg(ToQString(player->Name)).arg(player->Score);
    }
    style.ResultLines << ToQString(MessageText("B0")).arg(FSoloResult.Size).arg(FSoloResult.Colors);
    int place = 0;
    for (const auto& [name, score] : FSoloResult.Table) {
        ++place;
        if (place <= shownPlaces || place == FSoloResult.Place) {
            style.ResultLines
                << QStringLiteral("%1. %2  %3").arg(place).arg(ToQString(name)).arg(score);
        }
    }
    if (!FSoloResult.Entered) {
        style.ResultNotes << ToQString(MessageText("B4")).arg(aidList);
    } else if (FSoloResult.Place > 0) {
        style.ResultNotes << ToQString(MessageText("B1")).arg(Ordinal(FSoloResult.Place));
    } else {
        style.ResultNotes << ToQString(MessageText("B3")).arg(TBestScores::kKept);
    }
}

void TfrmMain::Menu_Game_QuitClick() {
    close();
}

void TfrmMain::Menu_Help_AboutClick() {
    const std::string title = MessageText("A0");
    const std::string text = std::string(kProgramName) + "\n" + kProgramVersionText + "\n\n" +
                             MessageText("A1") + "\n" + kWebAddress;
    // The box goes through the installed message-box service when there is one, so it can be
    // answered without a person; otherwise it is a plain information box.
    const TClockHold hold(*this);
    TMessageBoxService* installed = SetMessageBoxService(nullptr);
    SetMessageBoxService(installed);
    if (installed != nullptr) {
        installed->Show(TBoxKind::Info, title, text, TBoxButtons::Ok);
    } else {
        QMessageBox::information(this, ToQString(title), ToQString(text));
    }
}

bool TfrmMain::InputCounts() const {
    // A replay on the board is only watched.
    if (ReplayShown()) {
        return false;
    }
    // A computer seat's block is the computer's to steer.
    if (FGame->ComputerOnTurn()) {
        return false;
    }
    return FGame->FGameMode == gmLocal || FGame->FCurrentPlayer == FGame->FLocalPlayer;
}

bool TfrmMain::eventFilter(QObject* watched, QEvent* event) {
    // The board fills its panel at every size; a size the program did not ask for is the
    // player's, kept when a new game brings another board.
    if (event->type() == QEvent::Resize && watched == pnlBoard && pnlBoard != nullptr) {
        if (!FFitting && isVisible() && !isMaximized() && !isFullScreen()) {
            FSizedByPlayer = pnlBoard->size() != FFittedClient;
        }
        PlaceBoard();
        return false;
    }
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::Show:
        WakeFrameTimer();
        break;
    default:
        break;
    }
    // A dialog about to show fits itself to the texts of the language applied now.
    if (event->type() == QEvent::Show && watched != nullptr &&
        (watched == FNewGameDialog || watched == FJoinGameDialog || watched == FOptionsDialog)) {
        FitToTexts(static_cast<QWidget*>(watched));
    }
    // Keys arrive at the window's platform window before any widget of it sees them.
    if (event->type() == QEvent::KeyPress && watched != nullptr && watched == windowHandle()) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Enter answers the ready panel, wherever the focus is in the window.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            pnlReady->isVisible() && btnReady->isEnabled()) {
            btnReady->click();
            return true;
        }
        // While the menu bar is walked with the keys (after a lone Alt, or a menu closed with
        // Escape), its arrows and Space are the menu bar's alone.
        if (menuBar()->activeAction() != nullptr) {
            return QMainWindow::eventFilter(watched, event);
        }
        // While a replay is shown its bar takes its keys, wherever the focus is.
        if (ReplayShown() && FReplayView->HandleKey(*key)) {
            return true;
        }
        FormKeyDown(VirtualKeyFromQt(key->key(), key->modifiers()), key->modifiers());
    }
    return QMainWindow::eventFilter(watched, event); // never consumes the key
}

void TfrmMain::Menu_Help_RulesClick() {
    const TClockHold hold(*this);
    std::vector<std::pair<QString, QString>> keys;
    QString mouse;
    if (FOptionsDialog != nullptr) {
        const TOptionValues& options = CurrentOptions();
        const std::pair<QLabel*, uint16_t> controls[] = {
            {FOptionsDialog->lblLeft, options.ControlLeft},
            {FOptionsDialog->lblRight, options.ControlRight},
            {FOptionsDialog->lblUp, options.ControlUp},
            {FOptionsDialog->lblDown, options.ControlDown},
            {FOptionsDialog->lblDrop, options.ControlDrop},
        };
        for (const auto& [label, code] : controls) {
            keys.emplace_back(label->text(), ToQString(FOptionsDialog->GetKeyName(code)));
        }
        mouse = FOptionsDialog->lblMouseInfo->text();
    }
    // The aids of a local game, named as their menu commands are, with their keys.
    for (const QAction* aid : {Menu_Game_Hint, Menu_Game_Undo}) {
        if (aid != nullptr && !aid->shortcut().isEmpty()) {
            keys.emplace_back(QString(aid->text()).remove(QLatin1Char('&')) + QLatin1Char(':'),
                              aid->shortcut().toString(QKeySequence::NativeText));
        }
    }
    FHowToPlay->ShowControls(keys, mouse);
    FHowToPlay->exec();
}

void TfrmMain::FormKeyDown(uint16_t key, Qt::KeyboardModifiers modifiers) {
    // Shift+Left still moves left.
    if (ReadingKey(key, modifiers)) {
        return;
    }
    const TOptionValues& options = CurrentOptions();
    if (!options.UseTheKeyboard || !InputCounts() || key == 0) {
        return;
    }
    const TGameSounds::TMoveWatch heard(*FSounds);
    // The first matching control wins when two share a key.
    if (key == options.ControlUp) {
        FGame->RotateUp();
    } else if (key == options.ControlDown) {
        FGame->RotateDown();
    } else if (key == options.ControlLeft) {
        FGame->MoveLeft();
    } else if (key == options.ControlRight) {
        FGame->MoveRight();
    } else if (key == options.ControlDrop) {
        FGame->Drop();
    }
}

void TfrmMain::wheelEvent(QWheelEvent* event) {
    const int delta = event->angleDelta().y();
    // A turn against the direction of an unfinished notch starts counting afresh.
    if ((delta > 0 && FWheelDelta < 0) || (delta < 0 && FWheelDelta > 0)) {
        FWheelDelta = 0;
    }
    FWheelDelta += delta;
    while (FWheelDelta >= kWheelNotch) {
        FWheelDelta -= kWheelNotch;
        FormMouseWheelUp();
    }
    while (FWheelDelta <= -kWheelNotch) {
        FWheelDelta += kWheelNotch;
        FormMouseWheelDown();
    }
    QMainWindow::wheelEvent(event); // leaves the event unhandled, as it was
}

void TfrmMain::FormMouseWheelDown() {
    if (CurrentOptions().UseTheMouse && InputCounts()) {
        const TGameSounds::TMoveWatch heard(*FSounds);
        FGame->RotateDown();
    }
}

void TfrmMain::FormMouseWheelUp() {
    if (CurrentOptions().UseTheMouse && InputCounts()) {
        const TGameSounds::TMoveWatch heard(*FSounds);
        FGame->RotateUp();
    }
}

void TfrmMain::PaintBoxMouseMove(int x, int y) {
    Q_UNUSED(y);
    if (!PointerSteers(*this) || !CurrentOptions().UseTheMouse || !InputCounts()) {
        return;
    }
    const int column = BoardColumnAt(*FGame, x);
    if (column < 0) {
        return;
    }
    // However far the pointer went since the last event, one step sound for the move.
    const TGameSounds::TMoveWatch heard(*FSounds);
    StepToColumn(*FGame, column);
}

void TfrmMain::PaintBoxMouseUp(Qt::MouseButton button, int x, int y) {
    Q_UNUSED(y);
    if (!CurrentOptions().UseTheMouse || !InputCounts()) {
        return;
    }
    const TGameSounds::TMoveWatch heard(*FSounds);
    if (button == Qt::LeftButton) {
        // The block drops where the pointer is, even when no movement was reported on the way.
        const int column = BoardColumnAt(*FGame, x);
        if (column >= 0 && PointerSteers(*this)) {
            StepToColumn(*FGame, column);
        }
        FGame->Drop();
    } else if (button == Qt::RightButton) {
        FGame->RotateDown();
    }
}
