// The main window on screens of several sizes: a zoom never takes it past its screen's free
// area, the first start picks a size to suit the screen, the board fits a window the player
// sized, maximised or made full screen (F11) and still takes clicks on its columns, a sized or
// maximised window is remembered, several players on a small board stay inside the frame,
// and at its default size and 100 % the window shows the very pixels it showed before it
// could be resized.

#include "BoardRenderer.h"
#include "OffscreenScreens.h"
#include "PaintBox.h"
#include "ProgramDirectory.h"
#include "SystemColors.h"
#include "WaitSupport.h"
#include "WindowFixture.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QFrame>
#include <QMenuBar>
#include <QScreen>
#include <QTemporaryDir>
#include <QTextStream>
#include <cmath>
#include <memory>

namespace {

// The screens side by side, the first one primary.
const std::vector<TOffscreenScreen> kScreens = {
    {QStringLiteral("Desktop"), QRect(0, 0, 1920, 1080)},
    {QStringLiteral("Laptop"), QRect(1920, 0, 1280, 800)},
    {QStringLiteral("Wide"), QRect(3200, 0, 1600, 1000)},
    {QStringLiteral("Small"), QRect(4800, 0, 1024, 576)},
    {QStringLiteral("Medium"), QRect(5824, 0, 1366, 768)},
    {QStringLiteral("Large"), QRect(7190, 0, 3840, 2160)},
    // Two device pixels to a pixel: 1440 x 900 in Qt's pixels.
    {QStringLiteral("Sharp"), QRect(11030, 0, 2880, 1800), 2.0},
};

QScreen* ScreenNamed(const QString& name) {
    for (QScreen* screen : QGuiApplication::screens()) {
        if (screen->name() == name) {
            return screen;
        }
    }
    return nullptr;
}

// Writes the settings file the next window reads at its first showing.
void WriteSettings(const QString& text) {
    QFile file(SettingsFile());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text.toUtf8());
}

QString ReadSettings() {
    QFile file(SettingsFile());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The board's surface in window coordinates.
QRect BoardOnWindow(const TfrmMain& window) {
    return QRect(window.PaintBox->mapTo(&window, QPoint(0, 0)), window.PaintBox->size());
}

// The middle of a column's cells in the paint box's own pixels, at the scale it shows.
QPoint ColumnMiddle(TfrmMain& window, int column) {
    const double scale = double(window.PaintBox->width()) / FrameSizeFor(window.Game()).width();
    return QPoint(int((kBoardLeft + kCellSize * column + kCellSize / 2) * scale),
                  int((kBoardTop + kCellSize) * scale));
}

// Two colours the same but for the blending of a scaled picture.
bool Near(const QColor& shown, const QColor& drawn) {
    return std::abs(shown.red() - drawn.red()) <= 40 &&
           std::abs(shown.green() - drawn.green()) <= 40 &&
           std::abs(shown.blue() - drawn.blue()) <= 40;
}

// What the board's surface shows is the whole frame, scaled to it: its corners and the middle
// of each corner cell of the grid have the frame's colours there.
void ExpectFrameFillsTheBoard(TfrmMain& window) {
    const QImage shown = window.PaintBox->grab().toImage();
    const QImage& frame = window.Frame();
    const QSize designed = FrameSizeFor(window.Game());
    const int side = window.Game().FSize;
    const int far = kBoardLeft + kCellSize * side - kCellSize / 2;
    const QPoint places[] = {{3, 3},
                             {designed.width() - 3, designed.height() - 3},
                             {kBoardLeft + kCellSize / 2, kBoardTop + kCellSize / 2},
                             {far, kBoardTop + kCellSize * side - kCellSize / 2},
                             {kBoardLeft + kCellSize / 2, kBoardTop + kCellSize * side - kCellSize / 2}};
    for (const QPoint& place : places) {
        const QPoint onScreen(int(place.x() * double(shown.width()) / designed.width()),
                              int(place.y() * double(shown.height()) / designed.height()));
        const QPoint inFrame(int(place.x() * double(frame.width()) / designed.width()),
                             int(place.y() * double(frame.height()) / designed.height()));
        EXPECT_TRUE(Near(shown.pixelColor(onScreen), frame.pixelColor(inFrame)))
            << place.x() << "," << place.y() << ": "
            << shown.pixelColor(onScreen).name().toStdString() << " shown, "
            << frame.pixelColor(inFrame).name().toStdString() << " drawn";
    }
}

class WindowSize : public WindowFixture {
  protected:
    void SetUp() override {
        QFile::remove(SettingsFile());
        WindowFixture::SetUp();
    }

    // Shows the window on that screen, its top left corner a little inside the free area.
    void ShowOn(TfrmMain& window, const QString& screenName) {
        QScreen* screen = ScreenNamed(screenName);
        ASSERT_NE(screen, nullptr) << screenName.toStdString();
        if (!window.isVisible()) {
            window.show();
            window.activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        }
        window.move(screen->availableGeometry().topLeft() + QPoint(20, 20));
        ASSERT_TRUE(WaitUntil([&] { return window.screen() == screen; }));
    }

    // The board lies whole inside its panel, centred, and the window whole on its screen.
    void ExpectBoardInside(const TfrmMain& window) {
        const QRect panel = window.pnlBoard->contentsRect();
        const QRect board = window.PaintBox->geometry();
        EXPECT_TRUE(panel.contains(board));
        EXPECT_LE(std::abs((board.left() - panel.left()) - (panel.right() - board.right())), 1);
        EXPECT_LE(std::abs((board.top() - panel.top()) - (panel.bottom() - board.bottom())), 1);
        EXPECT_TRUE(window.rect().contains(BoardOnWindow(window)));
        EXPECT_TRUE(window.screen()->availableGeometry().contains(window.frameGeometry()))
            << window.frameGeometry().width() << "x" << window.frameGeometry().height();
    }
};

TEST_F(WindowSize, AZoomNeverTakesTheWindowPastItsScreensFreeArea) {
    struct TCase {
        const char* Screen;
        int Side;
        QAction* TfrmMain::*Item;
        int Percent;
        bool Fits; // the whole window at that zoom fits the screen
    };
    const TCase cases[] = {
        {"Laptop", 21, &TfrmMain::Menu_View_Zoom300, 300, false},
        {"Laptop", 21, &TfrmMain::Menu_View_Zoom200, 200, false},
        {"Laptop", 21, &TfrmMain::Menu_View_Zoom100, 100, true},
        {"Wide", 21, &TfrmMain::Menu_View_Zoom200, 200, false},
        {"Wide", 9, &TfrmMain::Menu_View_Zoom300, 300, true},
        {"Small", 21, &TfrmMain::Menu_View_Zoom100, 100, false},
        {"Desktop", 12, &TfrmMain::Menu_View_Zoom200, 200, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Screen) + " " + std::to_string(c.Side) + " at " +
                     std::to_string(c.Percent));
        ShowOn(frm, QString::fromLatin1(c.Screen));
        StartLocalGame(frm.Game(), 1, c.Side);
        (frm.*c.Item)->trigger();
        frm.RenderFrame();
        EXPECT_EQ(frm.Zoom(), c.Percent);
        ExpectBoardInside(frm);
        const QRect area = frm.screen()->availableGeometry();
        if (c.Fits) {
            EXPECT_DOUBLE_EQ(frm.BoardScale(), c.Percent / 100.0);
            EXPECT_EQ(frm.PaintBox->size(), FrameSizeAt(c.Side, c.Percent / 100.0));
        } else {
            // As large as the screen allows: one side of the window reaches the free area's.
            EXPECT_LT(frm.BoardScale(), c.Percent / 100.0);
            const QSize outer = frm.frameGeometry().size();
            EXPECT_LE(std::min(area.width() - outer.width(), area.height() - outer.height()), 1);
        }
        // Drawn from the artwork nearest to the scale it shows at, and shown whole.
        EXPECT_EQ(frm.Frame().size(), FrameSizeAt(c.Side, NearestArtScale(frm.BoardScale())));
        ExpectFrameFillsTheBoard(frm);
    }
}

TEST_F(WindowSize, TheFirstStartTakesTheLargestZoomThatLeavesRoomOnTheScreen) {
    struct TCase {
        const char* Screen;
        const char* Zoom; // the file's zoom: empty for none, the first start
        int Percent;
    };
    const TCase cases[] = {
        {"Small", "", 100}, {"Medium", "", 150}, {"Wide", "", 200},
        {"Large", "", 300}, {"Large", "100", 100}, {"Wide", "150", 150},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Screen) + " zoom '" + c.Zoom + "'");
        const QRect area = ScreenNamed(QString::fromLatin1(c.Screen))->availableGeometry();
        QString text = QStringLiteral("[Appearance]\nFormLeft=%1\nFormTop=%2\n")
                           .arg(area.left() + 25)
                           .arg(area.top() + 25);
        if (*c.Zoom != '\0') {
            text += QStringLiteral("Zoom=%1\n").arg(QLatin1String(c.Zoom));
        }
        WriteSettings(text);
        TOptionValues startOptions;
        TfrmMain window;
        window.SetOptions(&startOptions);
        window.FrameTimer()->stop();
        window.SetFitsFirstStart(true);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        EXPECT_EQ(window.screen()->name().toStdString(), c.Screen);
        EXPECT_EQ(window.Zoom(), c.Percent);
        EXPECT_EQ(window.pnlBoard->size(),
                  FrameSizeAt(kDefaultBoardSide, c.Percent / 100.0) + QSize(4, 4));
        EXPECT_TRUE(area.contains(window.frameGeometry()));
        // Room is left: the window takes at most three quarters of the free area each way.
        EXPECT_LE(window.frameGeometry().width() * 4, area.width() * 3 + 16);
        EXPECT_LE(window.frameGeometry().height() * 4, area.height() * 3 + 16);
    }
}

TEST_F(WindowSize, TheBoardFitsTheSizedWindowAndAClickDropsInTheColumnUnderIt) {
    struct TCase {
        QSize Window;
        int Column;
    };
    const TCase cases[] = {{{900, 700}, 4}, {{500, 350}, 0}, {{1400, 500}, 8}, {{640, 900}, 6}};
    ShowOn(frm, QStringLiteral("Desktop"));
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.Window.width()) + "x" + std::to_string(c.Window.height()));
        StartLocalGame(frm.Game(), 1, 9);
        frm.resize(c.Window);
        ASSERT_TRUE(WaitUntil([&] { return frm.size() == c.Window; }));
        frm.RenderFrame();
        EXPECT_TRUE(frm.SizedByPlayer());
        const QRect panel = frm.pnlBoard->contentsRect();
        const QSize designed = FrameSizeFor(9);
        const double fit = std::min(double(panel.width()) / designed.width(),
                                    double(panel.height()) / designed.height());
        EXPECT_DOUBLE_EQ(frm.BoardScale(), fit);
        // One side of the board reaches its panel's.
        EXPECT_LE(std::min(panel.width() - frm.PaintBox->width(),
                           panel.height() - frm.PaintBox->height()),
                  1);
        ExpectBoardInside(frm);
        EXPECT_EQ(frm.Frame().size(), FrameSizeAt(9, NearestArtScale(fit)));
        ExpectFrameFillsTheBoard(frm);

        const QPoint at = ColumnMiddle(frm, c.Column);
        QTest::mouseMove(frm.PaintBox, at);
        QTest::mouseClick(frm.PaintBox, Qt::LeftButton, Qt::NoModifier, at);
        for (int column = 0; column < 9; ++column) {
            EXPECT_EQ(frm.Game().Cell(column, 8)->Color != 0, column == c.Column) << column;
        }
    }
}

TEST_F(WindowSize, F11TogglesFullScreenAndTheBoardFillsIt) {
    ShowOn(frm, QStringLiteral("Laptop"));
    StartLocalGame(frm.Game(), 2, 9);
    frm.RenderFrame();
    const QSize normalClient = frm.pnlBoard->size();
    ASSERT_DOUBLE_EQ(frm.BoardScale(), 1.0);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        QTest::keyClick(&frm, Qt::Key_F11);
        ASSERT_TRUE(WaitUntil([&] { return frm.isFullScreen(); }));
        ASSERT_TRUE(WaitUntil([&] { return frm.geometry() == frm.screen()->geometry(); }));
        frm.RenderFrame();
        EXPECT_TRUE(frm.Menu_View_FullScreen->isChecked());
        EXPECT_GT(frm.BoardScale(), 2.0); // 800 pixels high for a frame of 284
        EXPECT_TRUE(frm.pnlBoard->contentsRect().contains(frm.PaintBox->geometry()));
        ExpectFrameFillsTheBoard(frm);

        QTest::keyClick(&frm, Qt::Key_F11);
        ASSERT_TRUE(WaitUntil([&] { return !frm.isFullScreen(); }));
        ASSERT_TRUE(WaitUntil([&] { return frm.pnlBoard->size() == normalClient; }));
        frm.RenderFrame();
        EXPECT_FALSE(frm.Menu_View_FullScreen->isChecked());
        EXPECT_DOUBLE_EQ(frm.BoardScale(), 1.0);
        EXPECT_FALSE(frm.SizedByPlayer());
    }
}

TEST_F(WindowSize, MaximisingGrowsTheBoardAndTheWindowComesBackAsItWas) {
    ShowOn(frm, QStringLiteral("Wide"));
    StartLocalGame(frm.Game(), 2, 9);
    frm.RenderFrame();
    const QImage before = frm.grab().toImage();
    const QRect normal = frm.geometry();
    frm.showMaximized(); // as the title bar's button asks the window system
    ASSERT_TRUE(WaitUntil([&] { return frm.isMaximized(); }));
    ASSERT_TRUE(WaitUntil([&] { return frm.width() > normal.width(); }));
    frm.RenderFrame();
    EXPECT_GT(frm.BoardScale(), 3.0); // about 1000 pixels high for a frame of 284
    EXPECT_EQ(frm.Frame().size(), FrameSizeAt(9, 3.0)); // the largest artwork
    ExpectBoardInside(frm);
    ExpectFrameFillsTheBoard(frm);
    frm.showNormal();
    ASSERT_TRUE(WaitUntil([&] { return frm.geometry() == normal; }));
    frm.RenderFrame();
    EXPECT_DOUBLE_EQ(frm.BoardScale(), 1.0);
    EXPECT_EQ(frm.grab().toImage(), before);
}

TEST_F(WindowSize, ASizedOrMaximisedWindowIsRememberedUnderKeysOfItsOwn) {
    struct TCase {
        const char* Name;
        QSize Window; // empty: maximised
    };
    const TCase cases[] = {{"sized", {700, 520}}, {"maximised", {}}, {"sized again", {480, 330}}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        QFile::remove(SettingsFile());
        QSize client;
        int left = 0;
        {
            TOptionValues firstOptions;
            TfrmMain first;
            first.SetOptions(&firstOptions);
            first.FrameTimer()->stop();
            ShowOn(first, QStringLiteral("Desktop"));
            first.Menu_View_Zoom150->trigger();
            if (c.Window.isEmpty()) {
                first.showMaximized();
                ASSERT_TRUE(WaitUntil([&] { return first.isMaximized() && first.width() > 1900; }));
            } else {
                first.resize(c.Window);
                ASSERT_TRUE(WaitUntil([&] { return first.size() == c.Window; }));
            }
            client = first.pnlBoard->size();
            left = first.isMaximized() ? first.normalGeometry().x() : first.geometry().x();
            first.SaveSettings();
        }
        const QString saved = ReadSettings();
        // The keys of before read as they did: the zoom and the place are still there.
        EXPECT_TRUE(saved.contains(QStringLiteral("Zoom=150"))) << saved.toStdString();
        EXPECT_TRUE(saved.contains(QStringLiteral("FormLeft=%1\n").arg(left)))
            << left << " " << saved.toStdString();
        EXPECT_EQ(saved.contains(QStringLiteral("Maximized=1")), c.Window.isEmpty())
            << saved.toStdString();

        TOptionValues nextOptions;
        TfrmMain next;
        next.SetOptions(&nextOptions);
        next.FrameTimer()->stop();
        next.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&next));
        EXPECT_EQ(next.Zoom(), 150);
        if (c.Window.isEmpty()) {
            ASSERT_TRUE(WaitUntil([&] { return next.isMaximized(); }));
            ASSERT_TRUE(WaitUntil([&] { return next.pnlBoard->size() == client; }));
        } else {
            EXPECT_EQ(next.pnlBoard->size(), client);
            EXPECT_TRUE(next.SizedByPlayer());
        }
    }
}

TEST_F(WindowSize, SeveralPlayersOnASmallBoardStayInsideTheFrame) {
    // The frame of a 6 x 6 board is 194 pixels high; each player's rows take 60 from 110 on.
    struct TCase {
        int Players;
        int FrameHeight;
    };
    const TCase cases[] = {{1, 194}, {2, 224}, {3, 284}, {4, 344}};
    ShowOn(frm, QStringLiteral("Laptop"));
    frm.Menu_View_Zoom100->trigger();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Players);
        StartLocalGame(frm.Game(), c.Players, 6);
        frm.RenderFrame();
        EXPECT_EQ(frm.Frame().size(), QSize(307, c.FrameHeight));
        // The window grew for it: the whole frame shows, one pixel to one pixel.
        EXPECT_EQ(frm.PaintBox->size(), frm.Frame().size());
        ExpectBoardInside(frm);
        // The last player's name is drawn above the frame's bottom: its letters differ from
        // the ground beside them.
        const int top = 110 + 60 * (c.Players - 1);
        const QColor ground = frm.Frame().pixelColor(6, top + 7);
        int letterPixels = 0;
        for (int y = top; y < top + 14; ++y) {
            for (int x = 10; x < 60; ++x) {
                letterPixels += frm.Frame().pixelColor(x, y) != ground ? 1 : 0;
            }
        }
        EXPECT_GT(letterPixels, 10);
        EXPECT_LE(top + 54, frm.Frame().height());
    }
}

// A screen of two device pixels to a pixel: the window and its dialogs keep their sizes in
// Qt's pixels (Qt scales them) and the board is drawn from the twofold artwork, one frame
// pixel to one device pixel.
TEST_F(WindowSize, OnAScreenOfTwoDevicePixelsToAPixelTheBoardIsDrawnFromTheTwofoldArt) {
    ShowOn(frm, QStringLiteral("Laptop"));
    StartLocalGame(frm.Game(), 2, 9);
    frm.RenderFrame();
    const QSize client = frm.pnlBoard->size();
    const QSize menuBar = frm.menuBar()->size();
    ShowOn(frm, QStringLiteral("Sharp"));
    ASSERT_DOUBLE_EQ(frm.devicePixelRatioF(), 2.0);
    frm.RenderFrame();
    EXPECT_EQ(frm.pnlBoard->size(), client);
    EXPECT_EQ(frm.menuBar()->size(), menuBar);
    EXPECT_DOUBLE_EQ(frm.BoardScale(), 1.0);
    EXPECT_EQ(frm.Frame().size(), FrameSizeAt(9, 2.0));
    QImage shown = frm.PaintBox->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(shown.size(), FrameSizeAt(9, 2.0));
    shown.setDevicePixelRatio(1.0);
    QImage frame = frm.Frame().convertToFormat(QImage::Format_RGB32);
    frame.setDevicePixelRatio(1.0);
    EXPECT_EQ(shown, frame);
}

// Pictures of the window made before it could be resized, by the same steps as here: at its
// default size and 100 % nothing may have moved by a pixel.
TEST_F(WindowSize, AtItsDefaultSizeAndZoomTheWindowShowsThePixelsOfBefore) {
    struct TCase {
        const char* File;
        int Players; // 0: no game yet
        int Side;
    };
    const TCase cases[] = {{"window-no-game.png", 0, 9},
                           {"window-two-players.png", 2, 9},
                           {"window-twelve.png", 1, 12}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.File);
        TOptionValues shotOptions;
        TfrmMain window;
        window.SetOptions(&shotOptions);
        window.FrameTimer()->stop();
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        if (c.Players > 0) {
            TTintafall& game = window.Game();
            game.SetRandomSeed(5);
            ASSERT_TRUE(game.NewGame(gmLocal, c.Players, 6, c.Side, {"Ann", "Bob", "Cid", "Dee"}));
            game.Start();
            const TfrmMain::TClockHold hold(window);
            for (int index = 0; index < c.Players; ++index) {
                game.Player(index)->Time = 42 + index;
                game.Player(index)->Score = 100 * index;
            }
            game.Cell(0, c.Side - 1)->Color = 1;
            game.Cell(1, c.Side - 1)->Color = 2;
            game.Cell(1, c.Side - 2)->Color = 3;
        }
        window.RenderFrame();
        const QImage expected(QStringLiteral(TINTAFALL_TEST_DATA "/") + QLatin1String(c.File));
        ASSERT_FALSE(expected.isNull());
        const QImage shown = window.grab().toImage();
        EXPECT_EQ(shown.size(), expected.size());
        EXPECT_EQ(shown.convertToFormat(QImage::Format_RGB32),
                  expected.convertToFormat(QImage::Format_RGB32));
    }
}

} // namespace

int main(int argc, char** argv) {
    const auto screens = UseOffscreenScreens(kScreens);
    QApplication application(argc, argv);
    QTemporaryDir programDirectory;
    if (!programDirectory.isValid()) {
        return 1;
    }
    SetProgramDirectory(programDirectory.path());
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
