#pragma once
// Game > Statistics...: the figures of every person who played here (games, wins, the win rate
// against each computer strength, best score, best chain, points per drop), a chart of the
// chosen player's scores over the latest finished games, and the best score of every board
// size and colour count. The players' table can be exported as CSV. The texts come from the
// message table (T0..T15), so a pack without them shows the English ones.

#include "StatsFigures.h"

#include <QDialog>

#include <functional>
#include <string>
#include <vector>

class QLabel;
class QPushButton;
class QTableWidget;

// The chosen player's scores, oldest on the left, as a line over the games; drawn with QPainter.
class TScoreChart : public QWidget {
    Q_OBJECT
  public:
    explicit TScoreChart(QWidget* parent = nullptr);
    void SetScores(std::vector<int32_t> scores);
    const std::vector<int32_t>& Scores() const { return FScores; }
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    std::vector<int32_t> FScores;
};

class TfrmStatistics : public QDialog {
    Q_OBJECT
  public:
    // How many of a player's latest games the chart shows.
    static constexpr int kChartGames = 30;

    explicit TfrmStatistics(QWidget* parent = nullptr);

    // The figures to show; recentScores gives a player's latest scores, oldest first.
    void Fill(std::vector<TPlayerFigures> players, std::vector<THighScore> records,
              std::function<std::vector<int32_t>(const std::string&)> recentScores);
    // The players' table as shown, its header first.
    std::vector<QStringList> PlayerTable() const;
    // Writes PlayerTable as CSV to path; false when the file could not be written.
    bool ExportTo(const QString& path) const;
    // A player's figure cell as the table shows it.
    static QString WinRateText(const TPlayerFigures& figures, int strength);

    QLabel* lblPlayers = nullptr;
    QTableWidget* tblPlayers = nullptr;
    QLabel* lblEmpty = nullptr;
    QLabel* lblChart = nullptr;
    TScoreChart* chtScores = nullptr;
    QLabel* lblRecords = nullptr;
    QTableWidget* tblRecords = nullptr;
    QPushButton* btnExport = nullptr;
    QPushButton* btnClose = nullptr;

  private:
    void ApplyTexts();
    void ShowChartOf(int row);
    void ExportClick();

    std::vector<TPlayerFigures> FPlayers;
    std::function<std::vector<int32_t>(const std::string&)> FRecentScores;
};
