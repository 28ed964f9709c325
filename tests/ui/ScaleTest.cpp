// The frame at a zoom: sizes and positions doubled exactly at 200%, tiles and digits taken
// from the artwork drawn for that scale; and the idle skip, which must change nothing about
// the frames, the effects or the collapse.

#include "ArtGenerator.h"
#include "RenderFixture.h"

#include <QPainter>
#include <vector>

namespace {

using ScaledFrame = RenderFixture;

TEST_F(ScaledFrame, At200PercentTheFrameIsTwiceTodaysAndTheTilesAreTheTwoTimesArt) {
    StartLocalGame(2, 12);
    TDropResult popUp;
    popUp.Outcome = TGameRules::doMatched;
    popUp.Steps.emplace_back();
    popUp.Steps[0].Board = game.FGrid;
    popUp.Steps[0].Scored.push_back({150, 3, 5});
    popUp.Steps[0].Scores = {0, 0};
    renderer.Animation().Show(popUp);
    QImage designed;
    renderer.SetSkipUnchanged(false);
    renderer.Render(designed, style);
    // The same scene again, since the pop-up rose by one tick.
    renderer.Animation().Clear();
    renderer.Animation().Show(popUp);

    const TBoardArt art = LoadBoardArt(2.0, false);
    ASSERT_EQ(art.Tiles.size(), QSize(660, 60));
    renderer.SetArt(art);
    Render();
    ASSERT_EQ(frame.size(), designed.size() * 2);

    for (int column = 0; column < 12; ++column) {
        for (int row = 0; row < 12; ++row) {
            const TBlockCell* cell = game.Cell(column, row);
            int tile = cell->Color;
            if (tile == 0 && column == game.FColumn) {
                tile = row == 0 ? 9 : 10;
            }
            const QImage shown =
                frame.copy(2 * (120 + 30 * column), 2 * (7 + 30 * row), 60, 60);
            if (row == 5 && (column == 3 || column == 4)) {
                continue; // under the pop-up's digits
            }
            ASSERT_EQ(shown, art.Tiles.copy(60 * tile, 0, 60, 60)) << column << "," << row;
        }
    }
    // Drawn at its own scale, not enlarged: the 2x tiles are not the 1x ones doubled.
    for (int tile = 0; tile < 11; ++tile) {
        const QImage doubled = tiles.copy(30 * tile, 0, 30, 30).scaled(60, 60);
        EXPECT_NE(art.Tiles.copy(60 * tile, 0, 60, 60), doubled) << tile;
    }
    // The preview's tiles, the pop-up's digits and the frames' bands sit at doubled places.
    EXPECT_EQ(frame.copy(160, 14, 60, 60), art.Tiles.copy(60 * game.FBlock[2], 0, 60, 60));
    const QPoint digits(2 * (120 + 90), 2 * (7 + 150));
    for (int glyph = 0; glyph < 4; ++glyph) {
        const int index = glyph == 0 ? 0 : (glyph == 1 ? 1 : (glyph == 2 ? 5 : 10));
        for (int y = 0; y < 18; ++y) {
            for (int x = 0; x < 16; ++x) {
                const QRgb source = art.Digits.pixel(16 * index + x, y);
                if (qAlpha(source) == 255) {
                    ASSERT_EQ(frame.pixel(digits.x() + 16 * glyph + x, digits.y() + y), source)
                        << glyph << ":" << x << "," << y;
                }
            }
        }
    }
    for (int y = 0; y < 102; ++y) {
        for (int x = 76; x < 120; ++x) {
            // Around the preview and the board's left band, away from text: background and
            // bands doubled.
            const QRgb one = designed.pixel(x, y) & 0xFFFFFF;
            if (one != Rgb(style.Background) && one != Rgb(style.Border)) {
                continue;
            }
            for (int dy = 0; dy < 2; ++dy) {
                for (int dx = 0; dx < 2; ++dx) {
                    ASSERT_EQ(Pixel(2 * x + dx, 2 * y + dy), one) << x << "," << y;
                }
            }
        }
    }
}

TEST_F(ScaledFrame, EveryScaleDrawsAFrameOfItsSize) {
    for (const double scale : kArtScales) {
        SCOPED_TRACE(scale);
        renderer.SetArt(LoadBoardArt(scale, true));
        Render();
        EXPECT_EQ(frame.size(), QSize(ScaledLength(397, scale), ScaledLength(284, scale)));
        const int cell = ScaledLength(30, scale);
        // Column 1, row 1 of the empty board is the empty tile of that scale.
        EXPECT_EQ(frame.copy(ScaledLength(150, scale), ScaledLength(37, scale), cell, cell),
                  LoadBoardArt(scale, true).Tiles.copy(0, 0, cell, cell));
    }
}

// Zoom times the screen's device pixel ratio picks the artwork: the largest drawn scale not
// above it, so a frame is never drawn coarser than the screen and never from enlarged art.
TEST(ArtScale, TheLargestDrawnScaleNotAboveTheWantedOne) {
    const std::pair<double, double> cases[] = {
        {0.5, 1.0}, {1.0, 1.0}, {1.25, 1.0}, {1.5, 1.5}, {1.75, 1.5},
        {2.0, 2.0}, {2.5, 2.0}, {3.0, 3.0}, {4.0, 3.0}, {6.0, 3.0}};
    for (const auto& [wanted, chosen] : cases) {
        EXPECT_EQ(ArtScaleFor(wanted), chosen) << wanted;
    }
}

// One scripted game played twice, tick by tick, with and without the idle skip.
struct TRun {
    TTintafall Game;
    QImage Tiles = LoadOpaqueStrip(QStringLiteral(":/images/Tiles.png"));
    QImage Digits = LoadTransparentStrip(QStringLiteral(":/images/Digits.png"));
    QImage Dissolve = LoadTransparentStrip(QStringLiteral(":/images/Dissolve.png"));
    TBoardRenderer Renderer{Game, Tiles, Digits, Dissolve};
    QImage Frame;
    int Drawn = 0;
    std::vector<int> CollapseTicks;
    std::vector<int> EffectTicks; // ticks on which an effect was running

    explicit TRun(bool skip) {
        Renderer.SetSkipUnchanged(skip);
        // Shown as the window shows it: each drop waits for its showing to end.
        Game.SetPresented(true);
        Game.SetRandomSeed(29);
        Game.NewGame(gmLocal, 2, 4, 12, {"Ann", "Bob"});
        Game.Start();
    }

    void Tick(int tick, const TBoardStyle& style) {
        // Every 30 ticks a drop, spread over the columns; while a drop is still shown the
        // player waits, in both runs alike.
        if (tick % 30 == 0 && Game.State() == TMatchState::Running) {
            const int target = (tick / 30 * 5) % Game.FSize;
            while (Game.FColumn < target) {
                Game.MoveRight();
            }
            while (Game.FColumn > target) {
                Game.MoveLeft();
            }
            if (tick % 60 == 0) {
                Game.RotateUp();
            }
            Game.Drop();
        }
        const bool dissolving = Renderer.Animation().Dissolving();
        if (Renderer.Animating()) {
            EffectTicks.push_back(tick);
        }
        Drawn += Renderer.Render(Frame, style) ? 1 : 0;
        // As the window does: the game goes on once the drop has been shown.
        if (dissolving && !Renderer.Animation().Dissolving()) {
            Game.Settle();
            CollapseTicks.push_back(tick);
        }
    }
};

TEST(IdleSkip, FramesEffectsAndCollapseTicksAreTheSameWithAndWithoutIt) {
    const TBoardStyle style = TestStyle();
    TRun skipping(true);
    TRun drawing(false);
    constexpr int kTicks = 2400;
    for (int tick = 0; tick < kTicks; ++tick) {
        skipping.Tick(tick, style);
        drawing.Tick(tick, style);
        ASSERT_EQ(skipping.Frame, drawing.Frame) << "tick " << tick;
    }
    EXPECT_EQ(skipping.CollapseTicks, drawing.CollapseTicks);
    EXPECT_EQ(skipping.EffectTicks, drawing.EffectTicks);
    EXPECT_GE(drawing.CollapseTicks.size(), 2u) << "the script made too few groups";
    EXPECT_EQ(drawing.Drawn, kTicks);
    // Every tick with an effect running is drawn; most idle ticks are not.
    EXPECT_GE(skipping.Drawn, int(skipping.EffectTicks.size()));
    EXPECT_LT(skipping.Drawn, kTicks / 2);
}

TEST_F(ScaledFrame, AnUnchangedFrameIsNotDrawnAgainAnyChangeIs) {
    StartLocalGame(2, 9);
    EXPECT_TRUE(renderer.Render(frame, style));
    EXPECT_FALSE(renderer.Render(frame, style));
    game.MoveRight();
    EXPECT_TRUE(renderer.Render(frame, style));
    EXPECT_FALSE(renderer.Render(frame, style));
    style.TimeCaption = QStringLiteral("Zeit:");
    EXPECT_TRUE(renderer.Render(frame, style));
    game.Player(1)->Time += 1;
    EXPECT_TRUE(renderer.Render(frame, style));
    // An image changed by someone else, or another image, is drawn into again.
    {
        QPainter painter(&frame);
        painter.fillRect(0, 0, 10, 10, Qt::red);
    }
    EXPECT_TRUE(renderer.Render(frame, style));
    QImage other;
    EXPECT_TRUE(renderer.Render(other, style));
    EXPECT_EQ(other, frame);
}

} // namespace
