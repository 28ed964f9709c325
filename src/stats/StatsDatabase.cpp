/*
 * Keeps games and their players in one SQLite file and answers the questions asked of it. Add and
 * the reading methods go through Open first, so even a read can create the file or set a damaged
 * one aside. Open runs OpenFile and Check, and after a failed check SetAside and then both once
 * more. Write stores a game as one transaction; Add repeats it in a new file when the old one
 * proves damaged. The methods find their connection in Qt's registry by FConnection, and their
 * handles and queries must be gone before Close removes it.
 */
#include "StatsDatabase.h"

#include "StatsLog.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <atomic>

namespace {

constexpr const char* kDriver = "QSQLITE";
// SQLite's own codes for a file that is damaged or no database at all.
constexpr const char* kCorruptCode = "11";
constexpr const char* kNotADatabaseCode = "26";

// Qt keeps its connections by name for the whole process, and adding one under a taken name
// replaces the first. Counting up gives each object its own: tintafall-stats-0, then
// tintafall-stats-1.
std::atomic<int> gConnections{0};

// MakeTables runs these in order. The key (game, seat) refuses two players on one seat, which
// makes Write fail and roll the whole game back. The indexes serve the searches by board and by
// name.
const char* const kTables[] = {
    "CREATE TABLE games (id INTEGER PRIMARY KEY, finished TEXT NOT NULL, kind TEXT NOT NULL, "
    "size INTEGER NOT NULL, colors INTEGER NOT NULL, drops INTEGER NOT NULL, ending TEXT NOT "
    "NULL, complete INTEGER NOT NULL, hints INTEGER NOT NULL, undo INTEGER NOT NULL)",
    "CREATE TABLE players (game INTEGER NOT NULL REFERENCES games(id), seat INTEGER NOT NULL, "
    "name TEXT NOT NULL, computer INTEGER NOT NULL, strength INTEGER, here INTEGER NOT NULL, "
    "score INTEGER NOT NULL, best_chain INTEGER NOT NULL, drops INTEGER NOT NULL, place INTEGER "
    "NOT NULL, result TEXT NOT NULL, PRIMARY KEY (game, seat))",
    "CREATE INDEX games_board ON games (size, colors)",
    "CREATE INDEX players_name ON players (name)",
};

QString KindText(TGameKind kind) {
    switch (kind) {
    case TGameKind::Hosted:
        return QStringLiteral("hosted");
    case TGameKind::Joined:
        return QStringLiteral("joined");
    default:
        return QStringLiteral("local");
    }
}

// The words must match those KindText writes; unknown text reads as Local.
TGameKind KindOf(const QString& text) {
    if (text == QLatin1String("hosted")) {
        return TGameKind::Hosted;
    }
    return text == QLatin1String("joined") ? TGameKind::Joined : TGameKind::Local;
}

// Whole seconds in UTC with a closing Z: 20:30:00.750 at one hour ahead of UTC becomes 19:30:00Z,
// and TimeOf gives it back without the 0.750.
QString TimeText(const QDateTime& time) {
    return time.toUTC().toString(Qt::ISODate);
}

QDateTime TimeOf(const QString& text) {
    return QDateTime::fromString(text, Qt::ISODate).toUTC();
}

// Only these two codes make Add set the file aside; a full disk or a locked file leaves it in
// place.
bool Damage(const QSqlError& error) {
    const QString code = error.nativeErrorCode();
    return code == QLatin1String(kCorruptCode) || code == QLatin1String(kNotADatabaseCode);
}

// The board's record as the query holds it: the best person's score of a finished game
// without aids, the earliest first among equals.
const char* const kRecordQuery =
    "SELECT p.score, p.name, g.finished FROM players p JOIN games g ON g.id = p.game "
    "WHERE g.size = ? AND g.colors = ? AND g.complete = 1 AND g.hints = 0 AND g.undo = 0 "
    "AND p.computer = 0 ORDER BY p.score DESC, g.id ASC LIMIT 1";

} // namespace

TStatsDatabase::TStatsDatabase(QString path)
    : FPath(std::move(path)),
      FConnection(QStringLiteral("tintafall-stats-%1").arg(gConnections.fetch_add(1))) {}

TStatsDatabase::~TStatsDatabase() {
    Close();
}

// Does nothing to the registry when the connection is not there, so it can be called again, or
// after an OpenFile that failed halfway.
void TStatsDatabase::Close() {
    if (QSqlDatabase::contains(FConnection)) {
        {
            // The inner block destroys this handle before removeDatabase, which must not run while
            // a handle or query still uses the connection. The false keeps the lookup from opening
            // the file.
            QSqlDatabase database = QSqlDatabase::database(FConnection, false);
            database.close();
        }
        QSqlDatabase::removeDatabase(FConnection);
    }
    FOpen = false;
}

QString TStatsDatabase::TakeSetAside() {
    QString aside = FSetAside;
    FSetAside.clear();
    return aside;
}

// Starts from a closed state, since an earlier attempt may have left its connection registered
// under the same name.
bool TStatsDatabase::OpenFile() {
    Close();
    QSqlDatabase database = QSqlDatabase::addDatabase(QLatin1String(kDriver), FConnection);
    if (!database.isValid()) {
        qCWarning(lcStats) << "no SQLite driver for Qt SQL (QSQLITE): the statistics are off";
        return false;
    }
    database.setDatabaseName(FPath);
    // SQLite hardly looks at the contents here, so a file of random bytes can still open; Check is
    // what finds it out.
    if (!database.open()) {
        qCWarning(lcStats).noquote() << "cannot open the statistics" << FPath << ":"
                                     << database.lastError().text();
        return false;
    }
    // Set before the contents are checked, so a caller whose Check fails must close the connection
    // again, directly or through SetAside.
    FOpen = true;
    // A write-ahead log: a game's commit appends to it without waiting for the disk, and the
    // log is folded into the file now and then; a program that crashes loses nothing written.
    QSqlQuery pragma(database);
    // The results are not looked at, as a file that cannot be read fails in Check anyway. The
    // synchronous setting lasts only as long as the connection, so it is made at each opening.
    pragma.exec(QStringLiteral("PRAGMA journal_mode = WAL"));
    pragma.exec(QStringLiteral("PRAGMA synchronous = NORMAL"));
    return true;
}

bool TStatsDatabase::Open() {
    if (FOpen) {
        return true;
    }
    QElapsedTimer timer;
    timer.start();
    if (!OpenFile()) {
        return false;
    }
    if (Check()) {
        qCInfo(lcStats).noquote() << "statistics in" << FPath << "opened and checked in"
                                  << timer.nsecsElapsed() / 1000 << "us";
        return true;
    }
    // One fresh start is tried. If the rename fails, the same file is opened again, fails its
    // check again and Open gives up.
    SetAside();
    if (!OpenFile()) {
        return false;
    }
    if (!Check()) {
        Close();
        return false;
    }
    return true;
}

bool TStatsDatabase::Check() {
    QSqlDatabase database = QSqlDatabase::database(FConnection, false);
    QSqlQuery query(database);
    // A quick look at every page: a file of other bytes, or a truncated one, fails here.
    if (!query.exec(QStringLiteral("PRAGMA quick_check")) || !query.next() ||
        query.value(0).toString() != QLatin1String("ok")) {
        qCWarning(lcStats).noquote() << "the statistics" << FPath << "failed their check:"
                                     << query.lastError().text()
                                     << (query.isValid() ? query.value(0).toString() : QString());
        return false;
    }
    // The number is 0 in a file that never had it set, which together with an empty table list
    // marks a new database.
    if (!query.exec(QStringLiteral("PRAGMA user_version")) || !query.next()) {
        return false;
    }
    const int format = query.value(0).toInt();
    QStringList tables;
    if (!query.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table'"))) {
        return false;
    }
    while (query.next()) {
        tables << query.value(0).toString();
    }
    // Ends the read before MakeTables starts a transaction on the same connection.
    query.finish();
    if (format == 0 && tables.isEmpty()) {
        return MakeTables(); // a new file
    }
    // A file of this format with both tables; any other database is not ours to write to.
    return format == kFormat && tables.contains(QStringLiteral("games")) &&
           tables.contains(QStringLiteral("players"));
}

// Tables, indexes and format number are made in one transaction, so a failure midway leaves the
// file as empty as it was, not half made.
bool TStatsDatabase::MakeTables() {
    QSqlDatabase database = QSqlDatabase::database(FConnection, false);
    if (!database.transaction()) {
        return false;
    }
    QSqlQuery query(database);
    for (const char* statement : kTables) {
        if (!query.exec(QLatin1String(statement))) {
            qCWarning(lcStats).noquote() << "cannot make the statistics' tables:"
                                         << query.lastError().text();
            database.rollback();
            return false;
        }
    }
    if (!query.exec(QStringLiteral("PRAGMA user_version = %1").arg(kFormat))) {
        database.rollback();
        return false;
    }
    return database.commit();
}

// Closes first, because an open file cannot be renamed on every platform. A missing file leaves
// FSetAside as it was.
void TStatsDatabase::SetAside() {
    Close();
    if (!QFileInfo::exists(FPath)) {
        return;
    }
    QString aside = FPath + QStringLiteral(".corrupt");
    // Looks for the first free name: .corrupt, then .corrupt2, .corrupt3 and so on, so earlier
    // damaged files are kept.
    for (int number = 2; QFileInfo::exists(aside); ++number) {
        aside = FPath + QStringLiteral(".corrupt%1").arg(number);
    }
    if (QFile::rename(FPath, aside)) {
        FSetAside = aside;
        // A journal or log left beside it belongs to the damaged file, not to the new one.
        for (const char* suffix : {"-journal", "-wal"}) {
            const QString journal = FPath + QLatin1String(suffix);
            if (QFileInfo::exists(journal)) {
                // The suffix follows the new name, where SQLite looks for the log that belongs to
                // a database.
                QFile::rename(journal, aside + QLatin1String(suffix));
            }
        }
        // The shared-memory file is only an index into the log, which SQLite can rebuild, so it is
        // not kept.
        QFile::remove(FPath + QStringLiteral("-shm"));
        qCWarning(lcStats).noquote() << "the statistics" << FPath
                                     << "could not be read; set aside as" << aside
                                     << "and a new database started";
    } else {
        qCWarning(lcStats).noquote() << "the statistics" << FPath
                                     << "could not be read nor set aside";
    }
}

TStatsDatabase::TAdded TStatsDatabase::Add(const TGameRecord& game) {
    if (!Open()) {
        return {};
    }
    bool damaged = false;
    TAdded added = Write(game, damaged);
    if (damaged) {
        SetAside();
        if (OpenFile() && Check()) {
            // Tried once more only. In a new file the board has no record yet, so Previous comes
            // back empty.
            added = Write(game, damaged);
        } else {
            Close();
        }
    }
    return added;
}

// Sets damaged afresh on each call, and returns an empty TAdded on failure, even when the previous
// record had already been read.
TStatsDatabase::TAdded TStatsDatabase::Write(const TGameRecord& game, bool& damaged) {
    TAdded added;
    damaged = false;
    QSqlDatabase database = QSqlDatabase::database(FConnection, false);
    QElapsedTimer timer;
    timer.start();
    auto fail = [&](const QSqlError& error) {
        qCWarning(lcStats).noquote() << "cannot write the game to the statistics" << FPath << ":"
                                     << error.text();
        database.rollback();
        damaged = Damage(error);
        return TAdded{};
    };
    if (!database.transaction()) {
        return fail(database.lastError());
    }
    QSqlQuery query(database);
    // The record is read before the inserts; afterwards the game could find its own score as the
    // one to beat.
    query.prepare(QLatin1String(kRecordQuery));
    query.addBindValue(game.Size);
    query.addBindValue(game.Colors);
    if (!query.exec()) {
        return fail(query.lastError());
    }
    if (query.next()) {
        added.Previous = THighScore{game.Size, game.Colors, query.value(0).toInt(),
                                    query.value(1).toString().toStdString(),
                                    TimeOf(query.value(2).toString())};
    }
    query.finish();
    query.prepare(QStringLiteral(
        "INSERT INTO games (finished, kind, size, colors, drops, ending, complete, hints, undo) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    query.addBindValue(TimeText(game.Finished));
    query.addBindValue(KindText(game.Kind));
    query.addBindValue(game.Size);
    query.addBindValue(game.Colors);
    query.addBindValue(game.Drops);
    query.addBindValue(QString::fromStdString(game.Ending));
    query.addBindValue(game.Complete ? 1 : 0);
    query.addBindValue(game.Hints ? 1 : 0);
    query.addBindValue(game.Undo ? 1 : 0);
    if (!query.exec()) {
        return fail(query.lastError());
    }
    // Taken before the query is prepared again. The ids grow with each game, which is why the
    // queries use id order as the order of time.
    const qint64 id = query.lastInsertId().toLongLong();
    query.prepare(QStringLiteral(
        "INSERT INTO players (game, seat, name, computer, strength, here, score, best_chain, "
        "drops, place, result) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    const TPlayerResult* best = nullptr;
    for (const TPlayerResult& player : game.Players) {
        // The statement is prepared once and run for each player; the values must be bound in the
        // order of its columns.
        query.addBindValue(id);
        query.addBindValue(player.Seat);
        query.addBindValue(QString::fromStdString(player.Name));
        query.addBindValue(player.Computer ? 1 : 0);
        // An empty QVariant is stored as NULL, and Results turns it back into -1.
        query.addBindValue(player.Computer ? QVariant(player.Strength) : QVariant());
        query.addBindValue(player.Here ? 1 : 0);
        query.addBindValue(player.Score);
        query.addBindValue(player.BestChain);
        query.addBindValue(player.Drops);
        query.addBindValue(player.Place);
        query.addBindValue(QString::fromStdString(player.Result));
        if (!query.exec()) {
            return fail(query.lastError());
        }
        // The strict comparison keeps the first listed of equal scores, as the record query keeps
        // the earliest game. The pointer stays valid because game.Players is not changed here.
        if (!player.Computer && (best == nullptr || player.Score > best->Score)) {
            best = &player;
        }
    }
    if (!database.commit()) {
        return fail(database.lastError());
    }
    added.Written = true;
    added.Microseconds = timer.nsecsElapsed() / 1000;
    // Only a record there was can be beaten, and only by a finished game without aids.
    if (best != nullptr && game.Complete && !game.Hints && !game.Undo && added.Previous &&
        best->Score > added.Previous->Score) {
        // With a record of 500, a score of 500 changes nothing and 501 beats it. The first game on
        // a board sets a record but does not report one.
        added.NewRecord = true;
        added.Record = THighScore{game.Size, game.Colors, best->Score, best->Name, game.Finished};
    }
    qCInfo(lcStats).noquote() << "game written to the statistics in" << added.Microseconds
                              << "us";
    return added;
}

// Empty when the board has no record, and also when the database cannot be read.
std::optional<THighScore> TStatsDatabase::Record(int32_t size, int32_t colors) {
    if (!Open()) {
        return std::nullopt;
    }
    QSqlQuery query(QSqlDatabase::database(FConnection, false));
    query.prepare(QLatin1String(kRecordQuery));
    query.addBindValue(size);
    query.addBindValue(colors);
    if (!query.exec() || !query.next()) {
        return std::nullopt;
    }
    return THighScore{size, colors, query.value(0).toInt(),
                      query.value(1).toString().toStdString(), TimeOf(query.value(2).toString())};
}

std::vector<THighScore> TStatsDatabase::Records() {
    std::vector<THighScore> records;
    if (!Open()) {
        return records;
    }
    std::vector<std::pair<int32_t, int32_t>> boards;
    {
        // The boards are collected and this query destroyed before Record runs its own queries.
        QSqlQuery query(QSqlDatabase::database(FConnection, false));
        if (!query.exec(QStringLiteral(
                "SELECT DISTINCT size, colors FROM games ORDER BY size, colors"))) {
            return records;
        }
        while (query.next()) {
            boards.emplace_back(query.value(0).toInt(), query.value(1).toInt());
        }
    }
    for (const auto& [size, colors] : boards) {
        // A board with only unfinished or aided games is in the list but has no record, and is
        // left out.
        if (std::optional<THighScore> record = Record(size, colors)) {
            records.push_back(*record);
        }
    }
    return records;
}

std::vector<TStoredResult> TStatsDatabase::Results() {
    std::vector<TStoredResult> results;
    if (!Open()) {
        return results;
    }
    QSqlQuery query(QSqlDatabase::database(FConnection, false));
    // The rows are read once from first to last, so Qt need not keep those already passed.
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral(
            "SELECT g.id, g.finished, g.kind, g.size, g.colors, g.complete, g.hints, g.undo, "
            "p.seat, p.name, p.computer, p.strength, p.here, p.score, p.best_chain, p.drops, "
            "p.place, p.result FROM players p JOIN games g ON g.id = p.game "
            "ORDER BY g.id, p.seat"))) {
        qCWarning(lcStats).noquote() << "cannot read the statistics:" << query.lastError().text();
        return results;
    }
    while (query.next()) {
        TStoredResult line;
        line.Game = query.value(0).toLongLong();
        line.Finished = TimeOf(query.value(1).toString());
        line.Kind = KindOf(query.value(2).toString());
        line.Size = query.value(3).toInt();
        line.Colors = query.value(4).toInt();
        line.Complete = query.value(5).toInt() != 0;
        line.Aided = query.value(6).toInt() != 0 || query.value(7).toInt() != 0;
        line.Player.Seat = query.value(8).toInt();
        line.Player.Name = query.value(9).toString().toStdString();
        line.Player.Computer = query.value(10).toInt() != 0;
        // NULL has to be tested for, as toInt would make it 0, the easy strength.
        line.Player.Strength = query.value(11).isNull() ? -1 : query.value(11).toInt();
        line.Player.Here = query.value(12).toInt() != 0;
        line.Player.Score = query.value(13).toInt();
        line.Player.BestChain = query.value(14).toInt();
        line.Player.Drops = query.value(15).toInt();
        line.Player.Place = query.value(16).toInt();
        line.Player.Result = query.value(17).toString().toStdString();
        results.push_back(std::move(line));
    }
    return results;
}

// The name must match in case too. Two lines under the same name in one game count as two scores.
std::vector<int32_t> TStatsDatabase::RecentScores(const std::string& name, int count) {
    std::vector<int32_t> scores;
    if (!Open()) {
        return scores;
    }
    QSqlQuery query(QSqlDatabase::database(FConnection, false));
    query.prepare(QStringLiteral(
        "SELECT p.score FROM players p JOIN games g ON g.id = p.game WHERE p.name = ? AND "
        "p.computer = 0 AND g.complete = 1 ORDER BY g.id DESC LIMIT ?"));
    query.addBindValue(QString::fromStdString(name));
    query.addBindValue(count);
    if (!query.exec()) {
        return scores;
    }
    while (query.next()) {
        scores.push_back(query.value(0).toInt());
    }
    // The query takes the newest first so that the limit drops old games: from 10, 20, 30, 40 with
    // count 3 it gives 40, 30, 20, turned here into 20, 30, 40.
    std::reverse(scores.begin(), scores.end());
    return scores;
}

// Gives 0 for a failed read as well as for an empty table.
int64_t TStatsDatabase::GameCount() {
    if (!Open()) {
        return 0;
    }
    QSqlQuery query(QSqlDatabase::database(FConnection, false));
    return query.exec(QStringLiteral("SELECT COUNT(*) FROM games")) && query.next()
               ? query.value(0).toLongLong()
               : 0;
}

int64_t TStatsDatabase::PlayerCount() {
    if (!Open()) {
        return 0;
    }
    QSqlQuery query(QSqlDatabase::database(FConnection, false));
    return query.exec(QStringLiteral("SELECT COUNT(*) FROM players")) && query.next()
               ? query.value(0).toLongLong()
               : 0;
}
