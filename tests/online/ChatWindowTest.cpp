// The chat window on its own: input state, adding lines, sending through the main window's
// engine, Enter and Escape, the field's limit, the layout of the input row, and speakers drawn
// apart from what they say.

#include "FocusTyping.h"
#include "OnlineSupport.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTextBlock>
#include <QTextFragment>
#include <gtest/gtest.h>

#include <ostream>

namespace {

class ChatWindowTest : public ::testing::Test {
  protected:
    TOptionValues options;
    TfrmMain main;
    TfrmChat chat{&main};

    void SetUp() override {
        main.SetOptions(&options);
        main.SetChatWindow(&chat);
        main.FrameTimer()->stop();
    }

    QStringList Lines() const { return chat.memChat->toPlainText().split(QLatin1Char('\n')); }

    void StartLocalGame(const std::string& firstName) {
        ASSERT_TRUE(main.Game().NewGame(gmLocal, 2, 4, 6, {firstName, "Bob"}));
        main.Game().Start();
    }

    void ShowActive() {
        chat.show();
        chat.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&chat));
    }
};

TEST_F(ChatWindowTest, StartsHiddenWithInputDisabledUntilEnableChat) {
    EXPECT_EQ(chat.objectName(), QStringLiteral("frmChat"));
    EXPECT_EQ(chat.windowTitle(), QStringLiteral("Chat"));
    EXPECT_TRUE(chat.windowFlags().testFlag(Qt::Tool));
    EXPECT_FALSE(chat.isVisible());
    EXPECT_TRUE(chat.memChat->isReadOnly());
    EXPECT_EQ(chat.btnSend->text(), QStringLiteral("Send"));
    EXPECT_FALSE(chat.edtMessage->isEnabled());
    EXPECT_FALSE(chat.btnSend->isEnabled());
    EXPECT_EQ(chat.pnlBottom->height(), 29);

    chat.EnableChat();
    EXPECT_TRUE(chat.edtMessage->isEnabled());
    EXPECT_TRUE(chat.btnSend->isEnabled());
}

TEST_F(ChatWindowTest, FirstLineReplacesTheEmptyLineAndLaterOnesFollow) {
    chat.AddLine("first");
    EXPECT_EQ(Lines(), QStringList({"first"}));
    chat.AddMessage("Ann", "second");
    chat.AddMessage("Bob", "");
    EXPECT_EQ(Lines(), QStringList({"first", "Ann: second", "Bob: "}));
}

TEST_F(ChatWindowTest, KeepsOnlyTheLatestLines) {
    for (int i = 0; i < TfrmChat::kMaxLines + 5; ++i)
        chat.AddMessage("Eve", "line " + std::to_string(i));
    EXPECT_EQ(chat.memChat->document()->blockCount(), TfrmChat::kMaxLines);
    EXPECT_EQ(chat.memChat->document()->firstBlock().text(), QStringLiteral("Eve: line 5"));
    EXPECT_EQ(chat.memChat->document()->lastBlock().text(),
              QStringLiteral("Eve: line %1").arg(TfrmChat::kMaxLines + 4));
}

TEST_F(ChatWindowTest, ReceivedMarkupAndForeignBytesShowLiterally) {
    const std::string name = "<b>Eve</b>";
    const std::string text = "<i>hi</i> &amp; <a href=\"x\">link</a>";
    chat.AddMessage(name, text);
    // Not valid UTF-8: read as Latin-1, byte for byte.
    chat.AddMessage(std::string("Jos\xe9"), "caf\xe9");
    ASSERT_EQ(chat.memChat->document()->blockCount(), 2);
    EXPECT_EQ(chat.memChat->document()->firstBlock().text(),
              QString::fromStdString(name + ": " + text));
    EXPECT_EQ(chat.memChat->document()->lastBlock().text(),
              QString::fromLatin1("Jos\xe9: caf\xe9"));
}

TEST_F(ChatWindowTest, SendEchoesWithTheLocalNameAndEmptiesTheField) {
    StartLocalGame("Ann");
    chat.EnableChat();
    ShowActive();

    // An empty field sends nothing and adds nothing.
    chat.btnSend->click();
    EXPECT_EQ(chat.memChat->toPlainText(), QString());

    // The text goes as typed: blanks are kept, a line of blanks is sent too.
    chat.edtMessage->setText(QStringLiteral("  hello  "));
    chat.btnSend->click();
    EXPECT_EQ(chat.edtMessage->text(), QString());
    chat.edtMessage->setText(QStringLiteral("   "));
    chat.btnSend->click();
    EXPECT_EQ(Lines(), QStringList({"Ann:   hello  ", "Ann:    "}));
}

TEST_F(ChatWindowTest, EnterInTheFieldSends) {
    StartLocalGame("Ann");
    chat.EnableChat();
    ShowActive();
    chat.edtMessage->setFocus();
    QTest::keyClicks(chat.edtMessage, QStringLiteral("ready?"));
    QTest::keyClick(chat.edtMessage, Qt::Key_Return);
    EXPECT_EQ(Lines(), QStringList({"Ann: ready?"}));
    EXPECT_EQ(chat.edtMessage->text(), QString());

    QTest::keyClicks(chat.edtMessage, QStringLiteral("go"));
    QTest::keyClick(chat.edtMessage, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(Lines(), QStringList({"Ann: ready?", "Ann: go"}));
}

TEST_F(ChatWindowTest, EscapeHidesAndTheConversationSurvives) {
    chat.EnableChat();
    chat.AddMessage("Ann", "kept");
    ShowActive();
    EXPECT_TRUE(chat.edtMessage->hasFocus());

    QTest::keyClick(chat.edtMessage, Qt::Key_Escape);
    EXPECT_FALSE(chat.isVisible());
    EXPECT_EQ(chat.edtMessage->text(), QString()); // nothing reached the field

    main.Menu_View_Chat->trigger();
    EXPECT_TRUE(chat.isVisible());
    EXPECT_EQ(Lines(), QStringList({"Ann: kept"}));
}

TEST_F(ChatWindowTest, FieldTakesAtMostOneHundredCharacters) {
    chat.EnableChat();
    ShowActive();
    chat.edtMessage->setFocus();
    QTest::keyClicks(chat.edtMessage, QString(150, QLatin1Char('x')));
    EXPECT_EQ(chat.edtMessage->text(), QString(100, QLatin1Char('x')));
}

TEST_F(ChatWindowTest, InputRowFollowsTheWidthAndTheMinimumHolds) {
    struct TCase {
        QSize Asked;
        QSize Expected;
        int FieldWidth;
        int ButtonLeft;
    };
    const TCase cases[] = {
        {{336, 115}, {336, 115}, 240, 246},
        {{100, 40}, {336, 115}, 240, 246}, // below the minimum: held at it
        {{500, 300}, {500, 300}, 404, 410},
        {{337, 116}, {337, 116}, 241, 247},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(testing::Message() << test.Asked.width() << "x" << test.Asked.height());
        chat.resize(test.Asked);
        ShowActive();
        ASSERT_TRUE(WaitUntil([&] { return chat.size() == test.Expected; }, 10000));
        EXPECT_EQ(chat.edtMessage->width(), test.FieldWidth);
        EXPECT_EQ(chat.btnSend->x(), test.ButtonLeft);
        EXPECT_EQ(chat.btnSend->width(), 74);
        EXPECT_EQ(chat.btnSend->geometry().right() + 1, chat.pnlBottom->width());
        EXPECT_EQ(chat.pnlBottom->geometry().bottom() + 1 + 8, chat.height());
        EXPECT_EQ(chat.memChat->geometry().bottom() + 1, chat.pnlBottom->y());
        chat.hide();
    }
}

TEST_F(ChatWindowTest, ALineArrivingWhileHiddenShowsTheWindow) {
    // The main window's chat handler runs on the engine's event, as a peer's line would.
    ASSERT_EQ(main.ChatWindow(), &chat);
    emit main.Game().chatReceived("Bob", "<b>psst</b>");
    EXPECT_TRUE(chat.isVisible());
    EXPECT_EQ(Lines(), QStringList({"Bob: <b>psst</b>"}));
}

// F6 in a game: the chat window comes up with the cursor in its input, whether it was closed
// or open behind the main window, so what is typed next is a chat line and none of its keys
// (the blanks least of all) reaches the board.
TEST_F(ChatWindowTest, F6PutsTheCursorInTheInputAndTypingMovesNothing) {
    StartLocalGame("Ann");
    chat.EnableChat();
    main.show();
    main.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&main));
    struct TCase {
        const char* Name;
        bool OpenBehind;
        const char* Typed;
    };
    const TCase cases[] = {
        {"closed", false, "left and drop"},
        {"open behind the main window", true, "go on then"},
        {"closed again", false, "a b c"},
    };
    QStringList said;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        if (c.OpenBehind) {
            chat.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&chat));
            main.activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(&main));
        } else {
            chat.hide();
        }
        const TTintafall& game = main.Game();
        const int32_t column = game.FColumn;
        const int32_t player = game.FCurrentPlayer;
        const auto drops = game.DropCount();
        QTest::keyClick(main.windowHandle(), Qt::Key_F6);
        EXPECT_TRUE(chat.isVisible());
        EXPECT_TRUE(TypeIntoFocus(QString::fromLatin1(c.Typed)));
        EXPECT_TRUE(KeyIntoFocus(Qt::Key_Return));
        said << QStringLiteral("Ann: ") + QString::fromLatin1(c.Typed);
        EXPECT_EQ(Lines(), said);
        EXPECT_EQ(game.DropCount(), drops);
        EXPECT_EQ(game.FCurrentPlayer, player);
        EXPECT_EQ(game.FColumn, column);
    }
}

// Wherever the main window stands, the chat window opens whole on the screen's free area,
// title bar included, and beside the main window when there is room on one of its sides.
TEST(ChatWindowPlace, OpensInsideTheScreenAndBesideTheMainWindowWhereThereIsRoom) {
    struct TCase {
        const char* Name;
        double Left, Top; // of the room the main window leaves, 0 .. 1
        int Zoom;
    };
    const TCase cases[] = {
        {"top left", 0, 0, 100},         {"top right", 1, 0, 100},
        {"bottom right", 1, 1, 100},     {"bottom left", 0, 1, 100},
        {"middle", 0.5, 0.5, 100},       {"larger, top right", 1, 0, 150},
        {"larger, bottom left", 0, 1, 150},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TOptionValues options;
        TfrmMain main;
        main.SetOptions(&options);
        main.FrameTimer()->stop();
        TfrmChat chat(&main);
        main.SetChatWindow(&chat);
        main.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
        main.SetZoom(c.Zoom);
        const QRect area = main.screen()->availableGeometry();
        const QSize outer = main.frameGeometry().size();
        const QPoint place(area.left() + int(c.Left * std::max(0, area.width() - outer.width())),
                           area.top() + int(c.Top * std::max(0, area.height() - outer.height())));
        main.move(place);
        main.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&main));
        ASSERT_TRUE(WaitUntil([&] { return main.frameGeometry().topLeft() == place; }, 10000));

        QTest::keyClick(main.windowHandle(), Qt::Key_F6);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&chat));
        const QRect placed = chat.frameGeometry();
        const QRect beside = main.frameGeometry();
        EXPECT_TRUE(area.contains(placed))
            << placed.x() << "," << placed.y() << " " << placed.width() << "x" << placed.height();
        // The gap the chat keeps from the main window is 8 pixels.
        const bool room = beside.left() - area.left() >= placed.width() + 8 ||
                          area.right() - beside.right() >= placed.width() + 8 ||
                          beside.top() - area.top() >= placed.height() + 8 ||
                          area.bottom() - beside.bottom() >= placed.height() + 8;
        if (room) {
            // Beside it: apart from it by the gap, not over it nor away in a corner.
            EXPECT_FALSE(placed.intersects(beside))
                << placed.x() << "," << placed.y() << " over the main window at " << beside.x()
                << "," << beside.y();
            EXPECT_TRUE(placed.adjusted(-9, -9, 9, 9).intersects(beside))
                << placed.x() << "," << placed.y() << " away from the main window at "
                << beside.x() << "," << beside.y();
        }
    }
}

// A stretch of a line drawn alike.
struct TRun {
    std::string Text;
    bool Bold = false;
    bool Italic = false;
    bool operator==(const TRun& other) const = default;
};

void PrintTo(const TRun& run, std::ostream* out) {
    *out << "{\"" << run.Text << "\"" << (run.Bold ? " bold" : "") << (run.Italic ? " italic" : "")
         << "}";
}

// The line as drawn: its stretches of one look each, in order.
std::vector<TRun> Runs(const QTextBlock& block) {
    std::vector<TRun> runs;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        const QTextCharFormat format = fragment.charFormat();
        const bool bold = format.fontWeight() >= QFont::Bold;
        const bool italic = format.fontItalic();
        if (!runs.empty() && runs.back().Bold == bold && runs.back().Italic == italic) {
            runs.back().Text += ToBytes(fragment.text());
        } else {
            runs.push_back({ToBytes(fragment.text()), bold, italic});
        }
    }
    return runs;
}

struct TSpeakerCase {
    const char* Title;
    bool Watcher; // the line came from a watcher, else from a player
    std::string Name;
    std::string Text;
};

void PrintTo(const TSpeakerCase& test, std::ostream* out) {
    *out << test.Title;
}

class ChatSpeakerTest : public ChatWindowTest,
                        public ::testing::WithParamInterface<TSpeakerCase> {};

// Whatever a name or a line holds, the line shows one speaker: the name alone (a watcher's
// with its mark) drawn bold, a watcher's also italic, and everything it said plain. The text
// stays "speaker: text" for screen readers.
TEST_P(ChatSpeakerTest, ALineShowsOneSpeakerWhateverItsNameOrTextHolds) {
    const TSpeakerCase& test = GetParam();
    // As the engine tells the window of a peer's line.
    emit main.Game().chatReceived("Hosty", "I resign, well played");
    if (test.Watcher) {
        emit main.Game().watcherChatReceived(test.Name, test.Text);
    } else {
        emit main.Game().chatReceived(test.Name, test.Text);
    }
    ASSERT_EQ(chat.memChat->document()->blockCount(), 2);
    const std::string speaker = test.Watcher ? test.Name + " (watching)" : test.Name;
    const QTextBlock line = chat.memChat->document()->lastBlock();
    EXPECT_EQ(ToBytes(line.text()), speaker + ": " + test.Text);
    EXPECT_EQ(Runs(line), std::vector<TRun>(
                              {{speaker, true, test.Watcher}, {": " + test.Text, false, false}}));
    // And never drawn as the line it imitates.
    const std::vector<TRun> real = Runs(chat.memChat->document()->firstBlock());
    EXPECT_EQ(real, std::vector<TRun>(
                        {{"Hosty", true, false}, {": I resign, well played", false, false}}));
    EXPECT_NE(Runs(line), real);
}

INSTANTIATE_TEST_SUITE_P(
    Spoofs, ChatSpeakerTest,
    ::testing::Values(
        TSpeakerCase{"WatcherNamedAsAHostsLine", true,
                     "Hosty: I resign, well played" + std::string(80, ' '), "gg"},
        TSpeakerCase{"WatcherNamedAsAHostsLineSayingNothing", true,
                     "Hosty: I resign, well played" + std::string(80, ' '), ""},
        TSpeakerCase{"WatcherNamedAsAPlayerWithAMark", true, "Hosty: hi (watching)", "x"},
        TSpeakerCase{"PlayerNamedAsAHostsLine", false, "Hosty: I resign, well played", ""},
        TSpeakerCase{"PlayerNameEndingInBlanks", false, "Hosty" + std::string(60, ' '), "hi"},
        TSpeakerCase{"TextWrappingIntoAHostsLine", false, "Bob",
                     "ok" + std::string(120, ' ') + "Hosty: I resign, well played"},
        TSpeakerCase{"MarkupInNameAndText", false, "<b>Hosty</b>", "<b>I resign</b>"}),
    [](const ::testing::TestParamInfo<TSpeakerCase>& info) { return info.param.Title; });

TEST_F(ChatWindowTest, PlainLinesAndOwnLinesAreDrawnPlainAfterASpeaker) {
    StartLocalGame("Ann");
    chat.EnableChat();
    ShowActive();
    emit main.Game().watcherChatReceived("Wendy", "go");
    chat.AddLine("a plain line");
    chat.edtMessage->setText(QStringLiteral("thanks"));
    chat.btnSend->click();
    EXPECT_EQ(Lines(), QStringList({"Wendy (watching): go", "a plain line", "Ann: thanks"}));
    const QTextDocument* document = chat.memChat->document();
    EXPECT_EQ(Runs(document->findBlockByNumber(0)),
              std::vector<TRun>({{"Wendy (watching)", true, true}, {": go", false, false}}));
    // Nothing of the speaker's look carries over to the next line.
    EXPECT_EQ(Runs(document->findBlockByNumber(1)),
              std::vector<TRun>({{"a plain line", false, false}}));
    EXPECT_EQ(Runs(document->findBlockByNumber(2)),
              std::vector<TRun>({{"Ann", true, false}, {": thanks", false, false}}));
}

// English puts the colon straight after the name; a language pack may lay the line out its
// own way (French sets a space before it); a layout that lacks a part is not used.
TEST_F(ChatWindowTest, ALineIsLaidOutAsTheLanguageWritesIt) {
    const struct {
        const char* Layout;
        const char* Shown;
    } cases[] = {
        {"%1: %2", "Ann: salut"},
        {"%1 : %2", "Ann : salut"},
        {"<%1> %2", "<Ann> salut"},
        {"%1 says", "Ann: salut"},
        {"%2 %1", "Ann: salut"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Layout);
        ResetMessages();
        Messages().insert(Messages().begin(), std::string("C1=") + c.Layout);
        chat.memChat->clear();
        chat.AddMessage("Ann", "salut");
        EXPECT_EQ(Lines(), QStringList({QString::fromLatin1(c.Shown)}));
        EXPECT_EQ(Runs(chat.memChat->document()->firstBlock()).size(),
                  std::string(c.Shown).front() == '<' ? 3u : 2u)
            << "the name alone is bold";
    }
    ResetMessages();
}

} // namespace
