// A whole game against the computer, played through the real window by a player who only
// hears: every decision below is taken from the texts the game speaks (its announcements and
// the reading keys' answers), never from the engine; the keys are the only way in.

#include "FormNewGame.h"
#include "ProgramDirectory.h"
#include "Speaker.h"
#include "WindowFixture.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <tuple>

namespace {

class PlayByEar : public WindowFixture {
  protected:
    TRecordingSpeaker* Spoken = nullptr;
    int Heard = 0; // texts of Spoken already taken in

    void SetUp() override {
        WindowFixture::SetUp();
        QFile::remove(SettingsFile());
        auto speaker = std::make_unique<TRecordingSpeaker>();
        Spoken = speaker.get();
        frm.SetSpeaker(std::move(speaker));
    }
    void TearDown() override { QFile::remove(SettingsFile()); }

    // Presses a key; the game's own news said meanwhile is kept for Listen. Returns the
    // answer to the key, the first new text of the answer's form.
    QString Press(int key, const QString& answerForm = QString()) {
        const qsizetype before = Spoken->Said.size();
        QTest::keyClick(frm.windowHandle(), static_cast<Qt::Key>(key));
        const QRegularExpression form(answerForm);
        QString answer;
        for (qsizetype index = before; index < Spoken->Said.size(); ++index) {
            const QString& text = Spoken->Said[index];
            if (answer.isEmpty() && !answerForm.isEmpty() && form.match(text).hasMatch()) {
                answer = text;
            } else {
                Pending << text;
            }
        }
        Heard = int(Spoken->Said.size());
        return answer;
    }
    QString AskColumn() { return Press(Qt::Key_C, QStringLiteral("^Column \\d+ of ")); }
    QString AskBlock() { return Press(Qt::Key_B, QStringLiteral("^Block from top: ")); }
    QString AskTurn() { return Press(Qt::Key_T, QStringLiteral("'s turn\\.$|^Game over\\.")); }
    QString AskScores() { return Press(Qt::Key_S, QStringLiteral("^Scores: ")); }
    // Texts the game said by itself since the last look.
    QStringList Listen() {
        QStringList news = Pending + Spoken->Said.mid(Heard);
        Pending.clear();
        Heard = int(Spoken->Said.size());
        return news;
    }

    QStringList Pending;
};

struct TColumnHeard {
    int Column = 0;
    int Columns = 0;
    int Height = 0;
    QString TopColor; // empty for an empty column
};

TColumnHeard ParseColumn(const QString& answer) {
    static const QRegularExpression pattern(
        QStringLiteral("^Column (\\d+) of (\\d+), height (\\d+): ([a-z]+)"));
    const QRegularExpressionMatch match = pattern.match(answer);
    EXPECT_TRUE(match.hasMatch()) << answer.toStdString();
    TColumnHeard heard;
    heard.Column = match.captured(1).toInt();
    heard.Columns = match.captured(2).toInt();
    heard.Height = match.captured(3).toInt();
    if (heard.Height > 0) {
        heard.TopColor = match.captured(4);
    }
    return heard;
}

QString BottomColorOfBlock(const QString& answer) {
    static const QRegularExpression pattern(QStringLiteral("^Block from top: .*, ([a-z]+)\\.$"));
    const QRegularExpressionMatch match = pattern.match(answer);
    EXPECT_TRUE(match.hasMatch()) << answer.toStdString();
    return match.captured(1);
}

TEST_F(PlayByEar, AWholeGameAgainstTheComputerIsPlayedByEarToItsEnd) {
    ShowActive();
    options.SpeakAloud = true;
    TfrmNewGame dialog(&frm);
    frm.SetNewGameDialog(&dialog);
    QTimer::singleShot(0, &dialog, [&] {
        dialog.cmbPlayers->setCurrentIndex(1); // two players, as a choice in the list makes it
        dialog.cmbPlayersChange();
        dialog.edtPlayer1->setText(QStringLiteral("Ann"));
        dialog.edtPlayer2->setText(QStringLiteral("Cyd"));
        dialog.cmbSeat2->setCurrentIndex(1); // the computer
        dialog.cmbSeatChange();
        // All eight colours: fewer groups, so the board fills sooner.
        dialog.cmbColors->setCurrentIndex(dialog.cmbColors->count() - 1);
        dialog.btnOk->click();
    });
    frm.Game().SetRandomSeed(7); // the same game at every run
    frm.Menu_Game_New->trigger();
    frm.FrameTimer()->start();

    int drops = 0; // drops Ann asked for
    int quiet = 0; // looks without news
    QString ending;
    // Enough for any game on the board to end many times over; the game ends long before.
    for (int wait = 0; wait < 40000 && ending.isEmpty(); ++wait) {
        QTest::qWait(5);
        bool myTurn = false;
        const QStringList news = Listen();
        // A player who hears nothing for a while asks whose turn it is: news can come while a
        // key is being answered, and a chain still being shown holds the block.
        quiet = news.isEmpty() ? quiet + 1 : 0;
        if (quiet >= 100) {
            quiet = 0;
            myTurn = AskTurn() == QStringLiteral("Ann's turn.");
        }
        for (const QString& text : news) {
            if (text.contains(QStringLiteral("Game over."))) {
                ending = text;
            }
            // The latest news wins: a turn said and then passed on is no longer mine.
            if (text.contains(QStringLiteral("'s turn."))) {
                myTurn = text.endsWith(QStringLiteral("Ann's turn."));
            }
        }
        if (!myTurn || !ending.isEmpty()) {
            continue;
        }
        // Feel the board from the left: every column's height and top colour.
        const QString block = AskBlock();
        const QString bottom = BottomColorOfBlock(block);
        TColumnHeard column = ParseColumn(AskColumn());
        for (int step = 0; step < column.Columns; ++step) {
            Press(Qt::Key_Left);
        }
        std::vector<TColumnHeard> columns;
        column = ParseColumn(AskColumn());
        columns.push_back(column);
        while (column.Column < column.Columns) {
            Press(Qt::Key_Right);
            const TColumnHeard next = ParseColumn(AskColumn());
            if (next.Column != column.Column + 1) {
                break; // the block does not move: a drop is still being shown
            }
            column = next;
            columns.push_back(column);
        }
        if (columns.front().Column != 1 || column.Column != column.Columns) {
            quiet = 0;
            continue; // not yet the block's turn to move: ask again a little later
        }
        // The game ends when the board is full: fill the fullest column that still takes the
        // whole block, on a top that differs from the block's bottom, else any with room.
        const auto better = [&](const TColumnHeard& candidate, const TColumnHeard* chosen) {
            const auto rank = [&](const TColumnHeard& c) {
                const bool takesTheBlock = c.Height + 3 <= c.Columns;
                return std::tuple(takesTheBlock && c.TopColor != bottom, takesTheBlock, c.Height);
            };
            return chosen == nullptr || rank(candidate) > rank(*chosen);
        };
        const TColumnHeard* chosen = nullptr;
        for (const TColumnHeard& candidate : columns) {
            if (candidate.Height < candidate.Columns && better(candidate, chosen)) {
                chosen = &candidate;
            }
        }
        ASSERT_NE(chosen, nullptr) << "Ann's turn with every column full";
        for (int at = column.Column; at > chosen->Column; --at) {
            Press(Qt::Key_Left);
        }
        if (ParseColumn(AskColumn()).Column != chosen->Column) {
            continue;
        }
        Press(Qt::Key_Space);
        ++drops;
    }
    ASSERT_FALSE(ending.isEmpty())
        << "the game never said it was over; it said: "
        << Spoken->Said.mid(std::max<qsizetype>(0, Spoken->Said.size() - 30))
               .join(QStringLiteral(" | "))
               .toStdString();
    EXPECT_GT(drops, 2);
    EXPECT_TRUE(Spoken->Said.contains(QStringLiteral("Cyd's turn.")))
        << "the computer's turns are heard by its name";
    // What was heard is what happened: the game is over, and the scores said are the game's.
    EXPECT_TRUE(frm.Game().GameOver());
    const QString scores = AskScores();
    EXPECT_TRUE(scores.startsWith(QStringLiteral("Scores: Ann "))) << scores.toStdString();
    EXPECT_TRUE(scores.contains(QString::number(frm.Game().Player(0)->Score)));
    EXPECT_TRUE(AskTurn().contains(QStringLiteral("Game over.")));
}

} // namespace
