// The board renderer drawing into a plain image: geometry, tiles, preview, players' panel,
// effects and the collapse it triggers; time formatting and colour values.

#include "OptionValues.h"
#include "RenderFixture.h"
#include "SystemColors.h"

#include <QPalette>

namespace {

using BoardRenderer = RenderFixture;

// The expected places follow from cells 30 pixels wide and a board whose first cell starts at
// (120, 7). Side 6 gives an image of 307 by 194, with 7 pixels left over to the right of the cells
// and below them. Each band is read at both of its pixels and at the first pixel outside it, so a
// band shifted by one pixel either way fails.
TEST_F(BoardRenderer, FrameAndBothFramesFollowTheGridSize) {
    for (const int side : {6, 9, 12, 21}) {
        SCOPED_TRACE(side);
        StartLocalGame(1, side);
        Render();
        ASSERT_EQ(frame.size(), QSize(30 * side + 127, 30 * side + 14));
        const QRgb border = Rgb(style.Border), background = Rgb(style.Background);
        // These are the first pixels past the last cell: for side 9 they are 390 and 277.
        const int right = 30 * side + 120, bottom = 30 * side + 7;
        // Two-pixel bands just outside the cells, background just outside the bands.
        struct TProbe {
            int X, Y;
            QRgb Expected;
        };
        // The line y = 22 runs through the middle of the top row of cells, and x = 165 through the
        // middle of the second column, so the probes stay clear of the corners where bands meet.
        const TProbe probes[] = {
            {117, 22, background},
            {118, 22, border},
            {119, 22, border},
            {right, 22, border},
            {right + 1, 22, border},
            {right + 2, 22, background},
            {165, 4, background},
            {165, 5, border},
            {165, 6, border},
            {165, bottom, border},
            {165, bottom + 1, border},
            {165, bottom + 2, background},
            // The block preview's frame around (80, 7)-(110, 97).
            {77, 50, background},
            {78, 50, border},
            {79, 50, border},
            {110, 50, border},
            {111, 50, border},
            {112, 50, background},
            {95, 4, background},
            {95, 5, border},
            {95, 6, border},
            {95, 97, border},
            {95, 98, border},
            {95, 99, background},
        };
        for (const TProbe& probe : probes) {
            EXPECT_EQ(Pixel(probe.X, probe.Y), probe.Expected) << probe.X << "," << probe.Y;
        }
        // The far corner is compared because an error in the cell size adds up over side - 1 cells
        // and shows most clearly there.
        EXPECT_EQ(CellImage(side - 1, side - 1), Tile(game.Cell(side - 1, side - 1)->Color));
    }
}

// No game is started here, so this pins what the renderer makes of a freshly built engine. In the
// strip, tile 0 is the empty cell, tile 9 the top cell of the current column's lane and tile 10
// the rest of that lane.
TEST_F(BoardRenderer, BeforeAnyGameANineByNineEmptyBoardWithTheLaneInColumnZero) {
    Render();
    ASSERT_EQ(frame.size(), QSize(397, 284));
    EXPECT_EQ(CellImage(0, 0), Tile(9));
    for (int row = 1; row < 9; ++row) {
        EXPECT_EQ(CellImage(0, row), Tile(10)) << row;
    }
    for (int column = 1; column < 9; ++column) {
        for (int row = 0; row < 9; ++row) {
            EXPECT_EQ(CellImage(column, row), Tile(0)) << column << "," << row;
        }
    }
    for (int place = 0; place < 3; ++place) {
        EXPECT_EQ(frame.copy(80, 7 + 30 * place, 30, 30), Tile(0)) << place;
    }
    // No players: the panel below the preview is plain background.
    int other = 0;
    // The scan starts below the preview's frame, whose last row is y = 98, and stops left of the
    // board's band at x = 118, so whatever differs from the background would have to come from the
    // players' panel.
    for (int y = 100; y < frame.height(); ++y) {
        for (int x = 0; x < 117; ++x) {
            other += Pixel(x, y) != Rgb(style.Background) ? 1 : 0;
        }
    }
    EXPECT_EQ(other, 0);
    // The caption ends at x = 74, left of the preview's frame.
    int inked = 0;
    for (int y = 4; y < 17; ++y) {
        for (int x = 0; x < 78; ++x) {
            if (Pixel(x, y) != Rgb(style.Background)) {
                ++inked;
                EXPECT_LT(x, 74);
            }
        }
    }
    // Without this the loop above would also pass on an empty strip, where no pixel is ever
    // compared with 74.
    EXPECT_GT(inked, 20);
}

// The pattern gives neighbouring cells different colours, so swapped axes or a shifted strip would
// show. The lane tile replaces just the empty tile: cell (4, 5) has colour 0 and shows tile 10,
// while (3, 6), also colour 0 but outside the current column, shows tile 0.
TEST_F(BoardRenderer, EachCellShowsTheTileOfItsColourAndTheCurrentColumnItsLane) {
    StartLocalGame(2, 9);
    game.FColumn = 4;
    for (int column = 0; column < 9; ++column) {
        for (int row = 0; row < 9; ++row) {
            game.Cell(column, row)->Color = static_cast<uint8_t>((column + row) % 9);
        }
    }
    game.Cell(8, 8)->Color = 12; // no such colour: nothing is drawn there
    Render();
    for (int column = 0; column < 9; ++column) {
        for (int row = 0; row < 9; ++row) {
            if (column == 8 && row == 8) {
                // Colour 12 has no tile to compare with, so this cell is checked on its own after
                // the loop.
                continue;
            }
            const int color = (column + row) % 9;
            int tile = color;
            if (color == 0 && column == 4) {
                tile = row == 0 ? 9 : 10;
            }
            EXPECT_EQ(CellImage(column, row), Tile(tile)) << column << "," << row;
        }
    }
    // An undrawn cell keeps the background the frame was filled with. Comparing QImages takes
    // their format into account too, so the plain one is made in RGB32.
    QImage plain(30, 30, QImage::Format_RGB32);
    plain.fill(style.Background);
    EXPECT_EQ(CellImage(8, 8), plain);
}

// FBlock counts from the bottom up: index 2 lands at y = 7 and index 0 at y = 67. Three different
// colours make a reversed order visible.
TEST_F(BoardRenderer, ThePreviewShowsTheBlockTopColourOnTop) {
    StartLocalGame(1, 9);
    game.FBlock[0] = 1;
    game.FBlock[1] = 2;
    game.FBlock[2] = 3;
    Render();
    EXPECT_EQ(frame.copy(80, 7, 30, 30), Tile(3));
    EXPECT_EQ(frame.copy(80, 37, 30, 30), Tile(2));
    EXPECT_EQ(frame.copy(80, 67, 30, 30), Tile(1));
}

TEST_F(BoardRenderer, ThePlayerOnTurnSitsOnARoundedHighlight) {
    StartLocalGame(3, 15);
    game.FCurrentPlayer = 1;
    Render();
    const QRgb player = Rgb(style.Player), background = Rgb(style.Background);
    // Rows are 60 pixels apart from y = 110, which puts index 1 at 170. The highlight reaches from
    // 4 pixels above that to 49 below, y = 166 to 219, and x = 114 is its last column.
    const int y = 170; // second player's row
    struct TProbe {
        int X, Y;
        QRgb Expected;
    };
    // The probes at (4, y - 4) and (114, y + 49) lie in corners of the highlight's bounding box
    // and must stay background, which is what tells a rounded shape from a plain rectangle. The
    // last two lie in the rows of players 0 and 2.
    const TProbe probes[] = {
        {6, y + 20, player},       {114, y + 20, player},    {115, y + 20, background},
        {3, y + 20, background},   {60, y - 4, player},      {60, y - 5, background},
        {60, y + 49, player},      {60, y + 50, background}, {4, y - 4, background},
        {114, y + 49, background}, {6, 130, background},     {6, 250, background},
    };
    for (const TProbe& probe : probes) {
        EXPECT_EQ(Pixel(probe.X, probe.Y), probe.Expected) << probe.X << "," << probe.Y;
    }
    // Every row has its name, time and score written in.
    for (int index = 0; index < 3; ++index) {
        const int top = 110 + 60 * index;
        // Ink is counted as pixels that differ from the row's own fill. With the plain background
        // used for the highlighted row, the highlight itself would count as text.
        const QRgb fill = index == 1 ? player : background;
        for (const int line : {0, 16, 32}) {
            int inked = 0;
            for (int ty = top + line; ty < top + line + 13; ++ty) {
                for (int tx = 10; tx < 111; ++tx) {
                    inked += Pixel(tx, ty) != fill ? 1 : 0;
                }
            }
            EXPECT_GT(inked, 10) << index << "," << line;
        }
    }
}

TEST_F(BoardRenderer, TheTimeRowShowsReadinessOnlyInAnOnlineGameBeforeItsStart) {
    StartLocalGame(2, 12);
    game.Stop();
    // This is the second text line of the first player's row. The lambda reads frame anew at each
    // call, so it returns what the latest Render drew.
    auto timeRow = [&] { return frame.copy(0, 110 + 16, 116, 13); };
    TTintafall& engine = game;

    // A local game shows its times even when stopped.
    engine.Player(0)->Time = 65;
    Render();
    const QImage at65 = timeRow();
    // The flag alone must not alter a local game's row. The change of time to 66 that follows
    // shows that the row does react to what it is meant to show.
    engine.Player(0)->Ready = true;
    Render();
    EXPECT_EQ(timeRow(), at65);
    engine.Player(0)->Time = 66;
    Render();
    EXPECT_NE(timeRow(), at65);

    // An online game that has not started shows the ready caption that fits the flag.
    engine.FGameMode = gmHost;
    engine.Player(0)->Ready = true;
    style.ReadyCaption = QStringLiteral("Yes");
    style.NotReadyCaption = QStringLiteral("No");
    Render();
    const QImage ready = timeRow();
    engine.Player(0)->Ready = false;
    Render();
    EXPECT_NE(timeRow(), ready);
    // With the same wording for both states the two pictures must be identical, so the flag
    // chooses the caption and changes nothing else in the row.
    style.NotReadyCaption = QStringLiteral("Yes");
    Render();
    EXPECT_EQ(timeRow(), ready);
}

// A drop as the match reports it: one round whose board is the game's board with cells
// marked, and points rising from one cell.
TDropResult OneRound(const TTintafall& game, const std::vector<std::pair<int, int>>& cells,
                     int32_t points, int column, int row) {
    // The step takes the board as it is at the call. Tests therefore set up the cells first, and
    // may change the game afterwards without altering what the round shows.
    TChainStep step;
    step.Board = game.FGrid;
    for (const auto& [c, r] : cells) {
        step.Board[c][r].Matched = true;
        step.Dissolved.push_back({c, r});
    }
    step.Scored.push_back({points, column, row});
    // The points go to seat 0, so the result describes a drop by the first player. With two
    // players at 0 and 100 points, Scores is {100, 0}.
    for (int32_t seat = 0; seat < game.FPlayerCount; ++seat)
        step.Scores.push_back(game.Player(seat)->Score + (seat == 0 ? points : 0));
    TDropResult drop;
    drop.Outcome = TGameRules::doMatched;
    drop.Steps.push_back(step);
    return drop;
}

// Game and round are made to disagree on purpose: the round holds the board before the fall, the
// game the one after it. Each comparison then tells which of the two was drawn.
TEST_F(BoardRenderer, ARoundDissolvesOverItsBoardForTwentyFourFramesThenTheGamesBoardShows) {
    StartLocalGame(2, 6);
    game.Cell(2, 5)->Color = 1;
    game.Cell(2, 4)->Color = 1;
    game.Cell(2, 3)->Color = 2;
    // Its points rise from the far corner, clear of the cells looked at.
    renderer.Animation().Show(OneRound(game, {{2, 4}, {2, 5}}, 100, 5, 5));
    // The game itself has played the drop out already: the 2 has fallen, the turn passed.
    game.Cell(2, 5)->Color = 2;
    game.Cell(2, 4)->Color = 0;
    game.Cell(2, 3)->Color = 0;
    game.FCurrentPlayer = 1;

    // Render draws the current frame and then advances, so 22 calls have drawn frames 0 to 21 and
    // frame 22 comes next.
    for (int tick = 0; tick < 22; ++tick) {
        Render();
    }
    ASSERT_TRUE(renderer.Animation().Dissolving());
    EXPECT_EQ(renderer.Animation().DissolveFrame(), 22);
    Render();
    // Frame 22 shows dissolve image 7 over the round's coloured cell.
    const QImage cell = CellImage(2, 4);
    for (int y = 0; y < 30; ++y) {
        for (int x = 0; x < 30; ++x) {
            // Image 7 of the strip starts at x = 210. Where it is opaque the empty tile 0 shows,
            // and elsewhere the cell's own tile 1, which starts at x = 30, is still there.
            const bool shown = qAlpha(dissolve.pixel(210 + x, y)) == 255;
            const QRgb expected = shown ? tiles.pixel(x, y) : tiles.pixel(30 + x, y);
            ASSERT_EQ(cell.pixel(x, y), expected) << x << "," << y;
        }
    }
    EXPECT_EQ(CellImage(2, 3), Tile(2)) << "the round's board, not the game's";
    // The player who dropped keeps the highlight while the chain shows.
    const QRgb highlight = Rgb(style.Player);
    EXPECT_EQ(Pixel(6, 110 + 20), highlight);

    Render(); // the 24th frame of the round ends it
    EXPECT_FALSE(renderer.Animation().Dissolving());
    // The call that ended the round still painted the round's board, so one more is needed before
    // the game's own board and turn can be seen.
    Render();
    EXPECT_EQ(CellImage(2, 5), Tile(2));
    EXPECT_EQ(CellImage(2, 4), CellImage(1, 4)) << "the game's board again: empty";
    EXPECT_NE(Pixel(6, 110 + 20), highlight);
}

TEST_F(BoardRenderer, APopUpRisesOnePixelATickAndGoesAfterItsSixtiethFrame) {
    StartLocalGame(1, 9);
    renderer.Animation().Show(OneRound(game, {}, 150, 3, 5));
    // Cell (3, 5) starts at 30 * 3 and 30 * 5 within the board. The glyphs follow each other 8
    // pixels apart, with "+" at index 0, a digit from 1 to 9 at its own value, and "0" at index
    // 10.
    const int x = 120 + 90, y = 7 + 150;
    Render();
    EXPECT_EQ(GlyphMismatches(0, x, y), 0);       // "+"
    EXPECT_EQ(GlyphMismatches(1, x + 8, y), 0);   // "1"
    EXPECT_EQ(GlyphMismatches(5, x + 16, y), 0);  // "5"
    EXPECT_EQ(GlyphMismatches(10, x + 24, y), 0); // "0"
    // These 58 calls and the one before make 59, so the pop-up stands at frame 59. The next call
    // draws it 59 pixels higher and then removes it.
    for (int tick = 2; tick < 60; ++tick) {
        Render();
    }
    ASSERT_EQ(renderer.Animation().Popups().size(), 1u);
    EXPECT_EQ(renderer.Animation().Popups()[0].Frame, 59);
    Render();
    EXPECT_EQ(GlyphMismatches(0, x, y - 59), 0);
    EXPECT_EQ(GlyphMismatches(10, x + 24, y - 59), 0);
    EXPECT_GT(GlyphMismatches(0, x, y), 0);
    EXPECT_TRUE(renderer.Animation().Popups().empty());
    EXPECT_FALSE(renderer.Animating());
    for (int py = 0; py < frame.height(); ++py) {
        for (int px = 0; px < frame.width(); ++px) {
            ASSERT_NE(Pixel(px, py), 0xFF00FFu) << px << "," << py;
        }
    }
}

// Dissolve and pop-up are placed on the same cell, so the single comparison with the whole tile 3
// rules out both of them having been drawn.
TEST_F(BoardRenderer, EffectsOfAStoppedGameAreNeitherDrawnNorAdvanced) {
    StartLocalGame(1, 9);
    game.Cell(1, 8)->Color = 3;
    game.Stop();
    renderer.Animation().Show(OneRound(game, {{1, 8}}, 50, 1, 8));
    Render();
    EXPECT_EQ(renderer.Animation().DissolveFrame(), 0);
    EXPECT_EQ(renderer.Animation().Popups()[0].Frame, 0);
    EXPECT_EQ(CellImage(1, 8), Tile(3));
}

TEST_F(BoardRenderer, AMatchesDropIsShownRoundByRoundAndTheWindowMaySettleAfterIt) {
    // The renderer follows the match's drops by itself: a chain of two rounds.
    StartLocalGame(2, 6);
    for (int32_t row : {4, 5})
        game.Cell(0, row)->Color = 1;
    for (int32_t column : {1, 2, 3})
        game.Cell(column, 5)->Color = 2;
    // Dropped in column 0, the two 1s land on the two already there and four of them vanish. The 2
    // above then falls to row 5 beside the three 2s, which makes the second round.
    game.FBlock[0] = 1;
    game.FBlock[1] = 1;
    game.FBlock[2] = 2;
    game.Drop();
    ASSERT_EQ(game.ChainLength(), 2);
    ASSERT_EQ(game.State(), TMatchState::Dissolving);
    int frames = 0;
    std::vector<int32_t> rounds;
    // The limit keeps the test from hanging if the animation never ends. The round is noted before
    // Render because Render advances it.
    while (renderer.Animation().Dissolving() && frames < 1000) {
        rounds.push_back(renderer.Animation().ChainRound());
        Render();
        ++frames;
    }
    EXPECT_EQ(frames, 2 * TBoardAnimation::kDissolveFrames);
    EXPECT_EQ(rounds.front(), 1);
    EXPECT_EQ(rounds.back(), 2);
    EXPECT_EQ(game.State(), TMatchState::Dissolving) << "drawing never moves the game";
    // The game stays in Dissolving until it is told that the showing is over, since StartLocalGame
    // made it a presented game.
    game.Settle();
    EXPECT_EQ(game.State(), TMatchState::Running);
}

// Long translations keep to their columns: the block caption does not run past the frame's
// left edge, and the time caption leaves the time beside it as it was.
TEST_F(BoardRenderer, ACaptionTooLongForItsColumnTakesASmallerFont) {
    StartLocalGame(1, 9);
    // 754 seconds are 12 minutes and 34 seconds, the "12:34" compared below.
    game.Player(0)->Time = 754;
    Render();
    const QImage shortCaptions = frame.copy();
    style.BlockCaption = QStringLiteral("Aktueller Spielstein:");
    style.TimeCaption = QStringLiteral("Verstrichene Zeit:");
    Render();
    // The two leftmost columns must stay clear, which a caption cut off at the image's edge would
    // not allow. The ink count proves that the caption was drawn at all.
    int captionInk = 0;
    for (int y = 0; y < 20; ++y) {
        EXPECT_EQ(Pixel(0, y), Rgb(style.Background)) << y;
        EXPECT_EQ(Pixel(1, y), Rgb(style.Background)) << y;
        for (int x = 2; x < 76; ++x) {
            captionInk += Pixel(x, y) != Rgb(style.Background) ? 1 : 0;
        }
    }
    EXPECT_GT(captionInk, 40);
    // The time "12:34" keeps its pixels: the caption stops short of it.
    const QRect time(84, 110 + 16, 27, 14);
    EXPECT_EQ(frame.copy(time), shortCaptions.copy(time));
    // The caption's part of the row has to differ, or the unchanged time beside it would prove
    // nothing.
    EXPECT_NE(frame.copy(20, 126, 60, 14), shortCaptions.copy(20, 126, 60, 14));
}

TEST(FormatTime, MinutesUnpaddedSecondsTwoDigits) {
    struct TCase {
        int32_t Seconds;
        const char* Text;
    };
    // Minutes are not split into hours, so 6000 seconds give "100:00". For -5 the minutes round
    // down to -1, which leaves 55 seconds.
    const TCase cases[] = {{0, "0:00"},     {5, "0:05"},      {59, "0:59"},   {60, "1:00"},
                           {65, "1:05"},    {102, "1:42"},    {600, "10:00"}, {720, "12:00"},
                           {3599, "59:59"}, {6000, "100:00"}, {-5, "-1:55"}};
    for (const TCase& c : cases) {
        EXPECT_EQ(FormatTime(c.Seconds).toStdString(), c.Text) << c.Seconds;
    }
}

TEST(ColorValues, RgbValuesKeepRedInTheLowestByteSystemColoursComeFromThePalette) {
    QPalette palette;
    palette.setColor(QPalette::Base, QColor(1, 2, 3));
    palette.setColor(QPalette::Button, QColor(4, 5, 6));
    palette.setColor(QPalette::Shadow, QColor(7, 8, 9));
    struct TCase {
        int32_t Value;
        QColor Expected;
    };
    // 0x00123456 reads from the low byte upwards as red 0x56, green 0x34 and blue 0x12. An index
    // without a role, such as 200, resolves to black.
    const TCase cases[] = {
        {0x000000FF, QColor(255, 0, 0)},    {0x0000FF00, QColor(0, 255, 0)},
        {0x00FF0000, QColor(0, 0, 255)},    {0x00123456, QColor(0x56, 0x34, 0x12)},
        {SystemColor(5), QColor(1, 2, 3)},  {SystemColor(15), QColor(4, 5, 6)},
        {SystemColor(21), QColor(7, 8, 9)}, {SystemColor(200), QColor(0, 0, 0)},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(ResolveColor(c.Value, palette), c.Expected) << std::hex << c.Value;
    }
    // Indexes 0 to 30 have a role, and the checks after the loop pin both ends of that range.
    for (int index = 0; index <= 30; ++index) {
        TSystemColorRole role{};
        EXPECT_TRUE(SystemColorRole(index, role)) << index;
    }
    TSystemColorRole role{};
    EXPECT_FALSE(SystemColorRole(31, role));
    EXPECT_FALSE(SystemColorRole(-1, role));
}

} // namespace
