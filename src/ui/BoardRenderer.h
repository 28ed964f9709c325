#pragma once
// Draws one whole frame of the board into an off-screen image: cells, the current column,
// the block preview, dissolving cells, rising score pop-ups and the players' panel. It needs
// no window, so tests and the benchmark draw into a plain QImage.

#include "BoardAnimation.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <vector>

class QPainter;
class TTintafall;

// Geometry of the frame, in frame pixels.
inline constexpr int kCellSize = 30;
inline constexpr int kBoardLeft = 120;      // left edge of column 0
inline constexpr int kBoardTop = 7;         // top edge of row 0
inline constexpr int kDefaultBoardSide = 9; // drawn before any game has set a size
inline constexpr int kPanelEdge = 2;        // sunken edge of the board panel around the frame
inline constexpr int kDissolveTicks = 3;    // ticks each dissolve image stays

// Side of the board that is drawn: the engine's grid, or 9 before the first game.
int BoardSide(const TTintafall& game);
// The main window's client area and the frame for a board of n x n cells.
QSize ClientSizeFor(int side);
QSize FrameSizeFor(int side);

// Minutes and seconds, "m:ss": 65 -> "1:05", 600 -> "10:00".
QString FormatTime(int32_t seconds);

// Makes the embedded images (":/images/...") available; the strip loaders call it.
void InitArtResources();

// Strips as the renderer uses them: tiles opaque, digits and dissolve images with their
// magenta pixels made transparent. Empty images when a resource cannot be read.
QImage LoadOpaqueStrip(const QString& path);
QImage LoadTransparentStrip(const QString& path);

// The strips of one scale, ready to draw with.
struct TBoardArt {
    double Scale = 1.0; // frame pixels per designed pixel
    QImage Tiles;
    QImage Digits;
    QImage Dissolve;
};
// The strips drawn for that scale (one of the artwork's scales); with symbols, the tiles whose
// colours carry shapes.
TBoardArt LoadBoardArt(double scale, bool symbols);
// The artwork scale a frame is drawn at for a wanted scale (zoom times the screen's device
// pixel ratio): the largest drawn one not above it, and never below 1.
double ArtScaleFor(double wanted);
// The frame for a board of n x n cells at a scale, in frame pixels.
QSize FrameSizeAt(int side, double scale);
// The frame a game is drawn in: its board's, taller when the players' panel needs more room
// than the board is high (several players on a small board), in designed pixels and at a
// scale.
QSize FrameSizeFor(const TTintafall& game);
QSize FrameSizeAt(const TTintafall& game, double scale);
// The artwork scale a board shown at any scale (a window sized by the player) is drawn at:
// the drawn scale nearest to it, never below 1, so that the picture is only ever scaled a
// little on its way to the screen.
double NearestArtScale(double wanted);

// The user-interface font at 8 points, narrowed a little so that the captions fit the
// columns the frame gives them with wide desktop fonts too.
QFont BoardFont();

// Everything the frame takes from outside the engine, resolved for this frame.
struct TBoardStyle {
    QColor Background;
    QColor Border;
    QColor Player;
    QColor Text;
    QFont Font; // the regular text font; the player on turn gets its bold variant
    QString BlockCaption;
    QString TimeCaption;
    // Beside the seconds the player on turn has left, in a game with a time per turn.
    QString TimeLeftCaption;
    QString ScoreCaption;
    QString ReadyCaption;
    QString NotReadyCaption;
    // Guidance drawn only where the frame is otherwise empty, or over the board only while it
    // applies. An empty hint draws nothing.
    QString StartHint; // the empty players' panel before any game
    QString PausedCaption = QStringLiteral("Paused");
    QString GameOverCaption = QStringLiteral("Game over");
    QString WinnerText = QStringLiteral("; has won the game!"); // ";" stands for the name
    QString TieText = QStringLiteral("It is a tie between %1!");
    QString PlayAgainHint; // under the final standings
    QString FullCaption = QStringLiteral("full");
    QString ChainCaption = QStringLiteral("Chain x%1");
    bool LandingPreview = false; // the block's cells where a drop would put them
    bool FullColumnMark = false; // "full" over the current column when it has no room
    // A line shown across the middle of the board, such as who the game waits for; empty for
    // none.
    QString Notice;
    // Under the players in a game of a fixed number of drops, beside the drops left.
    QString DropsLeftCaption = QStringLiteral("Drops left:");
    // Under the players (and the drops left) on the host's board: how many watch, such as
    // "Watchers: 2"; empty for none.
    QString WatchersLine;
    // A hint the window was given: the column and the block's colours, bottom first, where a
    // drop is suggested; drawn as a faint outline while the game runs. Column -1 for none.
    int HintColumn = -1;
    std::array<uint8_t, 3> HintBlock{};
    // Lines of the game's result the window adds to the game-over panel: instead of the
    // winner and the standings when ResultReplacesStandings (a solo challenge's best scores),
    // otherwise under the standings (such as the aids the player used).
    QStringList ResultLines;
    bool ResultReplacesStandings = false;
    // Sentences after those lines (the place taken, the aids used): wrapped, never cut short.
    QStringList ResultNotes;
};

// The text of the game-over panel, line by line: the caption, the winner (or the tie), the
// standings "1. Name  score" and the hint to play again.
QStringList GameOverLines(const TTintafall& game, const TBoardStyle& style);
// The rows a drop in the current column would fill, bottom first, each with its colour;
// empty when the column has no room.
struct TLandingCell {
    int Row;
    uint8_t Color;
};
std::vector<TLandingCell> LandingCells(const TTintafall& game);

class TBoardRenderer {
  public:
    // Draws game, never changes it; what its drops did is shown as they happen.
    TBoardRenderer(const TTintafall& game, const QImage& tiles, const QImage& digits,
                   const QImage& dissolve);
    ~TBoardRenderer();
    TBoardRenderer(const TBoardRenderer&) = delete;
    TBoardRenderer& operator=(const TBoardRenderer&) = delete;

    // What the frames show of the latest drop; it advances one frame per frame drawn.
    const TBoardAnimation& Animation() const { return FAnimation; }
    TBoardAnimation& Animation() { return FAnimation; }
    // The latest drop's chain or points are still being shown.
    bool Animating() const;

    // Draws with the strips of another scale from the next frame on.
    void SetArt(const TBoardArt& art);
    double Scale() const { return FArt.Scale; }

    // Draws the whole frame into frame (resized to FrameSizeAt when it differs) and advances
    // the animation by one frame. A frame that would come out exactly as the last one drawn into the same image is not
    // drawn again (no effect is running then, so nothing advances either); the result says
    // whether anything was drawn.
    bool Render(QImage& frame, const TBoardStyle& style);
    // Tests: draw every frame, as if each one differed from the last.
    void SetSkipUnchanged(bool skip) { FSkipUnchanged = skip; }

    // Images go to frame pixels: the painter carries no scaling while these draw.
    void DrawTile(QPainter& painter, const QPoint& designed, uint8_t color, int column,
                  int row) const;
    void DrawDissolve(QPainter& painter, int column, int row, int frame) const;
    void DrawScore(QPainter& painter, const TBoardAnimation::TPopup& popup) const;

  private:
    void DrawPlayers(QPainter& painter, const TBoardStyle& style) const;
    // With the painter in designed pixels: the landing preview and the full-column mark, and
    // the chain, the start hint and the pause or game-over panel.
    void DrawGuides(QPainter& painter, const TBoardStyle& style) const;
    void DrawNotices(QPainter& painter, const TBoardStyle& style) const;
    void DrawHint(QPainter& painter, const TBoardStyle& style) const;
    // Everything a frame shows, in a form cheap to compare.
    std::vector<int64_t> Snapshot(const TBoardStyle& style) const;
    // A designed position in frame pixels.
    QPoint ToFrame(int x, int y) const;
    // The strip tile shown for a cell (0..10), or -1 when nothing is drawn there.
    int TileOf(uint8_t color, int column, int row) const;
    // A dissolve image over a tile, made once: drawing it is one opaque copy instead of a
    // copy and a blend, and gives the very same pixels.
    const QImage& DissolvedTile(int tile, int image) const;

    // The board as the frame shows it: a dissolving round's own board while it shows.
    const TBlockCell* ShownCell(int column, int row) const;
    int32_t ShownScore(int32_t index, int32_t live) const;
    int32_t ShownPlayerOnTurn() const;

    const TTintafall& FGame;
    TBoardAnimation FAnimation;
    std::vector<QMetaObject::Connection> FConnections;
    TBoardArt FArt;
    int FCell = kCellSize; // a cell's side in frame pixels
    mutable std::vector<QImage> FDissolvedTiles; // by tile * dissolve images + image
    bool FSkipUnchanged = true;
    std::vector<int64_t> FLastSnapshot;
    qint64 FLastFrameKey = 0; // cacheKey of the image last drawn into
};
