#pragma once
// The game's artwork, drawn pixel by pixel so that every run gives the same images: the tile
// strip (plain, and with a shape on each colour for players who tell colours apart poorly),
// the score digits, the dissolve animation and the program icon. Strips are drawn at every
// scale the game shows them at, so an enlarged board is drawn at its own resolution.

#include <QByteArray>
#include <QImage>
#include <QString>
#include <array>

inline constexpr int kTileSize = 30;
inline constexpr int kTileCount = 11;
inline constexpr int kGlyphWidth = 8;
inline constexpr int kGlyphHeight = 9;
inline constexpr int kGlyphCount = 11; // "+", "1".."9", "0"
inline constexpr int kDissolveImages = 8;
// How many pixels of the empty tile each dissolve image shows; each set holds the previous.
inline constexpr std::array<int, kDissolveImages> kDissolveCounts = {91,  198, 319, 439,
                                                                     548, 646, 754, 877};
// The transparent colour of the digit and dissolve strips.
inline constexpr QRgb kMagenta = 0xFFFF00FF;

// Main colour of each tile, index as in the strip (0 empty, 1..8 colours, 9 marker, 10 lane).
inline constexpr std::array<QRgb, kTileCount> kTileColors = {
    0xFFFFFFFF, 0xFF5D7DFF, 0xFFFF5D5D, 0xFF9FFF5D, 0xFFFFFF5C, 0xFF5DFFFF,
    0xFFD05DFF, 0xFFFFAB5D, 0xFFC9C9C9, 0xFFECECEC, 0xFFECECEC};
inline constexpr QRgb kMarkerColor = 0xFFCCCCCC;
inline constexpr QRgb kGlyphFill = 0xFFFFFFFF;
inline constexpr QRgb kGlyphOutline = 0xFF404040;
inline constexpr QRgb kSymbolInk = 0xFF1A1A1A;

// The scales the strips are drawn at; 1 is the board as designed, pixel for pixel.
inline constexpr std::array<double, 4> kArtScales = {1.0, 1.5, 2.0, 3.0};

// A length of the designed board at a scale, in whole pixels.
int ScaledLength(int length, double scale);
// "Tiles.png", "Tiles@1.5x.png", "Tiles@2x.png", "Tiles@3x.png".
QString ArtFileName(const char* stem, double scale);

// At scale 1: tiles 330 x 30, digits 88 x 9, dissolve 240 x 30; other scales multiply each
// cell's sides (rounded). With symbols, colours 1..8 carry their shape; the other tiles are
// the plain ones.
QImage makeTiles(double scale = 1.0, bool symbols = false); // RGB
QImage makeDigits(double scale = 1.0);                      // RGB, magenta background
QImage makeDissolve(const QImage& tiles, double scale = 1.0); // RGB, magenta background
QImage makeIcon(int size);                                  // size x size, RGB
// The same icon as a scalable drawing, for desktops that draw icons at any size: four cells
// with the light from the top-left, a gloss and a bevel, as the pixel icons have.
QByteArray makeIconSvg();

// The sizes of the desktop's icon theme folders (hicolor/NxN/apps).
inline constexpr std::array<int, 6> kDesktopIconSizes = {16, 32, 48, 64, 128, 256};
