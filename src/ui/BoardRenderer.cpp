#include "BoardRenderer.h"

#include "TextCodec.h"
#include "UnitTintafall.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <algorithm>
#include <string>

namespace {

constexpr int kGlyphWidth = 8;
constexpr int kGlyphHeight = 9;
constexpr int kDissolveImageCount = 8;
constexpr QRgb kTransparentKey = 0xFF00FF;
// Text is laid out for the 96-dpi screen the pixel coordinates were designed for.
constexpr int kDotsPerMeter = 3780;

// Players' panel.
constexpr int kPanelTop = 110;
constexpr int kPanelRowHeight = 60;

// A rectangle outlined with a 2-pixel pen centred on its edges, as the board and the
// preview are framed: the band lies just outside the area the cells cover.
void drawFramedRect(QPainter& painter, int x1, int y1, int x2, int y2, const QColor& border,
                    const QColor& fill) {
    painter.fillRect(QRect(QPoint(x1 - 1, y1 - 1), QPoint(x2 - 1, y2 - 1)), border);
    painter.fillRect(QRect(QPoint(x1 + 1, y1 + 1), QPoint(x2 - 3, y2 - 3)), fill);
}

// Text with an opaque background in the colour of the area behind it.
void drawText(QPainter& painter, int x, int y, const QString& text, const QColor& behind) {
    const QFontMetrics metrics = painter.fontMetrics();
    painter.fillRect(QRect(x, y, metrics.horizontalAdvance(text), metrics.height()), behind);
    painter.drawText(x, y + metrics.ascent(), text);
}

void drawTextRightAligned(QPainter& painter, int right, int y, const QString& text,
                          const QColor& behind) {
    drawText(painter, right - painter.fontMetrics().horizontalAdvance(text), y, text, behind);
}

// The mark after a computer seat's name: a small screen on its stand, in the text colour.
void drawComputerMark(QPainter& painter, int x, int y) {
    const int top = y + painter.fontMetrics().ascent() - 8;
    painter.save();
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRect(x, top, 9, 6));
    painter.drawLine(x + 4, top + 7, x + 4, top + 8);
    painter.drawLine(x + 2, top + 9, x + 6, top + 9);
    painter.restore();
}

} // namespace

int BoardSide(const TTintafall& game) {
    return game.FSize > 0 ? game.FSize : kDefaultBoardSide;
}

QSize ClientSizeFor(int side) {
    return QSize(kCellSize * side + 131, kCellSize * side + 18);
}

QSize FrameSizeFor(int side) {
    return ClientSizeFor(side) - QSize(2 * kPanelEdge, 2 * kPanelEdge);
}

QFont BoardFont() {
    QFont font = QGuiApplication::font();
    font.setPointSizeF(8.0);
    font.setStretch(QFont::SemiCondensed);
    return font;
}

QString FormatTime(int32_t seconds) {
    // Floor division, so a time is never shown with a negative seconds part.
    const int64_t total = seconds;
    int64_t minutes = total / 60;
    if (total % 60 != 0 && total < 0) {
        --minutes;
    }
    const int64_t rest = total - 60 * minutes;
    return QStringLiteral("%1:%2").arg(minutes).arg(rest, 2, 10, QLatin1Char('0'));
}

void InitArtResources() {
    // The images are compiled into this static library; nothing else would keep them linked.
    static const bool initialised = [] {
        Q_INIT_RESOURCE(tintafall);
        return true;
    }();
    Q_UNUSED(initialised);
}

QImage LoadOpaqueStrip(const QString& path) {
    InitArtResources();
    return QImage(path).convertToFormat(QImage::Format_RGB32);
}

QImage LoadTransparentStrip(const QString& path) {
    InitArtResources();
    QImage strip = QImage(path).convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < strip.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(strip.scanLine(y));
        for (int x = 0; x < strip.width(); ++x) {
            if ((line[x] & 0xFFFFFF) == kTransparentKey) {
                line[x] = 0;
            }
        }
    }
    return strip.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

TBoardRenderer::TBoardRenderer(TTintafall& game, const QImage& tiles, const QImage& digits,
                               const QImage& dissolve)
    : FGame(game), FTiles(tiles), FDigits(digits), FDissolve(dissolve) {}

void TBoardRenderer::Render(QImage& frame, const TBoardStyle& style) {
    const int side = BoardSide(FGame);
    const QSize size = FrameSizeFor(side);
    if (frame.size() != size || frame.format() != QImage::Format_RGB32) {
        frame = QImage(size, QImage::Format_RGB32);
        frame.setDotsPerMeterX(kDotsPerMeter);
        frame.setDotsPerMeterY(kDotsPerMeter);
    }
    QPainter painter(&frame);
    painter.setFont(style.Font);

    painter.fillRect(frame.rect(), style.Background);
    const int boardRight = kBoardLeft + kCellSize * side;
    const int boardBottom = kBoardTop + kCellSize * side;
    drawFramedRect(painter, kBoardLeft - 1, kBoardTop - 1, boardRight + 2, boardBottom + 2,
                   style.Border, style.Background);
    for (int column = 0; column < side; ++column) {
        for (int row = 0; row < side; ++row) {
            const TBlockCell* cell = FGame.Cell(column, row);
            DrawTile(painter,
                     QRect(kBoardLeft + kCellSize * column, kBoardTop + kCellSize * row, kCellSize,
                           kCellSize),
                     cell != nullptr ? cell->Color : 0, column, row);
        }
    }

    painter.setPen(style.Text);
    drawTextRightAligned(painter, 74, 4, style.BlockCaption, style.Background);

    // The block as it will land: top colour on top.
    drawFramedRect(painter, 79, 6, 112, 99, style.Border, style.Background);
    for (int place = 0; place < 3; ++place) {
        DrawTile(painter, QRect(80, 7 + kCellSize * place, kCellSize, kCellSize),
                 FGame.FBlock[2 - place], -1, -1);
    }

    if (FGame.FState != gsStopped) {
        FGame.WalkEffects([&](const TDissolveNode& node) { DrawDissolve(painter, node); },
                          [&](const TScoreNode& node) { DrawScore(painter, node); });
    }

    painter.setPen(style.Text);
    DrawPlayers(painter, style);
}

void TBoardRenderer::DrawPlayers(QPainter& painter, const TBoardStyle& style) const {
    QFont bold = style.Font;
    bold.setBold(true);
    int y = kPanelTop;
    for (int index = 0; index < FGame.FPlayerCount; ++index, y += kPanelRowHeight) {
        const TPlayerRec* player = FGame.Player(index);
        if (player == nullptr) {
            continue;
        }
        const bool onTurn = index == FGame.FCurrentPlayer;
        const QColor fill = onTurn ? style.Player : style.Background;
        if (onTurn) {
            painter.save();
            painter.setPen(Qt::NoPen);
            painter.setBrush(style.Player);
            painter.drawRoundedRect(QRect(4, y - 4, 111, 54), 4.5, 4.5);
            painter.restore();
            painter.setFont(bold);
        }
        const QString name = ToQString(player->Name);
        drawText(painter, 10, y, name, fill);
        if (player->Computer) {
            const int after = 10 + painter.fontMetrics().horizontalAdvance(name) + 4;
            drawComputerMark(painter, std::min(after, 102), y);
        }
        painter.setFont(style.Font);

        if (FGame.FState != gsStopped || FGame.FGameMode == gmLocal) {
            drawText(painter, 20, y + 16, style.TimeCaption, fill);
            drawTextRightAligned(painter, 110, y + 16, FormatTime(player->Time), fill);
        } else {
            drawText(painter, 20, y + 16,
                     player->Ready ? style.ReadyCaption : style.NotReadyCaption, fill);
        }
        drawText(painter, 20, y + 32, style.ScoreCaption, fill);
        drawTextRightAligned(painter, 110, y + 32, QString::number(player->Score), fill);
    }
}

void TBoardRenderer::DrawTile(QPainter& painter, const QRect& destination, uint8_t color,
                              int column, int row) const {
    int tile = color;
    if (color == 0 && column == FGame.FColumn) {
        tile = row == 0 ? 9 : 10; // the drop marker on top of the current column's lane
    } else if (color > 8) {
        return;
    }
    painter.drawImage(destination.topLeft(), FTiles,
                      QRect(kCellSize * tile, 0, kCellSize, kCellSize));
}

void TBoardRenderer::DrawDissolve(QPainter& painter, const TDissolveNode& node) const {
    const int image = std::clamp(node.Frame / kDissolveTicks, 0, kDissolveImageCount - 1);
    painter.drawImage(
        QPoint(kBoardLeft + kCellSize * node.Column, kBoardTop + kCellSize * node.Row), FDissolve,
        QRect(kCellSize * image, 0, kCellSize, kCellSize));
}

void TBoardRenderer::DrawScore(QPainter& painter, const TScoreNode& node) const {
    const int x = kBoardLeft + kCellSize * node.Column;
    const int y = kBoardTop + kCellSize * node.Row - node.Frame;
    painter.drawImage(QPoint(x, y), FDigits, QRect(0, 0, kGlyphWidth, kGlyphHeight));
    const std::string points = std::to_string(node.Points);
    for (std::size_t i = 0; i < points.size(); ++i) {
        const char c = points[i];
        if (c < '0' || c > '9') {
            continue; // keeps its place, draws nothing
        }
        const int glyph = c == '0' ? 10 : c - '0';
        painter.drawImage(QPoint(x + kGlyphWidth * int(i + 1), y), FDigits,
                          QRect(kGlyphWidth * glyph, 0, kGlyphWidth, kGlyphHeight));
    }
}
