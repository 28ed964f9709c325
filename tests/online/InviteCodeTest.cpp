// Invite codes in the windows, against the real game server with its coordinator and relay on
// ports of its own: the hosting panel's code and Copy, a second window joining by typing the
// code, the relayed notice, a code that is no code or names no game, and the new controls at a
// large font in the longest packs.

#include "FitTexts.h"
#include "FocusTyping.h"
#include "LanguagePack.h"
#include "OnlineSupport.h"
#include "TextUtils.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QListWidget>
#include <QPlainTextEdit>
#include <gtest/gtest.h>

namespace {

// The game server with its coordinator on a free port, which its log names.
class InviteCodeTest : public ::testing::Test {
  protected:
    TServerProcess server;
    TBoxLog boxes;
    uint16_t invitePort = 0;

    void SetUp() override {
        QString error;
        ASSERT_TRUE(server.Start({QStringLiteral("--relay-port"), QStringLiteral("0")}, &error))
            << error.toStdString();
        static const QRegularExpression relay(QStringLiteral("^relay listening on \\S+:(\\d+)$"),
                                              QRegularExpression::MultilineOption);
        ASSERT_TRUE(WaitUntil([&] {
            const auto match = relay.match(server.LogText());
            invitePort = match.hasMatch() ? static_cast<uint16_t>(match.captured(1).toInt()) : 0;
            return invitePort != 0;
        })) << server.LogText().toStdString();
    }

    // Windows that ask this test's coordinator for codes; never UPnP.
    void UseCodes(TGameWindows& windows) const {
        windows.Options.InviteCodes = true;
        windows.Options.PortMapping = false;
        windows.Options.InvitePort = invitePort;
    }

    static std::string Board(const TTintafall& game) {
        std::string text;
        for (int row = 0; row < game.FSize; ++row) {
            for (int column = 0; column < game.FSize; ++column) {
                text += static_cast<char>('0' + game.Cell(column, row)->Color);
            }
            text += '\n';
        }
        return text;
    }

    static QString ChatText(const TGameWindows& windows) {
        return windows.Chat->memChat->toPlainText();
    }

    // The join command, answered as a person would: the name, Tab past the address to the
    // code, the code typed, Enter (or Alt+W to watch). reopened, when given, answers the
    // dialog's next showing (a failed join opens it again).
    static void JoinByTypedCode(TGameWindows& guest, const QString& name, const QString& code,
                                bool* typed, std::function<void()> reopened = {},
                                bool watch = false) {
        TfrmJoinGame* dialog = guest.Join.get();
        AnswerWhenShown(dialog, [dialog, name, code, typed, reopened, watch] {
            dialog->activateWindow();
            QTest::qWaitForWindowActive(dialog);
            dialog->edtName->setFocus(Qt::TabFocusReason);
            dialog->edtName->selectAll();
            bool ok = TypeIntoFocus(name);
            ok = ok && KeyIntoFocus(Qt::Key_Tab) && KeyIntoFocus(Qt::Key_Tab);
            ok = ok && QApplication::focusWidget() == dialog->edtInviteCode;
            dialog->edtInviteCode->selectAll();
            ok = ok && TypeIntoFocus(code) &&
                 (watch ? KeyIntoFocus(Qt::Key_W, Qt::AltModifier) : KeyIntoFocus(Qt::Key_Return));
            *typed = ok;
            if (dialog->isVisible() && !ok) {
                dialog->reject(); // the keys went astray: nothing more to try
            }
            if (reopened) {
                AnswerWhenShown(dialog, reopened);
            }
        });
        guest.Main->Menu_Game_Join->trigger();
    }
};

struct TRouteCase {
    const char* Title;
    bool Direct; // the host tells the coordinator where guests may connect
};

void PrintTo(const TRouteCase& test, std::ostream* out) {
    *out << test.Title;
}

class InviteGameTest : public InviteCodeTest, public ::testing::WithParamInterface<TRouteCase> {};

// The host's panel gets a code from the real coordinator, Copy puts it on the clipboard, and a
// second window typing it (in lower case, with a dash) joins; both play to the end with equal
// boards. The relayed notice comes in the chat of both when, and only when, the relay carried
// the game.
TEST_P(InviteGameTest, AWindowJoinsByTheCodeTheHostCopiedAndBothPlayToTheEnd) {
    const TRouteCase& c = GetParam();
    TGameWindows host(server.BaseUrl());
    TGameWindows guest(server.BaseUrl());
    UseCodes(host);
    UseCodes(guest);
    host.Main->SetInviteDirectGuests(c.Direct);
    HostThroughMenu(host, "Hana");
    ASSERT_EQ(host.Game().FGameMode, gmHost);
    ASSERT_TRUE(host.Main->pnlHostWaiting->isVisible());

    ASSERT_TRUE(WaitUntil([&] { return !host.Main->InviteCode().isEmpty(); }))
        << host.Main->lblInviteStatus->text().toStdString() << "\n"
        << server.LogText().toStdString();
    const QString code = host.Main->InviteCode();
    EXPECT_TRUE(invite::IsCode(ToBytes(code))) << code.toStdString();
    EXPECT_TRUE(host.Main->lblInviteCode->isVisible());
    EXPECT_EQ(host.Main->lblInviteCode->text(), QStringLiteral("Invite code: ") + code);
    EXPECT_TRUE(host.Main->btnCopyCode->isVisible());
    EXPECT_EQ(host.Main->btnCopyCode->text(), QStringLiteral("Copy"));
    EXPECT_TRUE(host.Main->lblInviteRoute->isVisible());
    EXPECT_EQ(host.Main->lblInviteRoute->text().toStdString(), MessageText(c.Direct ? "I5" : "I6"));
    // The panel has grown to hold the lines, and stays centred over the board.
    const QRect panel = host.Main->pnlHostWaiting->rect();
    for (QWidget* control : {static_cast<QWidget*>(host.Main->lblInviteCode),
                             static_cast<QWidget*>(host.Main->btnCopyCode),
                             static_cast<QWidget*>(host.Main->lblInviteRoute)}) {
        EXPECT_TRUE(panel.contains(control->geometry())) << control->objectName().toStdString();
        EXPECT_FALSE(control->geometry().intersects(host.Main->lstIpAddresses->geometry()));
    }

    QApplication::clipboard()->clear();
    QTest::mouseClick(host.Main->btnCopyCode, Qt::LeftButton);
    EXPECT_EQ(QApplication::clipboard()->text(), code);
    EXPECT_TRUE(host.Main->lblInviteStatus->isVisible());
    EXPECT_EQ(host.Main->lblInviteStatus->text(), QStringLiteral("The code is on the clipboard."));

    // The other window types what it was sent, as a person would.
    QString typed = code.toLower();
    typed.insert(3, QLatin1Char('-'));
    bool keysWent = false;
    JoinByTypedCode(guest, QStringLiteral("Gus"), typed, &keysWent);
    ASSERT_TRUE(keysWent);
    EXPECT_EQ(guest.Join->InviteCode, ToBytes(code));
    TTintafall& hostGame = host.Game();
    TTintafall& guestGame = guest.Game();
    ASSERT_TRUE(WaitUntil([&] {
        return host.Main->pnlReady->isVisible() && guestGame.FLocalPlayer == 1 &&
               hostGame.Player(1) != nullptr && hostGame.Player(1)->Name == "Gus";
    })) << ::testing::PrintToString(boxes.Codes)
        << guest.Join->Notice().toStdString();
    EXPECT_EQ(guestGame.FGameMode, gmGuest);

    QTest::keyClick(host.Main->windowHandle(), Qt::Key_Return);
    QTest::keyClick(guest.Main->windowHandle(), Qt::Key_Return);
    ASSERT_TRUE(WaitUntil([&] { return hostGame.IsRunning() && guestGame.IsRunning(); }));
    TAutoPlayer hostPlayer(*host.Main);
    TAutoPlayer guestPlayer(*guest.Main);
    ASSERT_TRUE(WaitUntil([&] { return hostGame.GameOver() && guestGame.GameOver(); }))
        << Describe(hostGame) << Describe(guestGame);
    EXPECT_TRUE(boxes.Codes.empty()) << ::testing::PrintToString(boxes.Codes);
    EXPECT_EQ(Board(hostGame), Board(guestGame));
    EXPECT_EQ(hostGame.Winners(), guestGame.Winners());
    for (int seat = 0; seat < 2; ++seat) {
        EXPECT_EQ(hostGame.Player(seat)->Score, guestGame.Player(seat)->Score) << seat;
    }

    const QString notice = QStringLiteral("This game is relayed through the game server.");
    for (const TGameWindows* windows : {&host, &guest}) {
        const QString chat = ChatText(*windows);
        EXPECT_EQ(chat.count(notice), c.Direct ? 0 : 1) << chat.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Routes, InviteGameTest,
                         ::testing::Values(TRouteCase{"Direct", true},
                                           TRouteCase{"Relayed", false}),
                         [](const ::testing::TestParamInfo<TRouteCase>& info) {
                             return info.param.Title;
                         });

// A third window watches a running game by its code, through the relay: let in, told once
// that the game is relayed, and its board ends as the players' do.
TEST_F(InviteCodeTest, AWatcherByCodeFollowsTheGameThroughTheRelay) {
    TGameWindows host(server.BaseUrl());
    UseCodes(host);
    host.Main->SetInviteDirectGuests(false);
    HostThroughMenu(host, "Hana");
    TTintafall& game = host.Game();
    ASSERT_TRUE(WaitUntil([&] { return !host.Main->InviteCode().isEmpty(); }));
    TBotProcess bot;
    ASSERT_TRUE(bot.Start({"--join", "127.0.0.1", "--port", QString::number(game.ListeningPort()),
                           "--name", "Robo"}));
    ASSERT_TRUE(WaitUntil([&] { return host.Main->pnlReady->isVisible(); }))
        << bot.Errors().toStdString();
    QTest::mouseClick(host.Main->btnReady, Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return game.IsRunning(); })) << bot.Output().toStdString();

    TGameWindows fan(server.BaseUrl());
    UseCodes(fan);
    bool keysWent = false;
    JoinByTypedCode(fan, QStringLiteral("Wendy"), host.Main->InviteCode(), &keysWent, {}, true);
    ASSERT_TRUE(keysWent);
    EXPECT_TRUE(fan.Join->Watch);
    TTintafall& watched = fan.Game();
    ASSERT_TRUE(WaitUntil([&] { return watched.WholeStatesTaken() == 1; }))
        << ::testing::PrintToString(boxes.Codes);
    EXPECT_TRUE(watched.Watching());
    EXPECT_EQ(game.WatcherCount(), 1);
    EXPECT_FALSE(fan.Main->pnlReady->isVisible());

    TAutoPlayer player(*host.Main);
    ASSERT_TRUE(WaitUntil([&] { return game.GameOver() && watched.GameOver(); }))
        << Describe(game) << Describe(watched);
    EXPECT_EQ(Board(game), Board(watched));
    const QString notice = QStringLiteral("This game is relayed through the game server.");
    EXPECT_EQ(ChatText(fan).count(notice), 1) << ChatText(fan).toStdString();
    // The host's player took the bot directly; the watcher came through the relay.
    EXPECT_EQ(ChatText(host).count(notice), 1) << ChatText(host).toStdString();
}

// A code no game has, and a coordinator that is not there: the dialog opens again saying why,
// with the name and the code as typed; no box.
TEST_F(InviteCodeTest, AnUnknownCodeAndAnUnreachableServerAreSaidInTheDialog) {
    TGameWindows guest(server.BaseUrl());
    UseCodes(guest);
    struct TCase {
        const char* Title;
        bool ServerThere;
        std::string Expected;
    };
    const uint16_t nobody = static_cast<uint16_t>(FreeTcpPort());
    const TCase cases[] = {
        {"unknown code", true, ReplaceText(MessageText("I9"), "%1", "22222ZZ")},
        {"no coordinator", false,
         ReplaceText(MessageText("I10"), "%1", "127.0.0.1:" + std::to_string(nobody))},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Title);
        guest.Options.InvitePort = c.ServerThere ? invitePort : nobody;
        bool keysWent = false;
        // The first showing types the code; the one that opens after the failure is read
        // and closed.
        TfrmJoinGame* dialog = guest.Join.get();
        bool reopened = false;
        QString notice;
        QString name;
        QString typed;
        JoinByTypedCode(guest, QStringLiteral("Gus"), QStringLiteral("22222zz"), &keysWent, [&] {
            reopened = true;
            notice = dialog->Notice();
            name = dialog->edtName->text();
            typed = dialog->edtInviteCode->text();
            dialog->reject();
        });
        ASSERT_TRUE(keysWent);
        ASSERT_TRUE(WaitUntil([&] { return reopened; })) << ::testing::PrintToString(boxes.Codes);
        EXPECT_EQ(ToBytes(notice), c.Expected);
        EXPECT_EQ(name, QStringLiteral("Gus"));
        EXPECT_EQ(typed, QStringLiteral("22222zz"));
        EXPECT_TRUE(boxes.Codes.empty()) << ::testing::PrintToString(boxes.Codes);
    }
}

// Without codes (switched off in the settings) the panel is as it always was: no code, no
// line about one, and no connection to the coordinator.
TEST_F(InviteCodeTest, WithCodesOffThePanelShowsNoneOfTheirLines) {
    TGameWindows host(server.BaseUrl());
    UseCodes(host);
    host.Options.InviteCodes = false;
    HostThroughMenu(host, "Hana");
    ASSERT_TRUE(host.Main->pnlHostWaiting->isVisible());
    EXPECT_TRUE(host.Main->InviteCode().isEmpty());
    for (QWidget* control : {static_cast<QWidget*>(host.Main->lblInviteCode),
                             static_cast<QWidget*>(host.Main->btnCopyCode),
                             static_cast<QWidget*>(host.Main->lblInviteStatus),
                             static_cast<QWidget*>(host.Main->lblInviteRoute)}) {
        EXPECT_FALSE(control->isVisible()) << control->objectName().toStdString();
    }
    EXPECT_EQ(host.Main->pnlHostWaiting->height(),
              host.Main->lstIpAddresses->geometry().bottom() + 1 + 8);
}

// The application's font at a larger size for the scope, told to every window as the running
// program's would be.
class TLargeFont {
  public:
    explicit TLargeFont(int points) : FBefore(QApplication::font()) {
        QFont large = FBefore;
        large.setPointSize(points);
        Apply(large);
    }
    ~TLargeFont() { Apply(FBefore); }
    TLargeFont(const TLargeFont&) = delete;
    TLargeFont& operator=(const TLargeFont&) = delete;

  private:
    static void Apply(const QFont& font) {
        QApplication::setFont(font);
        for (QWidget* window : QApplication::topLevelWidgets()) {
            QEvent change(QEvent::ApplicationFontChange);
            QApplication::sendEvent(window, &change);
        }
    }
    QFont FBefore;
};

// What of the controls named is cut or lies over a shown sibling or outside its parent.
QStringList CutOrCrowded(const std::vector<QWidget*>& controls) {
    QStringList found;
    for (QWidget* control : controls) {
        const QString name = control->objectName();
        if (!control->isVisible()) {
            found << name + QStringLiteral(" not shown");
            continue;
        }
        if (!CaptionFits(control, control->width(), control->height())) {
            found << name + QStringLiteral(" cut");
        }
        const QWidget* parent = control->parentWidget();
        if (!parent->rect().contains(control->geometry())) {
            found << name + QStringLiteral(" out of ") + parent->objectName();
        }
        for (QObject* child : parent->children()) {
            auto* sibling = qobject_cast<QWidget*>(child);
            if (sibling != nullptr && sibling != control && sibling->isVisible() &&
                !sibling->isWindow() && control->geometry().intersects(sibling->geometry())) {
                found << name + QLatin1Char('/') + sibling->objectName();
            }
        }
    }
    return found;
}

// German and French at 16 points: the code's caption and field in the join dialog and every
// line of the hosting panel show whole, over nothing else.
TEST_F(InviteCodeTest, TheNewControlsFitInTheLongestPacksAtALargeFont) {
    TGameWindows host(server.BaseUrl());
    UseCodes(host);
    HostThroughMenu(host, "Hana");
    ASSERT_TRUE(WaitUntil([&] { return !host.Main->InviteCode().isEmpty(); }));
    QApplication::clipboard()->clear();
    host.Main->btnCopyCode->click(); // the status line shows too
    const TLargeFont large(16);
    for (const char* pack : {"GameDe.lang", "GameFr.lang"}) {
        SCOPED_TRACE(pack);
        TLangPack language;
        ASSERT_TRUE(language.Load(
            QDir(QCoreApplication::applicationDirPath()).filePath(QString::fromLatin1(pack))));
        language.ApplyToStrings("messages", Messages());
        host.Main->ShowHostWaiting();
        // What ApplyLanguage does with the table's texts.
        host.Join->ApplyTexts();
        EXPECT_EQ(host.Main->lblInviteCode->font().pointSize(), 16) << "the large font reached it";
        EXPECT_EQ(host.Main->lblInviteCode->text(),
                  ToQString(MessageText("I0")).arg(host.Main->InviteCode()));
        EXPECT_EQ(CutOrCrowded({host.Main->lblInviteCode, host.Main->btnCopyCode,
                                host.Main->lblInviteStatus, host.Main->lblInviteRoute})
                      .join(QLatin1Char('|'))
                      .toStdString(),
                  "");
        host.Join->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(host.Join.get()));
        EXPECT_EQ(host.Join->lblInviteCode->text().toStdString(), MessageText("I7"));
        EXPECT_EQ(CutOrCrowded({host.Join->lblInviteCode, host.Join->edtInviteCode})
                      .join(QLatin1Char('|'))
                      .toStdString(),
                  "");
        host.Join->hide();
    }
    ResetMessages();
}

} // namespace
