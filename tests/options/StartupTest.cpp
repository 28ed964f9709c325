// The main window's configuration: the settings file at the first showing and at exit, the
// options command, language packs, and the version check at start-up against the real game
// server on loopback.

#include "ConfigFixture.h"
#include "ServerProcess.h"

#include "LanguagePack.h"
#include "TextCodec.h"
#include "Update.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <algorithm>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// Drives a main window through its configuration life and checks the result in three places: the
// public fields of the dialogs, the texts on the widgets, and the settings file itself. A test
// prepares its ini file, and packs or a local server where it needs them, before show(), because
// showing the window is what reads the settings. It then acts through menu commands, RunOptions or
// close(), and reads the file back. Message boxes end up in Recorder, so an empty Boxes list means
// that nothing was reported, and Recorder.Answer has to be set before the action that asks.
std::string PackText(const TLangPack& pack, const std::string& section, const std::string& key) {
    const TLangText* text = pack.FindText(section, key);
    // A missing entry and an empty text both come back as an empty string, which is why the table
    // of checks in the pack test asserts that the expected text is not empty before comparing it.
    return text != nullptr ? text->Value : std::string();
}

// Finds the value in a list of "name=value" lines; the first match wins, and no match gives an
// empty string. For the entry "Key01" the prefix is "Key01=", six characters long, so the value
// starts at index 6.
std::string KeyName(const std::vector<std::string>& lines, const std::string& entry) {
    for (const std::string& line : lines) {
        // With start position 0, rfind can match at index 0 and nowhere else, which makes it a
        // starts-with test. The "=" belongs to the prefix so that an entry cannot match a longer
        // name that begins the same way.
        if (line.rfind(entry + "=", 0) == 0) {
            return line.substr(entry.size() + 1);
        }
    }
    return {};
}

TEST_F(ConfigFixture, FirstStartWithoutSettingsFileUsesDefaultsAndWritesNothing) {
    ASSERT_FALSE(QFile::exists(IniPath()));
    frmMain->show();

    // Positions are those of the client area, which a window manager cannot shift.
    EXPECT_EQ(frmMain->geometry().topLeft(), QPoint(25, 25));
    // The list has four places even with no file, one for each of the keys Player1 to Player4.
    EXPECT_EQ(frmNewGame->PlayerNames, std::vector<std::string>(4));
    EXPECT_EQ(frmJoinGame->PlayerName, "");
    EXPECT_EQ(frmJoinGame->Address, "");
    // A freshly built TOptionValues supplies the expected server and colour, so those two checks
    // follow a change of the defaults, while the literals below pin theirs.
    const TOptionValues defaults;
    const TOptionValues& options = frmOptions->Options;
    EXPECT_EQ(options.GameServer, defaults.GameServer);
    EXPECT_EQ(options.LanguageFile, "GameEn.lang");
    EXPECT_FALSE(options.AutoUpdate);
    EXPECT_EQ(options.BackgroundColor, defaults.BackgroundColor);
    EXPECT_EQ(options.ControlDrop, 32);
    EXPECT_TRUE(options.UseTheMouse && options.UseTheKeyboard);
    // No pack beside the executable: the built-in texts stay, silently.
    EXPECT_EQ(frmMain->Menu_Game->title(), QStringLiteral("&Game"));
    EXPECT_TRUE(Recorder.Boxes.empty());
    EXPECT_FALSE(QFile::exists(IniPath()));
    // The frame is drawn in the desktop's colours.
    frmMain->FrameTimerTimeout();
    // Frame() is null until something has been drawn, and a null image has no pixel to read, so
    // this check has to stop the test before the next line.
    ASSERT_FALSE(frmMain->Frame().isNull());
    EXPECT_EQ(frmMain->Frame().pixelColor(0, 0), frmMain->palette().color(QPalette::Base));
}

TEST_F(ConfigFixture, WithoutAutoUpdateTheGameServerHearsNothing) {
    QTemporaryDir serverFolder;
    const QString versions = serverFolder.filePath(QStringLiteral("versions.inf"));
    ASSERT_TRUE(WriteAll(versions, "TintafallVersion=201\r\nTintafallURL=http://x/\r\n"));
    TServerProcess server;
    QString error;
    ASSERT_TRUE(server.Start({QStringLiteral("--versions"), versions}, &error))
        << error.toStdString();
    // The file names the server but has no AutoUpdate key, so the default, off, applies. The
    // server has a newer version to offer, otherwise the silence checked below would prove
    // nothing.
    WriteIni("[Options]\nGameServer=" + server.BaseUrl() + "\n");

    frmMain->show();
    EXPECT_EQ(frmOptions->Options.GameServer, server.BaseUrl());
    // This check and the next cover both outcomes of an unwanted request: one still waiting counts
    // as out, and one already answered would have left a question in Boxes.
    EXPECT_FALSE(frmMain->ServerRequestsOut());
    EXPECT_TRUE(Recorder.Boxes.empty());
    // The same server does announce a newer version to whoever asks: the menu command.
    frmMain->Menu_Help_Update->trigger();
    // The command returns before the server has answered, so the test runs the event loop until no
    // request is out, for at most 60 seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !frmMain->ServerRequestsOut(); }, 60000));
    ASSERT_EQ(Recorder.Boxes.size(), 1u);
    EXPECT_EQ(Recorder.Boxes[0].Kind, TBoxKind::Question);
    EXPECT_EQ(Recorder.Boxes[0].Text, MessageText("Q1"));
}

TEST_F(ConfigFixture, AutoUpdateAsksWhenTheAnswerComesWithoutHoldingUpTheFirstFrame) {
    QTemporaryDir serverFolder;
    const QString versions = serverFolder.filePath(QStringLiteral("versions.inf"));
    ASSERT_TRUE(WriteAll(
        versions, "TintafallVersion=201\r\nTintafallURL=http://127.0.0.1:9/tintafall.zip\r\n"));
    TServerProcess server;
    QString error;
    ASSERT_TRUE(server.Start({QStringLiteral("--versions"), versions}, &error))
        << error.toStdString();

    // One answer to the question and whether it should lead to the download address being opened.
    struct TCase {
        int Answer;
        bool Opens;
    };
    for (const TCase c : {TCase{kIdNo, false}, TCase{kIdYes, true}}) {
        SCOPED_TRACE(c.Answer);
        // The second answer cannot reuse the first window, because the checks below expect a null
        // frame before show(). The framework has already called SetUp and will call TearDown at
        // the end, so this pair in the middle keeps the calls balanced.
        TearDown();
        SetUp();
        WriteIni("[Options]\nAutoUpdate=1\nGameServer=" + server.BaseUrl() + "\n");
        std::vector<std::string> opened;
        // Collects the address instead of handing it to the desktop, so that no browser starts and
        // the exact text can be compared.
        SetUrlOpener([&](const std::string& address) { opened.push_back(address); });
        Recorder.Boxes.clear();
        Recorder.Answer = c.Answer;

        // A tick that comes before the start-up steps draws nothing.
        frmMain->FrameTimerTimeout();
        EXPECT_TRUE(frmMain->Frame().isNull());
        frmMain->show();
        // The window does not wait for the game server: the first frame is there at once,
        // and the question comes with the answer.
        EXPECT_FALSE(frmMain->Frame().isNull());
        EXPECT_TRUE(Recorder.Boxes.empty());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !frmMain->ServerRequestsOut(); }, 60000));
        // The opener holds a reference to opened, which ends with this pass of the loop, so it is
        // taken out as soon as no request can call it any more.
        SetUrlOpener(nullptr);

        ASSERT_EQ(Recorder.Boxes.size(), 1u);
        EXPECT_EQ(Recorder.Boxes[0].Kind, TBoxKind::Question);
        EXPECT_EQ(Recorder.Boxes[0].Text, MessageText("Q1"));
        EXPECT_TRUE(Recorder.FramesDrawn[0]);
        EXPECT_EQ(opened, c.Opens ? std::vector<std::string>{"http://127.0.0.1:9/tintafall.zip"}
                                  : std::vector<std::string>{});
        EXPECT_TRUE(frmMain->isVisible());
        frmMain->FrameTimerTimeout();
        EXPECT_FALSE(frmMain->Frame().isNull());
    }
}

TEST_F(ConfigFixture, HandWrittenFileIsReadAsWritten) {
    WriteIni("[Appearance]\nFormLeft=140\nFormTop=90\n"
             "[NewGame]\nPlayer1=Ann\nPlayer3=Cid\n"
             "[JoinGame]\nPlayer=Joe\nLastAddress=127.0.0.1\n"
             "[Options]\nBackgroundColor=0x00FF0000\nControlDrop=70000\nControlLeft=112\n"
             "UseTheMouse=0\nUseTheKeyboard=0\n");
    frmMain->show();

    EXPECT_EQ(frmMain->geometry().topLeft(), QPoint(140, 90));
    // Player2 and Player4 are missing from the file. They are read as empty names in their own
    // places, so Cid stays third rather than moving up.
    EXPECT_EQ(frmNewGame->PlayerNames, (std::vector<std::string>{"Ann", "", "Cid", ""}));
    EXPECT_EQ(frmJoinGame->PlayerName, "Joe");
    EXPECT_EQ(frmJoinGame->Address, "127.0.0.1");
    // Key codes keep their low 16 bits: 70000 - 65536 = 4464.
    EXPECT_EQ(frmOptions->Options.ControlDrop, 70000 & 0xFFFF);

    frmMain->RenderFrame();
    // The stored colour has red in its lowest byte and blue in its third, so 0x00FF0000 is pure
    // blue, not red.
    EXPECT_EQ(frmMain->Frame().pixelColor(0, 0), QColor(0, 0, 255));

    // F1 has no name: its box is empty, and OK keeps the code while the box is not entered.
    // Neither device enabled shows "Keyboard only", which OK then stores.
    RunOptions(
        [](TfrmOptions& dialog) {
            EXPECT_EQ(dialog.edtLeft->text(), QString());
            EXPECT_EQ(dialog.edtLeft->Code, 112);
            EXPECT_EQ(dialog.cmbControls->currentIndex(), 2);
        },
        true);
    EXPECT_EQ(frmOptions->Options.ControlLeft, 112);
    EXPECT_FALSE(frmOptions->Options.UseTheMouse);
    EXPECT_TRUE(frmOptions->Options.UseTheKeyboard);
    TOptionValues stored;
    // Reads the file again into a separate object, so these checks show what OK stored and not
    // merely what the dialog still holds in memory.
    ReadOptions(TIniFile(IniPath()), stored);
    EXPECT_EQ(stored.ControlLeft, 112);
    EXPECT_EQ(stored.ControlDrop, 70000 & 0xFFFF);
    EXPECT_EQ(stored.BackgroundColor, 0x00FF0000);
}

TEST_F(ConfigFixture, OptionsOkWritesOnlyTheOptionsAndCancelWritesNothing) {
    const std::string before = "[Appearance]\nFormLeft=60\nFormTop=70\n"
                               "[NewGame]\nPlayer1=Ann\nPlayer2=Bob\nPlayer3=\nPlayer4=\n";
    WriteIni(before);
    frmMain->show();
    // Moves the window away from the stored 60, 70. If OK also saved the position, FormLeft and
    // FormTop would change and the comparison with the old text below would fail.
    frmMain->move(200, 150);

    // The last argument of RunOptions chooses how the dialog ends: false cancels it, true presses
    // OK. The box is ticked in both runs, so the difference in the results comes from the ending.
    RunOptions([](TfrmOptions& dialog) { dialog.chkAutoUpdate->setChecked(true); }, false);
    EXPECT_FALSE(frmOptions->Options.AutoUpdate);
    EXPECT_EQ(IniText(), before);

    RunOptions(
        [](TfrmOptions& dialog) {
            dialog.chkAutoUpdate->setChecked(true);
            // Entry 1 is mouse without keyboard, as the stored values at the end of the test show;
            // entry 2 is the keyboard alone.
            dialog.cmbControls->setCurrentIndex(1);
        },
        true);
    EXPECT_TRUE(frmOptions->Options.AutoUpdate);
    const std::string after = IniText();
    // The other sections are untouched, the window's new place included.
    ASSERT_EQ(after.compare(0, before.size(), before), 0) << after;
    const std::string added = after.substr(before.size());
    EXPECT_EQ(added.rfind("[Options]\n", 0), 0u) << added;
    const std::vector<std::string> keys = {
        "GameServer",  "LanguageFile", "AutoUpdate",   "BackgroundColor", "BorderColor",
        "PlayerColor", "TextColor",    "UseTheMouse",  "UseTheKeyboard",  "ControlUp",
        "ControlDown", "ControlLeft",  "ControlRight", "ControlDrop"};
    std::size_t from = 0;
    for (const std::string& key : keys) {
        // The newline in front ties the match to the start of a line, and searching from the
        // previous match makes the order count. In "[Options]\nGameServer=" the newline is at
        // index 9, so the next search starts at 10; a key written too early is then behind the
        // search and is reported.
        const std::size_t at = added.find("\n" + key + "=", from);
        ASSERT_NE(at, std::string::npos) << key << " missing or out of order";
        from = at + 1;
    }
    // Defaults read from missing keys go back in decimal.
    EXPECT_NE(added.find("BackgroundColor=-2147483643\n"), std::string::npos);
    TOptionValues stored;
    ReadOptions(TIniFile(IniPath()), stored);
    EXPECT_TRUE(stored.AutoUpdate);
    EXPECT_TRUE(stored.UseTheMouse);
    EXPECT_FALSE(stored.UseTheKeyboard);
}

TEST_F(ConfigFixture, ExitAfterATwoPlayerGameWritesTwoNames) {
    WriteIni("[NewGame]\nPlayer1=Ann\nPlayer2=Bob\nPlayer3=Cid\nPlayer4=Dee\n");
    frmMain->show();
    ASSERT_EQ(frmNewGame->PlayerNames.size(), 4u);

    // Has to be arranged before the menu command, because trigger() runs the modal dialog and
    // returns after btnOkClick has closed it.
    WhenModal([this] {
        frmNewGame->cmbPlayers->setCurrentIndex(1);
        // The handler is called directly after the index is set, so that the dialog has taken over
        // the count of two before the names are filled in and OK reads them.
        frmNewGame->cmbPlayersChange();
        frmNewGame->edtPlayer1->setText(QStringLiteral("Eve"));
        frmNewGame->edtPlayer2->setText(QStringLiteral("Fay"));
        frmNewGame->btnOkClick();
    });
    frmMain->Menu_Game_New->trigger();
    // The list shrinks to the number of players in the game, from four entries to two. This is the
    // state in which the exit below has to save.
    ASSERT_EQ(frmNewGame->PlayerNames, (std::vector<std::string>{"Eve", "Fay"}));
    frmJoinGame->PlayerName = "Joe";
    frmJoinGame->Address = "127.0.0.1";
    frmMain->move(120, 110);

    Recorder.Answer = kIdYes; // the game is running: quitting asks first
    EXPECT_TRUE(frmMain->close());

    TStoredSettings stored;
    ReadStoredSettings(TIniFile(IniPath()), stored);
    // Exit writes Player1 and Player2 and leaves the other two keys as they were, so Cid and Dee
    // survive a game they did not play in.
    EXPECT_EQ(stored.PlayerNames, (std::vector<std::string>{"Eve", "Fay", "Cid", "Dee"}));
    EXPECT_EQ(stored.JoinPlayer, "Joe");
    EXPECT_EQ(stored.LastAddress, "127.0.0.1");
    // Compared with geometry() and not with 120, 110: move() places the outer frame, while the
    // stored position is that of the client area, and the two differ by the frame's size where
    // there is one.
    EXPECT_EQ(stored.FormLeft, frmMain->geometry().x());
    EXPECT_EQ(stored.FormTop, frmMain->geometry().y());
    // Nobody pressed OK in the options dialog, so exit must not add that section.
    EXPECT_EQ(IniText().find("[Options]"), std::string::npos);
}

TEST_F(ConfigFixture, ExitWithoutANewGameWritesBackTheNamesItRead) {
    WriteIni("[NewGame]\nPlayer1=Ann\n");
    frmMain->show();
    EXPECT_TRUE(frmMain->close());
    const std::string text = IniText();
    // The newline at the end of each expected line matters: "Player2=\n" matches an empty value
    // and nothing else. The three names missing from the file are therefore written as empty keys.
    for (const char* line : {"Player1=Ann\n", "Player2=\n", "Player3=\n", "Player4=\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
    }
}

TEST_F(ConfigFixture, WindowPlacedOnNoScreenMovesToThePrimaryScreen) {
    QScreen* primary = QGuiApplication::primaryScreen();
    ASSERT_NE(primary, nullptr);
    // The offset counts from the area left free by panels, so on a screen whose free area starts
    // at 0, 30 the window would open at 25, 55.
    const QPoint fallback = primary->availableGeometry().topLeft() + QPoint(25, 25);
    const std::string stored = "[Appearance]\nFormLeft=-30000\nFormTop=-30000\n";
    WriteIni(stored);
    frmMain->show();
    EXPECT_EQ(frmMain->geometry().topLeft(), fallback);
    EXPECT_EQ(IniText(), stored); // the file keeps its values until exit
}

TEST_F(ConfigFixture, FrenchPackTranslatesEveryWindowAtOnceAndEnglishPutsItBack) {
    CopyPacks();
    frmMain->show();
    // An online game lists its player counts from two players on; a pack must not put the
    // local entries back.
    frmNewGame->cmbGameType->setCurrentIndex(1);
    frmNewGame->cmbGameTypeChange();
    // Entry 1 of the online list is three players, since that list starts at two. A selection
    // other than the first shows whether relabelling resets it.
    frmNewGame->cmbPlayers->setCurrentIndex(1);
    ASSERT_EQ(frmNewGame->cmbPlayers->count(), 3);

    // The order matters: French first replaces the texts, and English then has to replace them
    // again in windows that are already translated.
    for (const std::string file : {"GameFr.lang", "GameEn.lang"}) {
        SCOPED_TRACE(file);
        TLangPack pack;
        // The test loads the pack on its own, so the expected texts come from the file and not
        // from what the program made of it.
        ASSERT_TRUE(pack.Load(Folder.filePath(QString::fromStdString(file))));
        RunOptions([&](TfrmOptions& dialog) { SelectLanguage(dialog, file); }, true);
        EXPECT_EQ(frmOptions->Options.LanguageFile, file);
        EXPECT_NE(IniText().find("LanguageFile=" + file + "\n"), std::string::npos);

        struct TCheck {
            const char* Section;
            const char* Key;
            QString Shown;
        };
        // Each Shown text is copied while the table is being built, so the table has to come after
        // RunOptions has applied the pack, and be built anew for each file.
        const std::vector<TCheck> checks = {
            {"frmChat", "btnSend", frmChat->btnSend->text()},
            {"frmJoinGame", "frmJoinGame", frmJoinGame->windowTitle()},
            {"frmJoinGame", "lblName", frmJoinGame->lblName->text()},
            {"frmJoinGame", "chkSpecifyIP", frmJoinGame->chkSpecifyIP->text()},
            {"frmMain", "Menu_Game", frmMain->Menu_Game->title()},
            {"frmMain", "Menu_View_Options", frmMain->Menu_View_Options->text()},
            {"frmMain", "lblScore", frmMain->lblScore->text()},
            {"frmNewGame", "frmNewGame", frmNewGame->windowTitle()},
            {"frmNewGame", "lblPlayers", frmNewGame->lblPlayers->text()},
            {"frmOptions", "frmOptions", frmOptions->windowTitle()},
            {"frmOptions", "tbsControls", frmOptions->pgcOptions->tabText(1)},
            {"frmOptions", "chkAutoUpdate", frmOptions->chkAutoUpdate->text()},
            {"frmOptions", "lblMouseInfo", frmOptions->lblMouseInfo->text()},
            {"frmOptions", "cmbControls", frmOptions->cmbControls->itemText(2)},
        };
        for (const TCheck& check : checks) {
            std::string expected = PackText(pack, check.Section, check.Key);
            // The pack keeps all entries of this box in one text. It is split, and its third part
            // is compared with item 2, the one the table reads.
            if (std::string(check.Key) == "cmbControls") {
                expected = SplitPackList(expected).at(2);
            }
            ASSERT_FALSE(expected.empty()) << check.Section << "/" << check.Key;
            EXPECT_EQ(ToBytes(check.Shown), expected) << check.Section << "/" << check.Key;
        }
        // The key names, the boxes that show them, and the messages.
        EXPECT_EQ(KeyName(frmOptions->KeyNames, "Key01"), PackText(pack, "frmOptions", "Key01"));
        EXPECT_EQ(ToBytes(frmOptions->edtUp->text()), PackText(pack, "frmOptions", "Key01"));
        EXPECT_EQ(ToBytes(frmOptions->edtDrop->text()), PackText(pack, "frmOptions", "Key05"));
        // A letter key is named by its own character, whichever pack is loaded.
        EXPECT_EQ(frmOptions->GetKeyName('Q'), "Q");
        EXPECT_EQ(MessageText("Q2"), PackText(pack, "messages", "Q2"));

        // The pack lists four counts for a local game. The online list leaves out the first, so it
        // has three items and its item 0 has to show counts[1].
        const std::vector<std::string> counts =
            SplitPackList(PackText(pack, "frmNewGame", "cmbPlayers"));
        ASSERT_EQ(counts.size(), 4u);
        EXPECT_EQ(frmNewGame->PlayerCountTexts, counts);
        ASSERT_EQ(frmNewGame->cmbPlayers->count(), 3);
        EXPECT_EQ(frmNewGame->cmbPlayers->currentIndex(), 1);
        EXPECT_EQ(ToBytes(frmNewGame->cmbPlayers->itemText(0)), counts[1]);
        EXPECT_EQ(frmNewGame->cmbGameType->currentIndex(), 1);
    }
    EXPECT_TRUE(Recorder.Boxes.empty());
}

TEST_F(ConfigFixture, PackThatCannotBeLoadedChangesNothing) {
    CopyPacks();
    // A pack cut short, and one of a format version this program does not read.
    const std::string french = ReadAll(Folder.filePath(QStringLiteral("GameFr.lang")));
    // Guards the edits below: taking 7 from the size must not wrap around, and byte 16 has to
    // exist.
    ASSERT_GT(french.size(), 100u);
    ASSERT_TRUE(WriteAll(Folder.filePath(QStringLiteral("Short.lang")),
                         french.substr(0, french.size() - 7)));
    std::string newer = french;
    // "LanguageFile" fills bytes 4 to 15, so index 16 is the byte right behind it, the one changed
    // next. Should the header's layout change, the test stops here instead of altering some other
    // byte.
    ASSERT_EQ(newer.substr(4, 12), "LanguageFile");
    newer[16] = static_cast<char>(201);
    ASSERT_TRUE(WriteAll(Folder.filePath(QStringLiteral("Newer.lang")), newer));
    frmMain->show();

    // Gathers texts from each window, the key names and the messages into one list, so that a pack
    // applied halfway shows up as a difference in any of them.
    auto snapshot = [this] {
        std::vector<std::string> texts = {
            ToBytes(frmMain->windowTitle()),     ToBytes(frmMain->Menu_Game->title()),
            ToBytes(frmNewGame->windowTitle()),  ToBytes(frmOptions->windowTitle()),
            ToBytes(frmJoinGame->windowTitle()), ToBytes(frmChat->btnSend->text()),
            ToBytes(frmOptions->edtUp->text()),
        };
        texts.insert(texts.end(), frmOptions->KeyNames.begin(), frmOptions->KeyNames.end());
        // begin() and end() come from two separate calls, which works because Messages() hands out
        // the same list both times.
        texts.insert(texts.end(), Messages().begin(), Messages().end());
        return texts;
    };
    const std::vector<std::string> before = snapshot();
    for (const char* file : {"Short.lang", "Newer.lang", "Absent.lang"}) {
        SCOPED_TRACE(file);
        // Called directly and not through the options dialog, because the dialog does not offer
        // the newer and the absent pack.
        frmMain->ApplyLanguage(file);
        EXPECT_EQ(snapshot(), before);
    }
    // The list reads headers only: the pack cut short at its end is offered, the newer one
    // is not.
    RunOptions(
        [](TfrmOptions& dialog) {
            std::vector<std::string> files = dialog.LanguageFiles;
            // The order in which a folder lists its files is not fixed, so the names are sorted
            // before they are compared.
            std::sort(files.begin(), files.end());
            EXPECT_EQ(files, (std::vector<std::string>{"GameDe.lang", "GameEn.lang", "GameFr.lang",
                                                       "Short.lang"}));
        },
        false);
    EXPECT_TRUE(Recorder.Boxes.empty());
}

// Marks a file immutable, so that even the superuser cannot write it; undone on destruction.
class TImmutableFile {
  public:
    // Tries to set the flag at once and keeps the outcome. Failure is not reported by an
    // exception, so the caller has to ask IsSet().
    explicit TImmutableFile(const QString& path) : FPath(path.toStdString()) {
        FSet = Change(true);
    }
    ~TImmutableFile() {
        // An immutable file cannot be deleted even by the superuser, so a flag left behind would
        // keep the test's folder from being removed.
        if (FSet) {
            Change(false);
        }
    }
    bool IsSet() const { return FSet; }

  private:
    // Reads the file's attribute flags, changes the one bit and writes them all back, so the other
    // attributes stay as they are. Returns false if opening the file or either ioctl fails, for
    // example on a file system without such flags.
    bool Change(bool on) {
        // Opening for reading is enough for both ioctls, and it is the mode that still works once
        // the file is immutable, when opening for writing is refused.
        const int fd = ::open(FPath.c_str(), O_RDONLY);
        if (fd < 0) {
            return false;
        }
        int flags = 0;
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (done) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return done;
    }

    std::string FPath;
    bool FSet = false;
};

TEST_F(ConfigFixture, ReadOnlySettingsFileIsReportedAndValuesKept) {
    const std::string before = "[NewGame]\nPlayer1=Ann\n[Options]\nGameServer=http://kept\n";
    WriteIni(before);
    ASSERT_TRUE(QFile::setPermissions(IniPath(), QFile::ReadOwner | QFile::ReadGroup));
    // Declared outside the block so that the flag lasts for the whole test. It is cleared when the
    // test body returns, before the fixture's TearDown runs.
    std::unique_ptr<TImmutableFile> immutable;
    // Permission bits do not stop the superuser from writing, so a run as root needs the stronger
    // flag.
    if (geteuid() == 0) {
        immutable = std::make_unique<TImmutableFile>(IniPath());
        if (!immutable->IsSet()) {
            GTEST_SKIP() << "the superuser writes read-only files and this file system "
                            "cannot make one immutable";
        }
    }
    frmMain->show();
    const std::string refusal =
        "Unable to write to " + ToBytes(QDir::toNativeSeparators(IniPath()));

    RunOptions([](TfrmOptions& dialog) { dialog.chkAutoUpdate->setChecked(true); }, true);
    ASSERT_EQ(Recorder.Boxes.size(), 1u);
    EXPECT_EQ(Recorder.Boxes[0].Kind, TBoxKind::Error);
    EXPECT_EQ(Recorder.Boxes[0].Text, refusal);
    // A failed save does not undo the choice: the new value applies in memory for the rest of the
    // run, although the file could not take it.
    EXPECT_TRUE(frmOptions->Options.AutoUpdate);
    EXPECT_EQ(frmOptions->Options.GameServer, "http://kept");

    // Gives exit a name that differs from the stored Ann, so the unchanged text at the end shows
    // that nothing was written.
    frmNewGame->PlayerNames = {"Eve"};
    // The window still closes when saving fails; the report is a second box of its own and does
    // not hold up the exit.
    EXPECT_TRUE(frmMain->close());
    ASSERT_EQ(Recorder.Boxes.size(), 2u);
    EXPECT_EQ(Recorder.Boxes[1].Text, refusal);
    EXPECT_EQ(frmNewGame->PlayerNames, std::vector<std::string>{"Eve"});
    EXPECT_EQ(IniText(), before);
}

TEST_F(ConfigFixture, SettingsPathThatIsAFolderIsReported) {
    // A folder in the file's place cannot be opened for writing by anyone, the superuser included,
    // so this case needs no special handling for root.
    ASSERT_TRUE(QDir(Folder.path()).mkdir(QStringLiteral("Tintafall.ini")));
    frmMain->show();
    // Reading the settings from such a path is silent and leads to the defaults; the write at exit
    // is what reports it.
    EXPECT_TRUE(Recorder.Boxes.empty());
    EXPECT_TRUE(frmMain->close());
    ASSERT_EQ(Recorder.Boxes.size(), 1u);
    EXPECT_EQ(Recorder.Boxes[0].Text,
              "Unable to write to " + ToBytes(QDir::toNativeSeparators(IniPath())));
}

} // namespace

TEST_F(ConfigFixture, PositionSurvivesRunsUnchanged) {
    // What one run writes, the next one opens at and writes again, run after run: a window
    // must not creep across the screen by the size of its frame.
    WriteIni("[Appearance]\nFormLeft=140\nFormTop=90\n");
    // Three runs, because a shift by the frame adds up: each pass opens at what the previous one
    // saved, and the file is written by hand just once, before the loop.
    for (int run = 0; run < 3; ++run) {
        auto window = std::make_unique<TfrmMain>();
        window->SetOptionsDialog(frmOptions);
        window->show();
        // Where a window manager adds a frame, it does so around the time the window is mapped.
        // Waiting until then lets a possible shift happen before close() saves the position.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        EXPECT_TRUE(window->close());
        TStoredSettings stored;
        ReadStoredSettings(TIniFile(IniPath()), stored);
        // Compared with the original 140, 90 and not with the previous run, so even a small drift
        // in one pass is caught and the message names the run.
        EXPECT_EQ(QPoint(stored.FormLeft, stored.FormTop), QPoint(140, 90)) << "run " << run;
    }
}
