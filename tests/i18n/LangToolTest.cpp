// The pack compiler: its source form on its own, then the built program run on the three
// packs the game ships.
#include "FileBytes.h"
#include "LanguagePack.h"
#include "Messages.h"
#include "PackSource.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <map>

namespace {

// Pins the binary layout byte for byte, so an encoder change that would break existing packs shows
// up here. Strings carry a 4-byte little-endian length and counts take 2 bytes: marker 4+12,
// version 2, language 4+7, reserved 2, section count 2, section name 4+7, text count 2, key 4+7,
// value 4+4, which adds up to 65.
TEST(PackSourceTest, WorkedExampleEncodesTo65Bytes) {
    TPackSource source;
    std::string error;
    ASSERT_TRUE(
        ParsePackSource("language=English\nreserved=0\n[frmChat]\nbtnSend=Send\n", source, error))
        << error;
    std::string bytes;
    ASSERT_TRUE(EncodePack(source, bytes, error)) << error;
    // The pieces that hold zero bytes are built with an explicit length, since a plain literal
    // would end at its first NUL and the expected string would come out too short.
    const std::string expected =
        std::string("\x0C\0\0\0", 4) + "LanguageFile" + std::string("\xC8\0", 2) +
        std::string("\x07\0\0\0", 4) + "English" + std::string("\0\0\x01\0", 4) +
        std::string("\x07\0\0\0", 4) + "frmChat" + std::string("\x01\0", 2) +
        std::string("\x07\0\0\0", 4) + "btnSend" + std::string("\x04\0\0\0", 4) + "Send";
    EXPECT_EQ(bytes.size(), 65u);
    EXPECT_EQ(bytes, expected);
}

// Formats a pack to source text, parses it back and compares field by field. The values are picked
// to clash with the line-based form: spaces at the ends of a text, an empty key, an empty section,
// a repeated section name and line breaks inside a text.
TEST(PackSourceTest, SourceFormKeepsEveryByte) {
    TPackSource source;
    // The literal is split because a hex escape takes in all hex digits that follow, and the "a"
    // of "ais" is one. The doubled backslash puts a real backslash and an "n" into the name, which
    // must not come back as a line break.
    source.LanguageName = "Fran\xC3\xA7"
                          "ais\\n";
    // 65535 is the largest value the 2-byte reserved word can hold; the next test has 65536
    // refused.
    source.Reserved = 65535;
    source.Sections = {
        {"frmMain", {{"lblTime", " Temps : "}, {"frmMain", ""}, {"", "empty key"}}},
        {"frmMain", {{"x", "a\r\nb\\c=d;e"}}},
        {"", {}},
    };
    std::string text;
    std::string error;
    ASSERT_TRUE(FormatPackSource(source, text, error)) << error;
    TPackSource back;
    ASSERT_TRUE(ParsePackSource(text, back, error)) << error;
    EXPECT_EQ(back.LanguageName, source.LanguageName);
    EXPECT_EQ(back.Reserved, source.Reserved);
    // The counts are asserted before the loops because the loops index both packs with the
    // source's sizes; a shorter result would otherwise be read past its end.
    ASSERT_EQ(back.Sections.size(), source.Sections.size());
    for (std::size_t s = 0; s < source.Sections.size(); ++s) {
        EXPECT_EQ(back.Sections[s].Name, source.Sections[s].Name);
        ASSERT_EQ(back.Sections[s].Entries.size(), source.Sections[s].Entries.size());
        for (std::size_t e = 0; e < source.Sections[s].Entries.size(); ++e) {
            EXPECT_EQ(back.Sections[s].Entries[e].Key, source.Sections[s].Entries[e].Key);
            EXPECT_EQ(back.Sections[s].Entries[e].Text, source.Sections[s].Entries[e].Text);
        }
    }
}

// The parser must refuse a bad line and name its number, counted from 1; the formatter must refuse
// a key that could not be read back from the text it would write.
TEST(PackSourceTest, BadSourcesAndUnwritableKeysAreRefused) {
    const struct {
        const char* Text;
        const char* Reason;
    } bad[] = {
        {"language=x\nno equals sign here\n", "line 2"},
        {"reserved=65536\n", "line 1"},
        {"reserved=-1\n", "line 1"},
        {"reserved=\n", "line 1"},
        {"title=x\n[s]\n", "line 1"},
    };
    for (const auto& c : bad) {
        TPackSource source;
        std::string error;
        EXPECT_FALSE(ParsePackSource(c.Text, source, error)) << c.Text;
        EXPECT_NE(error.find(c.Reason), std::string::npos) << error;
    }
    // Written at the start of a line, these keys would change meaning: "a=b" would split at the
    // first equals sign, "#comment" would read as a comment and "[bracket" would look like a
    // section heading.
    for (const char* key : {"a=b", "#comment", "[bracket"}) {
        TPackSource source;
        source.Sections = {{"s", {{key, "v"}}}};
        std::string text;
        std::string error;
        EXPECT_FALSE(FormatPackSource(source, text, error)) << key;
        EXPECT_FALSE(error.empty());
    }
}

// Sources saved by common Windows editors must parse too: a UTF-8 byte order mark ahead of the
// first comment, CR LF line ends, and a line of nothing but spaces that counts as blank.
TEST(PackSourceTest, CommentsBlankLinesCrLfAndByteOrderMark) {
    TPackSource source;
    std::string error;
    ASSERT_TRUE(ParsePackSource("\xEF\xBB\xBF# head\r\nlanguage=Deutsch\r\n\r\n[s]\r\n  \r\n"
                                "# note\r\nk=v \r\n",
                                source, error))
        << error;
    EXPECT_EQ(source.LanguageName, "Deutsch");
    ASSERT_EQ(source.Sections.size(), 1u);
    ASSERT_EQ(source.Sections[0].Entries.size(), 1u);
    // The carriage return goes but the space before it stays, because spaces at the end of a text
    // belong to the text.
    EXPECT_EQ(source.Sections[0].Entries[0].Text, "v ");
}

// What one run of the tool left behind. ExitCode stays -1 when the program did not start or
// crashed, so such a run can't pass for a success, and both texts are then empty.
struct TToolRun {
    int ExitCode = -1;
    std::string Out;
    std::string Err;
};

// Runs the built tool and blocks until it ends, with no time limit, so a tool that hangs hangs the
// test. Output is collected after the exit and copied with its size, which keeps any zero bytes.
TToolRun RunTool(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral(TINTAFALL_LANG_TOOL), arguments);
    TToolRun run;
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit) {
        return run;
    }
    run.ExitCode = process.exitCode();
    const QByteArray out = process.readAllStandardOutput();
    const QByteArray err = process.readAllStandardError();
    run.Out.assign(out.constData(), static_cast<std::size_t>(out.size()));
    run.Err.assign(err.constData(), static_cast<std::size_t>(err.size()));
    return run;
}

// Base names without the extension; ShippedPack adds ".lang", and the dump test reuses the same
// names for its temporary files.
const char* const kPacks[] = {"GameEn", "GameFr", "GameDe"};

QString ShippedPack(const char* name) {
    return QDir(QStringLiteral(TINTAFALL_PACK_DIR)).filePath(QString(name) + ".lang");
}

// Takes each pack from binary to source to binary through the real program. Equal bytes at the end
// mean the dump lost nothing: not the order, repeated names, empty texts or the reserved word.
TEST(LangToolTest, DumpOfEveryShippedPackBuildsBackTheSameBytes) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const char* name : kPacks) {
        const std::string shipped = ReadAll(ShippedPack(name));
        // Without this check a pack that could not be read would give an empty string, and
        // comparing that with another empty result would prove nothing.
        ASSERT_FALSE(shipped.empty()) << name;
        const TToolRun dump = RunTool({"dump", ShippedPack(name)});
        ASSERT_EQ(dump.ExitCode, 0) << name << ": " << dump.Err;
        // Searching backwards from position 0 can match at the very start and nowhere else, so
        // this is a "starts with" test.
        EXPECT_EQ(dump.Out.rfind("language=", 0), 0u) << name;

        const QString source = dir.filePath(QString(name) + ".txt");
        const QString rebuilt = dir.filePath(QString(name) + ".lang");
        ASSERT_TRUE(WriteAll(source, dump.Out));
        const TToolRun build = RunTool({"build", source, rebuilt});
        ASSERT_EQ(build.ExitCode, 0) << name << ": " << build.Err;
        EXPECT_EQ(ReadAll(rebuilt), shipped) << name;
    }
}

// Prepares a pack with a foreign version, a truncated pack and a bad source, then checks that each
// run fails with a single line on the error stream, nothing on the output stream and no output
// file.
TEST(LangToolTest, RefusedFilesGiveOneLineAndFailure) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    std::string wrongVersion = ReadAll(ShippedPack("GameEn"));
    ASSERT_GT(wrongVersion.size(), 18u);
    // The marker takes 4+12 bytes, so offset 16 is the low byte of the version. The high byte is
    // already 0, which turns version 200 into 201 and leaves the rest of the pack intact.
    wrongVersion[16] = static_cast<char>(201); // the version word follows the marker
    const QString wrong = dir.filePath("wrong.lang");
    ASSERT_TRUE(WriteAll(wrong, wrongVersion));
    const QString cut = dir.filePath("cut.lang");
    ASSERT_TRUE(WriteAll(cut, ReadAll(ShippedPack("GameEn")).substr(0, 100)));
    const QString badSource = dir.filePath("bad.txt");
    ASSERT_TRUE(WriteAll(badSource, "language=x\n[s]\nno equals\n"));

    // Each refusal names its file and says why, in words of its own.
    const struct {
        // The second argument must be the input path, because the loop looks for it in the error
        // line.
        QStringList Arguments;
        // An empty string is found in any text, so for the two build runs this check passes
        // whatever the wording; the file name is still required.
        const char* Why; // a piece of the line
    } runs[] = {
        {{"dump", wrong}, "version"},
        {{"dump", cut}, "cut short"},
        {{"dump", dir.filePath("absent.lang")}, "no such file"},
        {{"build", badSource, dir.filePath("out.lang")}, ""},
        {{"build", dir.filePath("absent.txt"), dir.filePath("out.lang")}, ""},
    };
    for (const auto& r : runs) {
        const TToolRun run = RunTool(r.Arguments);
        EXPECT_NE(run.ExitCode, 0) << r.Arguments.join(' ').toStdString();
        EXPECT_TRUE(run.Out.empty());
        // Asserted, since the next check subtracts 1 from the size. It also stops a run that
        // crashed: its exit code of -1 is nonzero, but its error text is empty.
        ASSERT_FALSE(run.Err.empty());
        // The first line break must be the last character, which proves in one step that there is
        // exactly one line and that it is ended.
        EXPECT_EQ(run.Err.find('\n'), run.Err.size() - 1) << run.Err;
        EXPECT_NE(run.Err.find(r.Arguments[1].toStdString()), std::string::npos) << run.Err;
        EXPECT_NE(run.Err.find(r.Why), std::string::npos) << run.Err;
    }
    // Both build runs name this file as their target, so a refused build must not leave a partial
    // pack behind.
    EXPECT_FALSE(QFile::exists(dir.filePath("out.lang")));
    // Kept out of the table because it has no file argument for the loop to look up.
    EXPECT_NE(RunTool({"unknown"}).ExitCode, 0);
}

// The keys of one pack, section by section.
std::vector<std::pair<std::string, std::vector<std::string>>> KeysOf(const TLangPack& pack) {
    std::vector<std::pair<std::string, std::vector<std::string>>> keys;
    for (const TLangSect* s = pack.Sections; s != nullptr; s = s->Next) {
        std::vector<std::string> names;
        for (const TLangText* t = s->Texts; t != nullptr; t = t->Next) {
            names.push_back(t->Name);
        }
        keys.emplace_back(s->Name, names);
    }
    return keys;
}

// The English pack is the reference: the other two must hold the same sections and keys in the
// same order. A key added to one pack therefore has to be added to all three, at the same place.
TEST(ShippedPacksTest, SameKeysEverywhereAndEveryTextTranslated) {
    TLangPack english;
    ASSERT_TRUE(english.Load(ShippedPack("GameEn")));
    EXPECT_EQ(english.LanguageName, "English");
    const std::map<std::string, std::string> languageNames = {{"GameFr", "Fran\xC3\xA7"
                                                                         "ais"},
                                                              {"GameDe", "Deutsch"}};
    for (const auto& [name, languageName] : languageNames) {
        TLangPack pack;
        ASSERT_TRUE(pack.Load(ShippedPack(name.c_str()))) << name;
        EXPECT_EQ(pack.LanguageName, languageName);
        EXPECT_EQ(KeysOf(pack), KeysOf(english)) << name;
        for (const TLangSect* s = pack.Sections; s != nullptr; s = s->Next) {
            for (const TLangText* t = s->Texts; t != nullptr; t = t->Next) {
                // An empty text would load without complaint, but applying a pack skips empty
                // values and the English text would stay on screen.
                EXPECT_FALSE(t->Value.empty()) << name << " " << s->Name << "/" << t->Name;
            }
        }
    }
}

// The English texts spell alike throughout: "color" as the dialogs' own captions do, and the
// button that confirms "Ok" wherever it appears (the boxes' included).
TEST(ShippedPacksTest, EnglishTextsSpellColorAndOkOneWay) {
    TLangPack english;
    ASSERT_TRUE(english.Load(ShippedPack("GameEn")));
    int okButtons = 0;
    for (const TLangSect* s = english.Sections; s != nullptr; s = s->Next) {
        for (const TLangText* t = s->Texts; t != nullptr; t = t->Next) {
            const QString value = QString::fromStdString(t->Value);
            EXPECT_FALSE(value.contains(QStringLiteral("colour"), Qt::CaseInsensitive))
                << s->Name << "/" << t->Name << ": " << t->Value;
            // Case matters here and the word must stand alone: "OK" fails, while "Ok" or a longer
            // word with those letters in it passes.
            EXPECT_FALSE(value.contains(QRegularExpression(QStringLiteral("\\bOK\\b"))))
                << s->Name << "/" << t->Name << ": " << t->Value;
            if (t->Name == "btnOk" || (s->Name == "messages" && t->Name == "K1")) {
                EXPECT_EQ(t->Value, "Ok") << s->Name << "/" << t->Name;
                ++okButtons;
            }
        }
    }
    // A lower bound guards the check above: if the keys were renamed, the condition would match
    // nothing and the loop would pass without having compared any button.
    EXPECT_GE(okButtons, 4) << "the three dialogs' buttons and the boxes'";
}

// Compares the shipped English pack with the texts compiled into the program, so that a text
// changed in one place and not the other is caught.
TEST(ShippedPacksTest, EnglishPackHoldsTheBuiltInTexts) {
    TLangPack english;
    ASSERT_TRUE(english.Load(ShippedPack("GameEn")));
    // The message table is shared by the whole process and packs are applied to it in place, so it
    // is put back to the built-in texts before it serves as the reference.
    ResetMessages();
    for (const std::string& line : Messages()) {
        // The split is at the first equals sign, so further ones stay in the text. "Q0=Question"
        // gives the key "Q0" and the value from position 3 on.
        const auto equals = line.find('=');
        const TLangText* text = english.FindText("messages", line.substr(0, equals));
        ASSERT_NE(text, nullptr) << line;
        EXPECT_EQ(text->Value, line.substr(equals + 1));
    }
    // The order is the contract: entry i belongs to key number i + 1, so "Up" is Key01 and
    // "Divide" is Key25. Inserting a name shifts all later keys, and the loop bound of 25 must
    // follow the table's length.
    const char* const keyNames[] = {"Up",        "Down",     "Left",     "Right",    "Space",
                                    "Numpad 0",  "Numpad 1", "Numpad 2", "Numpad 3", "Numpad 4",
                                    "Numpad 5",  "Numpad 6", "Numpad 7", "Numpad 8", "Numpad 9",
                                    "Insert",    "Delete",   "Home",     "End",      "Page Up",
                                    "Page Down", "Plus",     "Minus",    "Multiply", "Divide"};
    for (int i = 0; i < 25; ++i) {
        char key[8];
        // Two digits with a leading zero: i = 0 gives "Key01" and i = 9 gives "Key10". With the
        // closing NUL that takes 6 of the 8 bytes.
        std::snprintf(key, sizeof key, "Key%02d", i + 1);
        const TLangText* text = english.FindText("frmOptions", key);
        ASSERT_NE(text, nullptr) << key;
        EXPECT_EQ(text->Value, keyNames[i]);
    }
    // A sample of texts in their exact stored form. List texts keep their items in one string,
    // parted by semicolons, and the ampersand in the menu text is part of the value.
    const struct {
        const char* Section;
        const char* Key;
        const char* Text;
    } texts[] = {
        {"frmMain", "frmMain", "Tintafall"},
        {"frmNewGame", "frmNewGame", "Create a new game"},
        {"frmJoinGame", "frmJoinGame", "Join a game"},
        {"frmChat", "frmChat", "Chat"},
        {"frmOptions", "frmOptions", "Options"},
        {"frmJoinGame", "stgGames", "Host name;IP address"},
        {"frmNewGame", "cmbGameType", "Local game;Online game"},
        {"frmNewGame", "cmbPlayers", "1 player;2 players;3 players;4 players"},
        {"frmOptions", "cmbControls", "Keyboard and mouse;Mouse only;Keyboard only"},
        {"frmMain", "Menu_Game_New", "&Start a new game..."},
        {"frmMain", "lblNotReady", "Not ready"},
        {"frmChat", "btnSend", "Send"},
    };
    for (const auto& t : texts) {
        const TLangText* text = english.FindText(t.Section, t.Key);
        ASSERT_NE(text, nullptr) << t.Section << "/" << t.Key;
        EXPECT_EQ(text->Value, t.Text);
    }
}

// Asks for presence and nothing more: an empty text or an extra key in a pack does not fail here.
// Names are matched exactly, so a control renamed in the program has to be renamed in this table
// and in the packs.
TEST(ShippedPacksTest, EveryTranslatableControlIsNamed) {
    const std::map<std::string, std::vector<std::string>> controls = {
        {"frmChat", {"frmChat", "btnSend"}},
        {"frmJoinGame",
         {"frmJoinGame", "lblGames", "lblName", "stgGames", "btnOk", "btnCancel", "chkSpecifyIP",
          "btnWatch"}},
        {"frmMain", {"frmMain",          "lblBlock",        "lblTime",           "lblScore",
                     "lblReady",         "lblNotReady",     "lblWaiting",        "lblIPAddress",
                     "lblImReady",       "btnReady",        "Menu_Game",         "Menu_Game_New",
                     "Menu_Game_Join",   "Menu_Game_Pause", "Menu_Game_Resume",  "Menu_Game_Quit",
                     "Menu_View",        "Menu_View_Chat",  "Menu_View_Options", "Menu_Help",
                     "Menu_Help_Update", "Menu_Help_About"}},
        {"frmNewGame",
         {"frmNewGame", "lblGridSize", "lblColors", "lblPlayers", "lblGameType", "lblPlayer1",
          "lblPlayer2", "lblPlayer3", "lblPlayer4", "btnOk", "btnCancel", "cmbPlayers",
          "cmbGameType"}},
        {"frmOptions",
         {"frmOptions",   "btnCancel",     "btnOk",          "tbsGeneral",     "lblUpdateInfo",
          "lblServer",    "lblLanguages",  "lblPlayerColor", "lblBorderColor", "lblTextColor",
          "lblBackColor", "chkAutoUpdate", "tbsControls",    "lblControls",    "lblLeft",
          "lblRight",     "lblUp",         "lblDown",        "lblDrop",        "cmbControls",
          "lblMouseInfo"}},
    };
    for (const char* name : kPacks) {
        TLangPack pack;
        ASSERT_TRUE(pack.Load(ShippedPack(name)));
        for (const auto& [section, keys] : controls) {
            // Expectations that carry on after a failure let one run report all the missing names,
            // with pack, section and key.
            for (const std::string& key : keys) {
                EXPECT_NE(pack.FindText(section, key), nullptr)
                    << name << " " << section << "/" << key;
            }
        }
    }
}

} // namespace
