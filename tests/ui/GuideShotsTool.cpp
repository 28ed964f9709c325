// Makes the README's pictures of what guides a player: a local game played with real key
// events to its end (the game-over frame), the same kind of game in mid-play with the landing
// preview, a solo challenge at its end, and the How to play page: ui_guide_shots <folder>.
// Not a test.

#include "ComputerPlayer.h"
#include "FormHowToPlay.h"
#include "FormMain.h"
#include "FormOptions.h"
#include "Game.h"

#include <QApplication>
#include <QDir>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <random>

namespace {

bool save(QWidget& widget, const QString& path) {
    const bool saved = widget.grab().save(path, "PNG");
    std::printf("%s %s\n", saved ? "saved" : "could not save", qPrintable(path));
    return saved;
}

// One step of a player who drops in a random column with room, through the window's keys.
void step(TfrmMain& frm, std::mt19937& random) {
    TTintafall& game = frm.Game();
    if (game.State() == TMatchState::Dissolving) {
        return;
    }
    std::vector<int> open;
    for (int column = 0; column < game.FSize; ++column) {
        if (game.Cell(column, 0)->Color == 0) {
            open.push_back(column);
        }
    }
    if (open.empty()) {
        return;
    }
    const int column = open[random() % open.size()];
    if (random() % 3 == 0) {
        QTest::keyClick(frm.windowHandle(), Qt::Key_Up);
    }
    while (game.FColumn < column) {
        QTest::keyClick(frm.windowHandle(), Qt::Key_Right);
    }
    while (game.FColumn > column) {
        QTest::keyClick(frm.windowHandle(), Qt::Key_Left);
    }
    QTest::keyClick(frm.windowHandle(), Qt::Key_Space);
}

// One step of a player who drops where the hard computer player would, through the keys.
void wellPlayedStep(TfrmMain& frm, TComputerPlayer& player) {
    TTintafall& game = frm.Game();
    if (game.State() == TMatchState::Dissolving) {
        return;
    }
    const TComputerMove move = player.Choose(game);
    if (move.Column < 0) {
        return;
    }
    for (int turn = 0; turn < move.Turns; ++turn) {
        QTest::keyClick(frm.windowHandle(), Qt::Key_Up);
    }
    while (game.FColumn < move.Column) {
        QTest::keyClick(frm.windowHandle(), Qt::Key_Right);
    }
    while (game.FColumn > move.Column) {
        QTest::keyClick(frm.windowHandle(), Qt::Key_Left);
    }
    QTest::keyClick(frm.windowHandle(), Qt::Key_Space);
}

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Tintafall"));
    if (argc < 2) {
        std::fprintf(stderr, "usage: ui_guide_shots <folder>\n");
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));

    TfrmMain frm;
    TfrmOptions options(&frm);
    frm.SetOptionsDialog(&options);
    frm.show();
    frm.activateWindow();
    if (!QTest::qWaitForWindowActive(&frm)) {
        std::fprintf(stderr, "the window did not become active\n");
        return 1;
    }
    TTintafall& game = frm.Game();
    std::mt19937 random(11);

    // Mid-play, with the block's landing place shown.
    game.SetRandomSeed(7);
    game.NewGame(gmLocal, 2, 6, 9, {"Ann", "Bob"});
    game.Start();
    for (int drops = 0; drops < 9; ++drops) {
        step(frm, random);
        while (game.State() == TMatchState::Dissolving) {
            QTest::qWait(30);
        }
    }
    QTest::keyClick(frm.windowHandle(), Qt::Key_Right);
    QTest::qWait(100);
    frm.RenderFrame();
    bool ok = save(frm, folder.filePath(QStringLiteral("landing-preview.png")));

    // Played to the end.
    game.SetRandomSeed(3);
    game.NewGame(gmLocal, 3, 6, 8, {"Ann", "Bob", "Cid"});
    game.Start();
    for (int guard = 0; guard < 2000 && !game.GameOver(); ++guard) {
        step(frm, random);
        QTest::qWait(game.State() == TMatchState::Dissolving ? 30 : 1);
    }
    if (!game.GameOver()) {
        std::fprintf(stderr, "the game did not end\n");
        return 1;
    }
    QTest::qWait(100);
    frm.RenderFrame();
    ok = save(frm, folder.filePath(QStringLiteral("game-over.png"))) && ok;

    // A solo challenge at its end: the best scores of its board and the place it took.
    game.SetRandomSeed(5);
    game.NewGame(gmLocal, 1, 5, 8, {"Ann"});
    game.Start();
    TComputerPlayer soloPlayer(stHard, 5);
    for (int guard = 0; guard < 5000 && !game.GameOver(); ++guard) {
        wellPlayedStep(frm, soloPlayer);
        QTest::qWait(game.State() == TMatchState::Dissolving ? 30 : 1);
    }
    if (!game.GameOver()) {
        std::fprintf(stderr, "the solo challenge did not end\n");
        return 1;
    }
    QTest::qWait(100);
    frm.RenderFrame();
    ok = save(frm, folder.filePath(QStringLiteral("solo-challenge.png"))) && ok;

    // The How to play page, with the keys in use.
    TfrmHowToPlay* page = frm.HowToPlayDialog();
    QTimer::singleShot(300, [&] {
        ok = save(*page, folder.filePath(QStringLiteral("how-to-play.png"))) && ok;
        page->accept();
    });
    frm.Menu_Help_Rules->trigger();
    return ok ? 0 : 1;
}
