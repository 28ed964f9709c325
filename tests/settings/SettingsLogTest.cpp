// What the settings code tells the log: one line saying why for a file it cannot read or
// write, with the path; the key, the value and the default used for a value it cannot use;
// and nothing at all for a file in good order.
#include "FileBytes.h"
#include "IniFile.h"
#include "LogCapture.h"
#include "SettingsStore.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

constexpr const char* kCategory = "tintafall.settings";

std::string ShownPath(const QString& path) {
    return QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()).toStdString();
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A settings file that cannot be used; Make puts it in place and returns its path.
struct TBrokenFileCase {
    const char* Name;
    QString (*Make)(const QTemporaryDir& dir);
    bool ReadFails;  // false: reading finds no file and quietly takes the defaults
    const char* Why; // part of the reason; null when it comes from the system
};

const TBrokenFileCase kBrokenFiles[] = {
    {"PathIsAFolder",
     [](const QTemporaryDir& dir) {
         return QDir(dir.path()).mkdir("Tintafall.ini") ? dir.filePath("Tintafall.ini") : QString();
     },
     true, "it is a folder"},
    {"FileTooLarge",
     [](const QTemporaryDir& dir) {
         const QString path = dir.filePath("Tintafall.ini");
         const std::string lines(static_cast<std::size_t>(TIniFile::kMaxFileSize) + 1, '\n');
         return WriteAll(path, lines) ? path : QString();
     },
     true, "larger than"},
    {"FolderIsAFile",
     [](const QTemporaryDir& dir) {
         return WriteAll(dir.filePath("notafolder"), "x") ? dir.filePath("notafolder/Tintafall.ini")
                                                          : QString();
     },
     false, nullptr},
};

class BrokenSettingsFileTest : public ::testing::TestWithParam<TBrokenFileCase> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(Dir.isValid());
        Path = GetParam().Make(Dir);
        ASSERT_FALSE(Path.isEmpty());
    }

    // The one line must say what failed, where, and why.
    void ExpectOneLineWhy(const TLogCapture& log, const std::string& what) const {
        const std::vector<TLogLine> lines = log.Lines();
        ASSERT_EQ(lines.size(), 1u);
        const TLogLine& line = lines[0];
        EXPECT_EQ(line.Type, QtWarningMsg) << line.Text;
        EXPECT_TRUE(Contains(line.Text, what + " " + ShownPath(Path) + ": ")) << line.Text;
        if (GetParam().Why != nullptr) {
            EXPECT_TRUE(Contains(line.Text, GetParam().Why)) << line.Text;
        } else {
            const std::string reason = line.Text.substr(line.Text.rfind(": ") + 2);
            EXPECT_FALSE(reason.empty()) << line.Text;
        }
    }

    QTemporaryDir Dir;
    QString Path;
};

TEST_P(BrokenSettingsFileTest, ReadingAllKeysSaysWhyOnce) {
    TLogCapture log(kCategory);
    const TIniFile ini(Path);
    TOptionValues options;
    ReadOptions(ini, options);
    TStoredSettings stored;
    ReadStoredSettings(ini, stored);
    EXPECT_EQ(options.GameServer, kDefaultGameServer);
    if (GetParam().ReadFails) {
        ExpectOneLineWhy(log, "cannot read");
    } else {
        EXPECT_TRUE(log.Lines().empty());
    }
}

TEST_P(BrokenSettingsFileTest, RefusedWriteSaysWhyOnce) {
    {
        SCOPED_TRACE("one write after another");
        TLogCapture log(kCategory);
        TIniFile ini(Path);
        EXPECT_FALSE(WriteOptions(ini, TOptionValues()));
        ExpectOneLineWhy(log, "cannot write");
    }
    {
        // As the game saves at exit: the writes grouped, the file rewritten once at the end.
        SCOPED_TRACE("a group of writes");
        TIniFile ini(Path);
        TStoredSettings stored;
        ReadStoredSettings(ini, stored); // its own line, if any, is the read test's business
        TLogCapture log(kCategory);
        ini.BeginUpdate();
        const bool written = WriteStoredSettings(ini, stored);
        EXPECT_FALSE(ini.EndUpdate() && written);
        ExpectOneLineWhy(log, "cannot write");
    }
}

INSTANTIATE_TEST_SUITE_P(Files, BrokenSettingsFileTest, ::testing::ValuesIn(kBrokenFiles),
                         [](const auto& info) { return std::string(info.param.Name); });

// A file the game can read but with something in it that it cannot use.
struct TUnusableValueCase {
    const char* Name;
    const char* Text;
    std::vector<std::string> Parts; // what the one line must say
};

const TUnusableValueCase kUnusableValues[] = {
    {"ZoomNotANumber", "[Appearance]\nZoom=big\n", {"[Appearance] Zoom=\"big\"", "100 used"}},
    {"StrengthOutOfRange", "[NewGame]\nStrength2=7\n", {"[NewGame] Strength2=7", "0..2", "1 used"}},
    {"NegativeStrength", "[NewGame]\nStrength4=-1\n", {"[NewGame] Strength4=-1", "1 used"}},
    {"KeyCodeNotANumber",
     "[Options]\nControlDrop=space bar\n",
     {"[Options] ControlDrop=\"space bar\"", "32 used"}},
    {"FlagNotANumber", "[Options]\nUseTheMouse=yes\n", {"UseTheMouse=\"yes\"", "1 used"}},
    {"LongValueIsCut",
     "[Options]\nBorderColor=blue blue blue blue blue blue blue blue blue blue\n",
     {"BorderColor=\"blue blue blue blue blue blue blue blue \" is not a number"}},
    {"LineWithoutEquals",
     "[Options]\nAutoUpdate=1\n\n; a comment\nZoom 150\n",
     {"Tintafall.ini:5: ignored"}},
    {"SeveralBadLines",
     "[Options\nAutoUpdate=1\nZoom 150\n",
     {"Tintafall.ini:1: ignored", "(and 1 more)"}},
};

class UnusableValueTest : public ::testing::TestWithParam<TUnusableValueCase> {};

TEST_P(UnusableValueTest, OneLineNamesKeyValueAndDefault) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("Tintafall.ini");
    ASSERT_TRUE(WriteAll(path, GetParam().Text));
    TLogCapture log(kCategory);
    const TIniFile ini(path);
    TOptionValues options;
    ReadOptions(ini, options);
    TStoredSettings stored;
    ReadStoredSettings(ini, stored);
    const std::vector<TLogLine> lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].Type, QtWarningMsg);
    for (const std::string& part : GetParam().Parts) {
        EXPECT_TRUE(Contains(lines[0].Text, part)) << lines[0].Text << "\nlacks: " << part;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, UnusableValueTest, ::testing::ValuesIn(kUnusableValues),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(SettingsLogTest, FileInGoodOrderLogsNothing) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("Tintafall.ini");
    TLogCapture log(kCategory);
    {
        // No file yet: every key takes its default without a word.
        TOptionValues options;
        ReadOptions(TIniFile(path), options);
    }
    TIniFile ini(path);
    TStoredSettings stored;
    ReadStoredSettings(ini, stored);
    stored.Zoom = 150;
    stored.SeatStrengths = {0, 1, 2, 1};
    ini.BeginUpdate();
    ASSERT_TRUE(WriteStoredSettings(ini, stored));
    ASSERT_TRUE(ini.EndUpdate());
    ASSERT_TRUE(WriteOptions(ini, TOptionValues()));
    TOptionValues options;
    ReadOptions(TIniFile(path), options);
    ReadStoredSettings(TIniFile(path), stored);
    EXPECT_EQ(stored.Zoom, 150);
    // A value left blank takes its default as quietly as a missing one.
    ASSERT_TRUE(ini.WriteString("Options", "AutoUpdate", ""));
    ReadOptions(TIniFile(path), options);
    EXPECT_TRUE(log.Texts().empty()) << log.Texts().front();
}

} // namespace
