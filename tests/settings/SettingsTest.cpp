/*
 * Checks that settings survive the trip between an ini file and the typed structures, and that a
 * write leaves the rest of the file alone. Exact bytes are put on disk with WriteAll, read through
 * TIniFile by ReadOptions or ReadStoredSettings, and compared field by field. In the other
 * direction, WriteOptions and WriteStoredSettings change a file whose bytes are then checked with
 * ReadAll. The fixture gives each of its tests a temporary folder, so no test sees another's file.
 * Structures are often filled with odd values first, because a read must replace what they hold.
 */
#include "FileBytes.h"
#include "IniFile.h"
#include "SettingsStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

class SettingsTest : public ::testing::Test {
  protected:
    // A fatal failure here makes the framework skip the test body, so no test goes on to write to
    // a path in a folder that could not be created.
    void SetUp() override { ASSERT_TRUE(Dir.isValid()); }
    // Only puts the name together and creates nothing: a test that has not written to this path
    // yet works with a missing file.
    QString Path() const { return Dir.filePath("Tintafall.ini"); }
    // The folder and its contents are deleted with the fixture object, which is built anew for
    // each test. A test that takes away the folder's write permission must therefore give it back.
    QTemporaryDir Dir;
};

// One text and what parsing it must give. Value is compared only when Valid is true, so the 0 in
// the refused rows is a mere filler.
struct TIntegerCase {
    const char* Text;
    bool Valid;
    int32_t Value;
};

// Leading zeros do not mean octal (00012 is 12), blanks around the number are ignored, and a
// prefix of 0x, 0X or $ means hexadecimal. A prefix without digits, or digits with anything left
// over behind them, is refused as a whole.
TEST(ParseIniIntegerTest, DecimalAndHexadecimalForms) {
    // Decimal must fit the signed range, so 2147483648 is refused. Hexadecimal may use all 32 bits
    // and is then taken as signed: 0x80000005 is 2147483653, less 4294967296 gives -2147483643.
    // One digit more, as in 0x100000000, is refused.
    const TIntegerCase cases[] = {
        {"0", true, 0},
        {"42", true, 42},
        {"+42", true, 42},
        {"-42", true, -42},
        {"00012", true, 12},
        {" 12\t", true, 12},
        {"2147483647", true, 2147483647},
        {"-2147483648", true, INT32_MIN},
        {"2147483648", false, 0},
        {"-2147483649", false, 0},
        {"0x00FF0000", true, 0x00FF0000},
        {"0X1f", true, 31},
        {"$00FF0000", true, 0x00FF0000},
        {"$ff", true, 255},
        {"-$10", true, -16},
        {"0x80000005", true, -2147483643},
        {"$FFFFFFFF", true, -1},
        {"0x100000000", false, 0},
        {"0x", false, 0},
        {"0x1G", false, 0},
        {"$", false, 0},
        {"-", false, 0},
        {"", false, 0},
        {"blue", false, 0},
        {"1.5", false, 0},
        {"12abc", false, 0},
        {"1 2", false, 0},
        {"x10", false, 0},
    };
    for (const auto& c : cases) {
        // No row expects 7, so a parser that reports success without storing a result fails the
        // comparison below.
        int32_t value = 7;
        // The text is quoted in the message so that the empty row and the rows with blanks can be
        // told apart in a failure.
        EXPECT_EQ(ParseIniInteger(c.Text, value), c.Valid) << '"' << c.Text << '"';
        if (c.Valid) {
            EXPECT_EQ(value, c.Value) << '"' << c.Text << '"';
        }
    }
}

// Both structures are changed before the read, so the test passes only if a missing file actively
// resets the fields and does not just leave them alone.
TEST_F(SettingsTest, MissingFileGivesEveryDefault) {
    TIniFile ini(Path());
    TStoredSettings settings;
    settings.FormLeft = 1;
    // One name goes in and four empty ones must come out: the read sets the length of the list as
    // well as its contents.
    settings.PlayerNames = {"old"};
    ReadStoredSettings(ini, settings);
    EXPECT_EQ(settings.FormLeft, 25);
    EXPECT_EQ(settings.FormTop, 25);
    EXPECT_EQ(settings.PlayerNames, (std::vector<std::string>{"", "", "", ""}));
    EXPECT_EQ(settings.JoinPlayer, "");
    EXPECT_EQ(settings.LastAddress, "");

    TOptionValues options;
    options.GameServer = "changed";
    options.ControlDrop = 1;
    ReadOptions(ini, options);
    const TOptionValues defaults;
    EXPECT_EQ(options.GameServer, "http://localhost:2581");
    EXPECT_EQ(options.LanguageFile, "GameEn.lang");
    EXPECT_EQ(options.ControlDrop, 32);
    EXPECT_EQ(options.BackgroundColor, defaults.BackgroundColor);
    // A missing file is a normal first start, not an error, and reading must not create the file
    // as a side effect.
    EXPECT_TRUE(ini.LastError().empty());
    EXPECT_FALSE(QFile::exists(Path()));
}

// Each line of this file has a form a person might type, and each bad value falls back for its own
// key only, without disturbing its neighbours.
TEST_F(SettingsTest, OptionValuesAsWrittenByHand) {
    // The lines end in CR LF. If the CR were kept as part of a value, numbers such as 255 would no
    // longer parse.
    ASSERT_TRUE(WriteAll(Path(), "[Options]\r\n"
                                 "BackgroundColor=0x00FF0000\r\n"
                                 "BorderColor=$00FF0000\r\n"
                                 "PlayerColor=blue\r\n"
                                 "TextColor=255\r\n"
                                 "AutoUpdate=2\r\n"
                                 "UseTheMouse=\r\n"
                                 "UseTheKeyboard=0\r\n"
                                 "ControlDrop=65568\r\n"
                                 "ControlUp=-1\r\n"
                                 "ControlDown=0x26\r\n"
                                 "ControlLeft=word\r\n"
                                 "GameServer = http://192.0.2.5:8080 \r\n"));
    TIniFile ini(Path());
    TOptionValues options;
    ReadOptions(ini, options);
    const TOptionValues defaults;
    EXPECT_EQ(options.BackgroundColor, 0x00FF0000);
    EXPECT_EQ(options.BorderColor, 0x00FF0000);
    // A word is no number, so the colour keeps its default; the two lines before show that both
    // hexadecimal prefixes give the same colour.
    EXPECT_EQ(options.PlayerColor, defaults.PlayerColor);
    EXPECT_EQ(options.TextColor, 255);
    // Any number but zero counts as true, here 2. An empty value, as for UseTheMouse below, gives
    // the default of that key.
    EXPECT_TRUE(options.AutoUpdate);
    EXPECT_TRUE(options.UseTheMouse);
    EXPECT_FALSE(options.UseTheKeyboard);
    // Key codes keep their low sixteen bits: 65568 - 65536 is 32, and -1 becomes 65535. They are
    // neither clamped nor refused for being out of range.
    EXPECT_EQ(options.ControlDrop, 32);
    EXPECT_EQ(options.ControlUp, 65535);
    EXPECT_EQ(options.ControlDown, 38);
    // 37 is the default, since "word" does not parse; 39 below is the default of a key that the
    // file does not have at all.
    EXPECT_EQ(options.ControlLeft, 37);
    EXPECT_EQ(options.ControlRight, 39);
    // Blanks on both sides of the equals sign and at the end of the line are not part of the
    // value.
    EXPECT_EQ(options.GameServer, "http://192.0.2.5:8080");
}

// The empty value must give the default of the key, which is false, and not the true that the
// structure held before the read. UseTheMouse shows the same rule in the test above with a default
// of true.
TEST_F(SettingsTest, EmptyAutoUpdateReadsAsFalse) {
    ASSERT_TRUE(WriteAll(Path(), "[Options]\nAutoUpdate=\n"));
    TOptionValues options;
    options.AutoUpdate = true;
    ReadOptions(TIniFile(Path()), options);
    EXPECT_FALSE(options.AutoUpdate);
}

// The whole file is compared, so a new option, a changed default or a different order of keys
// shows up here. Booleans are written as 0 or 1. Colours are written as signed decimal, which is
// why those with the top bit set appear negative: 0x80000005 is written as -2147483643.
TEST_F(SettingsTest, DefaultsAreWrittenInTheTableOrderAndDecimal) {
    TIniFile ini(Path());
    // There is no file yet, so this write also has to create it, together with its section. A new
    // file gets plain LF line ends.
    ASSERT_TRUE(WriteOptions(ini, TOptionValues()));
    EXPECT_EQ(ReadAll(Path()), "[Options]\n"
                               "GameServer=http://localhost:2581\n"
                               "LanguageFile=GameEn.lang\n"
                               "AutoUpdate=0\n"
                               "BackgroundColor=-2147483643\n"
                               "BorderColor=-2147483627\n"
                               "PlayerColor=-2147483633\n"
                               "TextColor=-2147483627\n"
                               "UseTheMouse=1\n"
                               "UseTheKeyboard=1\n"
                               "ControlUp=38\n"
                               "ControlDown=40\n"
                               "ControlLeft=37\n"
                               "ControlRight=39\n"
                               "ControlDrop=32\n"
                               "LandingPreview=1\n"
                               "SymbolsOnTiles=0\n"
                               "Sound=1\n"
                               "SoundVolume=60\n"
                               "SpeakAloud=0\n"
                               "SpeechRate=0\n"
                               "ColumnTones=0\n"
                               "InviteCodes=1\n"
                               "PortMapping=1\n"
                               "InvitePort=2582\n");
}

// Both structures go into the same file through the same TIniFile, so the test also fails if the
// second write damages what the first one stored. A new field needs a line in the filling part and
// another in the comparing part.
TEST_F(SettingsTest, EveryValueRoundTrips) {
    TOptionValues written;
    written.GameServer = "https://games.example:444";
    written.LanguageFile = "GameFr.lang";
    written.AutoUpdate = true;
    written.BackgroundColor = 0x00123456;
    written.BorderColor = 0;
    written.PlayerColor = SystemColor(8);
    written.TextColor = 0x00FFFFFF;
    written.UseTheMouse = false;
    written.UseTheKeyboard = true;
    written.ControlLeft = 100;
    written.ControlRight = 102;
    written.ControlUp = 104;
    // 65535 is the largest value sixteen bits can hold and 0, for ControlDrop, the smallest, so
    // both ends of the range make the trip.
    written.ControlDown = 65535;
    written.ControlDrop = 0;
    written.SymbolsOnTiles = true;
    written.Sound = false;
    written.SoundVolume = 17;
    written.SpeakAloud = true;
    // A rate may be negative, so its sign has to survive; the same goes for FormLeft below.
    written.SpeechRate = -7;
    written.ColumnTones = true;
    written.InviteCodes = false;
    written.PortMapping = false;
    written.InvitePort = 40123;
    TStoredSettings stored;
    stored.FormLeft = -1200;
    stored.FormTop = 40000;
    stored.Zoom = 300;
    // Each name has its own difficulty: a two-byte UTF-8 character, an empty name between filled
    // ones that must keep its place, and an equals sign inside the value, where only the first one
    // on the line separates key from value.
    stored.PlayerNames = {"Ann", "Zo\xC3\xAB", "", "Bob = the 2nd"};
    stored.JoinPlayer = "Ann";
    stored.LastAddress = "198.51.100.7";

    TIniFile ini(Path());
    ASSERT_TRUE(WriteStoredSettings(ini, stored));
    ASSERT_TRUE(WriteOptions(ini, written));
    TOptionValues read;
    ReadOptions(ini, read);
    TStoredSettings readStored;
    ReadStoredSettings(ini, readStored);
    EXPECT_EQ(read.GameServer, written.GameServer);
    EXPECT_EQ(read.LanguageFile, written.LanguageFile);
    EXPECT_EQ(read.AutoUpdate, written.AutoUpdate);
    EXPECT_EQ(read.BackgroundColor, written.BackgroundColor);
    EXPECT_EQ(read.BorderColor, written.BorderColor);
    EXPECT_EQ(read.PlayerColor, written.PlayerColor);
    EXPECT_EQ(read.TextColor, written.TextColor);
    EXPECT_EQ(read.UseTheMouse, written.UseTheMouse);
    EXPECT_EQ(read.UseTheKeyboard, written.UseTheKeyboard);
    EXPECT_EQ(read.ControlLeft, written.ControlLeft);
    EXPECT_EQ(read.ControlRight, written.ControlRight);
    EXPECT_EQ(read.ControlUp, written.ControlUp);
    EXPECT_EQ(read.ControlDown, written.ControlDown);
    EXPECT_EQ(read.ControlDrop, written.ControlDrop);
    EXPECT_EQ(read.SymbolsOnTiles, written.SymbolsOnTiles);
    EXPECT_EQ(read.Sound, written.Sound);
    EXPECT_EQ(read.SoundVolume, written.SoundVolume);
    EXPECT_EQ(read.SpeakAloud, written.SpeakAloud);
    EXPECT_EQ(read.SpeechRate, written.SpeechRate);
    EXPECT_EQ(read.ColumnTones, written.ColumnTones);
    EXPECT_EQ(read.InviteCodes, written.InviteCodes);
    EXPECT_EQ(read.PortMapping, written.PortMapping);
    EXPECT_EQ(read.InvitePort, written.InvitePort);
    EXPECT_EQ(readStored.FormLeft, stored.FormLeft);
    EXPECT_EQ(readStored.Zoom, stored.Zoom);
    EXPECT_EQ(readStored.FormTop, stored.FormTop);
    EXPECT_EQ(readStored.PlayerNames, stored.PlayerNames);
    EXPECT_EQ(readStored.JoinPlayer, stored.JoinPlayer);
    EXPECT_EQ(readStored.LastAddress, stored.LastAddress);
    // Reading cuts to sixteen bits, so a stored -1 would come back as 65535 too. Only the bytes
    // show that the number is written as positive.
    EXPECT_NE(ReadAll(Path()).find("ControlDown=65535\n"), std::string::npos);
}

// A list shorter than four writes only the keys it has names for. Two names replace Player1 and
// Player2, while the lines of Player3 and Player4 are neither emptied nor removed, so C and D are
// read back.
TEST_F(SettingsTest, NamesMissingFromTheListKeepTheStoredOnes) {
    ASSERT_TRUE(WriteAll(Path(), "[NewGame]\nPlayer1=A\nPlayer2=B\nPlayer3=C\nPlayer4=D\n"));
    TIniFile ini(Path());
    TStoredSettings stored;
    stored.PlayerNames = {"Ann", "Bob"};
    ASSERT_TRUE(WriteStoredSettings(ini, stored));
    TStoredSettings read;
    ReadStoredSettings(ini, read);
    EXPECT_EQ(read.PlayerNames, (std::vector<std::string>{"Ann", "Bob", "C", "D"}));
}

// Who plays each seat: a file from before computer players (or with values that make no
// sense) reads as four people at the default strength; what is written reads back.
TEST_F(SettingsTest, SeatKindsAndStrengths) {
    // One file and the seats it must give. Both lists count from 0 while the keys count from 1, so
    // Computer2 is found at index 1.
    struct Case {
        const char* File;
        std::vector<bool> Computers;
        std::vector<uint8_t> Strengths;
    };
    // In the third row Strength3=0 must stay 0, as zero is a real strength and does not mean that
    // none was given. In the last row 7, -1 and x all become the default 1: a strength out of
    // range is replaced and not taken to the nearest end. The word "yes" does not make a computer
    // seat.
    const Case cases[] = {
        {"[NewGame]\nPlayer1=Ann\nPlayer2=Bob\n", {false, false, false, false}, {1, 1, 1, 1}},
        {"", {false, false, false, false}, {1, 1, 1, 1}},
        {"[NewGame]\nComputer2=1\nStrength2=2\nComputer3=0\nStrength3=0\n",
         {false, true, false, false},
         {1, 2, 0, 1}},
        {"[NewGame]\nComputer1=yes\nStrength1=7\nStrength2=-1\nStrength4=x\n",
         {false, false, false, false},
         {1, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.File);
        // Every row uses the same path, so each pass has to replace the file of the row before it.
        ASSERT_TRUE(WriteAll(Path(), c.File));
        TStoredSettings read;
        ReadStoredSettings(TIniFile(Path()), read);
        EXPECT_EQ(read.ComputerSeats, c.Computers);
        EXPECT_EQ(read.SeatStrengths, c.Strengths);
    }

    ASSERT_TRUE(WriteAll(Path(), "[NewGame]\nPlayer1=Ann\n"));
    TIniFile ini(Path());
    TStoredSettings stored;
    // Reading first and then changing two fields is what keeps the name: the write puts out the
    // names held in the structure, so Ann has to be in it.
    ReadStoredSettings(ini, stored);
    stored.ComputerSeats = {false, true, true, false};
    stored.SeatStrengths = {1, 0, 2, 1};
    ASSERT_TRUE(WriteStoredSettings(ini, stored));
    TStoredSettings read;
    // Read through a new TIniFile, so that the result comes from the disk and not from anything
    // the first object might hold.
    ReadStoredSettings(TIniFile(Path()), read);
    EXPECT_EQ(read.ComputerSeats, stored.ComputerSeats);
    EXPECT_EQ(read.SeatStrengths, stored.SeatStrengths);
    EXPECT_EQ(read.PlayerNames[0], "Ann");
    const std::string bytes = ReadAll(Path());
    // Index 1 of the seats is written as Computer2 and index 2 of the strengths as Strength3. A
    // shift by one in both reading and writing would cancel out in the comparisons above and is
    // caught only here.
    EXPECT_NE(bytes.find("Computer2=1\n"), std::string::npos);
    EXPECT_NE(bytes.find("Strength3=2\n"), std::string::npos);
}

// The time per turn: a file from before it reads as no limit; a value written reads back.
TEST_F(SettingsTest, TheTimePerTurnIsKeptUnderItsOwnKey) {
    ASSERT_TRUE(WriteAll(Path(), "[NewGame]\nPlayer1=Ann\nComputer2=1\n"));
    TIniFile ini(Path());
    TStoredSettings stored;
    ReadStoredSettings(ini, stored);
    // The file has its section and other keys but no TurnClock, and that must read as 0, which
    // stands for no limit.
    EXPECT_EQ(stored.TurnClock, 0);
    stored.TurnClock = 30;
    ASSERT_TRUE(WriteStoredSettings(ini, stored));
    const std::string bytes = ReadAll(Path());
    EXPECT_NE(bytes.find("TurnClock=30\n"), std::string::npos);
    // The new key joins the section without pushing out the name that was there before.
    EXPECT_NE(bytes.find("Player1=Ann\n"), std::string::npos);
    TStoredSettings read;
    ReadStoredSettings(TIniFile(Path()), read);
    EXPECT_EQ(read.TurnClock, 30);
}

// The window's size as the player left it has keys of its own; a file from before them, or
// from before the program ever ran, reads as a window sized by its zoom.
TEST_F(SettingsTest, TheWindowsOwnSizeIsKeptUnderNewKeys) {
    // ZoomStored tells a zoom found in the file from the default: a file without the key and a
    // file with Zoom=100 both give 100, and only this flag differs.
    struct TCase {
        const char* File;
        bool ZoomStored;
        int32_t Zoom, Width, Height;
        bool Maximized;
    };
    // A width and height of 0 mean that no size of its own was stored. The last row shows that a
    // negative number and a word are read the same way, while Maximized on the next line is still
    // honoured.
    const TCase cases[] = {
        {"", false, 100, 0, 0, false},
        {"[Appearance]\nFormLeft=40\nFormTop=50\n", false, 100, 0, 0, false},
        {"[Appearance]\nFormLeft=40\nFormTop=50\nZoom=200\n", true, 200, 0, 0, false},
        {"[Appearance]\nZoom=150\nClientWidth=700\nClientHeight=480\nMaximized=0\n", true, 150, 700,
         480, false},
        {"[Appearance]\nZoom=100\nClientWidth=-5\nClientHeight=x\nMaximized=1\n", true, 100, 0, 0,
         true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.File);
        ASSERT_TRUE(WriteAll(Path(), c.File));
        TStoredSettings read;
        ReadStoredSettings(TIniFile(Path()), read);
        EXPECT_EQ(read.ZoomStored, c.ZoomStored);
        EXPECT_EQ(read.Zoom, c.Zoom);
        EXPECT_EQ(read.ClientWidth, c.Width);
        EXPECT_EQ(read.ClientHeight, c.Height);
        EXPECT_EQ(read.Maximized, c.Maximized);
    }

    // Written beside the keys of before, which keep their lines.
    ASSERT_TRUE(WriteAll(Path(), "[Appearance]\nFormLeft=40\nFormTop=50\nZoom=200\n"));
    TIniFile ini(Path());
    TStoredSettings stored;
    // The old keys are loaded before the write, so they are written back with the values they had
    // and their lines come out the same.
    ReadStoredSettings(ini, stored);
    stored.ClientWidth = 812;
    stored.ClientHeight = 530;
    stored.Maximized = true;
    ASSERT_TRUE(WriteStoredSettings(ini, stored));
    const std::string bytes = ReadAll(Path());
    // The search text runs from the section header to the last new key, so it pins the order as
    // well: the three new lines follow Zoom directly, with nothing in between.
    EXPECT_NE(bytes.find("[Appearance]\nFormLeft=40\nFormTop=50\nZoom=200\nClientWidth=812\n"
                         "ClientHeight=530\nMaximized=1\n"),
              std::string::npos)
        << bytes;
    TStoredSettings again;
    ReadStoredSettings(TIniFile(Path()), again);
    EXPECT_EQ(again.ClientWidth, 812);
    EXPECT_EQ(again.ClientHeight, 530);
    EXPECT_TRUE(again.Maximized);
    EXPECT_TRUE(again.ZoomStored);
}

// Compares every byte after four small writes. Comments, unknown keys, blank lines, the spelling
// of names and the CR LF line ends must all come through, since people edit this file by hand.
TEST_F(SettingsTest, WritesChangeOnlyTheirOwnLine) {
    const std::string before = "; written by hand\r\n"
                               "[appearance]\r\n"
                               "formleft = 7\r\n"
                               "Extra=keep me\r\n"
                               "\r\n"
                               "[Other]\r\n"
                               "# a comment\r\n"
                               "Key=Value\r\n"
                               "[OPTIONS]\r\n"
                               "autoupdate=1\r\n"
                               "\r\n";
    ASSERT_TRUE(WriteAll(Path(), before));
    TIniFile ini(Path());
    // Names are matched without regard to case, so this finds "formleft" under "[appearance]". The
    // line is kept up to and including the equals sign and all behind it is replaced, which turns
    // "formleft = 7" into "formleft =300".
    ASSERT_TRUE(ini.WriteInteger("Appearance", "FormLeft", 300));
    // The section has no such key yet. The new line goes behind the last line with text in it,
    // before the blank line that separates it from the next section.
    ASSERT_TRUE(ini.WriteInteger("Appearance", "FormTop", 200));
    ASSERT_TRUE(ini.WriteBool("Options", "AutoUpdate", false));
    // The section does not exist, so it is added at the end of the file, also with CR LF. The file
    // already ends in a blank line and gets no second one.
    ASSERT_TRUE(ini.WriteString("JoinGame", "Player", "Ann"));
    EXPECT_EQ(ReadAll(Path()), "; written by hand\r\n"
                               "[appearance]\r\n"
                               "formleft =300\r\n"
                               "Extra=keep me\r\n"
                               "FormTop=200\r\n"
                               "\r\n"
                               "[Other]\r\n"
                               "# a comment\r\n"
                               "Key=Value\r\n"
                               "[OPTIONS]\r\n"
                               "autoupdate=0\r\n"
                               "\r\n"
                               "[JoinGame]\r\n"
                               "Player=Ann\r\n");
    EXPECT_EQ(ini.ReadInteger("APPEARANCE", "FORMLEFT", 0), 300);
    EXPECT_EQ(ini.ReadString("other", "key", ""), "Value");
}

// A section that appears twice is not merged: the search ends with the first one, so LastAddress
// in the second gives the fallback "x". A write has to choose the same line as a read does, or the
// new value would be stored where no read finds it.
TEST_F(SettingsTest, FirstSectionAndFirstKeyWin) {
    ASSERT_TRUE(WriteAll(Path(), "[JoinGame]\nPlayer=first\nPlayer=second\n"
                                 "[JoinGame]\nPlayer=third\nLastAddress=never read\n"));
    TIniFile ini(Path());
    EXPECT_EQ(ini.ReadString("JoinGame", "Player", "x"), "first");
    EXPECT_EQ(ini.ReadString("JoinGame", "LastAddress", "x"), "x");
    ASSERT_TRUE(ini.WriteString("JoinGame", "Player", "new"));
    EXPECT_EQ(ReadAll(Path()), "[JoinGame]\nPlayer=new\nPlayer=second\n"
                               "[JoinGame]\nPlayer=third\nLastAddress=never read\n");
}

// A value is cut to 2047 bytes. The four names cover one well over the limit, one with a character
// across it, one of a megabyte and one that fits exactly and must stay whole.
TEST_F(SettingsTest, LongValuesAreCutOnRead) {
    const std::string ascii(3000, 'a');
    // A two-byte character straddling the cut is dropped whole.
    const std::string utf8 = std::string(2046, 'b') + "\xC3\xA9" + "tail";
    // Used twice: as a line before the first section, which must be passed over without losing
    // what follows, and as the value of Player3.
    const std::string megabyteLine(1024 * 1024, 'z');
    ASSERT_TRUE(WriteAll(Path(), megabyteLine + "\n[NewGame]\nPlayer1=" + ascii +
                                     "\nPlayer2=" + utf8 + "\nPlayer3=" + megabyteLine +
                                     "\nPlayer4=" + std::string(2047, 'c') + "\n"));
    TStoredSettings read;
    ReadStoredSettings(TIniFile(Path()), read);
    EXPECT_EQ(read.PlayerNames[0], std::string(2047, 'a'));
    // The letters fill 2046 bytes and the character takes bytes 2047 and 2048. A plain cut at 2047
    // would leave its first half, which is not valid UTF-8, so the result is one byte shorter than
    // the limit.
    EXPECT_EQ(read.PlayerNames[1], std::string(2046, 'b'));
    EXPECT_EQ(read.PlayerNames[2], std::string(2047, 'z'));
    EXPECT_EQ(read.PlayerNames[3], std::string(2047, 'c'));
}

TEST_F(SettingsTest, BinaryJunkReadsAsDefaultsAndSurvivesWrites) {
    std::string junk;
    for (int i = 0; i < 4096; ++i) {
        // 131 is odd, so 256 steps in a row give each byte value once, and the 4096 steps go round
        // sixteen times. Zero bytes, line breaks and brackets are all among them; i = 2 gives 269
        // - 256 = 13, a carriage return.
        junk += static_cast<char>((i * 131 + 7) % 256);
    }
    ASSERT_TRUE(WriteAll(Path(), junk));
    TIniFile ini(Path());
    TOptionValues options;
    // Neither the default nor the value written later, so the two checks below prove that each
    // read really set the field.
    options.ControlDrop = 5;
    ReadOptions(ini, options);
    EXPECT_EQ(options.ControlDrop, 32);
    TOptionValues written;
    written.ControlDrop = 96;
    ASSERT_TRUE(WriteOptions(ini, written));
    ReadOptions(ini, options);
    EXPECT_EQ(options.ControlDrop, 96);
    // The options are added behind the junk, whose bytes must not change even though they make no
    // sense as settings.
    EXPECT_EQ(ReadAll(Path()).substr(0, junk.size()), junk);
}

TEST_F(SettingsTest, LineBreaksInValuesAreDropped) {
    TIniFile ini(Path());
    // Written as it stands, this name would end its own line and add an [Options] section with a
    // setting in it. The writer takes out the CR and LF characters and keeps the rest as one
    // value.
    ASSERT_TRUE(ini.WriteString("JoinGame", "Player", "Ann\r\n[Options]\nAutoUpdate=1"));
    EXPECT_EQ(ini.ReadString("JoinGame", "Player", ""), "Ann[Options]AutoUpdate=1");
    EXPECT_FALSE(ini.ReadBool("Options", "AutoUpdate", false));
}

// Adds a shared check for writes that cannot succeed. Each test brings about a different obstacle
// in the fixture's folder and then hands over the path.
class RefusedWriteTest : public SettingsTest {
  protected:
    // Every refused write names the full path, leaves the file as it was and stops.
    void ExpectRefused(const QString& path, const std::string& contentBefore) {
        TIniFile ini(path);
        TOptionValues options;
        options.GameServer = "http://changed";
        EXPECT_FALSE(WriteOptions(ini, options));
        // The expected path is made absolute and given the platform's separators, because this
        // text is meant to be shown to the user.
        EXPECT_EQ(ini.LastError(),
                  "Unable to write to " +
                      QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()).toStdString());
        EXPECT_EQ(options.GameServer, "http://changed");
        // Where the path is a folder, or lies below a plain file, there are no bytes to compare;
        // those tests pass an empty text that is not looked at.
        if (QFileInfo(path).isFile()) {
            EXPECT_EQ(ReadAll(path), contentBefore);
        }
    }
};

TEST_F(RefusedWriteTest, PathThatIsAFolder) {
    // A folder now has the very name of the settings file, so it exists but can be neither read
    // nor written as a file.
    ASSERT_TRUE(QDir(Dir.path()).mkdir("Tintafall.ini"));
    ExpectRefused(Path(), "");
    // Only writing reports a failure: reading from the same path still gives the defaults.
    TOptionValues options;
    ReadOptions(TIniFile(Path()), options);
    EXPECT_EQ(options.GameServer, "http://localhost:2581");
}

TEST_F(RefusedWriteTest, FolderThatIsAFile) {
    ASSERT_TRUE(WriteAll(Dir.filePath("notafolder"), "x"));
    // The parent of this path is a plain file, so the settings file cannot be created and neither
    // can the folder it should be in.
    ExpectRefused(Dir.filePath("notafolder/Tintafall.ini"), "");
}

TEST_F(RefusedWriteTest, ReadOnlyFile) {
    // Permission bits do not stop the superuser. The write would succeed and the test would fail
    // for a reason that has nothing to do with the code.
    if (geteuid() == 0) {
        GTEST_SKIP() << "the superuser may write to read-only files";
    }
    const std::string before = "[Options]\nGameServer=http://kept\n";
    ASSERT_TRUE(WriteAll(Path(), before));
    // The folder stays writable, so putting a new file in place of this one would be possible. The
    // write must be refused all the same, because the user has marked the file read-only.
    ASSERT_TRUE(QFile::setPermissions(Path(), QFile::ReadOwner));
    ExpectRefused(Path(), before);
}

TEST_F(RefusedWriteTest, ReadOnlyFolder) {
    if (geteuid() == 0) {
        GTEST_SKIP() << "the superuser may write to read-only folders";
    }
    const std::string before = "[Options]\nGameServer=http://kept\n";
    ASSERT_TRUE(WriteAll(Path(), before));
    // The execute permission stays so that the file can still be reached and its bytes compared.
    // The file itself is not made read-only; it is the folder that makes the write fail.
    ASSERT_TRUE(QFile::setPermissions(Dir.path(), QFile::ReadOwner | QFile::ExeOwner));
    ExpectRefused(Path(), before);
    // Entries of a folder can be removed only while it is writable, so without this the temporary
    // folder would be left behind.
    QFile::setPermissions(Dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

TEST_F(RefusedWriteTest, FileTooLargeToReadIsNotRewritten) {
    // One byte over the limit, which makes it the smallest file that is refused. Rewriting a file
    // that was not read would throw away its contents.
    const std::string before(static_cast<std::size_t>(TIniFile::kMaxFileSize) + 1, '\n');
    ASSERT_TRUE(WriteAll(Path(), before));
    ExpectRefused(Path(), before);
}

} // namespace

// A file written before the game had sound has neither key: sound is on at a moderate volume.
// A volume out of range is taken to its nearest end.
TEST_F(SettingsTest, SoundKeysMissingOrOutOfRangeReadSensibly) {
    struct TCase {
        const char* Name;
        const char* File;
        bool Sound;
        int32_t Volume;
    };
    // A number out of range is clamped, 400 to the maximum and -20 to 0, while a text that is no
    // number gives the default. A volume of its own does not depend on sound being on, as the
    // second row shows.
    const TCase cases[] = {
        {"file from before sound", "[Options]\nSymbolsOnTiles=1\n", true, kDefaultSoundVolume},
        {"sound off, quiet", "[Options]\nSound=0\nSoundVolume=5\n", false, 5},
        {"volume too high", "[Options]\nSoundVolume=400\n", true, kMaxSoundVolume},
        {"volume below zero", "[Options]\nSoundVolume=-20\n", true, 0},
        {"volume not a number", "[Options]\nSoundVolume=loud\n", true, kDefaultSoundVolume},
    };
    // The default has to lie strictly between the ends, or the rows could not tell a clamped
    // volume from a default one.
    EXPECT_GT(kDefaultSoundVolume, 0);
    EXPECT_LT(kDefaultSoundVolume, kMaxSoundVolume);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_TRUE(WriteAll(Path(), c.File));
        TOptionValues options;
        // The opposite of what is expected, and a volume that no row expects, so a field that the
        // read skips is noticed.
        options.Sound = !c.Sound;
        options.SoundVolume = -1;
        ReadOptions(TIniFile(Path()), options);
        EXPECT_EQ(options.Sound, c.Sound);
        EXPECT_EQ(options.SoundVolume, c.Volume);
    }
}

TEST_F(SettingsTest, SpeechKeysMissingOrOutOfRangeReadSensibly) {
    struct TCase {
        const char* Name;
        const char* File;
        bool Speak;
        int32_t Rate;
    };
    // Rates beyond either end are clamped as volumes are: 99 gives the fastest rate and -99 the
    // slowest. Neither changes whether text is spoken.
    const TCase cases[] = {
        {"file from before speech and tones", "[Options]\nSound=1\n", false, 0},
        {"spoken, fast", "[Options]\nSpeakAloud=1\nSpeechRate=6\n", true, 6},
        {"rate too fast", "[Options]\nSpeechRate=99\n", false, kFastestSpeechRate},
        {"rate too slow", "[Options]\nSpeechRate=-99\n", false, kSlowestSpeechRate},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_TRUE(WriteAll(Path(), c.File));
        TOptionValues options;
        options.SpeakAloud = !c.Speak;
        options.SpeechRate = 1;
        ReadOptions(TIniFile(Path()), options);
        EXPECT_EQ(options.SpeakAloud, c.Speak);
        EXPECT_EQ(options.SpeechRate, c.Rate);
        EXPECT_FALSE(options.ColumnTones) << "no tones unless asked for";
    }
}

// A file from before invite codes has none of their keys: a hosted game asks for a code, the
// router's port is mapped, and the coordinator is asked on its usual port. A port that is no
// port reads as the usual one.
TEST_F(SettingsTest, InviteKeysMissingOrUnusableReadAsTheDefaults) {
    struct TCase {
        const char* Name;
        const char* File;
        bool Codes;
        bool Mapping;
        uint16_t Port;
    };
    // Ports are not clamped, since the nearest port would be just another wrong one. Nor are they
    // cut to sixteen bits: 70000 would become 4464, but the default is expected. 65535 is the last
    // number accepted.
    const TCase cases[] = {
        {"file from before invite codes",
         "[Options]\nGameServer=http://192.0.2.5:8080\nColumnTones=1\n", true, true,
         invite::kDefaultPort},
        {"both off, own port", "[Options]\nInviteCodes=0\nPortMapping=0\nInvitePort=3000\n", false,
         false, 3000},
        {"port zero", "[Options]\nInvitePort=0\n", true, true, invite::kDefaultPort},
        {"port too large", "[Options]\nInvitePort=70000\n", true, true, invite::kDefaultPort},
        {"port below zero", "[Options]\nInvitePort=-5\n", true, true, invite::kDefaultPort},
        {"port not a number", "[Options]\nInvitePort=relay\n", true, true, invite::kDefaultPort},
        {"highest port", "[Options]\nInvitePort=65535\n", true, true, 65535},
    };
    // Pins the number itself, because the rows use the constant and would follow along if it
    // changed.
    EXPECT_EQ(invite::kDefaultPort, 2582);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_TRUE(WriteAll(Path(), c.File));
        TOptionValues options;
        options.InviteCodes = !c.Codes;
        options.PortMapping = !c.Mapping;
        options.InvitePort = 1;
        ReadOptions(TIniFile(Path()), options);
        EXPECT_EQ(options.InviteCodes, c.Codes);
        EXPECT_EQ(options.PortMapping, c.Mapping);
        EXPECT_EQ(options.InvitePort, c.Port);
    }
}
