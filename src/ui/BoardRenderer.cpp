#include "BoardRenderer.h"

#include "ArtGenerator.h"
#include "TextCodec.h"
#include "Game.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <cmath>
#include <algorithm>
#include <string>

namespace {

constexpr QRgb kTransparentKey = 0xFF00FF;
// Text is laid out for the 96-dpi screen the pixel coordinates were designed for.
constexpr int kDotsPerMeter = 3780;

// Players' panel.
constexpr int kPanelTop = 110;
constexpr int kPanelRowHeight = 60;
// The line of the drops left under the players.
constexpr int kDropsLeftHeight = 20;

// A rectangle outlined with a 2-pixel pen centred on its edges, as the board and the
// preview are framed: the band lies just outside the area the cells cover.
void drawFramedRect(QPainter& painter, int x1, int y1, int x2, int y2, const QColor& border,
                    const QColor& fill) {
    painter.fillRect(QRect(QPoint(x1 - 1, y1 - 1), QPoint(x2 - 1, y2 - 1)), border);
    painter.fillRect(QRect(QPoint(x1 + 1, y1 + 1), QPoint(x2 - 3, y2 - 3)), fill);
}

// Fills area except hole (which lies inside it), in up to four bands.
void fillAround(QPainter& painter, const QRect& area, const QRect& hole, const QColor& color) {
    painter.fillRect(QRect(QPoint(area.left(), area.top()), QPoint(area.right(), hole.top() - 1)),
                     color);
    painter.fillRect(
        QRect(QPoint(area.left(), hole.bottom() + 1), QPoint(area.right(), area.bottom())), color);
    painter.fillRect(QRect(QPoint(area.left(), hole.top()), QPoint(hole.left() - 1, hole.bottom())),
                     color);
    painter.fillRect(
        QRect(QPoint(hole.right() + 1, hole.top()), QPoint(area.right(), hole.bottom())), color);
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

// The colour a of the way towards b (0: a, 1: b).
QColor blend(const QColor& a, const QColor& b, double towardsB) {
    return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * towardsB),
                            float(a.greenF() + (b.greenF() - a.greenF()) * towardsB),
                            float(a.blueF() + (b.blueF() - a.blueF()) * towardsB));
}

// An empty cell of a board drawn in a dark frame's own colours: the background with a faint
// grid, the current column's lane lit in the border colour and, at its top, an arrow in that
// colour drawn boldly enough to be seen at a glance.
void drawDarkEmptyCell(QPainter& painter, const QRect& cell, bool lane, bool top,
                       const TBoardStyle& style) {
    painter.fillRect(cell, lane ? blend(style.Background, style.Border, 0.28) : style.Background);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(blend(style.Background, style.Text, 0.3), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(cell.adjusted(0, 0, -1, -1));
    if (lane && top) {
        const double unit = cell.width() / 32.0;
        QPen arrow(style.Border, std::max(2.0, 3 * unit), Qt::SolidLine, Qt::RoundCap,
                   Qt::RoundJoin);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(arrow);
        const QPointF middle(cell.left() + cell.width() / 2.0, cell.top() + cell.height() / 2.0);
        const QPointF points[] = {middle + QPointF(-9 * unit, -4 * unit),
                                  middle + QPointF(0, 5 * unit),
                                  middle + QPointF(9 * unit, -4 * unit)};
        painter.drawPolyline(points, 3);
    }
    painter.restore();
}

// A dark frame gets a dark board: its empty cells in the frame's colours rather than the
// artwork's white.
bool IsDarkBoard(const TBoardStyle& style) {
    return style.Background.lightnessF() < 0.5;
}

// A box in the frame's own colours, for texts drawn over the board.
void drawNoticeBox(QPainter& painter, const QRect& box, const QColor& border,
                   const QColor& fill) {
    drawFramedRect(painter, box.left(), box.top(), box.right() + 1, box.bottom() + 1, border,
                   fill);
}

void drawTextRightAligned(QPainter& painter, int right, int y, const QString& text,
                          const QColor& behind) {
    drawText(painter, right - painter.fontMetrics().horizontalAdvance(text), y, text, behind);
}

// The painter's font, made smaller until text is at most width pixels wide (down to 5
// points), so that a long translation keeps to its column instead of running past its edge.
QFont fittingFont(const QPainter& painter, const QString& text, int width) {
    QFont font = painter.font();
    const QPaintDevice* device = painter.device();
    while (QFontMetrics(font, device).horizontalAdvance(text) > width && font.pointSizeF() > 5.0) {
        font.setPointSizeF(font.pointSizeF() - 0.25);
    }
    return font;
}

// Text between left and right (exclusive), in a smaller font when it would not fit.
void drawFittedText(QPainter& painter, int left, int right, int y, const QString& text,
                    const QColor& behind, bool alignRight) {
    const QFont regular = painter.font();
    painter.setFont(fittingFont(painter, text, right - left));
    if (alignRight) {
        drawTextRightAligned(painter, right, y, text, behind);
    } else {
        drawText(painter, left, y, text, behind);
    }
    painter.setFont(regular);
}

// The mark after a computer seat's name: a small screen on its stand, in the text colour.
constexpr int kComputerMarkWidth = 13; // with the space before it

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

QSize FrameSizeAt(int side, double scale) {
    const QSize designed = FrameSizeFor(side);
    return QSize(ScaledLength(designed.width(), scale), ScaledLength(designed.height(), scale));
}

QSize FrameSizeFor(const TTintafall& game) {
    const QSize board = FrameSizeFor(BoardSide(game));
    // Each player's rows take kPanelRowHeight; the last one's box ends 54 pixels below its
    // top, with the frame's usual 4 pixels under it.
    const int players = std::max(0, int(game.FPlayerCount));
    const int panelBottom = players > 0 ? kPanelTop + kPanelRowHeight * (players - 1) + 54 : 0;
    return QSize(board.width(), std::max(board.height(), panelBottom));
}

QSize FrameSizeAt(const TTintafall& game, double scale) {
    const QSize designed = FrameSizeFor(game);
    return QSize(ScaledLength(designed.width(), scale), ScaledLength(designed.height(), scale));
}

double NearestArtScale(double wanted) {
    double chosen = kArtScales.front();
    for (const double scale : kArtScales) {
        // On a tie the larger one: scaling down keeps edges sharper than scaling up.
        if (std::abs(scale - wanted) <= std::abs(chosen - wanted) + 1e-6) {
            chosen = scale;
        }
    }
    return chosen;
}

double ArtScaleFor(double wanted) {
    double chosen = kArtScales.front();
    for (const double scale : kArtScales) {
        if (scale <= wanted + 1e-6) {
            chosen = scale;
        }
    }
    return chosen;
}

TBoardArt LoadBoardArt(double scale, bool symbols) {
    const auto path = [scale](const char* stem) {
        return QStringLiteral(":/images/") + ArtFileName(stem, scale);
    };
    TBoardArt art;
    art.Scale = scale;
    art.Tiles = LoadOpaqueStrip(path(symbols ? "Symbols" : "Tiles"));
    art.Digits = LoadTransparentStrip(path("Digits"));
    art.Dissolve = LoadTransparentStrip(path("Dissolve"));
    return art;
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
    QImage strip = QImage(path).convertToFormat(QImage::Format_RGB32);
    // The renderer places every strip pixel itself; an "@2x" name must not make Qt scale it.
    strip.setDevicePixelRatio(1.0);
    return strip;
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
    strip = strip.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    strip.setDevicePixelRatio(1.0);
    return strip;
}

TBoardRenderer::TBoardRenderer(const TTintafall& game, const QImage& tiles, const QImage& digits,
                               const QImage& dissolve)
    : FGame(game), FArt{1.0, tiles, digits, dissolve} {
    FConnections.push_back(QObject::connect(&game, &TMatch::dropped,
                                            [this](const TDropResult& drop) { FAnimation.Show(drop); }));
    // A new game, or the end of this one, leaves nothing of the last drop to show.
    FConnections.push_back(QObject::connect(&game, &TMatch::started, [this] { FAnimation.Clear(); }));
    FConnections.push_back(QObject::connect(&game, &TMatch::stopped, [this] { FAnimation.Clear(); }));
}

TBoardRenderer::~TBoardRenderer() {
    for (const QMetaObject::Connection& connection : FConnections) {
        QObject::disconnect(connection);
    }
}

bool TBoardRenderer::Animating() const {
    return !FGame.IsStopped() && FAnimation.Running();
}

const TBlockCell* TBoardRenderer::ShownCell(int column, int row) const {
    if (const TChainStep* step = FAnimation.Step(); step != nullptr && !FGame.IsStopped()) {
        if (column < 0 || row < 0 || static_cast<std::size_t>(column) >= step->Board.size() ||
            static_cast<std::size_t>(row) >= step->Board[column].size()) {
            return nullptr;
        }
        return &step->Board[column][row];
    }
    return FGame.Cell(column, row);
}

int32_t TBoardRenderer::ShownScore(int32_t index, int32_t live) const {
    if (const TChainStep* step = FAnimation.Step(); step != nullptr && !FGame.IsStopped() &&
                                                    static_cast<std::size_t>(index) < step->Scores.size()) {
        return step->Scores[static_cast<std::size_t>(index)];
    }
    return live;
}

int32_t TBoardRenderer::ShownPlayerOnTurn() const {
    // The turn passes once the chain has been shown.
    if (FAnimation.Dissolving() && !FGame.IsStopped()) {
        return FAnimation.Dropper();
    }
    return FGame.FCurrentPlayer;
}

void TBoardRenderer::SetArt(const TBoardArt& art) {
    FArt = art;
    FCell = ScaledLength(kCellSize, art.Scale);
    FLastSnapshot.clear();
    FDissolvedTiles.clear();
}

int TBoardRenderer::TileOf(uint8_t color, int column, int row) const {
    if (color == 0 && column == FGame.FColumn) {
        return row == 0 ? 9 : 10; // the drop marker on top of the current column's lane
    }
    return color > 8 ? -1 : color;
}

const QImage& TBoardRenderer::DissolvedTile(int tile, int image) const {
    FDissolvedTiles.resize(kTileCount * kDissolveImages);
    QImage& made = FDissolvedTiles[std::size_t(tile * kDissolveImages + image)];
    if (made.isNull()) {
        // The same two drawing steps as on the frame, into an image of the frame's format.
        made = QImage(FCell, FCell, QImage::Format_RGB32);
        QPainter painter(&made);
        painter.drawImage(QPoint(0, 0), FArt.Tiles, QRect(FCell * tile, 0, FCell, FCell));
        painter.drawImage(QPoint(0, 0), FArt.Dissolve, QRect(FCell * image, 0, FCell, FCell));
    }
    return made;
}

QPoint TBoardRenderer::ToFrame(int x, int y) const {
    return QPoint(ScaledLength(x, FArt.Scale), ScaledLength(y, FArt.Scale));
}

std::vector<int64_t> TBoardRenderer::Snapshot(const TBoardStyle& style) const {
    std::vector<int64_t> snapshot;
    const int side = BoardSide(FGame);
    snapshot.reserve(64 + side * side);
    auto text = [&snapshot](const QString& value) {
        snapshot.push_back(value.size());
        for (const QChar c : value) {
            snapshot.push_back(c.unicode());
        }
    };
    snapshot.push_back(std::llround(FArt.Scale * 1000));
    snapshot.push_back(FArt.Tiles.cacheKey());
    snapshot.push_back(side);
    snapshot.push_back(static_cast<int64_t>(FGame.State()));
    snapshot.push_back(FGame.FGameMode);
    snapshot.push_back(FGame.FColumn);
    snapshot.push_back(FGame.FBlock[0]);
    snapshot.push_back(FGame.FBlock[1]);
    snapshot.push_back(FGame.FBlock[2]);
    for (int column = 0; column < side; ++column) {
        for (int row = 0; row < side; ++row) {
            const TBlockCell* cell = ShownCell(column, row);
            snapshot.push_back(cell != nullptr ? cell->Color : 0);
        }
    }
    snapshot.push_back(FGame.FPlayerCount);
    snapshot.push_back(ShownPlayerOnTurn());
    for (int index = 0; index < FGame.FPlayerCount; ++index) {
        const TPlayerRec* player = FGame.Player(index);
        if (player == nullptr) {
            snapshot.push_back(-1);
            continue;
        }
        text(ToQString(player->Name));
        snapshot.push_back(player->Time);
        snapshot.push_back(ShownScore(index, player->Score));
        snapshot.push_back(index == ShownPlayerOnTurn() ? FGame.TurnSecondsLeft() : -1);
        snapshot.push_back(player->Ready);
    }
    for (const QColor& color : {style.Background, style.Border, style.Player, style.Text}) {
        snapshot.push_back(color.rgba());
    }
    text(style.Font.key());
    for (const QString* caption : {&style.BlockCaption, &style.TimeCaption,
                                   &style.TimeLeftCaption, &style.ScoreCaption,
                                   &style.ReadyCaption, &style.NotReadyCaption, &style.StartHint,
                                   &style.PausedCaption, &style.GameOverCaption, &style.WinnerText,
                                   &style.TieText, &style.PlayAgainHint, &style.FullCaption,
                                   &style.ChainCaption, &style.Notice}) {
        text(*caption);
    }
    text(style.DropsLeftCaption);
    snapshot.push_back(FGame.DropsLeft());
    text(style.WatchersLine);
    snapshot.push_back(style.HintColumn);
    for (const uint8_t color : style.HintBlock) {
        snapshot.push_back(color);
    }
    for (const QStringList* lines : {&style.ResultLines, &style.ResultNotes}) {
        for (const QString& line : *lines) {
            text(line);
        }
    }
    snapshot.push_back(style.ResultReplacesStandings);
    snapshot.push_back(FGame.GameOver());
    snapshot.push_back(FGame.ShowsStandings());
    snapshot.push_back(style.LandingPreview);
    snapshot.push_back(style.FullColumnMark);
    return snapshot;
}

bool TBoardRenderer::Render(QImage& frame, const TBoardStyle& style) {
    const int side = BoardSide(FGame);
    const QSize size = FrameSizeAt(FGame, FArt.Scale);
    // Running effects change the frame and advance at every tick; otherwise a frame equal to
    // the last one drawn into this very image needs no drawing.
    const bool effectsRun = Animating();
    std::vector<int64_t> snapshot;
    if (FSkipUnchanged && !effectsRun) {
        snapshot = Snapshot(style);
        if (!frame.isNull() && frame.cacheKey() == FLastFrameKey && snapshot == FLastSnapshot) {
            return false;
        }
    }
    if (frame.size() != size || frame.format() != QImage::Format_RGB32) {
        frame = QImage(size, QImage::Format_RGB32);
        frame.setDotsPerMeterX(kDotsPerMeter);
        frame.setDotsPerMeterY(kDotsPerMeter);
    }
    {
        QPainter painter(&frame);
        // Areas and text are placed in designed pixels and scaled; images are placed in frame
        // pixels, one strip pixel to one frame pixel.
        const QTransform scaled = QTransform::fromScale(FArt.Scale, FArt.Scale);
        const QTransform unscaled;
        painter.setWorldTransform(scaled);
        painter.setFont(style.Font);

        // The board framed as the preview is, but its cells are never filled first: every
        // one of them is covered by its tile, or by its dissolve image over its tile.
        const QRect cells(kBoardLeft, kBoardTop, kCellSize * side, kCellSize * side);
        const QRect band = cells.adjusted(-2, -2, 2, 2);
        fillAround(painter, QRect(QPoint(0, 0), FrameSizeFor(FGame)), band, style.Background);
        fillAround(painter, band, cells, style.Border);
        std::vector<uint8_t> dissolving;
        const TChainStep* step = FGame.IsStopped() ? nullptr : FAnimation.Step();
        if (step != nullptr) {
            dissolving.assign(std::size_t(side * side), 0);
            for (const TChainStep::TCell& cell : step->Dissolved) {
                if (cell.Column >= 0 && cell.Column < side && cell.Row >= 0 && cell.Row < side) {
                    dissolving[std::size_t(cell.Column * side + cell.Row)] = 1;
                }
            }
        }
        painter.setWorldTransform(unscaled);
        const bool darkBoard = IsDarkBoard(style);
        for (int column = 0; column < side; ++column) {
            for (int row = 0; row < side; ++row) {
                const TBlockCell* cell = ShownCell(column, row);
                const uint8_t color = cell != nullptr ? cell->Color : 0;
                const QPoint designed(kBoardLeft + kCellSize * column, kBoardTop + kCellSize * row);
                if (TileOf(color, column, row) < 0 || FArt.Tiles.isNull()) {
                    painter.fillRect(QRect(ToFrame(designed.x(), designed.y()), QSize(FCell, FCell)),
                                     style.Background);
                } else if (color == 0 && darkBoard) {
                    drawDarkEmptyCell(painter,
                                      QRect(ToFrame(designed.x(), designed.y()), QSize(FCell, FCell)),
                                      column == FGame.FColumn, row == 0, style);
                } else if (dissolving.empty() || FArt.Dissolve.isNull() ||
                           dissolving[std::size_t(column * side + row)] == 0) {
                    DrawTile(painter, designed, color, column, row);
                }
            }
        }

        painter.setWorldTransform(scaled);
        painter.setPen(style.Text);
        drawFittedText(painter, 2, 74, 4, style.BlockCaption, style.Background, true);

        // The block as it will land: top colour on top.
        drawFramedRect(painter, 79, 6, 112, 99, style.Border, style.Background);
        painter.setWorldTransform(unscaled);
        for (int place = 0; place < 3; ++place) {
            // No block waits once the game is over.
            DrawTile(painter, QPoint(80, 7 + kCellSize * place),
                     FGame.GameOver() ? 0 : FGame.FBlock[2 - place], -1, -1);
        }

        painter.setWorldTransform(scaled);
        DrawGuides(painter, style);
        painter.setWorldTransform(unscaled);

        if (!FGame.IsStopped()) {
            if (step != nullptr) {
                for (const TChainStep::TCell& cell : step->Dissolved) {
                    DrawDissolve(painter, cell.Column, cell.Row, FAnimation.DissolveFrame());
                }
            }
            for (const TBoardAnimation::TPopup& popup : FAnimation.Popups()) {
                DrawScore(painter, popup);
            }
            FAnimation.Advance();
        }

        painter.setWorldTransform(scaled);
        painter.setPen(style.Text);
        DrawPlayers(painter, style);
        DrawNotices(painter, style);
        if (!style.Notice.isEmpty()) {
            // Framed like the board, across its upper quarter (the middle is the pause's), the
            // text fitted to its width.
            const int boardRight = kBoardLeft + kCellSize * side;
            const int middle = kBoardTop + kCellSize * side / 4;
            const int height = painter.fontMetrics().height() + 8;
            drawFramedRect(painter, kBoardLeft + 4, middle - height / 2, boardRight - 2,
                           middle + height / 2, style.Border, style.Background);
            drawFittedText(painter, kBoardLeft + 8, boardRight - 8, middle - height / 2 + 4,
                           style.Notice, style.Background, false);
        }
    }
    // What the effects left behind is what the next tick would draw; an effect that ended in
    // this tick (a collapse, a pop-up gone) makes the next snapshot differ and draw again.
    FLastSnapshot = FSkipUnchanged && !effectsRun ? std::move(snapshot) : std::vector<int64_t>();
    FLastFrameKey = frame.cacheKey();
    return true;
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
    if (style.ResultReplacesStandings && !style.ResultLines.isEmpty()) {
        lines << style.ResultLines << style.ResultNotes;
        if (!style.PlayAgainHint.isEmpty()) {
            lines << style.PlayAgainHint;
        }
        return lines;
    }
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
    lines << style.ResultLines << style.ResultNotes;
    if (!style.PlayAgainHint.isEmpty()) {
        lines << style.PlayAgainHint;
    }
    return lines;
}

void TBoardRenderer::DrawGuides(QPainter& painter, const TBoardStyle& style) const {
    if (!FGame.IsRunning() || FGame.GameOver()) {
        return;
    }
    const std::vector<TLandingCell> landing = LandingCells(FGame);
    const int x = kBoardLeft + kCellSize * FGame.FColumn;
    if (style.HintColumn >= 0 && style.HintColumn < FGame.FSize && !FAnimation.Dissolving()) {
        DrawHint(painter, style);
    }
    if (style.LandingPreview && !FAnimation.Dissolving()) {
        // Images go in frame pixels.
        painter.save();
        painter.setWorldTransform(QTransform());
        painter.setOpacity(0.45);
        for (const TLandingCell& cell : landing) {
            DrawTile(painter, QPoint(x, kBoardTop + kCellSize * cell.Row), cell.Color, -1, -1);
        }
        painter.restore();
        if (IsDarkBoard(style) && !landing.empty()) {
            // Faint tiles hardly show on black: the landing place gets a solid outline too.
            painter.save();
            painter.setPen(QPen(style.Text, 2));
            painter.setBrush(Qt::NoBrush);
            const int topRow = landing.back().Row;
            const int rows = int(landing.size());
            painter.drawRect(QRect(x + 2, kBoardTop + kCellSize * topRow + 2, kCellSize - 4,
                                   kCellSize * rows - 4));
            painter.restore();
        }
    }
    if (style.FullColumnMark && landing.empty() && FGame.Cell(FGame.FColumn, 0) != nullptr) {
        painter.save();
        QFont bold = style.Font;
        bold.setBold(true);
        painter.setFont(bold);
        const QFontMetrics metrics(bold, painter.device());
        const int width = std::max(kCellSize, metrics.horizontalAdvance(style.FullCaption) + 8);
        const int boardRight = kBoardLeft + kCellSize * BoardSide(FGame);
        const int left = std::clamp(x + (kCellSize - width) / 2, kBoardLeft, boardRight - width);
        const QRect box(left, kBoardTop + (kCellSize - metrics.height() - 6) / 2, width,
                        metrics.height() + 6);
        drawNoticeBox(painter, box, style.Border, style.Background);
        painter.setPen(style.Text);
        painter.drawText(box, Qt::AlignCenter, style.FullCaption);
        painter.restore();
    }
}

void TBoardRenderer::DrawHint(QPainter& painter, const TBoardStyle& style) const {
    // The hinted block where it would land: its tiles faint, each cell outlined.
    const int empty = FGame.Room(style.HintColumn);
    const int x = kBoardLeft + kCellSize * style.HintColumn;
    painter.save();
    painter.setWorldTransform(QTransform());
    painter.setOpacity(0.3);
    for (int place = 0; place < 3 && empty - 1 - place >= 0; ++place) {
        DrawTile(painter, QPoint(x, kBoardTop + kCellSize * (empty - 1 - place)),
                 style.HintBlock[std::size_t(place)], -1, -1);
    }
    painter.restore();
    painter.save();
    QPen pen(style.Text, 2, Qt::DashLine);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.setOpacity(0.8);
    for (int place = 0; place < 3 && empty - 1 - place >= 0; ++place) {
        painter.drawRect(QRect(x + 2, kBoardTop + kCellSize * (empty - 1 - place) + 2,
                               kCellSize - 4, kCellSize - 4));
    }
    painter.restore();
}

void TBoardRenderer::DrawNotices(QPainter& painter, const TBoardStyle& style) const {
    const int side = BoardSide(FGame);
    const QRect board(kBoardLeft, kBoardTop, kCellSize * side, kCellSize * side);
    QFont bold = style.Font;
    bold.setBold(true);

    // A chain shows left of the preview, where the frame draws nothing.
    if (!FGame.IsStopped() && FAnimation.ChainRound() >= 2) {
        painter.save();
        painter.setFont(bold);
        painter.setPen(style.Text);
        painter.drawText(QRect(2, 40, 74, 32),
                         Qt::AlignRight | Qt::AlignVCenter | Qt::TextWordWrap,
                         style.ChainCaption.arg(FAnimation.ChainRound()));
        painter.restore();
    }

    // Before the first game the players' panel invites a start.
    if (FGame.FPlayerCount == 0 && !style.StartHint.isEmpty()) {
        painter.save();
        painter.setPen(style.Text);
        painter.drawText(QRect(8, kPanelTop, 104, FrameSizeFor(side).height() - kPanelTop - 4),
                         Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, style.StartHint);
        painter.restore();
    }

    QStringList lines;
    if (FGame.ShowsStandings()) {
        lines = GameOverLines(FGame, style);
    } else if (FGame.State() == TMatchState::Paused) {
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
        const QFontMetrics metrics(index == 0 ? bold : style.Font, painter.device());
        const QRect needed =
            metrics.boundingRect(QRect(0, 0, width - 12, 1000), flags, lines[index]);
        places << QRect(0, height, width - 12, needed.height());
        height += needed.height() + (index == 0 ? 6 : 2);
    }
    height = std::min(height + 6, board.height() - 8);
    const QRect box(board.left() + (board.width() - width) / 2,
                    board.top() + (board.height() - height) / 2, width, height);
    drawNoticeBox(painter, box, style.Border, style.Background);
    painter.setClipRect(box.adjusted(2, 2, -2, -2));
    painter.setPen(style.Text);
    for (int index = 0; index < lines.size(); ++index) {
        painter.setFont(index == 0 ? bold : style.Font);
        const QFontMetrics metrics(painter.font(), painter.device());
        const bool wraps = index == 0 || index == lines.size() - 1 ||
                           style.ResultNotes.contains(lines[index]);
        const QString text = wraps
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
        const bool onTurn = index == ShownPlayerOnTurn() && !FGame.GameOver();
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
        const int nameRight = player->Computer ? 112 - kComputerMarkWidth : 112;
        drawFittedText(painter, 10, nameRight, y, name, fill, false);
        if (player->Computer) {
            const QFont fitted = fittingFont(painter, name, nameRight - 10);
            const int after =
                10 + QFontMetrics(fitted, painter.device()).horizontalAdvance(name) + 4;
            drawComputerMark(painter, std::min(after, nameRight + 4), y);
        }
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

        // Each caption keeps left of the value beside it.
        const int gap = 4;
        // A game that has ended, by its last drop or by its host, keeps its times beside the
        // standings: nobody is to be ready.
        if (!FGame.IsStopped() || FGame.FGameMode == gmLocal || FGame.ShowsStandings()) {
            // With a time per turn, the player on turn sees the seconds left instead.
            const bool countdown =
                onTurn && FGame.TurnLimit() != TMatch::kNoTurnLimit && !FGame.IsStopped();
            const QString time =
                FormatTime(countdown ? FGame.TurnSecondsLeft() : player->Time);
            const int valueLeft = 110 - painter.fontMetrics().horizontalAdvance(time);
            drawFittedText(painter, 20, valueLeft - gap, y + 16,
                           countdown ? style.TimeLeftCaption : style.TimeCaption, fill, false);
            drawTextRightAligned(painter, 110, y + 16, time, fill);
        } else {
            drawFittedText(painter, 20, 112,  y + 16,
                           player->Ready ? style.ReadyCaption : style.NotReadyCaption, fill, false);
        }
        const QString score = QString::number(ShownScore(index, player->Score));
        const int scoreLeft = 110 - painter.fontMetrics().horizontalAdvance(score);
        drawFittedText(painter, 20, scoreLeft - gap, y + 32, style.ScoreCaption, fill, false);
        drawTextRightAligned(painter, 110, y + 32, score, fill);
    }
    // A game of a fixed number of drops counts them down under the players.
    if (FGame.DropLimit() != TMatch::kNoDropLimit && FGame.FPlayerCount > 0 &&
        y + painter.fontMetrics().height() <= FrameSizeFor(FGame).height()) {
        painter.setFont(style.Font);
        const QString left = QString::number(FGame.DropsLeft());
        const int valueLeft = 110 - painter.fontMetrics().horizontalAdvance(left);
        drawFittedText(painter, 10, valueLeft - 4, y, style.DropsLeftCaption, style.Background,
                       false);
        drawTextRightAligned(painter, 110, y, left, style.Background);
        y += kDropsLeftHeight;
    }
    // The host's count of those watching, under the players and the drops left.
    if (!style.WatchersLine.isEmpty() &&
        y + painter.fontMetrics().height() <= FrameSizeFor(BoardSide(FGame)).height()) {
        painter.setFont(style.Font);
        drawFittedText(painter, 10, 112, y, style.WatchersLine, style.Background, false);
    }
}

void TBoardRenderer::DrawTile(QPainter& painter, const QPoint& designed, uint8_t color,
                              int column, int row) const {
    const int tile = TileOf(color, column, row);
    if (tile < 0) {
        return;
    }
    painter.drawImage(ToFrame(designed.x(), designed.y()), FArt.Tiles,
                      QRect(FCell * tile, 0, FCell, FCell));
}

void TBoardRenderer::DrawDissolve(QPainter& painter, int column, int row, int frame) const {
    const int image = std::clamp(frame / kDissolveTicks, 0, kDissolveImages - 1);
    const QPoint at = ToFrame(kBoardLeft + kCellSize * column, kBoardTop + kCellSize * row);
    // Over a cell of the board the tile drawn there a moment ago and the image together, in
    // one copy; elsewhere the image alone over whatever lies below.
    const TBlockCell* cell = ShownCell(column, row);
    const int tile = cell != nullptr ? TileOf(cell->Color, column, row) : -1;
    if (tile >= 0 && !FArt.Tiles.isNull() && !FArt.Dissolve.isNull()) {
        painter.drawImage(at, DissolvedTile(tile, image));
    } else {
        painter.drawImage(at, FArt.Dissolve, QRect(FCell * image, 0, FCell, FCell));
    }
}

void TBoardRenderer::DrawScore(QPainter& painter, const TBoardAnimation::TPopup& node) const {
    const int width = ScaledLength(kGlyphWidth, FArt.Scale);
    const int height = ScaledLength(kGlyphHeight, FArt.Scale);
    const std::string points = std::to_string(node.Points);
    // A pop-up rising from the top rows stops at the frame's edge instead of leaving it, and
    // one from the last column ends at the right edge.
    const int designedRight = FrameSizeFor(BoardSide(FGame)).width() -
                              kGlyphWidth * static_cast<int>(points.size() + 1);
    const QPoint at =
        ToFrame(std::min(kBoardLeft + kCellSize * node.Column, designedRight),
                std::max(kBoardTop + kCellSize * node.Row - node.Frame, 0));
    painter.drawImage(at, FArt.Digits, QRect(0, 0, width, height));
    for (std::size_t i = 0; i < points.size(); ++i) {
        const char c = points[i];
        if (c < '0' || c > '9') {
            continue; // keeps its place, draws nothing
        }
        const int glyph = c == '0' ? 10 : c - '0';
        painter.drawImage(at + QPoint(width * int(i + 1), 0), FArt.Digits,
                          QRect(width * glyph, 0, width, height));
    }
}
