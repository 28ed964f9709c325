/*
 * Shows the statistics dialog: one row of figures per player, a line chart of the chosen player's
 * scores and a table of records, with export of the players' table as CSV. Fill takes in the data,
 * writes both tables and selects the first row; a change of the current cell then leads through
 * ShowChartOf to the score callback and on to the chart. A row number of the players' table is
 * also the index into FPlayers, so the two must keep the same order. Export reads the cells of the
 * table, not the figures behind them.
 */
#include "FormStatistics.h"

#include "CsvTable.h"
#include "Messages.h"
#include "TextCodec.h"
#include "UiLog.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSaveFile>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int kChartWidth = 360;
constexpr int kChartHeight = 120;
// Free space on each side of the plot, so that the dots and the line at its edges are not cut off.
constexpr int kChartMargin = 8;

QString Text(const char* code) {
    return ToQString(MessageText(code));
}

// Splits a message at its semicolons, so "a;b;c" gives three entries. An empty message still gives
// one empty entry, not an empty list.
QStringList List(const char* code) {
    return Text(code).split(QLatin1Char(';'));
}

// The parent owns the table. Both tables share this set-up: cells can't be edited, and a click
// selects one whole row.
QTableWidget* makeTable(QWidget* parent, const char* name) {
    auto* table = new QTableWidget(parent);
    table->setObjectName(QString::fromLatin1(name));
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    // Tab leaves the table for the next control; the arrows move within it.
    table->setTabKeyNavigation(false);
    table->verticalHeader()->hide();
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    return table;
}

// The item has no owner until setItem hands it to a table, which then deletes it.
QTableWidgetItem* makeCell(const QString& text, bool number) {
    auto* item = new QTableWidgetItem(text);
    if (number) {
        item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    }
    return item;
}

} // namespace

TScoreChart::TScoreChart(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("chtScores"));
    setFocusPolicy(Qt::StrongFocus); // a screen reader reaches the scores through its description
    setMinimumSize(kChartWidth, kChartHeight);
}

QSize TScoreChart::sizeHint() const {
    return {kChartWidth, kChartHeight};
}

// The scores must come oldest first, as their index sets their place on the x axis. The accessible
// description is rebuilt here as well, because the painted line tells a screen reader nothing.
void TScoreChart::SetScores(std::vector<int32_t> scores) {
    FScores = std::move(scores);
    QStringList list;
    for (const int32_t score : FScores) {
        list << QString::number(score);
    }
    setAccessibleDescription(Text("T15").arg(list.join(QStringLiteral(", "))));
    update();
}

void TScoreChart::paintEvent(QPaintEvent* event) {
    Q_UNUSED(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette& colors = palette();
    painter.fillRect(rect(), colors.color(QPalette::Base));
    const QRectF area = QRectF(rect()).adjusted(kChartMargin, kChartMargin, -kChartMargin,
                                                 -kChartMargin);
    painter.setPen(QPen(colors.color(QPalette::Mid), 1));
    painter.drawLine(area.bottomLeft(), area.bottomRight());
    painter.drawLine(area.bottomLeft(), area.topLeft());
    // Drawn before the return for an empty chart, so that the focus can be seen even when there is
    // no score to show.
    if (hasFocus()) {
        painter.setPen(QPen(colors.color(QPalette::Highlight), 1, Qt::DotLine));
        painter.drawRect(QRectF(rect()).adjusted(1, 1, -2, -2));
    }
    if (FScores.empty()) {
        return;
    }
    // max_element needs at least one score, which the return above ensures. The lower bound of 1
    // keeps the division below from dividing by zero when every score is 0.
    const int32_t highest = std::max(1, *std::max_element(FScores.begin(), FScores.end()));
    // One point per game, the latest on the right; a single game stands in the middle.
    const auto count = static_cast<double>(FScores.size());
    // Maps a score to its point. At 360 by 120 the plot runs from x 8 to 352 and from y 8 to 112:
    // three scores stand at x 8, 180 and 352, and a score of 50 under a highest of 100 gets y =
    // 112 - 104 * 50 / 100 = 60. With a single score, count - 1 would be 0, hence the centre.
    auto at = [&](std::size_t index) {
        const double x = count > 1 ? area.left() + area.width() * static_cast<double>(index) /
                                                       (count - 1)
                                   : area.center().x();
        const double y = area.bottom() - area.height() * FScores[index] / highest;
        return QPointF(x, y);
    };
    QPainterPath line;
    line.moveTo(at(0));
    for (std::size_t index = 1; index < FScores.size(); ++index) {
        line.lineTo(at(index));
    }
    painter.setPen(QPen(colors.color(QPalette::Highlight), 2));
    painter.drawPath(line);
    // Set only after the line is drawn: with a brush in place, drawPath would also fill the area
    // the path encloses.
    painter.setBrush(colors.color(QPalette::Highlight));
    // The dots also make a single game visible, as a path of one point draws no line.
    for (std::size_t index = 0; index < FScores.size(); ++index) {
        painter.drawEllipse(at(index), 2.5, 2.5);
    }
    // The highest score, written at the top of the axis.
    painter.setPen(colors.color(QPalette::Text));
    painter.drawText(area.adjusted(4, 0, 0, 0), Qt::AlignLeft | Qt::AlignTop,
                     QString::number(highest));
}

TfrmStatistics::TfrmStatistics(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("frmStatistics"));
    // CustomizeWindowHint turns off the default title bar hints, so the window gets only the ones
    // listed here.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    auto* layout = new QVBoxLayout(this);
    lblPlayers = new QLabel(this);
    lblPlayers->setObjectName(QStringLiteral("lblPlayers"));
    tblPlayers = makeTable(this, "tblPlayers");
    lblPlayers->setBuddy(tblPlayers);
    lblEmpty = new QLabel(this);
    lblEmpty->setObjectName(QStringLiteral("lblEmpty"));
    lblChart = new QLabel(this);
    lblChart->setObjectName(QStringLiteral("lblChart"));
    chtScores = new TScoreChart(this);
    lblChart->setBuddy(chtScores);
    lblRecords = new QLabel(this);
    lblRecords->setObjectName(QStringLiteral("lblRecords"));
    tblRecords = makeTable(this, "tblRecords");
    lblRecords->setBuddy(tblRecords);
    btnExport = new QPushButton(this);
    btnExport->setObjectName(QStringLiteral("btnExport"));
    // Push buttons in a dialog are auto-default, so Enter would press this one while it has the
    // focus. Without that, Enter stays with the Close button.
    btnExport->setAutoDefault(false);
    btnClose = new QPushButton(this);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    btnClose->setDefault(true);

    layout->addWidget(lblPlayers);
    layout->addWidget(tblPlayers, 2);
    layout->addWidget(lblEmpty);
    layout->addWidget(lblChart);
    layout->addWidget(chtScores, 1);
    layout->addWidget(lblRecords);
    layout->addWidget(tblRecords, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btnExport);
    buttons->addStretch(1);
    buttons->addWidget(btnClose);
    layout->addLayout(buttons);
    // Each call links one pair, so the calls must follow the chain from first to last.
    setTabOrder(tblPlayers, chtScores);
    setTabOrder(chtScores, tblRecords);
    setTabOrder(tblRecords, btnExport);
    setTabOrder(btnExport, btnClose);

    connect(btnClose, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnExport, &QPushButton::clicked, this, &TfrmStatistics::ExportClick);
    // The signal carries four numbers, of which the lambda takes the first, the new current row.
    // It also fires when only the column changes, and the same chart is then set again.
    connect(tblPlayers, &QTableWidget::currentCellChanged, this,
            [this](int row) { ShowChartOf(row); });
    ApplyTexts();
    resize(720, 560);
}

// Needs all widgets in place, so the constructor calls it last. The chart's label is left to
// ShowChartOf, since its text depends on the player.
void TfrmStatistics::ApplyTexts() {
    setWindowTitle(Text("T0"));
    lblPlayers->setText(Text("T1"));
    // The label's text may hold a mnemonic mark and a colon, which don't belong in a name that is
    // read aloud.
    tblPlayers->setAccessibleName(Text("T1").remove(QLatin1Char('&')).remove(QLatin1Char(':')));
    lblRecords->setText(Text("T3"));
    tblRecords->setAccessibleName(Text("T3").remove(QLatin1Char('&')).remove(QLatin1Char(':')));
    lblEmpty->setText(Text("T8"));
    btnExport->setText(Text("T6"));
    btnClose->setText(Text("T7"));
    // The message decides the number of columns. The count is set first because labels are given
    // only to columns that exist.
    tblPlayers->setColumnCount(static_cast<int>(List("T2").size()));
    tblPlayers->setHorizontalHeaderLabels(List("T2"));
    tblRecords->setColumnCount(static_cast<int>(List("T4").size()));
    tblRecords->setHorizontalHeaderLabels(List("T4"));
}

// A negative rate stands for no rate and shows as a dash. Otherwise a rate of 66.7 with 2 wins in
// 3 games fills the text with 67, 2 and 3. The strength indexes both arrays unchecked, so it must
// be within their range; Fill passes 0, 1 and 2.
QString TfrmStatistics::WinRateText(const TPlayerFigures& figures, int strength) {
    const double rate = figures.WinRateAgainst(strength);
    if (rate < 0) {
        return QStringLiteral("-");
    }
    return Text("T14")
        .arg(QString::number(rate, 'f', 0))
        .arg(figures.WinsAgainst[static_cast<std::size_t>(strength)])
        .arg(figures.GamesAgainst[static_cast<std::size_t>(strength)]);
}

void TfrmStatistics::Fill(std::vector<TPlayerFigures> players, std::vector<THighScore> records,
                          std::function<std::vector<int32_t>(const std::string&)> recentScores) {
    ApplyTexts(); // the language may have changed since the last time
    // Both members are replaced before the table is touched: changing the rows can move the
    // current cell, and the signal then runs ShowChartOf, which reads them.
    FPlayers = std::move(players);
    FRecentScores = std::move(recentScores);
    tblPlayers->setRowCount(static_cast<int>(FPlayers.size()));
    int row = 0;
    for (const TPlayerFigures& figures : FPlayers) {
        // The order of the cells must match the order of the headings in T2.
        const QStringList cells = {
            ToQString(figures.Name),
            QString::number(figures.Games),
            QString::number(figures.Wins),
            QString::number(figures.Ties),
            WinRateText(figures, 0),
            WinRateText(figures, 1),
            WinRateText(figures, 2),
            QString::number(figures.BestScore),
            QString::number(figures.BestChain),
            QString::number(figures.PointsPerDrop(), 'f', 1),
            QString::number(figures.Unfinished),
        };
        // Bounded by both counts: with nine headings the last two cells are left out, and headings
        // beyond the cells get no item.
        for (int column = 0; column < cells.size() && column < tblPlayers->columnCount();
             ++column) {
            tblPlayers->setItem(row, column, makeCell(cells[column], column > 0));
        }
        ++row;
    }
    tblRecords->setRowCount(static_cast<int>(records.size()));
    row = 0;
    for (const THighScore& record : records) {
        // Both marks in "%1x%1" are replaced by the one argument, so size 10 reads "10x10". The
        // finishing time is turned into local time before its date is taken, as the day may
        // differ.
        const QStringList cells = {
            QStringLiteral("%1x%1").arg(record.Size),
            QString::number(record.Colors),
            QString::number(record.Score),
            ToQString(record.Name),
            QLocale().toString(record.Finished.toLocalTime().date(), QLocale::ShortFormat),
        };
        for (int column = 0; column < cells.size() && column < tblRecords->columnCount();
             ++column) {
            // Only the colour count and the score, columns 1 and 2, are aligned as numbers.
            tblRecords->setItem(row, column, makeCell(cells[column], column > 0 && column < 3));
        }
        ++row;
    }
    lblEmpty->setVisible(FPlayers.empty());
    btnExport->setEnabled(!FPlayers.empty());
    // The player who played here last comes first in the chart: the first row until one is
    // chosen.
    if (!FPlayers.empty()) {
        tblPlayers->setCurrentCell(0, 0);
    }
    // Called directly because setCurrentCell sends no signal when cell (0, 0) is already current,
    // and the chart would then keep the scores of the previous Fill.
    ShowChartOf(FPlayers.empty() ? -1 : 0);
    tblPlayers->setFocus();
}

void TfrmStatistics::ShowChartOf(int row) {
    // Covers -1, which stands for no current row, as well as rows beyond the players; the chart is
    // then emptied.
    if (row < 0 || row >= static_cast<int>(FPlayers.size())) {
        lblChart->setText(Text("T5").arg(QString(), QString::number(0)));
        chtScores->SetScores({});
        chtScores->setAccessibleName(lblChart->text());
        return;
    }
    const std::string& name = FPlayers[static_cast<std::size_t>(row)].Name;
    // Calling an empty std::function throws, so without a callback the player simply has no
    // scores.
    std::vector<int32_t> scores = FRecentScores ? FRecentScores(name) : std::vector<int32_t>{};
    // The count is read here, before the scores are moved into the chart below.
    lblChart->setText(Text("T5").arg(ToQString(name)).arg(scores.size()));
    chtScores->setAccessibleName(lblChart->text());
    chtScores->SetScores(std::move(scores));
}

// Read from the widget, so the rows carry the translated headings and the formatted texts, such as
// the dash for a missing rate. A cell without an item becomes an empty string, which keeps all
// rows equally long.
std::vector<QStringList> TfrmStatistics::PlayerTable() const {
    std::vector<QStringList> table;
    QStringList header;
    for (int column = 0; column < tblPlayers->columnCount(); ++column) {
        const QTableWidgetItem* item = tblPlayers->horizontalHeaderItem(column);
        header << (item != nullptr ? item->text() : QString());
    }
    table.push_back(header);
    for (int row = 0; row < tblPlayers->rowCount(); ++row) {
        QStringList cells;
        for (int column = 0; column < tblPlayers->columnCount(); ++column) {
            const QTableWidgetItem* item = tblPlayers->item(row, column);
            cells << (item != nullptr ? item->text() : QString());
        }
        table.push_back(cells);
    }
    return table;
}

bool TfrmStatistics::ExportTo(const QString& path) const {
    QSaveFile file(path);
    // QSaveFile writes to a temporary file and puts it in place of the target only at commit. If a
    // step fails, the later ones are skipped and a file already at that path keeps its content.
    if (!file.open(QIODevice::WriteOnly) || !WriteCsv(file, PlayerTable()) || !file.commit()) {
        qCWarning(lcUi).noquote() << "cannot export the statistics to" << path << ":"
                                  << file.errorString();
        return false;
    }
    qCInfo(lcUi).noquote() << "statistics exported to" << path;
    return true;
}

void TfrmStatistics::ExportClick() {
    const QString path = QFileDialog::getSaveFileName(this, Text("T10"), QString(), Text("T11"));
    // The path is empty when the file dialog was cancelled, which is no error. A successful export
    // is only logged; a failed one is also shown to the player.
    if (path.isEmpty()) {
        return;
    }
    if (!ExportTo(path)) {
        ShowErrorText(Text("T13").arg(path).toStdString());
    }
}
