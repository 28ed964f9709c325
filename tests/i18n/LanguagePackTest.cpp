/*
 * Checks how binary language packs are read, searched and applied. Most tests build bytes with
 * TPackBytes, write them into a temporary folder through the shared fixture and load them into a
 * TLangPack, then look at its fields, its lookups or the log lines it caused. One set of damaged
 * packs runs through the same parameterized tests, so a new kind of damage needs just a new entry.
 * The last group applies a small pack to lists of "name=text" lines and to the process-wide
 * message table, which has to be reset before and after each of those tests.
 */
#include "LanguagePack.h"
#include "LogCapture.h"
#include "Messages.h"
#include "PackBytes.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// The log category that the captures listen on. It has to equal the one the loader writes to;
// otherwise the tests that expect a line would see none, and those that expect silence would prove
// nothing.
constexpr const char* kCategory = "tintafall.i18n";

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The 65-byte pack: language English, one section frmChat with btnSend=Send.
const std::string kWorkedExample =
    std::string("\x0C\x00\x00\x00", 4) + "LanguageFile" + std::string("\xC8\x00", 2) +
    std::string("\x07\0\0\0", 4) + "English" + std::string("\0\0\x01\0", 4) +
    std::string("\x07\0\0\0", 4) + "frmChat" + std::string("\x01\0", 2) +
    std::string("\x07\0\0\0", 4) + "btnSend" + std::string("\x04\0\0\0", 4) + "Send";

// Gives each test its own temporary folder. GoogleTest makes a new fixture object per test, so
// files from one test can't be seen by another.
class LanguagePackTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(Dir.isValid()); }
    // Returns the path of the written file, ready for Load. Without a name each call writes to the
    // same "pack.lang", so a test that needs two files side by side must name one of them. A
    // failed write is an EXPECT because ASSERT can't be used in a function that returns a value.
    QString Write(const std::string& bytes, const QString& name = "pack.lang") {
        const QString path = Dir.filePath(name);
        EXPECT_TRUE(TPackBytes().Raw(bytes).WriteTo(path));
        return path;
    }
    // Deletes the folder with its files when the fixture is destroyed, so paths from Write are
    // good for the length of one test.
    QTemporaryDir Dir;
};

TEST_F(LanguagePackTest, WorkedExampleLoadsWithAndWithoutMarker) {
    ASSERT_EQ(kWorkedExample.size(), 65u);
    // Drops the marker's length, the marker and the version word, 18 bytes in all. The remaining
    // 47 start with the language name's length, and the loader has to accept that older-looking
    // start as a full pack.
    const std::string withoutMarker = kWorkedExample.substr(4 + 12 + 2);
    for (const std::string& bytes : {kWorkedExample, withoutMarker}) {
        TLangPack pack;
        ASSERT_TRUE(pack.Load(Write(bytes)));
        EXPECT_EQ(pack.LanguageName, "English");
        EXPECT_EQ(pack.Reserved, 0);
        EXPECT_EQ(pack.SectionCount, 1);
        ASSERT_NE(pack.Sections, nullptr);
        EXPECT_EQ(pack.Sections->Name, "frmChat");
        EXPECT_EQ(pack.Sections->Count, 1);
        EXPECT_EQ(pack.Sections->Next, nullptr);
        const TLangText* text = pack.FindText("frmChat", "btnSend");
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->Value, "Send");
    }
}

// A new pack holds the marker and version values before anything is loaded, and its section list
// is empty.
TEST_F(LanguagePackTest, CreateSetsMarkerAndVersions) {
    TLangPack pack;
    EXPECT_EQ(pack.Marker, "LanguageFile");
    EXPECT_EQ(pack.Version, 200);
    EXPECT_EQ(pack.MinVersion, 200);
    EXPECT_EQ(pack.Sections, nullptr);
    EXPECT_EQ(pack.SectionCount, 0);
}

// A length of -5 must give an empty string and consume no bytes after it; the reserved word of 7
// coming out right proves that reading went on at the correct place. Bytes past the last counted
// section don't make the pack invalid.
TEST_F(LanguagePackTest, TrailingBytesAreIgnoredAndNegativeLengthsAreEmpty) {
    const std::string bytes = TPackBytes()
                                  .Header()
                                  .Length(-5)
                                  .Word(7)
                                  .Word(1)
                                  .Str("s")
                                  .Word(1)
                                  .Str("k")
                                  .Length(0)
                                  .Raw("junk after the last section")
                                  .Bytes;
    TLangPack pack;
    ASSERT_TRUE(pack.Load(Write(bytes)));
    EXPECT_EQ(pack.LanguageName, "");
    EXPECT_EQ(pack.Reserved, 7);
    const TLangText* text = pack.FindText("s", "k");
    // A key with an empty text is still found. Callers have to tell "no such key", a null pointer,
    // from "empty text".
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->Value, "");
}

// One damaged pack. Name becomes part of the test's name, so it must be letters, digits or
// underscores.
struct TRefusedCase {
    const char* Name;
    std::string Bytes;
    const char* Why; // part of the reason the log gives
};

// Joins the folder fixture with the parameter interface, so the tests below can use both Write and
// GetParam.
class RefusedPackTest : public LanguagePackTest,
                        public ::testing::WithParamInterface<TRefusedCase> {};

// After a refused load no half-read sections may remain: the list is null, the count is 0, and a
// lookup is still allowed and finds nothing.
TEST_P(RefusedPackTest, LoadAndLoadInfoFailAndLeaveNothing) {
    const QString path = Write(GetParam().Bytes);
    TLangPack pack;
    EXPECT_FALSE(pack.Load(path));
    EXPECT_EQ(pack.Sections, nullptr);
    EXPECT_EQ(pack.SectionCount, 0);
    EXPECT_EQ(pack.FindText("frmChat", "btnSend"), nullptr);
}

// Checks the log of three ways to read the same bytes: a full load, a header-only load and a load
// from memory. Each has its own block, so that one capture ends before the next begins and lines
// are not counted twice.
TEST_P(RefusedPackTest, LoadSaysWhyInOneLineWithThePath) {
    const QString path = Write(GetParam().Bytes);
    TLangPack pack;
    {
        TLogCapture log(kCategory);
        EXPECT_FALSE(pack.Load(path));
        const std::vector<TLogLine> lines = log.Lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].Type, QtWarningMsg);
        // The message shows the path with the platform's own separators, so the expected path is
        // converted the same way before the search.
        const std::string shownPath = QDir::toNativeSeparators(path).toStdString();
        EXPECT_TRUE(Contains(lines[0].Text, "cannot read language pack " + shownPath + ": "))
            << lines[0].Text;
        EXPECT_TRUE(Contains(lines[0].Text, GetParam().Why)) << lines[0].Text;
    }
    {
        // Listing the packs reads only the header; where that is refused, it says so too.
        TLogCapture log(kCategory);
        // Damage behind the header may go unnoticed here, so either result is accepted. What must
        // hold is that the result and the log agree: no line on success, exactly one on refusal.
        const bool listed = pack.LoadInfo(path);
        EXPECT_EQ(log.Lines().size(), listed ? 0u : 1u);
    }
    {
        // Bytes from memory are refused quietly: the fuzzer feeds millions of them.
        TLogCapture log(kCategory);
        EXPECT_FALSE(pack.LoadFromBytes(GetParam().Bytes));
        EXPECT_TRUE(log.Lines().empty());
    }
}

// The byte positions in the reasons follow from the layout. The marker ends at 4+12 = 16; with the
// version, "English" and the reserved word that makes 16+2+11+2 = 31. In the last fixed case the
// header, "E", two words, "s", a word, "k" and the length give 18+5+4+5+2+5+4 = 43. The huge
// length of 2000000000 still fits a signed 32-bit number, so it is a real length and not a
// negative one that would read as empty.
std::vector<TRefusedCase> RefusedCases() {
    std::vector<TRefusedCase> cases = {
        {"Version199", TPackBytes().Header(199).Str("English").Word(0).Word(0).Bytes,
         "pack version 199; this program reads version 200"},
        {"Version201", TPackBytes().Header(201).Str("English").Word(0).Word(0).Bytes,
         "pack version 201; this program reads version 200"},
        {"Empty", "", "cut short in the header at byte 0"},
        {"MarkerOnly", TPackBytes().Str("LanguageFile").Bytes,
         "cut short in the header at byte 16"},
        {"NoSectionCount", TPackBytes().Header().Str("English").Word(0).Bytes,
         "cut short in the header at byte 31"},
        {"HugeStringLength",
         TPackBytes().Header().Length(2000000000).Raw(std::string(22, 'x')).Bytes,
         "cut short in the header"},
        {"SectionCountBeyondFile",
         TPackBytes().Header().Str("English").Word(0).Word(65535).Raw(std::string(9, 'x')).Bytes,
         "cut short: section count 65535 but only 9 bytes follow"},
        {"EntryCountBeyondFile",
         TPackBytes().Header().Str("E").Word(0).Word(1).Str("s").Word(65535).Bytes,
         "cut short: section 1 has text count 65535 but only 0 bytes follow"},
        {"ValueLengthBeyondFile",
         TPackBytes()
             .Header()
             .Str("E")
             .Word(0)
             .Word(1)
             .Str("s")
             .Word(1)
             .Str("k")
             .Length(2000000000)
             .Raw("abc")
             .Bytes,
         "cut short in text 1 of section 1 at byte 43"},
    };
    // Every cut of the worked example that ends inside an item.
    for (std::size_t size : {3u, 10u, 17u, 20u, 30u, 36u, 40u, 50u, 60u, 64u}) {
        // The sizes fall in different items: 3 in the marker's length, 17 between the two bytes of
        // the version, 30 in the reserved word, 40 in the section name, 50 right after the key's
        // length, and 64 one byte short of the whole pack.
        cases.push_back({"Cut", kWorkedExample.substr(0, size), "cut short"});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Files, RefusedPackTest, ::testing::ValuesIn(RefusedCases()),
                         [](const auto& info) {
                             // Test names within a suite must be unique, and the cut cases all
                             // share the name "Cut". Appending the index separates them: the first
                             // becomes Cut9, after the nine cases before it.
                             return std::string(info.param.Name) + std::to_string(info.index);
                         });

// The header-only load applies the same version rule: 200 is accepted, its neighbours on both
// sides are not. A refused header must not leave its language name behind either.
TEST_F(LanguagePackTest, HeaderCheckIsTheSameForLoadInfo) {
    const struct {
        uint16_t Version;
        bool Accepted;
    } cases[] = {{199, false}, {200, true}, {201, false}};
    for (const auto& c : cases) {
        const QString path =
            Write(TPackBytes().Header(c.Version).Str("Deutsch").Word(3).Word(0).Bytes);
        TLangPack pack;
        EXPECT_EQ(pack.LoadInfo(path), c.Accepted) << c.Version;
        EXPECT_EQ(pack.LanguageName, c.Accepted ? "Deutsch" : "") << c.Version;
    }
}

// Neither a missing file, a folder nor an empty path may count as a pack.
TEST_F(LanguagePackTest, MissingFileOrFolderIsRefused) {
    TLangPack pack;
    EXPECT_FALSE(pack.Load(Dir.filePath("absent.lang")));
    EXPECT_FALSE(pack.LoadInfo(Dir.filePath("absent.lang")));
    EXPECT_FALSE(pack.Load(Dir.path()));
    EXPECT_FALSE(pack.Load(QString()));
}

// Here the whole line is compared, not a part of it, so any change of wording has to be made in
// this table too. A missing name gets its own sentence, as there is no path to show.
TEST_F(LanguagePackTest, MissingFileOrFolderSaysWhy) {
    const struct {
        const char* Name;
        QString Path;
        std::string Expected;
    } cases[] = {
        {"absent", Dir.filePath("absent.lang"),
         "cannot read language pack " +
             QDir::toNativeSeparators(Dir.filePath("absent.lang")).toStdString() +
             ": no such file"},
        {"folder", Dir.path(),
         "cannot read language pack " + QDir::toNativeSeparators(Dir.path()).toStdString() +
             ": it is a folder"},
        {"no name", QString(), "cannot read a language pack without a file name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TLogCapture log(kCategory);
        TLangPack pack;
        EXPECT_FALSE(pack.Load(c.Path));
        const std::vector<TLogLine> lines = log.Lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].Type, QtWarningMsg);
        EXPECT_EQ(lines[0].Text, c.Expected);
    }
}

// The header-only load replaces the name and the reserved word but keeps the sections of the
// earlier load. Afterwards the pack describes one file and still holds the texts of another, so
// the two must not be taken as belonging together.
TEST_F(LanguagePackTest, LoadInfoLeavesSectionsAlone) {
    TLangPack pack;
    ASSERT_TRUE(pack.Load(Write(kWorkedExample)));
    const QString other = Write(TPackBytes().Str("Français").Word(9).Word(0).Bytes, "other.lang");
    ASSERT_TRUE(pack.LoadInfo(other));
    EXPECT_EQ(pack.LanguageName, "Français");
    EXPECT_EQ(pack.Reserved, 9);
    ASSERT_NE(pack.FindText("frmChat", "btnSend"), nullptr);
}

// Repeated names are legal in a file, and the first one wins. The lookup settles on the first
// section of that name and does not go on to the next: "lblTime" stands only in the second
// "frmMain" and so is not found.
TEST_F(LanguagePackTest, FirstSectionAndFirstKeyWinAndNamesAreCaseSensitive) {
    const std::string bytes = TPackBytes()
                                  .Str("Test")
                                  .Word(0)
                                  .Word(2)
                                  .Str("frmMain")
                                  .Word(2)
                                  .Str("btnOk")
                                  .Str("first")
                                  .Str("btnOk")
                                  .Str("second")
                                  .Str("frmMain")
                                  .Word(1)
                                  .Str("lblTime")
                                  .Str("from the second section")
                                  .Bytes;
    TLangPack pack;
    ASSERT_TRUE(pack.Load(Write(bytes)));
    const struct {
        const char* Section;
        const char* Key;
        const char* Expected; // null: not found
    } cases[] = {
        {"frmMain", "btnOk", "first"}, {"frmMain", "lblTime", nullptr},
        {"FRMMAIN", "btnOk", nullptr}, {"frmMain", "BTNOK", nullptr},
        {"", "btnOk", nullptr},        {"frmMain", "", nullptr},
        {"frmMai", "btnOk", nullptr},
    };
    for (const auto& c : cases) {
        const TLangText* text = pack.FindText(c.Section, c.Key);
        if (c.Expected == nullptr) {
            EXPECT_EQ(text, nullptr) << c.Section << "/" << c.Key;
        } else {
            ASSERT_NE(text, nullptr) << c.Section << "/" << c.Key;
            EXPECT_EQ(text->Value, c.Expected);
        }
    }
    EXPECT_EQ(pack.FindSection(""), nullptr);
}

// Clearing drops the sections and the language name, but the marker is a fixed part of the format
// and stays.
TEST_F(LanguagePackTest, ClearEmptiesEverything) {
    TLangPack pack;
    ASSERT_TRUE(pack.Load(Write(kWorkedExample)));
    pack.Clear();
    EXPECT_EQ(pack.Sections, nullptr);
    EXPECT_EQ(pack.SectionCount, 0);
    EXPECT_EQ(pack.LanguageName, "");
    EXPECT_EQ(pack.Marker, "LanguageFile");
}

// A failed load must not leave the earlier pack's texts in place. The file is cut at 60 bytes,
// inside the last text's length, so the damage turns up after the header and the section name were
// read.
TEST_F(LanguagePackTest, FailedLoadAfterGoodOneLeavesNothing) {
    TLangPack pack;
    ASSERT_TRUE(pack.Load(Write(kWorkedExample)));
    EXPECT_FALSE(pack.Load(Write(kWorkedExample.substr(0, 60), "cut.lang")));
    EXPECT_EQ(pack.FindText("frmChat", "btnSend"), nullptr);
}

struct TSplitCase {
    const char* Text;
    std::vector<std::string> Pieces;
};

// A separator ends a piece and does not start one, so "Local;Online;" gives two pieces and ";"
// gives a single empty one. CR LF counts as one break, but LF CR counts as two and leaves an empty
// piece between. In "a;\r\n" the semicolon ends "a" and the break ends an empty piece. An empty
// text gives no pieces.
TEST(SplitPackListTest, CutsAtSemicolonsAndLineBreaks) {
    const TSplitCase cases[] = {
        {"Local;Online;", {"Local", "Online"}},
        {"Local;Online", {"Local", "Online"}},
        {"a;;b", {"a", "", "b"}},
        {";", {""}},
        {"a\r\nb\nc\rd", {"a", "b", "c", "d"}},
        {"a\n\rb", {"a", "", "b"}},
        {"a;\r\n", {"a", ""}},
        {"", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SplitPackList(c.Text), c.Pieces) << c.Text;
    }
}

// Adds a loaded pack whose four entries each stand for one situation: Q0 has a normal text, E1 an
// empty one, Z9 matches no line, and m4 differs from M4 in case.
class ApplyToStringsTest : public LanguagePackTest {
  protected:
    void SetUp() override {
        // The base version must run first, since it checks the folder that Write needs.
        LanguagePackTest::SetUp();
        const std::string bytes = TPackBytes()
                                      .Str("Test")
                                      .Word(0)
                                      .Word(1)
                                      .Str("messages")
                                      .Word(4)
                                      .Str("Q0")
                                      .Str("Frage")
                                      .Str("E1")
                                      .Str("")
                                      .Str("Z9")
                                      .Str("not in the list")
                                      .Str("m4")
                                      .Str("lower-case key")
                                      .Bytes;
        ASSERT_TRUE(Pack.Load(Write(bytes)));
        // The message table outlives the single test, so it is reset here and again in TearDown;
        // otherwise a translated text would leak into whichever test runs next.
        ResetMessages();
    }
    void TearDown() override { ResetMessages(); }
    TLangPack Pack;
};

// Z9 must not be added to the list, an empty pack text must not wipe out the English one, and a
// line without an equals sign passes through untouched.
TEST_F(ApplyToStringsTest, ChangesOnlyNamedNonEmptyValues) {
    std::vector<std::string> lines = {"Q0=Question", "E1=Cannot connect", "M4=; has won",
                                      "no equals sign", "q0=second Q0 line"};
    Pack.ApplyToStrings("messages", lines);
    const std::vector<std::string> expected = {"Q0=Frage", "E1=Cannot connect", "M4=; has won",
                                               "no equals sign", "q0=second Q0 line"};
    EXPECT_EQ(lines, expected);
}

TEST_F(ApplyToStringsTest, ReplacesTheFirstLineOfThatNameWithoutCase) {
    // "q0" is no key of the pack (keys are exact), but the later "Q0" line is, and its text
    // goes into the first line named Q0 in any case.
    std::vector<std::string> lines = {"x=1", "q0=lower", "Q0=upper"};
    Pack.ApplyToStrings("messages", lines);
    // The whole line is rewritten, name included, which is why "q0" turns into "Q0" while the
    // later line keeps its text.
    const std::vector<std::string> expected = {"x=1", "Q0=Frage", "Q0=upper"};
    EXPECT_EQ(lines, expected);
}

TEST_F(ApplyToStringsTest, TranslatesTheMessageTable) {
    // A copy, because the table itself is changed below; its size is needed afterwards to show
    // that no line was added or lost.
    const std::vector<std::string> builtIn = Messages();
    const std::string e1 = MessageText("E1");
    const std::string q3 = MessageText("Q3");
    // Passes the live table and not a copy, so the lookups by code that follow see the pack's
    // texts at once.
    Pack.ApplyToStrings("messages", Messages());
    EXPECT_EQ(MessageText("Q0"), "Frage");
    EXPECT_EQ(MessageText("Q2"), "A game is in progress, do you really want to quit?");
    EXPECT_EQ(MessageText("E1"), e1);
    // A pack made before a code existed leaves its built-in English text.
    EXPECT_FALSE(q3.empty());
    EXPECT_EQ(MessageText("Q3"), q3);
    EXPECT_EQ(Messages().size(), builtIn.size());
}

TEST_F(ApplyToStringsTest, EachTextKeptEnglishIsOneDebugLine) {
    const std::vector<std::string> lines = {"Q0=Question", "E1=Cannot connect", "M4=; has won",
                                            "no equals sign"};
    {
        // Debug lines are off unless asked for: a normal start prints nothing.
        TLogCapture log(kCategory);
        // The lines are edited in place, so each run starts from its own copy and the second one
        // sees the same English texts as the first.
        std::vector<std::string> copy = lines;
        Pack.ApplyToStrings("messages", copy);
        EXPECT_TRUE(log.Lines().empty());
    }
    // Made after the first capture has gone out of scope, this time with debug lines switched on.
    TLogCapture log(kCategory, TLogCapture::TDebug::On);
    std::vector<std::string> copy = lines;
    Pack.ApplyToStrings("messages", copy);
    // E1's text is empty and the pack's "m4" is not "M4": both stay English. Q0 is translated.
    const std::vector<TLogLine> logged = log.Lines();
    // Four lines go in and two messages come out, in the order of the list. The line without an
    // equals sign has no name to look up and is not reported.
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[0].Type, QtDebugMsg);
    EXPECT_EQ(logged[0].Text, "pack \"Test\" has no text for [messages] E1; English kept");
    EXPECT_EQ(logged[1].Type, QtDebugMsg);
    EXPECT_EQ(logged[1].Text, "pack \"Test\" has no text for [messages] M4; English kept");
}

// The pack has no "frmOptions" section, so there is nothing to look up, and the lines must come
// back as they went in.
TEST_F(ApplyToStringsTest, MissingSectionChangesNothing) {
    std::vector<std::string> lines = {"Q0=Question"};
    Pack.ApplyToStrings("frmOptions", lines);
    EXPECT_EQ(lines[0], "Q0=Question");
}

} // namespace
