/*
 * Keeps the best results of every board, a board being one pair of size and colors, in a
 * tab-separated text file. All boards share one list, FRecords, held in the order of Better; Table
 * and Enter pick out a single board by filtering it. Load has to run first to bring in earlier
 * results, since Enter writes the whole list back through Save. A file that does not parse is
 * renamed rather than partly used.
 */
#include "BestScores.h"

#include "SettingsLog.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>

#include <algorithm>

namespace {

constexpr int kFields = 6;
constexpr int32_t kLargestNumber = 1000000000;

// A better result comes first; equal scores keep the earlier game first.
bool Better(const TBestScore& a, const TBestScore& b) {
    // Records equal in score and time are better neither way round, the strict order that sorting
    // and upper_bound require.
    if (a.Score != b.Score) {
        return a.Score > b.Score;
    }
    return a.Finished < b.Finished;
}

bool ReadNumber(const QString& text, int32_t& value) {
    bool ok = false;
    const int number = text.toInt(&ok);
    // Both limits matter: "3000000000" already fails in toInt, while "1000000001" fits an int and
    // is refused here. value is written only on success.
    if (!ok || number < 0 || number > kLargestNumber) {
        return false;
    }
    value = number;
    return true;
}

bool ReadRecord(const QString& line, TBestScore& record) {
    const QStringList fields = line.split(QLatin1Char('\t'));
    // More fields than kFields are allowed, because tabs inside the name split it further; they
    // are joined again below.
    if (fields.size() < kFields) {
        return false;
    }
    if (!ReadNumber(fields[0], record.Size) || !ReadNumber(fields[1], record.Colors) ||
        !ReadNumber(fields[2], record.Score) || !ReadNumber(fields[3], record.Drops)) {
        return false;
    }
    record.Finished = QDateTime::fromString(fields[4], Qt::ISODate);
    if (!record.Finished.isValid()) {
        return false;
    }
    // A time written without a zone is read as local time, so it is converted here; Save writes
    // UTC.
    record.Finished = record.Finished.toUTC();
    // The name is the rest of the line.
    record.Name = fields.mid(kFields - 1).join(QLatin1Char(' ')).toStdString();
    // Score and drops may be zero, but a board needs a size and colors above zero.
    return record.Size > 0 && record.Colors > 0;
}

// Tabs and line ends separate fields and records in the file, so a name holding one would break
// its own line on the next Load.
QString CleanName(const std::string& name) {
    QString text = QString::fromStdString(name);
    for (QChar& c : text) {
        if (c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r')) {
            c = QLatin1Char(' ');
        }
    }
    return text;
}

} // namespace

// False means only that the content was unsound. A missing or unopenable file gives true with an
// empty table.
bool TBestScores::Load() {
    FRecords.clear();
    QFile file(FPath);
    if (!file.exists()) {
        return true;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcSettings).noquote() << "cannot read the best scores" << FPath << ":"
                                        << file.errorString();
        return true; // nothing to set aside: it may be readable next time
    }
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    file.close();
    // An empty file splits into one empty line, which is not the header, so it counts as unsound
    // too.
    bool sound = !lines.isEmpty() && lines.front().trimmed() == QLatin1String(kHeader);
    std::vector<TBestScore> records;
    for (qsizetype index = 1; sound && index < lines.size(); ++index) {
        QString line = lines[index];
        if (line.endsWith(QLatin1Char('\r'))) {
            line.chop(1);
        }
        // This skips the column titles that Save writes and the empty piece after the last line
        // end.
        if (line.trimmed().isEmpty() || line.startsWith(QLatin1Char('#'))) {
            continue;
        }
        TBestScore record;
        // One bad line rejects the whole file; the records read so far are dropped with the local
        // list.
        if (!ReadRecord(line, record)) {
            sound = false;
            break;
        }
        records.push_back(std::move(record));
    }
    if (!sound) {
        QString aside = FPath + QStringLiteral(".corrupt");
        // Files set aside earlier are kept: the names tried are .corrupt, .corrupt2, .corrupt3 and
        // so on.
        for (int number = 2; QFileInfo::exists(aside); ++number) {
            aside = FPath + QStringLiteral(".corrupt%1").arg(number);
        }
        if (QFile::rename(FPath, aside)) {
            FSetAside = aside;
            qCWarning(lcSettings).noquote()
                << "the best scores" << FPath << "could not be read; set aside as" << aside
                << "and a fresh table started";
        } else {
            qCWarning(lcSettings).noquote() << "the best scores" << FPath
                                            << "could not be read nor set aside; a fresh table "
                                               "started";
        }
        return false;
    }
    // The file may hold any order, but Table and Enter rely on a sorted list. Saved times have
    // whole seconds, so results can tie after loading; the stable sort then leaves them in file
    // order.
    std::stable_sort(records.begin(), records.end(), Better);
    FRecords = std::move(records);
    return true;
}

std::vector<TBestScore> TBestScores::Table(int32_t size, int32_t colors) const {
    std::vector<TBestScore> table;
    for (const TBestScore& record : FRecords) {
        // The list is sorted, so the first kKept matches are the board's best, best first.
        if (record.Size == size && record.Colors == colors &&
            static_cast<int>(table.size()) < kKept) {
            table.push_back(record);
        }
    }
    return table;
}

int TBestScores::Enter(const TBestScore& result) {
    int place = 1;
    for (const TBestScore& record : FRecords) {
        // Every record that the new result does not beat stands ahead of it. With 90, 70 and 70 on
        // the board, 80 takes place 2, and a later 70 takes place 4.
        if (record.Size == result.Size && record.Colors == result.Colors &&
            !Better(result, record)) {
            ++place;
        }
    }
    // A result that misses the table changes neither the list nor the file.
    if (place > kKept) {
        return 0;
    }
    TBestScore entered = result;
    entered.Finished = entered.Finished.toUTC();
    entered.Name = CleanName(entered.Name).toStdString();
    // upper_bound inserts behind equal records, which agrees with the place counted above.
    FRecords.insert(std::upper_bound(FRecords.begin(), FRecords.end(), entered, Better),
                    entered);
    // The table keeps its best kKept.
    int kept = 0;
    // The counter rises only for records of this board, so other boards stay untouched. It lives
    // outside the lambda because the algorithm may copy its predicate.
    std::erase_if(FRecords, [&](const TBestScore& record) {
        return record.Size == result.Size && record.Colors == result.Colors && ++kept > kKept;
    });
    // The place holds for the list in memory even if writing fails; Save logs that itself.
    Save();
    return place;
}

bool TBestScores::Save() const {
    QSaveFile file(FPath);
    if (!file.open(QIODevice::WriteOnly)) {
        qCWarning(lcSettings).noquote() << "cannot write the best scores" << FPath << ":"
                                        << file.errorString();
        return false;
    }
    QString text = QLatin1String(kHeader) + QLatin1Char('\n');
    text += QStringLiteral("# size\tcolors\tscore\tdrops\tfinished (UTC)\tname\n");
    for (const TBestScore& record : FRecords) {
        // Time and name go in with one arg call, so a name containing "%5" or "%6" is not taken
        // for a placeholder.
        text += QStringLiteral("%1\t%2\t%3\t%4\t%5\t%6\n")
                    .arg(record.Size)
                    .arg(record.Colors)
                    .arg(record.Score)
                    .arg(record.Drops)
                    .arg(record.Finished.toUTC().toString(Qt::ISODate), CleanName(record.Name));
    }
    // The result of write needs no check: QSaveFile remembers the error, and commit then fails and
    // leaves the old file as it was.
    file.write(text.toUtf8());
    if (!file.commit()) {
        qCWarning(lcSettings).noquote() << "cannot write the best scores" << FPath << ":"
                                        << file.errorString();
        return false;
    }
    return true;
}
