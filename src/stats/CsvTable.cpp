/*
 * Turns rows of fields into CSV text and back. CsvLine quotes only the fields that need it, and
 * WriteCsv joins the lines and sends them to the device as UTF-8. ReadCsv goes through the text
 * one character at a time, undoing the quoting as it builds each field.
 */
#include "CsvTable.h"

namespace {

bool NeedsQuotes(const QString& field) {
    // An empty field needs no quotes, and front and back below require at least one character.
    if (field.isEmpty()) {
        return false;
    }
    if (field.front().isSpace() || field.back().isSpace()) {
        return true;
    }
    for (const QChar c : field) {
        if (c == QLatin1Char(',') || c == QLatin1Char('"') || c == QLatin1Char('\n') ||
            c == QLatin1Char('\r')) {
            return true;
        }
    }
    return false;
}

} // namespace

QString CsvLine(const QStringList& fields) {
    QStringList written;
    written.reserve(fields.size());
    for (const QString& field : fields) {
        if (NeedsQuotes(field)) {
            QString quoted = field;
            // The field 5" disc is written as "5"" disc".
            quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
            written << QLatin1Char('"') + quoted + QLatin1Char('"');
        } else {
            written << field;
        }
    }
    return written.join(QLatin1Char(','));
}

bool WriteCsv(QIODevice& device, const std::vector<QStringList>& rows) {
    QString text;
    for (const QStringList& row : rows) {
        text += CsvLine(row) + QStringLiteral("\r\n");
    }
    const QByteArray bytes = text.toUtf8();
    // The rows go out in one write; a short count or the -1 of an error gives false, though part
    // may already be written.
    return device.write(bytes) == bytes.size();
}

std::vector<QStringList> ReadCsv(const QString& text) {
    std::vector<QStringList> rows;
    QStringList row;
    QString field;
    bool quoted = false;     // inside a quoted field
    bool lineOpen = false;   // something of the current line has been read
    for (qsizetype at = 0; at < text.size(); ++at) {
        const QChar c = text[at];
        if (quoted) {
            if (c == QLatin1Char('"')) {
                // Two quotes stand for one; the second is skipped, or it would end the field.
                if (at + 1 < text.size() && text[at + 1] == QLatin1Char('"')) {
                    field += c;
                    ++at;
                } else {
                    quoted = false;
                }
            } else {
                field += c;
            }
            continue;
        }
        if (c == QLatin1Char('"')) {
            quoted = true;
            lineOpen = true;
        } else if (c == QLatin1Char(',')) {
            row << field;
            field.clear();
            lineOpen = true;
        } else if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            // CR LF is one line end; taking the LF separately would add a row with one empty
            // field.
            if (c == QLatin1Char('\r') && at + 1 < text.size() && text[at + 1] == QLatin1Char('\n')) {
                ++at;
            }
            row << field;
            rows.push_back(row);
            row.clear();
            field.clear();
            lineOpen = false;
        } else {
            field += c;
            lineOpen = true;
        }
    }
    // Keeps a last line without a line end; "a," still gives two fields, the second empty. After a
    // line end lineOpen is false, so no extra row appears.
    if (lineOpen) {
        row << field;
        rows.push_back(row);
    }
    return rows;
}
