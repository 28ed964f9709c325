// Plays a short local game in the real main window, steering it with real key events, and
// saves a picture of the window in mid-game:
//     ui_screenshot <file.png> [--symbols] [--high-contrast] [--zoom N] [--size WxH]
// Not a test; it makes the screenshots of the README (--symbols: shapes on the tiles;
// --high-contrast: the high-contrast frame colours; --zoom: View > Zoom in percent; --size:
// the window as the player sized it, in pixels).

#include "FormMain.h"
#include "OptionValues.h"
#include "Game.h"

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <deque>
#include <random>

namespace {

int columnHeight(const TTintafall& game, int column) {
    int height = 0;
    for (int row = game.FSize - 1; row >= 0 && game.Cell(column, row)->Color != 0; --row) {
        ++height;
    }
    return height;
}

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Tintafall"));
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: ui_screenshot <file.png> [--symbols] [--high-contrast] [--zoom N] "
                     "[--size WxH]\n");
        return 2;
    }
    const QString target = QString::fromLocal8Bit(argv[1]);

    TOptionValues options;
    int zoom = 100;
    bool symbols = false;
    bool highContrast = false;
    QSize windowSize;
    for (int index = 2; index < argc; ++index) {
        const QByteArray argument(argv[index]);
        if (argument == "--symbols") {
            symbols = true;
        } else if (argument == "--high-contrast") {
            highContrast = true;
        } else if (argument == "--zoom" && index + 1 < argc) {
            zoom = QByteArray(argv[++index]).toInt();
        } else if (argument == "--size" && index + 1 < argc) {
            const QList<QByteArray> sides = QByteArray(argv[++index]).split('x');
            if (sides.size() == 2) {
                windowSize = QSize(sides[0].toInt(), sides[1].toInt());
            }
        }
    }
    TfrmMain frm;
    frm.SetOptions(&options);
    frm.show();
    frm.activateWindow();
    if (!QTest::qWaitForWindowActive(&frm)) {
        std::fprintf(stderr, "the window did not become active\n");
        return 1;
    }
    // After the first showing, which reads the remembered zoom and options.
    frm.SetZoom(zoom);
    if (windowSize.isValid()) {
        frm.resize(windowSize);
    }
    options.SymbolsOnTiles = symbols;
    if (highContrast) {
        options.BackgroundColor = kHighContrastBackground;
        options.PlayerColor = kHighContrastPlayer;
        options.BorderColor = kHighContrastBorder;
        options.TextColor = kHighContrastText;
    }
    TTintafall& game = frm.Game();
    game.SetRandomSeed(2026);
    game.NewGame(gmLocal, 3, 6, 12, {"Ann", "Bob", "Cid"});
    game.Start();

    std::mt19937 random(7);
    constexpr int kDrops = 34;
    int drops = 0;
    std::deque<Qt::Key> pending;
    bool waitingForEffect = false;
    int framesToWait = 0;

    QTimer script;
    script.setInterval(120);
    QObject::connect(&script, &QTimer::timeout, [&] {
        if (waitingForEffect) {
            if (game.State() == TMatchState::Dissolving && --framesToWait <= 0) {
                script.stop();
                frm.RenderFrame();
                const bool saved = frm.grab().save(target, "PNG");
                std::printf("%s %s\n", saved ? "saved" : "could not save", qPrintable(target));
                QCoreApplication::exit(saved ? 0 : 1);
            }
            return;
        }
        if (!game.IsRunning()) {
            std::fprintf(stderr, "the game ended early\n");
            QCoreApplication::exit(1);
            return;
        }
        if (pending.empty()) {
            if (game.State() == TMatchState::Dissolving) {
                return; // a drop waits for the animation
            }
            std::vector<int> open;
            for (int column = 0; column < game.FSize; ++column) {
                if (columnHeight(game, column) < game.FSize - 4) {
                    open.push_back(column);
                }
            }
            const int column = open[random() % open.size()];
            for (int turn = int(random() % 3); turn > 0; --turn) {
                pending.push_back(Qt::Key_Up);
            }
            for (int at = game.FColumn; at < column; ++at) {
                pending.push_back(Qt::Key_Right);
            }
            for (int at = game.FColumn; at > column; --at) {
                pending.push_back(Qt::Key_Left);
            }
            pending.push_back(Qt::Key_Space);
            if (drops < kDrops) {
                ++drops;
            }
        }
        const Qt::Key key = pending.front();
        pending.pop_front();
        QTest::keyClick(frm.windowHandle(), key);
        // After the planned drops, the first drop that makes a group is caught while it
        // dissolves.
        if (key == Qt::Key_Space && drops == kDrops && game.State() == TMatchState::Dissolving) {
            waitingForEffect = true;
            framesToWait = 2;
        }
    });
    script.start();
    return application.exec();
}
