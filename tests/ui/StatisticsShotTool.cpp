// Makes the README's picture of Game > Statistics...: games played out by the engine with
// computer seats of each strength into a statistics file of a temporary folder, then the real
// window's dialog opened on it: ui_statistics_shot <file.png>. Not a test.

#include "ComputerPlayer.h"
#include "FormMain.h"
#include "FormStatistics.h"
#include "Game.h"
#include "ProgramDirectory.h"
#include "StatsRecorder.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdio>

namespace {

// One game of a person against computer players, played to its end; the person drops in the
// roomiest column, or as the Hard player would when strong is set.
void PlayGame(TTintafall& game, uint32_t seed, const std::vector<std::string>& names,
              const std::vector<int>& strengths, bool strong) {
    game.SetRandomSeed(seed);
    game.NewGame(gmLocal, static_cast<int32_t>(names.size()), 6, 9, names);
    for (std::size_t seat = 1; seat < names.size(); ++seat) {
        game.SetComputerSeat(static_cast<int32_t>(seat), true,
                             static_cast<uint8_t>(strengths[seat - 1]));
    }
    game.Start();
    while (game.IsRunning()) {
        TComputerMove move = HintFor(game);
        if (!game.ComputerOnTurn() && !strong) {
            move.Turns = 0;
            for (int32_t column = 0; column < game.FSize; ++column) {
                if (game.Room(column) > game.Room(move.Column)) {
                    move.Column = column;
                }
            }
        }
        PlayMoveAtOnce(game, move);
    }
}

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Tintafall"));
    if (argc < 2) {
        std::fprintf(stderr, "usage: ui_statistics_shot <file.png>\n");
        return 2;
    }
    QTemporaryDir folder;
    SetProgramDirectory(folder.path());
    {
        TTintafall game;
        game.SetOwnClock(false);
        TStatsRecorder recorder(game, [] { return StatisticsFile(); });
        uint32_t seed = 1;
        for (int round = 0; round < 4; ++round) {
            PlayGame(game, seed++, {"Ann", "Easy", "Normal"}, {0, 1}, round % 2 == 0);
            PlayGame(game, seed++, {"Ann", "Hard"}, {2}, true);
            PlayGame(game, seed++, {"Bea", "Easy"}, {0}, round != 1);
            PlayGame(game, seed++, {"Ann"}, {}, false);
        }
        std::printf("%d games written\n", recorder.Written());
    }

    TfrmMain frm;
    frm.show();
    if (!QTest::qWaitForWindowExposed(&frm)) {
        return 1;
    }
    bool saved = false;
    QTimer::singleShot(200, [&] {
        TfrmStatistics* dialog = frm.StatisticsDialog();
        dialog->resize(820, 600);
        QTest::qWait(100);
        saved = dialog->grab().save(QString::fromLocal8Bit(argv[1]), "PNG");
        std::printf("%s %s\n", saved ? "saved" : "could not save", argv[1]);
        dialog->accept();
    });
    frm.Menu_Game_StatisticsClick();
    return saved ? 0 : 1;
}
