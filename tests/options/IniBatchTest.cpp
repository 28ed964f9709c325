// Groups of settings-file writes: one rewrite of the file for many keys, with the same
// result and the same refusals as the writes one by one.

#include "FileBytes.h"
#include "IniFile.h"
#include "SettingsStore.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <string>

namespace {

class IniGroup : public ::testing::Test {
  protected:
    QTemporaryDir Folder;
    QString Path(const char* name = "Tintafall.ini") const {
        return Folder.filePath(QLatin1String(name));
    }
};

TEST_F(IniGroup, GivesTheSameFileAsSingleWrites) {
    const char* const starts[] = {
        "",
        "[Options]\r\nGameServer=http://old\r\nControlDrop=5\r\n\r\n[Other]\r\nx=1\r\n",
        "; kept\n[options]\nAUTOUPDATE=1\n[NewGame]\nPlayer1=Ann",
    };
    TOptionValues options;
    options.GameServer = "http://127.0.0.1:8080";
    options.ControlDrop = 101;
    options.BackgroundColor = 0x00FF0000;
    for (const char* start : starts) {
        SCOPED_TRACE(start);
        ASSERT_TRUE(WriteAll(Path("single.ini"), start));
        ASSERT_TRUE(WriteAll(Path("group.ini"), start));
        TIniFile single(Path("single.ini"));
        ASSERT_TRUE(WriteOptions(single, options));

        TIniFile group(Path("group.ini"));
        group.BeginUpdate();
        ASSERT_TRUE(WriteOptions(group, options));
        // Nothing reaches the file before the group ends, but reads see the new values.
        EXPECT_EQ(ReadAll(Path("group.ini")), start);
        EXPECT_EQ(group.ReadInteger("Options", "ControlDrop", 0), 101);
        ASSERT_TRUE(group.EndUpdate());
        EXPECT_EQ(ReadAll(Path("group.ini")), ReadAll(Path("single.ini")));
        EXPECT_TRUE(group.LastError().empty());
    }
}

TEST_F(IniGroup, EmptyGroupLeavesNoFile) {
    TIniFile ini(Path());
    ini.BeginUpdate();
    EXPECT_EQ(ini.ReadString("Options", "GameServer", "none"), "none");
    EXPECT_TRUE(ini.EndUpdate());
    EXPECT_FALSE(QFile::exists(Path()));
    EXPECT_TRUE(ini.EndUpdate()); // no group under way
}

TEST_F(IniGroup, RefusedAtTheFirstKeyWhenTheFileCannotBeRead) {
    ASSERT_TRUE(QDir(Folder.path()).mkdir(QStringLiteral("Tintafall.ini")));
    TIniFile ini(Path());
    ini.BeginUpdate();
    EXPECT_FALSE(WriteOptions(ini, TOptionValues()));
    const std::string refusal =
        "Unable to write to " + QDir::toNativeSeparators(Path()).toStdString();
    EXPECT_EQ(ini.LastError(), refusal);
    EXPECT_TRUE(ini.EndUpdate()); // nothing was written in memory either
    EXPECT_EQ(ini.LastError(), refusal);
}

TEST_F(IniGroup, RefusedRewriteIsReported) {
    const std::string before = "[Options]\nGameServer=http://kept\n";
    ASSERT_TRUE(WriteAll(Path(), before));
    TIniFile ini(Path());
    ini.BeginUpdate();
    ASSERT_TRUE(ini.WriteString("Options", "GameServer", "http://new"));
    // The file's place is taken by a folder before the group is saved.
    ASSERT_TRUE(QFile::remove(Path()));
    ASSERT_TRUE(QDir(Folder.path()).mkdir(QStringLiteral("Tintafall.ini")));
    EXPECT_FALSE(ini.EndUpdate());
    EXPECT_EQ(ini.LastError(),
              "Unable to write to " + QDir::toNativeSeparators(Path()).toStdString());
    ASSERT_TRUE(QDir(Folder.path()).rmdir(QStringLiteral("Tintafall.ini")));
    // The writes after the group go to the file one by one again.
    EXPECT_TRUE(ini.WriteString("Options", "GameServer", "http://after"));
    EXPECT_EQ(ReadAll(Path()), "[Options]\nGameServer=http://after\n");
}

} // namespace
