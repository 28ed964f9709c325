// The main window as a whole: its controls and menu, its size for each grid, the frame on
// screen, pause and resume, closing with its question, the About box and the new-game command.

#include "FormNewGame.h"
#include "PaintBox.h"
#include "SystemColors.h"
#include "WindowFixture.h"

#include <QAction>
#include <cmath>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>

namespace {

using MainWindow = WindowFixture;

TEST_F(MainWindow, HasItsControlsAndMenuByName) {
    EXPECT_EQ(frm.objectName(), QStringLiteral("frmMain"));
    EXPECT_EQ(frm.windowTitle(), QStringLiteral("Tintafall"));
    EXPECT_TRUE(frm.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(frm.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));

    auto* board = frm.findChild<QFrame*>(QStringLiteral("pnlBoard"));
    ASSERT_NE(board, nullptr);
    // This frame of 2 pixels on each side is why the panel is 4 pixels wider and higher than the
    // paint box in the size tests below.
    EXPECT_EQ(board->frameWidth(), 2);
    EXPECT_EQ(board->frameShadow(), QFrame::Sunken);
    EXPECT_NE(frm.findChild<QWidget*>(QStringLiteral("PaintBox")), nullptr);

    const std::pair<const char*, const char*> labels[] = {{"lblBlock", "Current block:"},
                                                          {"lblTime", "Time:"},
                                                          {"lblTimeLeft", "Left:"},
                                                          {"lblScore", "Score:"},
                                                          {"lblReady", "Ready"},
                                                          {"lblNotReady", "Not ready"}};
    for (const auto& [name, caption] : labels) {
        auto* label = frm.findChild<QLabel*>(QLatin1String(name));
        ASSERT_NE(label, nullptr) << name;
        EXPECT_EQ(label->text(), QLatin1String(caption));
        // The labels hold captions that are drawn into the frame, so they must not show
        // themselves. isHidden() tells that a label was hidden on its own account; isVisible()
        // would be false here anyway, since the window has not been shown.
        EXPECT_TRUE(label->isHidden());
        EXPECT_EQ(label->parentWidget(), board);
    }

    // The letter after the ampersand opens the menu together with Alt, so a changed caption can
    // also change a key.
    const std::pair<const char*, const char*> menus[] = {
        {"Menu_Game", "&Game"}, {"Menu_View", "&View"}, {"Menu_Help", "&Help"}};
    for (const auto& [name, caption] : menus) {
        auto* menu = frm.findChild<QMenu*>(QLatin1String(name));
        ASSERT_NE(menu, nullptr) << name;
        EXPECT_EQ(menu->title(), QLatin1String(caption));
    }

    struct TItem {
        const char* Name;
        const char* Caption; // empty for a separator
        QKeySequence Shortcut;
        bool Visible;
    };
    // Pause and Resume share Ctrl+P. That works because one of them is hidden at a time, and here,
    // without a game, it is Resume.
    const TItem items[] = {
        {"Menu_Game_New", "&Start a new game...", QKeySequence(Qt::CTRL | Qt::Key_G), true},
        {"Menu_Game_Join", "&Join a game...", QKeySequence(Qt::CTRL | Qt::Key_J), true},
        {"Menu_Game_N1", "", QKeySequence(), true},
        {"Menu_Game_Pause", "&Pause game", QKeySequence(Qt::CTRL | Qt::Key_P), true},
        {"Menu_Game_Resume", "&Resume game", QKeySequence(Qt::CTRL | Qt::Key_P), false},
        {"Menu_Game_EndWait", "Stop &waiting...", QKeySequence(Qt::CTRL | Qt::Key_E), true},
        {"Menu_Game_Hint", "&Hint", QKeySequence(Qt::Key_H), true},
        {"Menu_Game_Undo", "&Undo", QKeySequence(Qt::CTRL | Qt::Key_Z), true},
        {"Menu_Game_Statistics", "S&tatistics...", QKeySequence(), true},
        {"Menu_Game_N2", "", QKeySequence(), true},
        {"Menu_Game_Quit", "&Quit", QKeySequence(Qt::CTRL | Qt::Key_Q), true},
        {"Menu_View_Chat", "&Chat window...", QKeySequence(Qt::Key_F6), true},
        {"Menu_View_Options", "&Options...", QKeySequence(Qt::Key_F8), true},
        {"Menu_View_Sound", "&Sound", QKeySequence(Qt::Key_M), true},
        {"Menu_View_FullScreen", "&Full screen", QKeySequence(Qt::Key_F11), true},
        {"Menu_Help_Update", "&Check for new version", QKeySequence(), true},
        {"Menu_Help_N1", "", QKeySequence(), true},
        {"Menu_Help_About", "&About...", QKeySequence(), true},
    };
    for (const TItem& item : items) {
        SCOPED_TRACE(item.Name);
        auto* action = frm.findChild<QAction*>(QLatin1String(item.Name));
        ASSERT_NE(action, nullptr);
        // An empty caption in the table marks a separator, and the caption is then not compared.
        // An empty QKeySequence likewise stands for having no shortcut.
        EXPECT_EQ(action->isSeparator(), item.Caption[0] == '\0');
        if (!action->isSeparator()) {
            EXPECT_EQ(action->text(), QLatin1String(item.Caption));
        }
        EXPECT_EQ(action->shortcut(), item.Shortcut);
        EXPECT_EQ(action->isVisible(), item.Visible);
    }
}

TEST_F(MainWindow, ClientAreaAndFrameFollowTheGrid) {
    struct TCase {
        int Side; // 0: no game yet
        QSize Client;
    };
    // The client area is 30 * side + 131 wide and 30 * side + 18 high: side 6 gives 311 by 198 and
    // side 21 gives 761 by 648. Before the first game the size is that of side 9. Going from 21
    // back to 9 shows that the window also shrinks.
    const TCase cases[] = {{0, {401, 288}}, {6, {311, 198}}, {21, {761, 648}}, {9, {401, 288}}};
    ShowActive();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Side);
        if (c.Side > 0) {
            StartLocalGame(frm.Game(), 1, c.Side);
        }
        frm.RenderFrame();
        EXPECT_EQ(frm.pnlBoard->size(), c.Client);
        EXPECT_EQ(frm.centralWidget(), frm.pnlBoard);
        // The paint box fills the panel inside its frame, so a client area of 401 by 288 leaves it
        // 397 by 284.
        EXPECT_EQ(frm.PaintBox->geometry(),
                  QRect(2, 2, c.Client.width() - 4, c.Client.height() - 4));
        EXPECT_EQ(frm.Frame().size(), frm.PaintBox->size());
        // Sized by the program, the window is exactly the menu bar over the client area; the
        // player may still resize it.
        EXPECT_LT(frm.minimumSize().width(), frm.maximumSize().width());
        EXPECT_EQ(frm.width(), c.Client.width());
        EXPECT_EQ(frm.height(), c.Client.height() + frm.menuBar()->height());
    }
}

TEST_F(MainWindow, TheFrameReachesThePaintBoxInOneCopy) {
    ShowActive();
    StartLocalGame(frm.Game(), 2, 12);
    frm.RenderFrame();
    // Both pictures are brought to one format first, because QImage compares formats too and a
    // grab may come in another one than the frame.
    const QImage shown = frm.PaintBox->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(shown, frm.Frame().convertToFormat(QImage::Format_RGB32));
}

TEST_F(MainWindow, ColoursAreResolvedAndCaptionsReadAtEveryFrame) {
    frm.RenderFrame();
    // A point in the panel left of the board, near the bottom of the 284 pixel high frame, where
    // the plain background shows.
    const QPoint corner(2, 280);
    EXPECT_EQ(frm.Frame().pixel(corner), frm.palette().color(QPalette::Base).rgb());

    QPalette palette = frm.palette();
    palette.setColor(QPalette::Base, QColor(12, 34, 56));
    // The palette changes while the options stay as they are, so a background colour worked out
    // once and kept would fail here.
    frm.setPalette(palette);
    frm.RenderFrame();
    EXPECT_EQ(frm.Frame().pixel(corner), QColor(12, 34, 56).rgb());

    options.BackgroundColor = 0x000000FF; // red, in the lowest byte
    frm.RenderFrame();
    EXPECT_EQ(frm.Frame().pixel(corner), QColor(255, 0, 0).rgb());

    // The block caption comes from its hidden label, as a language pack leaves it.
    const QImage before = frm.Frame().copy(0, 0, 76, 20);
    // The picture taken above has its own pixels, as copy() duplicates them, so the next frame
    // cannot change it.
    frm.lblBlock->setText(QStringLiteral("Bloc:"));
    frm.RenderFrame();
    EXPECT_NE(frm.Frame().copy(0, 0, 76, 20), before);
}

// WCAG's contrast ratio of two colours (1 to 21).
double ContrastRatio(const QColor& a, const QColor& b) {
    // Undoes the sRGB curve of each channel and weighs the results. The weights add up to 1, so
    // black has luminance 0 and white 1.
    const auto luminance = [](const QColor& color) {
        const auto channel = [](double value) {
            return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) +
               0.0722 * channel(color.blueF());
    };
    const double first = luminance(a);
    const double second = luminance(b);
    // Larger over smaller makes the order of the arguments irrelevant. Equal colours give 1, and
    // black with white gives 1.05 / 0.05 = 21. The added 0.05 also keeps the divisor above zero.
    return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

// With the high-contrast colours the board is dark like its frame, not the artwork's white;
// the lane and its arrow, and the place where the block would land, stand out from it.
TEST_F(MainWindow, WithHighContrastColoursTheBoardIsDarkAndTheLaneAndLandingPlaceShow) {
    options.BackgroundColor = kHighContrastBackground;
    options.PlayerColor = kHighContrastPlayer;
    options.BorderColor = kHighContrastBorder;
    options.TextColor = kHighContrastText;
    options.LandingPreview = true;
    StartLocalGame(frm.Game(), 2, 9);
    // Set directly, without any input, so that the lane, the arrow and the landing place are all
    // expected in column 4.
    frm.Game().FColumn = 4;
    frm.RenderFrame();
    const QImage frame = frm.Frame().convertToFormat(QImage::Format_RGB32);
    const auto cellCentre = [&](int column, int row) {
        return QColor(frame.pixel(kBoardLeft + kCellSize * column + kCellSize / 2,
                                  kBoardTop + kCellSize * row + kCellSize / 2));
    };
    // The options hold colour values that may depend on the palette, so they are resolved here
    // before being compared with pixels of the frame.
    const QColor border = ResolveColor(kHighContrastBorder, frm.palette());
    const QColor text = ResolveColor(kHighContrastText, frm.palette());

    const QColor empty = cellCentre(0, 0);
    EXPECT_LT(empty.lightness(), 40) << qPrintable(empty.name());
    // Row 2 of the block's column lies below the arrow's cell and above the landing place, so the
    // pixel shows the lane's own colour.
    const QColor lane = cellCentre(4, 2);
    EXPECT_NE(lane, empty) << "the lane is lit";
    EXPECT_LT(lane.lightness(), 128) << "but stays dark";

    // Counts the pixels of exactly the border colour in the top cell of column 4. Asking for 30 of
    // them shows that the arrow is there without fixing its shape.
    int arrowPixels = 0;
    for (int y = kBoardTop; y < kBoardTop + kCellSize; ++y) {
        for (int x = kBoardLeft + 4 * kCellSize; x < kBoardLeft + 5 * kCellSize; ++x) {
            arrowPixels += QColor(frame.pixel(x, y)) == border ? 1 : 0;
        }
    }
    EXPECT_GE(arrowPixels, 30) << "the arrow is drawn in the border colour";
    // 4.5 to 1 is the least contrast WCAG's level AA asks of normal text.
    EXPECT_GE(ContrastRatio(border, lane), 4.5);

    // The empty board's block lands in rows 6 to 8: its outline runs down their left side.
    const int outlineX = kBoardLeft + kCellSize * 4 + 2;
    // The block is three cells high and the column is empty, so it would fill the lowest three of
    // the 9 rows.
    for (int row = 6; row <= 8; ++row) {
        EXPECT_EQ(QColor(frame.pixel(outlineX, kBoardTop + kCellSize * row + kCellSize / 2)), text)
            << "row " << row;
    }
    EXPECT_NE(QColor(frame.pixel(outlineX, kBoardTop + kCellSize * 5 + kCellSize / 2)), text)
        << "and stops there";
}

// With a time per turn the player on turn's panel counts down under its own caption; without
// one, that caption is never drawn.
TEST_F(MainWindow, ThePanelCountsDownTheTurnWithATimePerTurn) {
    StartLocalGame(frm.Game(), 2, 9);
    // The seconds are to pass through the Tick below, so that pictures taken in between differ by
    // nothing but the caption.
    frm.Game().SetOwnClock(false);
    // Draws a frame under the given caption. Two frames with different captions are equal exactly
    // when the caption is not drawn, so the test needs no knowledge of its place. The copy keeps
    // the picture apart from later frames.
    const auto panelWith = [this](const QString& caption) {
        frm.lblTimeLeft->setText(caption);
        frm.RenderFrame();
        return frm.Frame().copy();
    };
    EXPECT_EQ(panelWith(QStringLiteral("Left:")), panelWith(QStringLiteral("Rest:")));

    ASSERT_TRUE(frm.Game().SetTurnLimit(30));
    const QImage full = panelWith(QStringLiteral("Left:"));
    EXPECT_NE(full, panelWith(QStringLiteral("Rest:")));
    frm.Game().Tick();
    EXPECT_EQ(frm.Game().TurnSecondsLeft(), 29);
    // The caption is back to the one used for the full time, so the difference comes from 30
    // seconds having become 29.
    EXPECT_NE(panelWith(QStringLiteral("Left:")), full);
}

TEST_F(MainWindow, CtrlPPausesAndThenResumes) {
    ShowActive();
    StartLocalGame(frm.Game(), 1, 9);
    QWindow* window = frm.windowHandle();

    // One shortcut serves two actions: the first press hides Pause and shows Resume, and that is
    // what lets the second press reach Resume. The window has to be active for shortcuts to work.
    QTest::keyClick(window, Qt::Key_P, Qt::ControlModifier);
    EXPECT_EQ(frm.Game().State(), TMatchState::Paused);
    EXPECT_FALSE(frm.Menu_Game_Pause->isVisible());
    EXPECT_TRUE(frm.Menu_Game_Resume->isVisible());

    QTest::keyClick(window, Qt::Key_P, Qt::ControlModifier);
    EXPECT_TRUE(frm.Game().IsRunning());
    EXPECT_TRUE(frm.Menu_Game_Pause->isVisible());
    EXPECT_FALSE(frm.Menu_Game_Resume->isVisible());
}

TEST_F(MainWindow, PauseIsOfferedOnlyWhileThereIsAGameToPause) {
    // No game: Pause is shown but disabled, and does nothing.
    EXPECT_TRUE(frm.Menu_Game_Pause->isVisible());
    EXPECT_FALSE(frm.Menu_Game_Pause->isEnabled());
    EXPECT_FALSE(frm.Menu_Game_Resume->isVisible());
    frm.Menu_Game_Pause->trigger();
    EXPECT_FALSE(frm.Menu_Game_Resume->isVisible());

    StartLocalGame(frm.Game(), 1, 9);
    // No frame is rendered between starting the game and this check, so the menu items must follow
    // the state of the game without waiting for one.
    EXPECT_TRUE(frm.Menu_Game_Pause->isEnabled());
    frm.Menu_Game_Pause->trigger();
    EXPECT_EQ(frm.Game().State(), TMatchState::Paused);
    EXPECT_TRUE(frm.Menu_Game_Resume->isVisible());
    EXPECT_TRUE(frm.Menu_Game_Resume->isEnabled());
    // A game that ends while paused leaves nothing to resume.
    frm.Game().Stop();
    EXPECT_FALSE(frm.Menu_Game_Resume->isVisible());
    EXPECT_FALSE(frm.Menu_Game_Pause->isEnabled());
}

TEST_F(MainWindow, ClosingAsksOnlyWhileAGameIsRunningOrPaused) {
    enum TSetUp { NoGame, Running, Paused, Ended };
    struct TCase {
        TSetUp SetUp;
        int Answer;
        bool Asked;
        bool Closes;
    };
    // The cases in which no question is due answer No on purpose. Had one been asked, the window
    // would have stayed open and the case would fail twice.
    const TCase cases[] = {{NoGame, kIdNo, false, true},  {Ended, kIdNo, false, true},
                           {Running, kIdNo, true, false}, {Paused, kIdNo, true, false},
                           {Paused, kIdYes, true, true},  {Running, kIdYes, true, true}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(static_cast<int>(&c - cases));
        // Each case has a window of its own, as closing one ends its game. Its frame timer is
        // stopped so that no tick comes between the steps.
        TfrmMain window;
        window.FrameTimer()->stop();
        window.SetOptions(&options);
        window.show();
        if (c.SetUp != NoGame) {
            StartLocalGame(window.Game(), 1, 6);
        }
        if (c.SetUp == Paused) {
            window.Menu_Game_Pause->trigger();
        }
        if (c.SetUp == Ended) {
            window.Game().Stop();
        }
        // Read before Quit, to show that answering No leaves a paused game paused and a running
        // one running.
        const TMatchState before = window.Game().State();
        // Has to exist before Quit is triggered: it records the question and gives the case's
        // answer in place of a player.
        TBoxRecorder boxes(c.Answer);
        window.Menu_Game_Quit->trigger();
        // An ASSERT because the checks below read the first box, which must exist.
        ASSERT_EQ(boxes.Boxes.size(), c.Asked ? 1u : 0u);
        if (c.Asked) {
            EXPECT_EQ(boxes.Boxes[0].Kind, TBoxKind::Question);
            EXPECT_EQ(boxes.Boxes[0].Text, MessageText("Q2"));
            EXPECT_EQ(boxes.Boxes[0].Buttons, TBoxButtons::YesNo);
        }
        EXPECT_EQ(window.isVisible(), !c.Closes);
        if (c.Closes) {
            // This holds for games that were running or paused too, so a confirmed close must also
            // stop the game.
            EXPECT_TRUE(window.Game().IsStopped());
        } else {
            EXPECT_EQ(window.Game().State(), before);
        }
    }
}

TEST_F(MainWindow, AboutNamesProgramVersionMakerAndAddress) {
    TBoxRecorder boxes;
    frm.Menu_Help_About->trigger();
    ASSERT_EQ(boxes.Boxes.size(), 1u);
    EXPECT_EQ(boxes.Boxes[0].Kind, TBoxKind::Info);
    EXPECT_EQ(boxes.Boxes[0].Title, "About");
    EXPECT_EQ(boxes.Boxes[0].Buttons, TBoxButtons::Ok);
    // The text is compared as a whole, line breaks included, so a new version number has to be
    // entered here as well.
    EXPECT_EQ(boxes.Boxes[0].Text, "Tintafall\n2.0.0\n\nCopyright (C) 2026 the Tintafall "
                                   "developers\nhttps://tintafall.example.org");
}

TEST_F(MainWindow, NewGameStartsALocalGameOnlyAfterOk) {
    // The window is given just a pointer to this dialog, which lives until the end of the test and
    // has to outlast both triggers below.
    TfrmNewGame dialog(&frm);
    frm.SetNewGameDialog(&dialog);

    // Queued before the trigger because the dialog is modal: trigger() does not return until it
    // closes, and the click runs in the dialog's own event loop.
    QTimer::singleShot(0, &dialog, [&] { dialog.btnCancel->click(); });
    frm.Menu_Game_New->trigger();
    // Size 0 is the state before any game, so Cancel has not even prepared one.
    EXPECT_EQ(frm.Game().FSize, 0);
    EXPECT_TRUE(frm.Game().IsStopped());

    QTimer::singleShot(0, &dialog, [&] {
        dialog.edtPlayer1->setText(QStringLiteral("Ann"));
        dialog.btnOk->click();
    });
    frm.Menu_Game_New->trigger();
    EXPECT_TRUE(frm.Game().IsRunning());
    EXPECT_EQ(frm.Game().FGameMode, gmLocal);
    // The test enters just a name, so the side of 6, the 4 colours and the single player are what
    // the dialog offers by itself.
    EXPECT_EQ(frm.Game().FSize, 6);
    EXPECT_EQ(frm.Game().FColors, 4);
    ASSERT_EQ(frm.Game().FPlayerCount, 1);
    EXPECT_EQ(frm.Game().Player(0)->Name, "Ann");
}

// View > Zoom: the window, the paint box and the frame grow together, the frame is shown in
// one copy at every zoom, and the pointer still names the column under it.
TEST_F(MainWindow, ZoomGrowsTheFrameAndKeepsThePointerOnItsColumn) {
    ShowActive();
    StartLocalGame(frm.Game(), 1, 9);
    frm.RenderFrame();
    const QSize designed = frm.Frame().size();
    struct TCase {
        QAction* Item;
        int Percent;
    };
    // The zoom goes up and down and ends at 100%, so a size that can grow but not shrink would be
    // caught.
    const TCase cases[] = {{frm.Menu_View_Zoom200, 200}, {frm.Menu_View_Zoom300, 300},
                           {frm.Menu_View_Zoom150, 150}, {frm.Menu_View_Zoom100, 100}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Percent);
        c.Item->trigger();
        EXPECT_TRUE(c.Item->isChecked());
        EXPECT_EQ(frm.Zoom(), c.Percent);
        frm.RenderFrame();
        const QSize expected = FrameSizeAt(9, c.Percent / 100.0);
        // Adding 50 before the division rounds to the nearest pixel: 397 at 150% is 59550, which
        // becomes 596.
        EXPECT_EQ(expected.width(), (designed.width() * c.Percent + 50) / 100);
        EXPECT_EQ(frm.PaintBox->size(), expected);
        EXPECT_EQ(frm.Frame().size(), expected); // drawn for this zoom on a 1:1 screen
        // The panel's frame stays 2 pixels on each side at each zoom and does not grow with the
        // picture.
        EXPECT_EQ(frm.pnlBoard->size(), expected + QSize(4, 4));
        const QImage shown = frm.PaintBox->grab().toImage().convertToFormat(QImage::Format_RGB32);
        EXPECT_EQ(shown, frm.Frame());

        // The pointer over column 5's middle moves the block there, one column a movement.
        const int column5 = int((120 + 30 * 5 + 15) * c.Percent / 100.0);
        const int middle = int(100 * c.Percent / 100.0);
        // Works whether the block arrives in one movement or in several. The ASSERT ends the test
        // if a movement changes nothing, which would otherwise keep the loop going for good.
        while (frm.Game().FColumn != 5) {
            const int before = frm.Game().FColumn;
            QMouseEvent move(QEvent::MouseMove, QPointF(column5, middle),
                             frm.PaintBox->mapToGlobal(QPointF(column5, middle)), Qt::NoButton,
                             Qt::NoButton, Qt::NoModifier);
            QCoreApplication::sendEvent(frm.PaintBox, &move);
            ASSERT_NE(frm.Game().FColumn, before);
        }
        // Puts the block back, so that the pointer has to move it again at the next zoom.
        frm.Game().FColumn = 0;
    }
}

TEST_F(MainWindow, SymbolsOnTilesTakeEffectAtTheNextFrame) {
    ShowActive();
    StartLocalGame(frm.Game(), 1, 6);
    // Written straight into the grid, in the bottom row of column 2, so that a known tile is there
    // without any drop.
    frm.Game().Cell(2, 5)->Color = 4;
    frm.RenderFrame();
    const QImage plain = LoadOpaqueStrip(QStringLiteral(":/images/Tiles.png"));
    const QImage symbols = LoadOpaqueStrip(QStringLiteral(":/images/Symbols.png"));
    // The cell's left edge is 120 + 2 * 30 and its top 7 + 5 * 30, as the board begins at 120, 7
    // in the frame.
    const auto cell = [&] { return frm.Frame().copy(120 + 60, 7 + 150, 30, 30); };
    // The tiles lie side by side in the strip, 30 pixels each, so colour 4 begins at x 120.
    EXPECT_EQ(cell(), plain.copy(120, 0, 30, 30));
    options.SymbolsOnTiles = true;
    frm.RenderFrame();
    EXPECT_EQ(cell(), symbols.copy(120, 0, 30, 30));
    // Switching back shows that the plain tiles return as well, again with nothing more than the
    // next frame.
    options.SymbolsOnTiles = false;
    frm.RenderFrame();
    EXPECT_EQ(cell(), plain.copy(120, 0, 30, 30));
}

// With no game running and nothing changing, the frame timer rests after a second; any input
// or the start of a game brings it back to a tick every 30 ms, and a running game keeps it.
TEST_F(MainWindow, TheFrameTimerRestsWhileNothingCanChange) {
    ShowActive();
    QTimer* timer = frm.FrameTimer();
    ASSERT_EQ(timer->interval(), 30);
    // Calls the timer's handler directly, so no real time passes. 40 ticks of 30 ms stand for 1.2
    // seconds, just over the second after which the timer slows down.
    for (int tick = 0; tick < 40; ++tick) {
        frm.FrameTimerTimeout();
    }
    EXPECT_EQ(timer->interval(), 250);

    // There is no game for this key to steer, yet it has to wake the timer, and at once, without a
    // tick in between.
    QKeyEvent key(QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier);
    QCoreApplication::sendEvent(frm.windowHandle(), &key);
    EXPECT_EQ(timer->interval(), 30);

    for (int tick = 0; tick < 40; ++tick) {
        frm.FrameTimerTimeout();
    }
    EXPECT_EQ(timer->interval(), 250);
    StartLocalGame(frm.Game(), 2, 6);
    // After the start of a game the quick interval is checked one tick later, unlike after the key
    // above and the drop below.
    frm.FrameTimerTimeout();
    EXPECT_EQ(timer->interval(), 30);
    for (int tick = 0; tick < 40; ++tick) {
        frm.FrameTimerTimeout();
    }
    // A game waiting for a move rests too: its clock's second shows at the next slow tick.
    EXPECT_EQ(timer->interval(), 250);
    // A drop wakes it for as long as its chain shows.
    for (int32_t row : {3, 4, 5}) {
        frm.Game().Cell(0, row)->Color = 1;
    }
    frm.Game().FColumn = 0;
    frm.Game().FBlock[0] = 1;
    frm.Game().Drop();
    // The rest of the test needs the dissolving to have begun, so it stops here if the drop did
    // not set it off.
    ASSERT_EQ(frm.Game().State(), TMatchState::Dissolving);
    EXPECT_EQ(timer->interval(), 30);
    // The engine stays in Dissolving until the window has shown the chain. These 60 ticks have to
    // bring it back to Running, while the rising points keep the timer quick for a while longer.
    for (int tick = 0; tick < 60; ++tick) {
        frm.FrameTimerTimeout();
    }
    EXPECT_EQ(frm.Game().State(), TMatchState::Running) << "the shown drop let the game go on";
    EXPECT_EQ(timer->interval(), 30) << "its points still rise";
    for (int tick = 0; tick < 60; ++tick) {
        frm.FrameTimerTimeout();
    }
    EXPECT_EQ(timer->interval(), 250);

    frm.Menu_Game_Pause->trigger();
    // A paused game must not keep the timer quick either, and resuming has to bring back 30 ms by
    // the next tick.
    for (int tick = 0; tick < 40; ++tick) {
        frm.FrameTimerTimeout();
    }
    EXPECT_EQ(timer->interval(), 250); // nor does it move while paused
    frm.Menu_Game_Resume->trigger();
    frm.FrameTimerTimeout();
    EXPECT_EQ(timer->interval(), 30);
}

} // namespace
