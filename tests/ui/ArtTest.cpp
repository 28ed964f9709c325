// The embedded artwork: geometry, transparency, the dissolve pixel counts and the colours.

#include "ArtGenerator.h"
#include "BoardRenderer.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QSet>
#include <QXmlStreamReader>
#include <cstdlib>
#include <gtest/gtest.h>

namespace {

// Compares the embedded strips and icons, and the installed desktop icons, with what the generator
// draws now, then measures the properties the game's drawing relies on. Resources pass through
// embedded(), which registers them and converts to RGB32, so an image equals freshly drawn art
// whatever pixel format its PNG holds. In that raw form magenta stands for transparency; the later
// tests set it against what LoadTransparentStrip and LoadOpaqueStrip return. Strips are single
// rows of equal cells, so pixel x of cell k lies at k times the cell width plus x.
QImage embedded(const char* name) {
    InitArtResources();
    return QImage(QStringLiteral(":/images/%1").arg(QLatin1String(name)))
        .convertToFormat(QImage::Format_RGB32);
}

// The mask drops the alpha byte, so an opaque 0xFFFF00FF read from an image and an already masked
// 0xFF00FF both match.
bool isMagenta(QRgb pixel) {
    return (pixel & 0xFFFFFF) == 0xFF00FF;
}

// The largest single channel difference, not a sum, so a limit on it binds red, green and blue
// separately: 0x5D7DFF against 0x5D70F0 differs by 0, 13 and 15, which gives 15.
int channelDistance(QRgb a, QRgb b) {
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                     std::abs(qBlue(a) - qBlue(b))});
}

// An unweighted sum from 0 to 765. It serves to compare two spots of the same tile; the greyscale
// tests use the weighted qGray instead.
int brightness(QRgb pixel) {
    return qRed(pixel) + qGreen(pixel) + qBlue(pixel);
}

TEST(Artwork, EmbeddedImagesHaveTheirGeometry) {
    struct TCase {
        const char* Name;
        int Width;
        int Height;
    };
    // The strip widths are cell counts times cell widths: 11 tiles of 30, 11 glyphs of 8 and 8
    // dissolve images of 30.
    const TCase cases[] = {{"Tiles.png", 330, 30},    {"Digits.png", 88, 9},
                           {"Dissolve.png", 240, 30}, {"icon16.png", 16, 16},
                           {"icon32.png", 32, 32},    {"icon48.png", 48, 48}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const QImage image = embedded(c.Name);
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.width(), c.Width);
        EXPECT_EQ(image.height(), c.Height);
    }
}

TEST(Artwork, CommittedImagesAreTheGeneratorsOutputAtEveryScale) {
    for (const double scale : kArtScales) {
        SCOPED_TRACE(scale);
        // Does the same loading and conversion as embedded(), but takes a stem and lets
        // ArtFileName build the name for this scale.
        const auto at = [scale](const char* stem) {
            InitArtResources();
            return QImage(QStringLiteral(":/images/") + ArtFileName(stem, scale))
                .convertToFormat(QImage::Format_RGB32);
        };
        const QImage tiles = makeTiles(scale);
        // The cell is scaled to whole pixels first and then multiplied, which keeps every tile
        // equally wide. Scaling the whole strip could break that: 330 times 1.25 is 412.5, and
        // neither 412 nor 413 divides by 11.
        const int cell = ScaledLength(30, scale);
        EXPECT_EQ(tiles.size(), QSize(11 * cell, cell));
        EXPECT_EQ(at("Tiles"), tiles);
        EXPECT_EQ(at("Symbols"), makeTiles(scale, true));
        EXPECT_EQ(at("Digits"), makeDigits(scale));
        EXPECT_EQ(at("Digits").size(),
                  QSize(11 * ScaledLength(8, scale), ScaledLength(9, scale)));
        // The dissolve images are derived from the tile strip, so a change to the tiles can make
        // the committed Dissolve files out of date as well.
        EXPECT_EQ(at("Dissolve"), makeDissolve(tiles, scale));
        EXPECT_EQ(at("Dissolve").size(), QSize(8 * cell, cell));
    }
    EXPECT_EQ(embedded("icon16.png"), makeIcon(16));
    EXPECT_EQ(embedded("icon32.png"), makeIcon(32));
    EXPECT_EQ(embedded("icon48.png"), makeIcon(48));
}

// The desktop's icons, installed from resources/images/hicolor: each size and the drawing are
// what the generator makes now, and the drawing is well-formed, square and self-contained.
TEST(Artwork, CommittedDesktopIconsAreTheGeneratorsOutput) {
    // These icons are read from the source tree, not from the embedded resources, so the test
    // needs that directory to be present when it runs.
    const QDir theme(QStringLiteral(TINTAFALL_SOURCE_DIR "/resources/images/hicolor"));
    const QString name = QStringLiteral(TINTAFALL_APP_ID);
    for (const int size : kDesktopIconSizes) {
        SCOPED_TRACE(size);
        // The first arg() fills both %1 markers and the second fills %2, so size 48 looks in
        // 48x48/apps.
        const QImage icon(theme.filePath(QStringLiteral("%1x%1/apps/%2.png").arg(size).arg(name)));
        ASSERT_FALSE(icon.isNull());
        EXPECT_EQ(icon.convertToFormat(QImage::Format_RGB32), makeIcon(size));
    }
    QFile file(theme.filePath(QStringLiteral("scalable/apps/%1.svg").arg(name)));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray svg = file.readAll();
    // The file was opened without text translation and is compared byte for byte, so even changed
    // line endings make this fail.
    EXPECT_EQ(svg, makeIconSvg());

    QXmlStreamReader reader(svg);
    // Moves to the root element, whose name and viewBox are checked before the loop below reads on
    // through its descendants.
    ASSERT_TRUE(reader.readNextStartElement());
    EXPECT_EQ(reader.name(), QStringLiteral("svg"));
    EXPECT_EQ(reader.attributes().value(QStringLiteral("viewBox")), QStringLiteral("0 0 64 64"));
    QSet<QString> defined;
    QSet<QString> used;
    // atEnd() also turns true on a parse error, so a malformed drawing ends the loop and is then
    // reported by the hasError() check.
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement) {
            continue;
        }
        const QXmlStreamAttributes attributes = reader.attributes();
        if (attributes.hasAttribute(QStringLiteral("id"))) {
            defined.insert(attributes.value(QStringLiteral("id")).toString());
        }
        const QString fill = attributes.value(QStringLiteral("fill")).toString();
        if (fill.startsWith(QStringLiteral("url(#"))) {
            // Skips the five characters of "url(#" and drops the closing bracket: "url(#ab)" has 8
            // characters, so mid(5, 2) gives "ab".
            used.insert(fill.mid(5, fill.size() - 6));
        }
    }
    EXPECT_FALSE(reader.hasError()) << reader.errorString().toStdString();
    EXPECT_EQ(used.size(), 5); // the four cells' shading and the gloss
    // A subset check: each referenced id must be defined in the drawing, while an id that no fill
    // uses is allowed.
    EXPECT_TRUE(defined.contains(used));
}

TEST(Artwork, DissolveImagesShowGrowingNestedSubsetsOfTheEmptyTile) {
    const QImage tiles = embedded("Tiles.png");
    const QImage dissolve = embedded("Dissolve.png");
    // Visible pixels out of the 900 in a cell, so the last image still has 23 magenta ones. The
    // counts are exact: a different dissolve pattern needs new numbers here.
    const int expected[] = {91, 198, 319, 439, 548, 646, 754, 877};
    for (int k = 0; k < 8; ++k) {
        SCOPED_TRACE(k);
        int shown = 0;
        for (int y = 0; y < 30; ++y) {
            for (int x = 0; x < 30; ++x) {
                const QRgb pixel = dissolve.pixel(30 * k + x, y);
                if (isMagenta(pixel)) {
                    continue;
                }
                ++shown;
                // x and y carry no cell offset on the tile side, so each image is compared with
                // tile 0, the empty one.
                EXPECT_EQ(pixel, tiles.pixel(x, y)) << x << "," << y;
                // The last image has no successor, and reading one would go past the strip's right
                // edge. Checking neighbours is enough, because nesting carries over from each
                // image to all later ones.
                if (k < 7) {
                    // Whatever one image shows, the next one shows too.
                    EXPECT_FALSE(isMagenta(dissolve.pixel(30 * (k + 1) + x, y))) << x << "," << y;
                }
            }
        }
        EXPECT_EQ(shown, expected[k]);
    }
}

TEST(Artwork, TilesCarryTheirMainColoursAndLightFromTheTopLeft) {
    const QImage tiles = embedded("Tiles.png");
    const QRgb mainColors[] = {0xFFFFFF, 0x5D7DFF, 0xFF5D5D, 0x9FFF5D, 0xFFFF5C, 0x5DFFFF,
                               0xD05DFF, 0xFFAB5D, 0xC9C9C9, 0xECECEC, 0xECECEC};
    for (int k = 0; k < 11; ++k) {
        SCOPED_TRACE(k);
        // Tile 9 carries its chevron in the middle; its plain part is measured lower down.
        const QPoint probe = k == 9 ? QPoint(15, 25) : QPoint(15, 15);
        // Up to 16 levels of shading are allowed per channel: for 0xFF5D5D, red may fall to 239
        // and green and blue may lie between 77 and 109.
        EXPECT_LE(channelDistance(tiles.pixel(30 * k + probe.x(), probe.y()), mainColors[k]), 16);
        // The two spots mirror each other through the tile's centre. Equal brightness passes, so a
        // tile may be flat here but not lit from the bottom right.
        EXPECT_GE(brightness(tiles.pixel(30 * k + 3, 3)), brightness(tiles.pixel(30 * k + 26, 26)));
        // The right and bottom edges are shaded darker than the middle.
        EXPECT_LT(brightness(tiles.pixel(30 * k + 29, 15)),
                  brightness(tiles.pixel(30 * k + 15, 25)));
    }
    // The drop marker's chevron points down through the middle of tile 9.
    EXPECT_EQ(tiles.pixel(270 + 15, 17) & 0xFFFFFF, 0xCCCCCCu);
    // Tile 9 starts at x = 270. The arms are probed five pixels either side of the tip and four
    // rows above it; the last check, above the tip, demands a gap between them, so a filled
    // triangle would fail.
    EXPECT_EQ(tiles.pixel(270 + 10, 13) & 0xFFFFFF, 0xCCCCCCu);
    EXPECT_EQ(tiles.pixel(270 + 20, 13) & 0xFFFFFF, 0xCCCCCCu);
    EXPECT_NE(tiles.pixel(270 + 15, 11) & 0xFFFFFF, 0xCCCCCCu);
}

TEST(Artwork, DigitGlyphsAreWhiteInsideADarkOutlineOnMagenta) {
    const QImage digits = embedded("Digits.png");
    for (int glyph = 0; glyph < 11; ++glyph) {
        SCOPED_TRACE(glyph);
        int white = 0, outline = 0, magenta = 0;
        for (int y = 0; y < 9; ++y) {
            for (int x = 0; x < 8; ++x) {
                const QRgb pixel = digits.pixel(8 * glyph + x, y) & 0xFFFFFF;
                if (pixel == 0xFFFFFF) {
                    ++white;
                    // White never touches the transparent colour, not even diagonally.
                    for (int dy = -1; dy <= 1; ++dy) {
                        for (int dx = -1; dx <= 1; ++dx) {
                            const int nx = x + dx, ny = y + dy;
                            // White has to stay off the cell's border, within x 1 to 6 and y 1 to
                            // 7. The assertion also stops the test before the read below could
                            // stray into the next glyph or off the strip.
                            ASSERT_TRUE(nx >= 0 && nx < 8 && ny >= 0 && ny < 9);
                            EXPECT_FALSE(isMagenta(digits.pixel(8 * glyph + nx, ny)));
                        }
                    }
                } else if (pixel == 0x404040) {
                    ++outline;
                } else {
                    // Only three colours are allowed, so a blended edge pixel fails here.
                    EXPECT_TRUE(isMagenta(pixel)) << x << "," << y;
                    ++magenta;
                }
            }
        }
        EXPECT_GT(white, 4);
        EXPECT_GT(outline, white);
        EXPECT_GT(magenta, 0);
    }
}

TEST(Artwork, TransparentStripsDropExactlyTheMagentaPixels) {
    struct TCase {
        const char* Name;
    };
    for (const TCase c : {TCase{"Digits.png"}, TCase{"Dissolve.png"}}) {
        SCOPED_TRACE(c.Name);
        const QImage raw = embedded(c.Name);
        const QImage strip =
            LoadTransparentStrip(QStringLiteral(":/images/%1").arg(QLatin1String(c.Name)));
        // The loops below take their bounds from raw and read strip at the same positions, so a
        // size mismatch has to end the test first.
        ASSERT_EQ(strip.size(), raw.size());
        EXPECT_TRUE(strip.hasAlphaChannel());
        for (int y = 0; y < raw.height(); ++y) {
            for (int x = 0; x < raw.width(); ++x) {
                const QRgb pixel = strip.pixel(x, y);
                if (isMagenta(raw.pixel(x, y))) {
                    // Only the alpha matters here; the colour left under a transparent pixel is
                    // free.
                    EXPECT_EQ(qAlpha(pixel), 0) << x << "," << y;
                } else {
                    // Compares all 32 bits. Pixels of an RGB32 image read back with alpha 255, so
                    // this also demands that the kept pixels are fully opaque.
                    EXPECT_EQ(pixel, raw.pixel(x, y)) << x << "," << y;
                }
            }
        }
    }
    const QImage tiles = LoadOpaqueStrip(QStringLiteral(":/images/Tiles.png"));
    EXPECT_FALSE(tiles.hasAlphaChannel());
    EXPECT_EQ(tiles, embedded("Tiles.png"));
}

// Each colour's shape must tell it apart where the colours themselves do not: compared in
// greyscale, every two symbol tiles differ clearly, on average and in many pixels.
TEST(Artwork, SymbolTilesDifferPairwiseInGreyscaleByAClearMargin) {
    for (const double scale : kArtScales) {
        SCOPED_TRACE(scale);
        const QImage symbols =
            LoadOpaqueStrip(QStringLiteral(":/images/") + ArtFileName("Symbols", scale));
        const int cell = ScaledLength(30, scale);
        ASSERT_EQ(symbols.size(), QSize(11 * cell, cell));
        // Tiles 1 to 8 are the ones that carry symbols. Starting b above a visits each pair once,
        // 28 in all.
        for (int a = 1; a <= 8; ++a) {
            for (int b = a + 1; b <= 8; ++b) {
                SCOPED_TRACE(QStringLiteral("%1/%2").arg(a).arg(b).toStdString());
                double total = 0;
                int strong = 0;
                for (int y = 0; y < cell; ++y) {
                    for (int x = 0; x < cell; ++x) {
                        const int d = std::abs(qGray(symbols.pixel(a * cell + x, y)) -
                                               qGray(symbols.pixel(b * cell + x, y)));
                        total += d;
                        // Counted besides the average because a faint difference spread over the
                        // whole tile could raise the average without any shape standing out.
                        strong += d >= 64 ? 1 : 0;
                    }
                }
                // Measured: at least 18 grey levels on average and 6% of the pixels.
                EXPECT_GE(total / (cell * cell), 15.0);
                // Five percent of the cell, a little under the measured share: 45 of 900 pixels
                // when the cell is 30 wide.
                EXPECT_GE(strong, cell * cell / 20);
            }
        }
    }
}

// Without the shapes, the same colours are much closer in greyscale: the margin above comes
// from the symbols. Blue and purple are the pair colour-blind players confuse most.
TEST(Artwork, SymbolsAreWhatSeparatesBlueAndPurpleInGreyscale) {
    const QImage plain = LoadOpaqueStrip(QStringLiteral(":/images/Tiles.png"));
    const QImage symbols = LoadOpaqueStrip(QStringLiteral(":/images/Symbols.png"));
    // Pixels whose grey levels differ by a quarter of the range or more.
    const auto strongDifferences = [](const QImage& strip, int a, int b) {
        int strong = 0;
        for (int y = 0; y < 30; ++y) {
            for (int x = 0; x < 30; ++x) {
                strong += std::abs(qGray(strip.pixel(30 * a + x, y)) -
                                   qGray(strip.pixel(30 * b + x, y))) >= 64
                              ? 1
                              : 0;
            }
        }
        return strong;
    };
    // The plain main colours are too close to count: qGray gives 134 for 0x5D7DFF and 157 for
    // 0xD05DFF, a difference of 23 where 64 is needed.
    EXPECT_EQ(strongDifferences(plain, 1, 6), 0);
    EXPECT_GE(strongDifferences(symbols, 1, 6), 45);
}

TEST(Artwork, TheSymbolStripKeepsTheGeometryAndThePlainTilesOfTheBoard) {
    for (const double scale : kArtScales) {
        SCOPED_TRACE(scale);
        const QImage plain = makeTiles(scale);
        const QImage symbols = makeTiles(scale, true);
        ASSERT_EQ(symbols.size(), plain.size());
        // The strip is one row of square tiles, so its height is also the tile width at this
        // scale.
        const int cell = plain.height();
        for (const int tile : {0, 9, 10}) {
            EXPECT_EQ(symbols.copy(tile * cell, 0, cell, cell), plain.copy(tile * cell, 0, cell, cell))
                << tile;
        }
        for (int tile = 1; tile <= 8; ++tile) {
            // The corners (bevel and shading) stay as they were; the middle carries the shape.
            EXPECT_EQ(symbols.pixel(tile * cell + 1, 1), plain.pixel(tile * cell + 1, 1));
            // Complements the corner check, which would also pass if no symbol had been drawn at
            // all.
            EXPECT_NE(symbols.copy(tile * cell, 0, cell, cell), plain.copy(tile * cell, 0, cell, cell));
        }
    }
}

} // namespace
