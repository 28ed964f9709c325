#include "ArtGenerator.h"

#include <QString>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

struct Rgb {
    double r, g, b;
};

Rgb fromQRgb(QRgb c) {
    return {double(qRed(c)), double(qGreen(c)), double(qBlue(c))};
}

QRgb toQRgb(const Rgb& c) {
    auto channel = [](double v) { return std::clamp(int(std::lround(v)), 0, 255); };
    return qRgb(channel(c.r), channel(c.g), channel(c.b));
}

Rgb mix(const Rgb& a, const Rgb& b, double t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kBlack{0, 0, 0};

// Positive amounts lighten toward white, negative ones darken toward black.
Rgb shade(const Rgb& c, double amount) {
    return amount >= 0 ? mix(c, kWhite, amount) : mix(c, kBlack, -amount);
}

// Light from the top-left: +light at that corner, 0 in the middle, -dark at the far corner.
double diagonalShade(int x, int y, int size, double light, double dark) {
    const double t = double(x + y) / double(2 * (size - 1));
    return t < 0.5 ? light * (1.0 - 2.0 * t) : -dark * (2.0 * t - 1.0);
}

// Which bevel ring a pixel lies on (0 outermost) and whether it faces the light.
struct Edge {
    int ring;
    bool lit;
};

Edge edgeOf(int x, int y, int size) {
    const int nearLit = std::min(x, y);
    const int nearDark = std::min(size - 1 - x, size - 1 - y);
    if (nearLit < nearDark) {
        return {nearLit, true};
    }
    if (nearDark < nearLit) {
        return {nearDark, false};
    }
    // Top-right and bottom-left corners: split along the diagonal.
    return {nearLit, x + y < size - 1};
}

// A coloured cell: bevelled, shaded from the top-left, with a glossy highlight.
void drawColorCell(QImage& image, int left, int top, int size, QRgb color) {
    const Rgb base = fromQRgb(color);
    const int bevel = std::max(1, size / 15);
    const double glossX = size * 0.42, glossY = size * 0.27;
    const double glossRx = size * 0.34, glossRy = size * 0.18;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            Rgb c = shade(base, diagonalShade(x, y, size, 0.30, 0.22));
            const double dx = (x + 0.5 - glossX) / glossRx;
            const double dy = (y + 0.5 - glossY) / glossRy;
            const double d2 = dx * dx + dy * dy;
            if (d2 < 1.0) {
                c = mix(c, kWhite, 0.55 * std::pow(1.0 - d2, 0.6));
            }
            const Edge edge = edgeOf(x, y, size);
            if (edge.ring < bevel) {
                const double strength = double(bevel - edge.ring) / bevel;
                c = edge.lit ? mix(c, kWhite, 0.55 * strength) : mix(c, kBlack, 0.42 * strength);
            }
            image.setPixel(left + x, top + y, toQRgb(c));
        }
    }
}

// A flat cell (empty board cell, lane): barely shaded, with a faint shadow on the right and
// bottom edges that separates neighbouring cells.
void drawFlatCell(QImage& image, int left, int top, int size, QRgb color, double light) {
    const Rgb base = fromQRgb(color);
    // The shadow is two designed pixels wide at every scale.
    const double unit = size / double(kTileSize);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            Rgb c = shade(base, diagonalShade(x, y, size, light, 0.04));
            const int fromRight = size - 1 - x, fromBottom = size - 1 - y;
            const int ring = std::min(fromRight, fromBottom);
            if (ring < 2 * unit) {
                c = mix(c, kBlack, ring < unit ? 0.13 : 0.06);
            }
            image.setPixel(left + x, top + y, toQRgb(c));
        }
    }
}

double distanceToSegment(double px, double py, double ax, double ay, double bx, double by) {
    const double vx = bx - ax, vy = by - ay;
    const double t = std::clamp(((px - ax) * vx + (py - ay) * vy) / (vx * vx + vy * vy), 0.0, 1.0);
    const double cx = ax + t * vx - px, cy = ay + t * vy - py;
    return std::sqrt(cx * cx + cy * cy);
}

// The drop marker: a thick chevron pointing down, with soft edges one pixel wide.
void drawChevron(QImage& image, int left, int top, int size) {
    const Rgb ink = fromQRgb(kMarkerColor);
    const double unit = size / double(kTileSize);
    const double halfWidth = 1.6 * unit;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const double px = x + 0.5, py = y + 0.5;
            const double d =
                std::min(distanceToSegment(px, py, 8.5 * unit, 11.0 * unit, 15.0 * unit,
                                           18.0 * unit),
                         distanceToSegment(px, py, 15.0 * unit, 18.0 * unit, 21.5 * unit,
                                           11.0 * unit));
            const double coverage = std::clamp(halfWidth + 0.5 - d, 0.0, 1.0);
            if (coverage > 0.0) {
                const Rgb under = fromQRgb(image.pixel(left + x, top + y));
                image.setPixel(left + x, top + y, toQRgb(mix(under, ink, coverage)));
            }
        }
    }
}

struct Point {
    double x, y;
};

// Even-odd rule: whether p lies inside the closed polygon.
template <std::size_t N> bool insidePolygon(const std::array<Point, N>& polygon, double px,
                                            double py) {
    bool inside = false;
    for (std::size_t i = 0, j = N - 1; i < N; j = i++) {
        const Point& a = polygon[i];
        const Point& b = polygon[j];
        if ((a.y > py) != (b.y > py) && px < (b.x - a.x) * (py - a.y) / (b.y - a.y) + a.x) {
            inside = !inside;
        }
    }
    return inside;
}

// The shape of colour k (1..8) at (u, v), measured from the middle of the cell in half cell
// sides (-1 .. 1, v downward). Each is a simple figure that can be named aloud and that
// differs from every other in outline, so the colours can be told apart without their hue.
bool insideSymbol(int k, double u, double v) {
    const double au = std::abs(u), av = std::abs(v);
    switch (k) {
    case 1: // disc
        return u * u + v * v <= 0.36 * 0.36;
    case 2: // hollow square
        return std::max(au, av) <= 0.50 && std::max(au, av) >= 0.30;
    case 3: { // triangle pointing up
        static constexpr std::array<Point, 3> kTriangle = {{{0.0, -0.56}, {0.58, 0.44}, {-0.58, 0.44}}};
        return insidePolygon(kTriangle, u, v);
    }
    case 4: // diamond
        return au + av <= 0.62;
    case 5: // plus
        return (au <= 0.14 && av <= 0.58) || (av <= 0.14 && au <= 0.58);
    case 6: { // cross, the plus turned by 45 degrees
        const double p = std::abs(u + v) / std::sqrt(2.0), q = std::abs(u - v) / std::sqrt(2.0);
        return (p <= 0.14 && q <= 0.62) || (q <= 0.14 && p <= 0.62);
    }
    case 7: { // triangle pointing down
        static constexpr std::array<Point, 3> kTriangle = {{{0.0, 0.56}, {0.58, -0.44}, {-0.58, -0.44}}};
        return insidePolygon(kTriangle, u, v);
    }
    case 8: { // ring
        const double r2 = u * u + v * v;
        return r2 <= 0.52 * 0.52 && r2 >= 0.32 * 0.32;
    }
    default:
        return false;
    }
}

// Dark ink of a symbol over a coloured cell, its edges softened by 4 x 4 samples a pixel.
void drawSymbol(QImage& image, int left, int top, int size, int k) {
    const Rgb ink = fromQRgb(kSymbolInk);
    constexpr int kSamples = 4;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            int covered = 0;
            for (int sy = 0; sy < kSamples; ++sy) {
                for (int sx = 0; sx < kSamples; ++sx) {
                    const double u = ((x + (sx + 0.5) / kSamples) / size) * 2.0 - 1.0;
                    const double v = ((y + (sy + 0.5) / kSamples) / size) * 2.0 - 1.0;
                    covered += insideSymbol(k, u, v) ? 1 : 0;
                }
            }
            if (covered > 0) {
                const Rgb under = fromQRgb(image.pixel(left + x, top + y));
                const double coverage = double(covered) / (kSamples * kSamples);
                image.setPixel(left + x, top + y, toQRgb(mix(under, ink, 0.88 * coverage)));
            }
        }
    }
}

// 5 x 7 glyphs, "+" then "1".."9" then "0"; '#' is the white body.
constexpr const char* kGlyphs[kGlyphCount][7] = {
    {".....", "..#..", "..#..", "#####", "..#..", "..#..", "....."},
    {"..#..", ".##..", "..#..", "..#..", "..#..", "..#..", ".###."},
    {".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"},
    {"#####", "...#.", "..#..", "...#.", "....#", "#...#", ".###."},
    {"...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#."},
    {"#####", "#....", "####.", "....#", "....#", "#...#", ".###."},
    {"..##.", ".#...", "#....", "####.", "#...#", "#...#", ".###."},
    {"#####", "....#", "...#.", "..#..", ".#...", ".#...", ".#..."},
    {".###.", "#...#", "#...#", ".###.", "#...#", "#...#", ".###."},
    {".###.", "#...#", "#...#", ".####", "....#", "...#.", ".##.."},
    {".###.", "#...#", "#..##", "#.#.#", "##..#", "#...#", ".###."},
};

// A small deterministic generator, so the dissolve pattern is the same on every system.
class XorShift32 {
  public:
    explicit XorShift32(uint32_t seed) : FState(seed) {}
    uint32_t next() {
        FState ^= FState << 13;
        FState ^= FState >> 17;
        FState ^= FState << 5;
        return FState;
    }

  private:
    uint32_t FState;
};

} // namespace

int ScaledLength(int length, double scale) {
    return int(std::lround(length * scale));
}

QString ArtFileName(const char* stem, double scale) {
    if (scale == 1.0) {
        return QStringLiteral("%1.png").arg(QLatin1String(stem));
    }
    return QStringLiteral("%1@%2x.png").arg(QLatin1String(stem)).arg(scale);
}

QImage makeTiles(double scale, bool symbols) {
    const int size = ScaledLength(kTileSize, scale);
    QImage tiles(size * kTileCount, size, QImage::Format_RGB32);
    drawFlatCell(tiles, 0, 0, size, kTileColors[0], 0.0);
    for (int k = 1; k <= 8; ++k) {
        drawColorCell(tiles, k * size, 0, size, kTileColors[k]);
        if (symbols) {
            drawSymbol(tiles, k * size, 0, size, k);
        }
    }
    drawFlatCell(tiles, 9 * size, 0, size, kTileColors[9], 0.04);
    drawChevron(tiles, 9 * size, 0, size);
    drawFlatCell(tiles, 10 * size, 0, size, kTileColors[10], 0.04);
    return tiles;
}

QImage makeDigits(double scale) {
    const int width = ScaledLength(kGlyphWidth, scale);
    const int height = ScaledLength(kGlyphHeight, scale);
    QImage digits(width * kGlyphCount, height, QImage::Format_RGB32);
    digits.fill(kMagenta);
    for (int k = 0; k < kGlyphCount; ++k) {
        const int left = k * width;
        // Whether the designed pixel (gx, gy) of the cell is white body; the 5 x 7 body sits
        // one designed pixel in from the top-left.
        auto body = [&](int gx, int gy) {
            gx -= 1;
            gy -= 1;
            return gx >= 0 && gx < 5 && gy >= 0 && gy < 7 && kGlyphs[k][gy][gx] == '#';
        };
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                // The designed pixel under this pixel's centre.
                const int gx = int(std::floor((x + 0.5) / scale));
                const int gy = int(std::floor((y + 0.5) / scale));
                if (body(gx, gy)) {
                    digits.setPixel(left + x, y, kGlyphFill);
                    continue;
                }
                bool touches = false;
                for (int dy = -1; dy <= 1 && !touches; ++dy) {
                    for (int dx = -1; dx <= 1 && !touches; ++dx) {
                        touches = body(gx + dx, gy + dy);
                    }
                }
                if (touches) {
                    digits.setPixel(left + x, y, kGlyphOutline);
                }
            }
        }
    }
    return digits;
}

QImage makeDissolve(const QImage& tiles, double scale) {
    const int size = ScaledLength(kTileSize, scale);
    const int pixels = size * size;
    std::vector<int> order(pixels);
    for (int i = 0; i < pixels; ++i) {
        order[i] = i;
    }
    XorShift32 random(0x7117AFA1u);
    for (int i = pixels - 1; i > 0; --i) {
        std::swap(order[i], order[random.next() % uint32_t(i + 1)]);
    }
    QImage dissolve(size * kDissolveImages, size, QImage::Format_RGB32);
    dissolve.fill(kMagenta);
    for (int k = 0; k < kDissolveImages; ++k) {
        // The same share of the tile as at the designed size.
        const int count = int(std::lround(double(kDissolveCounts[k]) * pixels /
                                          double(kTileSize * kTileSize)));
        for (int i = 0; i < count; ++i) {
            const int x = order[i] % size, y = order[i] / size;
            dissolve.setPixel(k * size + x, y, tiles.pixel(x, y));
        }
    }
    return dissolve;
}

QImage makeIcon(int size) {
    QImage icon(size, size, QImage::Format_RGB32);
    const int half = size / 2;
    const int rest = size - half;
    drawColorCell(icon, 0, 0, half, kTileColors[1]);
    drawColorCell(icon, half, 0, rest, kTileColors[2]);
    drawColorCell(icon, 0, half, half, kTileColors[4]);
    drawColorCell(icon, half, half, rest, kTileColors[3]);
    return icon;
}

namespace {

QString svgColor(const Rgb& c) {
    return QString::asprintf("#%02x%02x%02x", qRed(toQRgb(c)), qGreen(toQRgb(c)),
                             qBlue(toQRgb(c)));
}

// The shading of one cell's colour: lit at the top-left corner, darker at the far one.
QString svgCellGradient(int index, QRgb color) {
    const Rgb base = fromQRgb(color);
    return QStringLiteral("  <linearGradient id=\"%1\" x1=\"0\" y1=\"0\" x2=\"1\" y2=\"1\">\n"
                           "    <stop offset=\"0\" stop-color=\"%2\"/>\n"
                           "    <stop offset=\"0.5\" stop-color=\"%3\"/>\n"
                           "    <stop offset=\"1\" stop-color=\"%4\"/>\n"
                           "  </linearGradient>\n")
        .arg(QStringLiteral("c%1").arg(index), svgColor(shade(base, 0.30)), svgColor(base),
             svgColor(shade(base, -0.22)));
}

// One cell of the scalable icon, at (x, y) with side 32 of the 64-unit drawing.
QString svgCell(int index, int x, int y) {
    const QString id = QStringLiteral("c%1").arg(index);
    QString cell;
    cell += QStringLiteral("  <rect x=\"%1\" y=\"%2\" width=\"32\" height=\"32\" fill=\"url(#%3)\"/>\n")
                .arg(x)
                .arg(y)
                .arg(id);
    // The bevel: lit along the top and left, shaded along the bottom and right.
    cell += QStringLiteral("  <path d=\"M%1 %2h32l-2 2h-28v28l-2 2z\" fill=\"#ffffff\" "
                           "fill-opacity=\"0.45\"/>\n")
                .arg(x)
                .arg(y);
    cell += QStringLiteral("  <path d=\"M%1 %2h-32l2-2h28v-28l2-2z\" fill=\"#000000\" "
                           "fill-opacity=\"0.35\"/>\n")
                .arg(x + 32)
                .arg(y + 32);
    // The gloss, an ellipse of white fading outward, upper left of the middle.
    cell += QStringLiteral("  <ellipse cx=\"%1\" cy=\"%2\" rx=\"10.9\" ry=\"5.8\" "
                           "fill=\"url(#gloss)\"/>\n")
                .arg(x + 13.4)
                .arg(y + 8.6);
    return cell;
}

} // namespace

QByteArray makeIconSvg() {
    QString svg = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"64\" "
        "viewBox=\"0 0 64 64\">\n"
        "<defs>\n"
        "  <radialGradient id=\"gloss\">\n"
        "    <stop offset=\"0\" stop-color=\"#ffffff\" stop-opacity=\"0.55\"/>\n"
        "    <stop offset=\"0.6\" stop-color=\"#ffffff\" stop-opacity=\"0.35\"/>\n"
        "    <stop offset=\"1\" stop-color=\"#ffffff\" stop-opacity=\"0\"/>\n"
        "  </radialGradient>\n");
    // The cells as the pixel icon places them: colours 1, 2 above, 4, 3 below.
    const int cells[4][3] = {{1, 0, 0}, {2, 32, 0}, {4, 0, 32}, {3, 32, 32}};
    for (const auto& cell : cells) {
        svg += svgCellGradient(cell[0], kTileColors[static_cast<std::size_t>(cell[0])]);
    }
    svg += QStringLiteral("</defs>\n");
    for (const auto& cell : cells) {
        svg += svgCell(cell[0], cell[1], cell[2]);
    }
    svg += QStringLiteral("</svg>\n");
    return svg.toUtf8();
}
