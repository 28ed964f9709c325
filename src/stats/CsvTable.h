#pragma once
// Tables as comma-separated values (RFC 4180): a field holding a comma, a quote, a line break
// or a space at either end is quoted, its quotes doubled; lines end with CR LF; UTF-8.

#include <QIODevice>
#include <QString>
#include <QStringList>

#include <vector>

// One line of fields, without its line end.
QString CsvLine(const QStringList& fields);
// Writes every row; false when the device would not take all of it.
bool WriteCsv(QIODevice& device, const std::vector<QStringList>& rows);
// The rows of a CSV text as CsvLine writes them (a quoted field may hold line breaks); a
// last line end is optional.
std::vector<QStringList> ReadCsv(const QString& text);
