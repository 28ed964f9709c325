// Where the game looks for its files: which folders make an installed copy, what a chosen
// program directory or settings file changes, and each pack name listed once; and the end of
// a desktop session, which saves them.

#include "ConfigFixture.h"
#include "ProgramDirectory.h"
#include "TextCodec.h"
#include "Game.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <gtest/gtest.h>

namespace {

TEST(ProgramDirectory, InstalledLayoutIsKnownByItsDataFolderAndMarker) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QDir top(root.path());
    // prefix: a complete install; bare: programs without data; folder: the marker is a folder.
    for (const char* path : {"prefix/bin", "prefix/share/tintafall", "bare/bin",
                             "bare/share/tintafall", "folder/bin",
                             "folder/share/tintafall/installed-layout"}) {
        ASSERT_TRUE(top.mkpath(QString::fromLatin1(path)));
    }
    QFile marker(top.filePath(QStringLiteral("prefix/share/tintafall/installed-layout")));
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    marker.close();

    struct TCase {
        const char* BinFolder;
        QString Expected;
    };
    const TCase cases[] = {
        {"prefix/bin", top.filePath(QStringLiteral("prefix/share/tintafall"))},
        {"bare/bin", QString()},
        {"folder/bin", QString()},
        {"prefix", QString()}, // beside the data folder, not in the binary folder
        {"", QString()},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.BinFolder);
        const QString bin = *c.BinFolder ? top.filePath(QString::fromLatin1(c.BinFolder)) : QString();
        EXPECT_EQ(InstalledDataDirectory(bin), c.Expected);
    }
}

class ChosenFolders : public ::testing::Test {
  protected:
    QTemporaryDir Folder;

    void SetUp() override {
        ASSERT_TRUE(Folder.isValid());
        SetProgramDirectory(Folder.path());
    }
    void TearDown() override {
        SetProgramDirectory(QString());
        SetSettingsFile(QString());
    }
};

TEST_F(ChosenFolders, AChosenProgramDirectoryHoldsEverything) {
    EXPECT_FALSE(RunsInstalled());
    EXPECT_EQ(LanguagePackFolders(), QStringList{Folder.path()});
    EXPECT_EQ(SettingsFile(), QDir(Folder.path()).filePath(QStringLiteral("Tintafall.ini")));
}

TEST_F(ChosenFolders, AGivenSettingsFileWinsAndIsMadeAbsolute) {
    SetSettingsFile(QStringLiteral("relative/chosen.ini"));
    EXPECT_EQ(SettingsFile(), QDir::current().absoluteFilePath(QStringLiteral("relative/chosen.ini")));
    SetSettingsFile(QString());
    EXPECT_EQ(SettingsFile(), QDir(Folder.path()).filePath(QStringLiteral("Tintafall.ini")));
}

TEST_F(ChosenFolders, EachPackNameIsListedOnceWhateverItsCase) {
    const std::string french = ReadAll(
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("GameFr.lang")));
    ASSERT_FALSE(french.empty());
    const QDir folder(Folder.path());
    ASSERT_TRUE(WriteAll(folder.filePath(QStringLiteral("GameFr.lang")), french));
    ASSERT_TRUE(WriteAll(folder.filePath(QStringLiteral("gamefr.LANG.lang")), french));
    ASSERT_TRUE(WriteAll(folder.filePath(QStringLiteral("GAMEFR.lang")), french));
    ASSERT_TRUE(WriteAll(folder.filePath(QStringLiteral("Broken.lang")), "no pack"));

    const std::vector<TPackLocation> packs = FindLanguagePacks();
    std::vector<std::string> names;
    for (const TPackLocation& pack : packs) {
        names.push_back(pack.FileName);
        EXPECT_EQ(ToQString(pack.LanguageName), QStringLiteral("Français"));
        EXPECT_EQ(pack.Path, folder.filePath(QString::fromStdString(pack.FileName)));
    }
    std::sort(names.begin(), names.end());
    // GameFr.lang and GAMEFR.lang are one name: whichever the folder lists first stays.
    ASSERT_EQ(names.size(), 2u);
    EXPECT_TRUE(names[0] == "GAMEFR.lang" || names[0] == "GameFr.lang") << names[0];
    EXPECT_EQ(names[1], "gamefr.LANG.lang");
    EXPECT_EQ(LanguagePackPath(QStringLiteral("gamefr.lang")),
              folder.filePath(QString::fromStdString(names[0])));
    EXPECT_TRUE(LanguagePackPath(QStringLiteral("Broken.lang")).isEmpty());
    EXPECT_TRUE(LanguagePackPath(QStringLiteral("Absent.lang")).isEmpty());
}

// The desktop session ends (the program gets SIGTERM): a game in progress stops without a
// question, and the settings are saved as at any exit.
TEST_F(ConfigFixture, EndingTheSessionStopsAGameWithoutAskingAndSaves) {
    frmMain->show();
    frmMain->Game().SetRandomSeed(3);
    ASSERT_TRUE(frmMain->Game().NewGame(gmLocal, 2, 6, 9, {"Ann", "Bob", "Cid", "Dee"}));
    frmMain->Game().Start();
    ASSERT_FALSE(frmMain->Game().IsStopped());
    ASSERT_TRUE(IniText().empty());
    frmMain->move(140, 90);

    frmMain->EndSession();

    EXPECT_TRUE(Recorder.Boxes.empty());
    EXPECT_TRUE(frmMain->Game().IsStopped());
    EXPECT_NE(IniText().find("[Appearance]\nFormLeft="), std::string::npos) << IniText();
}

} // namespace
