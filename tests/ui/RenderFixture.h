#pragma once
// A renderer drawing a real engine into a plain image, with colours that tell areas apart.

#include "BoardRenderer.h"
#include "Game.h"

#include <QImage>
#include <gtest/gtest.h>
#include <string>
#include <vector>

inline TBoardStyle TestStyle() {
    TBoardStyle style;
    style.Background = QColor(0xF0, 0xE0, 0xD0);
    style.Border = QColor(0x10, 0x20, 0x30);
    style.Player = QColor(0xA0, 0xC0, 0xF0);
    style.Text = QColor(0x20, 0x00, 0x00);
    style.Font = BoardFont();
    style.BlockCaption = QStringLiteral("Current block:");
    style.TimeCaption = QStringLiteral("Time:");
    style.ScoreCaption = QStringLiteral("Score:");
    style.ReadyCaption = QStringLiteral("Ready");
    style.NotReadyCaption = QStringLiteral("Not ready");
    return style;
}

class RenderFixture : public ::testing::Test {
  protected:
    TTintafall game;
    QImage tiles = LoadOpaqueStrip(QStringLiteral(":/images/Tiles.png"));
    QImage digits = LoadTransparentStrip(QStringLiteral(":/images/Digits.png"));
    QImage dissolve = LoadTransparentStrip(QStringLiteral(":/images/Dissolve.png"));
    TBoardRenderer renderer{game, tiles, digits, dissolve};
    TBoardStyle style = TestStyle();
    QImage frame;

    void Render() { renderer.Render(frame, style); }

    void StartLocalGame(int players, int side) {
        // Shown as the window shows it: each round of a chain comes with its board.
        game.SetPresented(true);
        game.SetRandomSeed(11);
        const std::vector<std::string> names = {"Ann", "Bob", "Cid", "Dee"};
        ASSERT_TRUE(game.NewGame(gmLocal, players, 8, side, names));
        game.Start();
    }

    QImage Tile(int index) const { return tiles.copy(kCellSize * index, 0, kCellSize, kCellSize); }
    QImage CellImage(int column, int row) const {
        return frame.copy(kBoardLeft + kCellSize * column, kBoardTop + kCellSize * row, kCellSize,
                          kCellSize);
    }
    QRgb Pixel(int x, int y) const { return frame.pixel(x, y) & 0xFFFFFF; }
    static QRgb Rgb(const QColor& color) { return color.rgb() & 0xFFFFFF; }

    // Pixels of glyph where it is opaque that the frame does not show at (x, y).
    int GlyphMismatches(int glyph, int x, int y) const {
        int wrong = 0;
        for (int gy = 0; gy < 9; ++gy) {
            for (int gx = 0; gx < 8; ++gx) {
                const QRgb source = digits.pixel(8 * glyph + gx, gy);
                if (qAlpha(source) == 255 &&
                    (frame.pixel(x + gx, y + gy) & 0xFFFFFF) != (source & 0xFFFFFF)) {
                    ++wrong;
                }
            }
        }
        return wrong;
    }
};
