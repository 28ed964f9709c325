// The CSV writer and reader: quoting as RFC 4180 has it, and every table read back as written.
#include "CsvTable.h"

#include <QBuffer>
#include <gtest/gtest.h>

namespace {

// A comma, a quote, a line break or a blank at either end calls for quotes; a blank inside ("a b")
// or an empty field does not. Quotes within a field are doubled, and CsvLine adds no line ending
// of its own.
TEST(Csv, QuotesOnlyTheFieldsThatNeedIt) {
    struct TCase {
        QStringList Fields;
        const char* Line;
    };
    const TCase cases[] = {
        {{"Ann", "12", "3.5"}, "Ann,12,3.5"},
        {{"Smith, Ann", "1"}, "\"Smith, Ann\",1"},
        {{"say \"hi\"", "x"}, "\"say \"\"hi\"\"\",x"},
        {{"two\nlines", ""}, "\"two\nlines\","},
        {{" padded ", "a b"}, "\" padded \",a b"},
        {{"", "", ""}, ",,"},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(CsvLine(c.Fields).toStdString(), c.Line);
    }
}

TEST(Csv, ATableWrittenReadsBackTheSame) {
    // The rows hold what could confuse a reader: a CRLF inside a field, a field that is just a
    // comma or a single quote, letters outside ASCII, and empty fields at both ends.
    const std::vector<QStringList> table = {
        {"Player", "Games", "Wins"},
        {"Ann", "3", "2"},
        {"O'Hara, \"Red\"", "10", "0"},
        {"Zoë \u00e9t\u00e9", "1", "1"},
        {"line\r\nbreak", ",", "\""},
        {"", "x", ""},
    };
    QByteArray bytes;
    QBuffer buffer(&bytes);
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
    ASSERT_TRUE(WriteCsv(buffer, table));
    buffer.close();
    EXPECT_TRUE(bytes.endsWith("\r\n"));
    EXPECT_TRUE(bytes.startsWith("Player,Games,Wins\r\nAnn,3,2\r\n\"O'Hara, \"\"Red\"\"\",10,0\r\n"));
    const std::vector<QStringList> back = ReadCsv(QString::fromUtf8(bytes));
    // The last row ends in CRLF too, and that must not come back as an extra empty row.
    ASSERT_EQ(back.size(), table.size());
    for (std::size_t row = 0; row < table.size(); ++row) {
        EXPECT_EQ(back[row], table[row]) << row;
    }
}

} // namespace
