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

// Black or white, whichever stands out against fill.
QColor contrastingColor(const QColor& fill) {
    return fill.lightnessF() > 0.5 ? QColor(Qt::black) : QColor(Qt::white);
}

// A box in the frame's own colours, for texts drawn over the board.
void drawNoticeBox(QPainter& painter, const QRect& box, const TBoardStyle& style) {
    drawFramedRect(painter, box.left(), box.top(), box.right() + 1, box.bottom() + 1,
                   style.Border, style.Background);
}

void drawTextRightAligned(QPainter& painter, int right, int y, const QString& text,
                          const QColor& behind) {
    drawText(painter, right - painter.fontMetrics().horizontalAdvance(text), y, text, behind);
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
        // No block waits once the game is over.
        DrawTile(painter, QRect(80, 7 + kCellSize * place, kCellSize, kCellSize),
                 FGame.GameOver() ? 0 : FGame.FBlock[2 - place], -1, -1);
    }

    DrawGuides(painter, style);

    if (FGame.FState != gsStopped) {
        FGame.WalkEffects([&](const TDissolveNode& node) { DrawDissolve(painter, node); },
                          [&](const TScoreNode& node) { DrawScore(painter, node); });
    }

    painter.setPen(style.Text);
    DrawPlayers(painter, style);
    DrawNotices(painter, style);
}

std::vector<TLandingCell> LandingCells(const TTintafall& game) {
    std::vector<TLandingCell> cells;
    // The column is packed from the bottom: its empty cells are the ones on top.
    int empty = 0;
    while (empty < game.FSize) {
        const TBlockCell* cell = game.Cell(game.FColumn, empty);
        if (cell == nullptr || cell->Color != 0) {
            break;
        }
        ++empty;
    }
    for (int place = 0; place < 3 && empty - 1 - place >= 0; ++place) {
        cells.push_back({empty - 1 - place, game.FBlock[place]});
    }
    return cells;
}

QStringList GameOverLines(const TTintafall& game, const TBoardStyle& style) {
    QStringList lines{style.GameOverCaption};
    const std::vector<int32_t> winners = game.Winners();
    if (winners.size() == 1) {
        QString text = style.WinnerText;
        lines << text.replace(QLatin1Char(';'), ToQString(game.Player(winners.front())->Name));
    } else if (winners.size() > 1) {
        QStringList names;
        for (const int32_t seat : winners) {
            names << ToQString(game.Player(seat)->Name);
        }
        lines << style.TieText.arg(names.join(QStringLiteral(", ")));
    }
    int place = 0;
    int previousScore = 0;
    int rank = 0;
    for (const int32_t seat : game.Standings()) {
        const TPlayerRec* player = game.Player(seat);
        ++place;
        // Equal scores share a place.
        if (rank == 0 || player->Score != previousScore) {
            rank = place;
        }
        previousScore = player->Score;
        lines << QStringLiteral("%1. %2  %3")
                     .arg(rank)
                     .arg(ToQString(player->Name))
                     .arg(player->Score);
    }
    if (!style.PlayAgainHint.isEmpty()) {
        lines << style.PlayAgainHint;
    }
    return lines;
}

void TBoardRenderer::DrawGuides(QPainter& painter, const TBoardStyle& style) const {
    if (FGame.FState != gsRunning || FGame.GameOver()) {
        return;
    }
    const std::vector<TLandingCell> landing = LandingCells(FGame);
    const int x = kBoardLeft + kCellSize * FGame.FColumn;
    if (style.LandingPreview && !FGame.FDissolves.Head) {
        painter.save();
        painter.setOpacity(0.45);
        for (const TLandingCell& cell : landing) {
            DrawTile(painter, QRect(x, kBoardTop + kCellSize * cell.Row, kCellSize, kCellSize),
                     cell.Color, -1, -1);
        }
        painter.restore();
    }
    if (style.FullColumnMark && landing.empty() && FGame.Cell(FGame.FColumn, 0) != nullptr) {
        painter.save();
        QFont bold = style.Font;
        bold.setBold(true);
        painter.setFont(bold);
        const QFontMetrics metrics(bold);
        const int width = std::max(kCellSize, metrics.horizontalAdvance(style.FullCaption) + 8);
        const int boardRight = kBoardLeft + kCellSize * BoardSide(FGame);
        const int left = std::clamp(x + (kCellSize - width) / 2, kBoardLeft, boardRight - width);
        const QRect box(left, kBoardTop + (kCellSize - metrics.height() - 6) / 2, width,
                        metrics.height() + 6);
        drawNoticeBox(painter, box, style);
        painter.setPen(style.Text);
        painter.drawText(box, Qt::AlignCenter, style.FullCaption);
        painter.restore();
    }
}

void TBoardRenderer::DrawNotices(QPainter& painter, const TBoardStyle& style) const {
    const int side = BoardSide(FGame);
    const QRect board(kBoardLeft, kBoardTop, kCellSize * side, kCellSize * side);
    QFont bold = style.Font;
    bold.setBold(true);

    // A chain shows left of the preview, where the frame draws nothing.
    if (FGame.FState != gsStopped && FGame.FDissolves.Head && FGame.ChainLength() >= 2) {
        painter.save();
        painter.setFont(bold);
        painter.setPen(style.Text);
        painter.drawText(QRect(2, 40, 74, 32), Qt::AlignRight | Qt::AlignVCenter | Qt::TextWordWrap,
                         style.ChainCaption.arg(FGame.ChainLength()));
        painter.restore();
    }

    // Before the first game the players' panel invites a start.
    if (FGame.FPlayerCount == 0 && !style.StartHint.isEmpty()) {
        painter.save();
        painter.setPen(style.Text);
        painter.drawText(QRect(8, kPanelTop, 104, painter.device()->height() - kPanelTop - 4),
                         Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, style.StartHint);
        painter.restore();
    }

    QStringList lines;
    if (FGame.GameOver()) {
        lines = GameOverLines(FGame, style);
    } else if (FGame.FState == gsPaused) {
        lines << style.PausedCaption;
    }
    if (lines.isEmpty()) {
        return;
    }
    painter.save();
    const int width = board.width() - 16;
    const int flags = Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap;
    QList<QRect> places;
    int height = 8;
    for (int index = 0; index < lines.size(); ++index) {
        const QFontMetrics metrics(index == 0 ? bold : style.Font);
        const QRect needed = metrics.boundingRect(QRect(0, 0, width - 12, 1000), flags,
                                                  lines[index]);
        places << QRect(0, height, width - 12, needed.height());
        height += needed.height() + (index == 0 ? 6 : 2);
    }
    height = std::min(height + 6, board.height() - 8);
    const QRect box(board.left() + (board.width() - width) / 2,
                    board.top() + (board.height() - height) / 2, width, height);
    drawNoticeBox(painter, box, style);
    painter.setClipRect(box.adjusted(2, 2, -2, -2));
    painter.setPen(style.Text);
    for (int index = 0; index < lines.size(); ++index) {
        painter.setFont(index == 0 ? bold : style.Font);
        const QFontMetrics metrics(painter.font());
        const QString text = index == 0 || index == lines.size() - 1
                                 ? lines[index]
                                 : metrics.elidedText(lines[index], Qt::ElideRight, width - 12);
        painter.drawText(places[index].translated(box.left() + 6, box.top()), flags, text);
    }
    painter.restore();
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
        // After the last drop nobody is on turn any more.
        const bool onTurn = index == FGame.FCurrentPlayer && !FGame.GameOver();
        const QColor fill = onTurn ? style.Player : style.Background;
        if (onTurn) {
            painter.save();
            painter.setPen(Qt::NoPen);
            painter.setBrush(style.Player);
            painter.drawRoundedRect(QRect(4, y - 4, 111, 54), 4.5, 4.5);
            painter.restore();
            painter.setFont(bold);
        }
        drawText(painter, 10, y, ToQString(player->Name), fill);
        painter.setFont(style.Font);
        if (onTurn) {
            // A pointer in black or white, whatever the colours, beside the time and score.
            painter.save();
            painter.setPen(Qt::NoPen);
            painter.setBrush(contrastingColor(fill));
            painter.setRenderHint(QPainter::Antialiasing);
            const QPointF pointer[] = {{9.0, y + 19.0}, {9.0, y + 41.0}, {17.0, y + 30.0}};
            painter.drawPolygon(pointer, 3);
            painter.restore();
        }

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
    const std::string digits = std::to_string(node.Points);
    // A pop-up rising from the top rows stops at the frame's edge instead of leaving it.
    const int width = kGlyphWidth * static_cast<int>(digits.size() + 1);
    const int right = painter.device()->width() - width;
    const int x = std::min(kBoardLeft + kCellSize * node.Column, right);
    const int y = std::max(kBoardTop + kCellSize * node.Row - node.Frame, 0);
    painter.drawImage(QPoint(x, y), FDigits, QRect(0, 0, kGlyphWidth, kGlyphHeight));
    const std::string& points = digits;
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
