// The join dialog against a real HTTP server on loopback that answers "/tintafall.inf" with
// whatever each case needs: how the list fills the grid, what a failed fetch leaves, and what
// OK and Watch hand over.

#include "FitTexts.h"
#include "FocusTyping.h"
#include "GameDirectory.h"
#include "LanAnnounce.h"
#include "LanguagePack.h"
#include "LoopbackPeers.h"
#include "OnlineSupport.h"
#include "TabWalk.h"

#include <QAccessible>
#include <QApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QScrollBar>
#include <QStyle>
#include <QTableWidget>
#include <QUdpSocket>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace {

using TRows = std::vector<std::pair<std::string, std::string>>;

class JoinDialogTest : public ::testing::Test {
  protected:
    TLocalHttpServer server;
    std::mutex answerLock;
    std::string answer;
    int status = 200;
    TBoxLog boxes;
    TfrmJoinGame dialog;

    void SetUp() override {
        server.Server().Get("/tintafall.inf",
                            [this](const httplib::Request&, httplib::Response& response) {
                                std::lock_guard lock(answerLock);
                                response.status = status;
                                response.set_content(answer, "text/plain");
                            });
        ASSERT_TRUE(server.Start());
        dialog.ServerURL = server.BaseUrl();
        // LAN announcements on loopback, on a port of the test's own.
        dialog.LanAddress = QHostAddress(QHostAddress::LocalHost);
        dialog.LanPort = 0;
    }

    void Answer(const std::string& text, int code = 200) {
        std::lock_guard lock(answerLock);
        answer = text;
        status = code;
    }

    TRows Rows() const {
        TRows rows;
        for (int row = 0; row < dialog.stgGames->rowCount(); ++row) {
            rows.emplace_back(Cell(row, 0), Cell(row, 1));
        }
        return rows;
    }

    std::string Cell(int row, int column) const {
        const QTableWidgetItem* item = dialog.stgGames->item(row, column);
        return item != nullptr ? ToBytes(item->text()) : std::string("<no item>");
    }

    void TearDown() override { ResetMessages(); }

    // One showing, as the main window makes it, and the server's answer shown.
    void Show() {
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog.Loading(); }, 60000));
    }

    // What a screen reader is told of a control.
    static std::string Accessible(QWidget* control, QAccessible::Text kind) {
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(control);
        return face != nullptr ? ToBytes(face->text(kind)) : std::string("<none>");
    }
};

// A host on loopback that announces its game to the dialog's LAN port; running, its game has
// started (the computer holds the other seat, so nobody needs to join).
// The test's hosts announce often, so that waiting out two announcements is quick.
constexpr int kTestAnnounceMs = 100;

struct TLanHost {
    TTintafall Game;
    lan::TAnnouncer Announcer{Game};

    TLanHost(const std::string& name, bool running, uint16_t listenerPort) {
        Game.SetListenAddress("127.0.0.1");
        Game.SetPort(0);
        EXPECT_TRUE(Game.NewGame(gmHost, 2, 4, 9, {name}));
        if (running) {
            EXPECT_TRUE(Game.SetComputerSeat(1, true, 1));
            Game.SetReady();
            EXPECT_TRUE(Game.IsRunning());
        }
        Announcer.SetTarget(QHostAddress(QHostAddress::LocalHost), listenerPort);
        Announcer.SetInterval(kTestAnnounceMs);
        Announcer.Start(name);
    }
};

TEST_F(JoinDialogTest, DesignedState) {
    EXPECT_EQ(dialog.objectName(), QStringLiteral("frmJoinGame"));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Join a game"));
    EXPECT_EQ(dialog.lblGames->text(), QStringLiteral("Hosted games:"));
    EXPECT_EQ(dialog.lblName->text(), QStringLiteral("Your name:"));
    EXPECT_EQ(dialog.chkSpecifyIP->text(), QStringLiteral("Join at this address:"));
    EXPECT_FALSE(dialog.chkSpecifyIP->isChecked());
    EXPECT_EQ(dialog.edtIPaddress->text(), QStringLiteral("0.0.0.0"));
    EXPECT_FALSE(dialog.edtIPaddress->isEnabled());
    EXPECT_EQ(dialog.btnOk->text(), QStringLiteral("Ok"));
    EXPECT_TRUE(dialog.btnOk->isDefault());
    EXPECT_EQ(dialog.btnCancel->text(), QStringLiteral("Cancel"));
    EXPECT_EQ(dialog.btnWatch->text(), QStringLiteral("&Watch"));
    EXPECT_FALSE(dialog.btnWatch->isDefault());
    EXPECT_FALSE(dialog.btnWatch->isEnabled());
    EXPECT_FALSE(dialog.Watch);
    EXPECT_FALSE(dialog.lblServerNotice->isVisibleTo(&dialog));

    QTableWidget* grid = dialog.stgGames;
    ASSERT_EQ(grid->columnCount(), 2);
    EXPECT_EQ(grid->horizontalHeaderItem(0)->text(), QStringLiteral("Host name"));
    EXPECT_EQ(grid->horizontalHeaderItem(1)->text(), QStringLiteral("IP address"));
    EXPECT_EQ(grid->columnWidth(0), 135);
    EXPECT_EQ(grid->columnWidth(1), 104);
    EXPECT_EQ(grid->verticalHeader()->defaultSectionSize(), 18);
    EXPECT_FALSE(grid->verticalHeader()->isVisible());
    EXPECT_EQ(grid->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(grid->selectionMode(), QAbstractItemView::SingleSelection);
    // A list wider than the grid scrolls rather than cutting its texts.
    EXPECT_EQ(grid->horizontalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    EXPECT_EQ(grid->textElideMode(), Qt::ElideNone);
    // Nothing is listed before the server has answered, and Ok waits for a choice.
    EXPECT_EQ(Rows(), TRows());
    EXPECT_FALSE(dialog.btnOk->isEnabled());
    EXPECT_FALSE(grid->tabKeyNavigation());
}

struct TListCase {
    const char* Title;
    std::string Answer;
    TRows Expected;
};

void PrintTo(const TListCase& test, std::ostream* out) {
    *out << test.Title;
}

class JoinDialogListTest : public JoinDialogTest,
                           public ::testing::WithParamInterface<TListCase> {};

TEST_P(JoinDialogListTest, AnswerFillsTheGrid) {
    Answer(GetParam().Answer);
    Show();
    EXPECT_EQ(Rows(), GetParam().Expected);
    EXPECT_EQ(dialog.stgGames->currentRow(), GetParam().Expected.empty() ? -1 : 0);
    // Ok only with a game to join.
    EXPECT_EQ(dialog.btnOk->isEnabled(), !GetParam().Expected.empty());
    EXPECT_TRUE(boxes.Codes.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Answers, JoinDialogListTest,
    ::testing::Values(
        TListCase{"Empty", "", {}}, TListCase{"OneGame", "Ann|192.0.2.7", {{"Ann", "192.0.2.7"}}},
        TListCase{"NoBar", "192.0.2.9", {{"", "192.0.2.9"}}},
        TListCase{"TwoBars", "Ann|x|y", {{"Ann", "x|y"}}},
        TListCase{"FinalCrLf",
                  "Ann|192.0.2.1\r\nBob|192.0.2.2\r\n",
                  {{"Ann", "192.0.2.1"}, {"Bob", "192.0.2.2"}}},
        TListCase{"NameWithoutAddress", "Ann|\r\nBob|192.0.2.2", {{"Bob", "192.0.2.2"}}},
        TListCase{"ThreeLines", "A|1\r\nB|2\r\nC|3", {{"A", "1"}, {"B", "2"}, {"C", "3"}}},
        TListCase{"MarkupAndLatin1", "<b>Bo</b>|h\xe9te", {{"<b>Bo</b>", "h\xc3\xa9te"}}}),
    [](const ::testing::TestParamInfo<TListCase>& info) { return info.param.Title; });

struct TFailCase {
    const char* Title;
    bool Listening; // else the server's address is a port nobody listens on
    int Status;
};

void PrintTo(const TFailCase& test, std::ostream* out) {
    *out << test.Title;
}

class JoinDialogServerDownTest : public JoinDialogTest,
                                 public ::testing::WithParamInterface<TFailCase> {};

// A game server that cannot give its list is said once, in a line inside the dialog: no box,
// none of the server's games listed before is offered any more, the LAN games are still
// listed and joined, and the next fetch that works takes the line away.
TEST_P(JoinDialogServerDownTest, SaysSoInsideTheDialogAndKeepsTheLanGames) {
    const TFailCase& test = GetParam();
    Answer("Ann|192.0.2.1");
    Show();
    EXPECT_FALSE(dialog.lblServerNotice->isVisible());
    const QRect fullGrid = dialog.stgGames->geometry();
    TLanHost lan("Cy", false, dialog.LanGames().Port());
    ASSERT_TRUE(QTest::qWaitFor([&] { return Rows().size() == 2; }, 10000));
    dialog.reject();

    const std::string working = dialog.ServerURL;
    if (test.Listening) {
        // An error page must not be read as a list: each of its lines would be an address.
        Answer("<html>Internal Server Error</html>", test.Status);
    } else {
        dialog.ServerURL = "http://127.0.0.1:" + std::to_string(FreeTcpPort());
    }
    Show();
    // The listener took a port of its own for this showing.
    lan.Announcer.SetTarget(QHostAddress(QHostAddress::LocalHost), dialog.LanGames().Port());
    ASSERT_TRUE(QTest::qWaitFor([&] { return Rows().size() == 1; }, 10000));
    EXPECT_EQ(Rows(), TRows({{"Cy (LAN)", "127.0.0.1"}}));
    // Still one line, no box, while the LAN list refreshes.
    QTest::qWait(2 * kTestAnnounceMs);
    EXPECT_TRUE(boxes.Codes.empty()) << ::testing::PrintToString(boxes.Codes);

    const std::string expected = "The game server " + dialog.ServerURL +
                                 " does not answer: only games on this network "
                                 "are listed.";
    EXPECT_TRUE(dialog.lblServerNotice->isVisible());
    EXPECT_EQ(ToBytes(dialog.lblServerNotice->text()), expected);
    // Its whole text shows, between the shortened grid and the name.
    const QRect notice = dialog.lblServerNotice->geometry();
    EXPECT_TRUE(CaptionFits(dialog.lblServerNotice, notice.width(), notice.height()));
    EXPECT_LE(dialog.stgGames->geometry().bottom(), notice.top());
    EXPECT_LE(notice.bottom(), fullGrid.bottom());
    EXPECT_LT(dialog.stgGames->height(), fullGrid.height());
    // Screen readers hear it from the line and from the grid, the control that takes focus.
    EXPECT_EQ(Accessible(dialog.lblServerNotice, QAccessible::Name), expected);
    EXPECT_EQ(Accessible(dialog.stgGames, QAccessible::Description), expected);
    EXPECT_EQ(dialog.lblServerNotice->focusPolicy(), Qt::NoFocus);

    EXPECT_EQ(Rows(), TRows({{"Cy (LAN)", "127.0.0.1"}}));
    // The LAN game is joined as ever.
    dialog.edtName->setText(QStringLiteral("Me"));
    dialog.stgGames->setCurrentCell(0, 0);
    dialog.btnOk->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.Address, "127.0.0.1");
    EXPECT_EQ(dialog.Port, lan.Game.ListeningPort());

    // The server is back: the line goes, the grid has its whole place again.
    dialog.ServerURL = working;
    Answer("Bob|192.0.2.2");
    Show();
    EXPECT_FALSE(dialog.lblServerNotice->isVisible());
    EXPECT_EQ(dialog.stgGames->geometry(), fullGrid);
    EXPECT_EQ(Accessible(dialog.stgGames, QAccessible::Description), "");
    EXPECT_EQ(Rows().front(), std::make_pair(std::string("Bob"), std::string("192.0.2.2")));
    EXPECT_TRUE(boxes.Codes.empty()) << ::testing::PrintToString(boxes.Codes);
    dialog.reject();
}

INSTANTIATE_TEST_SUITE_P(Failures, JoinDialogServerDownTest,
                         ::testing::Values(TFailCase{"NobodyListens", false, 0},
                                           TFailCase{"InternalError", true, 500},
                                           TFailCase{"NotFound", true, 404}),
                         [](const ::testing::TestParamInfo<TFailCase>& info) {
                             return info.param.Title;
                         });

// The first showing without a server: nothing listed, and typing an address is the way on.
TEST_F(JoinDialogTest, WithoutAServerTypingAnAddressIsTheWayOn) {
    dialog.ServerURL = "http://127.0.0.1:" + std::to_string(FreeTcpPort());
    Show();
    EXPECT_TRUE(boxes.Codes.empty());
    EXPECT_TRUE(dialog.lblServerNotice->isVisible());
    EXPECT_NE(dialog.lblServerNotice->text().indexOf(QString::fromStdString(dialog.ServerURL)), -1);
    EXPECT_EQ(Rows(), TRows());
    EXPECT_FALSE(dialog.btnOk->isEnabled());
    EXPECT_FALSE(dialog.btnWatch->isEnabled());
    dialog.chkSpecifyIP->setChecked(true);
    EXPECT_TRUE(dialog.btnOk->isEnabled());
    EXPECT_TRUE(dialog.btnWatch->isEnabled());
    dialog.reject();
}

TEST_F(JoinDialogTest, ShowingPutsTheRememberedNameAndAddressIntoTheFields) {
    dialog.PlayerName = "Gus";
    dialog.Address = "192.0.2.44";
    Show();
    EXPECT_EQ(dialog.edtName->text(), QStringLiteral("Gus"));
    EXPECT_EQ(dialog.edtIPaddress->text(), QStringLiteral("192.0.2.44"));
    EXPECT_FALSE(dialog.edtIPaddress->isEnabled()); // filled while disabled
    dialog.chkSpecifyIP->click();
    EXPECT_TRUE(dialog.edtIPaddress->isEnabled());
    dialog.chkSpecifyIP->click();
    EXPECT_FALSE(dialog.edtIPaddress->isEnabled());
}

struct TOkCase {
    const char* Title;
    QString Name;
    bool Typed; // the check box
    QString TypedAddress;
    int SelectedRow;
    std::vector<std::string> Boxes;
    bool Accepted;
    std::string Address; // when accepted
};

void PrintTo(const TOkCase& test, std::ostream* out) {
    *out << test.Title;
}

class JoinDialogOkTest : public JoinDialogTest, public ::testing::WithParamInterface<TOkCase> {};

TEST_P(JoinDialogOkTest, OkChecksAndHandsOver) {
    const TOkCase& test = GetParam();
    Answer("Ann|192.0.2.1\r\nBob|192.0.2.2|7\r\n");
    dialog.Address = "old";
    Show();
    dialog.edtName->setText(test.Name);
    dialog.chkSpecifyIP->setChecked(test.Typed);
    dialog.edtIPaddress->setText(test.TypedAddress);
    dialog.stgGames->setCurrentCell(test.SelectedRow, 1);

    dialog.btnOk->click();
    EXPECT_EQ(boxes.Codes, test.Boxes);
    EXPECT_EQ(dialog.isVisible(), !test.Accepted);
    if (test.Accepted) {
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(dialog.PlayerName, ToBytes(test.Name));
        EXPECT_EQ(dialog.Address, test.Address);
        EXPECT_FALSE(dialog.Watch);
    } else {
        EXPECT_EQ(dialog.Address, "old");
        dialog.reject();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JoinDialogOkTest,
    ::testing::Values(
        TOkCase{"EmptyName", "", false, "", 0, {"E4"}, false, ""},
        TOkCase{"EmptyNameBeforeEmptyAddress", "", true, "", 0, {"E4"}, false, ""},
        TOkCase{"TypedAddressEmpty", "Gus", true, "", 0, {"E5"}, false, ""},
        TOkCase{
            "TypedAddressWinsOverTheList", "Gus", true, "192.0.2.99", 1, {}, true, "192.0.2.99"},
        TOkCase{"TypedAddressTakenAsTyped",
                " Gus ",
                true,
                " host.example ",
                0,
                {},
                true,
                " host.example "},
        TOkCase{"ListedFirstRow", "Gus", false, "", 0, {}, true, "192.0.2.1"},
        TOkCase{"ListedRowWithBar", "Gus", false, "", 1, {}, true, "192.0.2.2|7"}),
    [](const ::testing::TestParamInfo<TOkCase>& info) { return info.param.Title; });

TEST_F(JoinDialogTest, CancelAndEscapeCloseWithoutResult) {
    Answer("Ann|192.0.2.1");
    dialog.Address = "kept";
    Show();
    dialog.edtName->setText(QStringLiteral("Gus"));
    dialog.btnCancel->click();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);

    Show();
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(dialog.Address, "kept");
    EXPECT_TRUE(dialog.PlayerName.empty());
}

} // namespace

TEST_F(JoinDialogTest, LanGamesAreListedMarkedBesideTheServersLiveAndJoinedByTheirPort) {
    Answer("Ann|192.0.2.1");
    Show();
    ASSERT_EQ(Rows(), TRows({{"Ann", "192.0.2.1"}}));
    TTintafall host;
    host.SetListenAddress("127.0.0.1");
    host.SetPort(0);
    ASSERT_TRUE(host.NewGame(gmHost, 2, 4, 9, {"Cy"}));
    lan::TAnnouncer announcer(host);
    announcer.SetTarget(QHostAddress(QHostAddress::LocalHost), dialog.LanGames().Port());
    announcer.SetInterval(kTestAnnounceMs);
    announcer.Start("Cy");
    ASSERT_TRUE(QTest::qWaitFor([&] { return Rows().size() == 2; }, 10000))
        << dialog.LanGames().Port() << " heard " << dialog.LanGames().Games().size() << " ignored "
        << dialog.LanGames().Ignored() << " rows " << Rows().size();
    EXPECT_EQ(Rows(), TRows({{"Ann", "192.0.2.1"}, {"Cy (LAN)", "127.0.0.1"}}));
    dialog.edtName->setText("Me");
    dialog.stgGames->setCurrentCell(1, 0);
    dialog.btnOk->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.Address, "127.0.0.1");
    EXPECT_EQ(dialog.Port, host.ListeningPort());

    // A game server nobody answers at: no box, none of the server's rows from before, and the
    // LAN game listed all the same, for as long as it is announced.
    dialog.ServerURL = "http://127.0.0.1:" + std::to_string(FreeTcpPort());
    Show();
    // (Port 0 gave this showing a port of its own.)
    announcer.SetTarget(QHostAddress(QHostAddress::LocalHost), dialog.LanGames().Port());
    ASSERT_TRUE(QTest::qWaitFor([&] { return Rows().size() == 1; }, 10000));
    EXPECT_EQ(Rows(), TRows({{"Cy (LAN)", "127.0.0.1"}}));
    QTest::qWait(2 * kTestAnnounceMs);
    EXPECT_EQ(Rows(), TRows({{"Cy (LAN)", "127.0.0.1"}}));
    EXPECT_TRUE(boxes.Codes.empty()) << ::testing::PrintToString(boxes.Codes);
    EXPECT_TRUE(dialog.lblServerNotice->isVisible());
    announcer.Stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Rows().empty(); }, 10000));
    EXPECT_FALSE(dialog.btnOk->isEnabled());
    dialog.reject();
}

namespace {

// A game that has started is marked as running, on the server's list (the host's mark in the
// name) and among the LAN games (the announcement's flag); the mark a game carries is the
// message table's, in place of the server's language-neutral one.
TEST_F(JoinDialogTest, RunningGamesAreMarkedWhereverTheyAreListed) {
    Answer("Ann|192.0.2.1\r\nBob [running]|192.0.2.2\r\nnot [running] yet|192.0.2.3");
    Show();
    TLanHost waiting("Cy", false, dialog.LanGames().Port());
    TLanHost running("Di", true, dialog.LanGames().Port());
    ASSERT_TRUE(QTest::qWaitFor([&] { return Rows().size() == 5; }, 10000));
    TRows rows = Rows();
    // The LAN games in the order first heard of, which the test does not choose.
    std::sort(rows.begin() + 3, rows.end());
    EXPECT_EQ(rows, TRows({{"Ann", "192.0.2.1"},
                           {"Bob (running)", "192.0.2.2"},
                           {"not [running] yet", "192.0.2.3"},
                           {"Cy (LAN)", "127.0.0.1"},
                           {"Di (LAN) (running)", "127.0.0.1"}}));
    // The mark follows the language of the message table.
    for (std::string& line : Messages()) {
        if (line.rfind("N5=", 0) == 0) {
            line = "N5=(en cours)";
        }
    }
    dialog.reject();
    Show();
    EXPECT_EQ(Rows()[1], std::make_pair(std::string("Bob (en cours)"), std::string("192.0.2.2")));
    ResetMessages();
    dialog.reject();
}

struct TWatchCase {
    const char* Title;
    bool Watch; // the button pressed: Watch, else OK
    int Row;    // 0 the server's running game, 1 the running LAN game, -1 a typed address
};

void PrintTo(const TWatchCase& test, std::ostream* out) {
    *out << test.Title;
}

class JoinDialogWatchTest : public JoinDialogTest,
                            public ::testing::WithParamInterface<TWatchCase> {};

// Watch ends the dialog as OK does, with the same checks and the same address and port, and
// says which of the two it was.
TEST_P(JoinDialogWatchTest, HandsOverTheChosenGameAndWhichButton) {
    const TWatchCase& test = GetParam();
    Answer("Bob [running]|192.0.2.2");
    dialog.Watch = !test.Watch; // whatever the last showing left
    Show();
    TLanHost running("Di", true, dialog.LanGames().Port());
    ASSERT_TRUE(QTest::qWaitFor([&] { return Rows().size() == 2; }, 10000));

    // No name: told so, as by OK, and the dialog stays.
    dialog.edtName->clear();
    if (test.Row >= 0) {
        dialog.stgGames->setCurrentCell(test.Row, 0);
    } else {
        dialog.chkSpecifyIP->setChecked(true);
        dialog.edtIPaddress->setText(QStringLiteral("192.0.2.50"));
    }
    QPushButton* button = test.Watch ? dialog.btnWatch : dialog.btnOk;
    ASSERT_TRUE(button->isEnabled());
    button->click();
    EXPECT_EQ(boxes.Codes, std::vector<std::string>({"E4"}));
    ASSERT_TRUE(dialog.isVisible());

    dialog.edtName->setText(QStringLiteral("Vi"));
    button->click();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.Watch, test.Watch);
    EXPECT_EQ(dialog.PlayerName, "Vi");
    const std::string addresses[] = {"192.0.2.2", "127.0.0.1"};
    EXPECT_EQ(dialog.Address, test.Row >= 0 ? addresses[test.Row] : "192.0.2.50");
    // The LAN game's own port; the usual one (0) otherwise.
    EXPECT_EQ(dialog.Port, test.Row == 1 ? running.Game.ListeningPort() : 0);
}

INSTANTIATE_TEST_SUITE_P(Buttons, JoinDialogWatchTest,
                         ::testing::Values(TWatchCase{"WatchServerGame", true, 0},
                                           TWatchCase{"WatchLanGame", true, 1},
                                           TWatchCase{"WatchTypedAddress", true, -1},
                                           TWatchCase{"OkTypedAddress", false, -1}),
                         [](const ::testing::TestParamInfo<TWatchCase>& info) {
                             return info.param.Title;
                         });

TEST_F(JoinDialogTest, WatchIsOfferedLikeOkAndReachedWithTab) {
    Answer("");
    Show();
    EXPECT_FALSE(dialog.btnWatch->isEnabled());
    dialog.reject();
    Answer("Bob [running]|192.0.2.2");
    Show();
    EXPECT_TRUE(dialog.btnWatch->isEnabled());
    EXPECT_EQ(dialog.btnWatch->isEnabled(), dialog.btnOk->isEnabled());

    dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    dialog.stgGames->setFocus(Qt::TabFocusReason);
    const std::vector<QWidget*> walk = TabWalk(&dialog, 20);
    const auto at = [&](QWidget* control) {
        return std::find(walk.begin(), walk.end(), control) - walk.begin();
    };
    ASSERT_LT(at(dialog.btnWatch), static_cast<long>(walk.size()));
    // In the order the buttons stand, left to right.
    EXPECT_LT(at(dialog.btnWatch), at(dialog.btnOk));
    EXPECT_LT(at(dialog.btnOk), at(dialog.btnCancel));
    // Space presses it like a click.
    dialog.edtName->setText(QStringLiteral("Vi"));
    dialog.btnWatch->setFocus(Qt::TabFocusReason);
    QTest::keyClick(dialog.btnWatch, Qt::Key_Space);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_TRUE(dialog.Watch);
    EXPECT_EQ(dialog.Address, "192.0.2.2");
}

} // namespace

namespace {

// A game server slow to give its list: the dialog is usable meanwhile (the LAN games listed,
// an address typed) and shows the list when it comes.
TEST_F(JoinDialogTest, StaysUsableWhileTheListLoadsAndShowsItWhenItComes) {
    std::mutex lock;
    std::condition_variable released;
    bool release = false;
    std::atomic<int> asked{0};
    TLocalHttpServer slow;
    slow.Server().Get("/tintafall.inf", [&](const httplib::Request&, httplib::Response& response) {
        ++asked;
        std::unique_lock hold(lock);
        released.wait_for(hold, std::chrono::seconds(30), [&] { return release; });
        response.set_content("Ann|192.0.2.1", "text/plain");
    });
    ASSERT_TRUE(slow.Start());
    dialog.ServerURL = slow.BaseUrl();
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    ASSERT_TRUE(QTest::qWaitFor([&] { return asked.load() > 0; }, 10000));
    EXPECT_TRUE(dialog.Loading());
    EXPECT_TRUE(dialog.stgGames->testAttribute(Qt::WA_SetCursor));
    EXPECT_EQ(dialog.stgGames->cursor().shape(), Qt::BusyCursor);

    TLanHost lan("Cy", false, dialog.LanGames().Port());
    ASSERT_TRUE(QTest::qWaitFor([&] { return Rows().size() == 1; }, 10000));
    EXPECT_EQ(Rows(), TRows({{"Cy (LAN)", "127.0.0.1"}}));
    EXPECT_TRUE(dialog.btnOk->isEnabled());
    dialog.chkSpecifyIP->click();
    EXPECT_TRUE(dialog.edtIPaddress->isEnabled());
    dialog.edtIPaddress->clear();
    QTest::keyClicks(dialog.edtIPaddress, QStringLiteral("192.0.2.80"));
    EXPECT_EQ(dialog.edtIPaddress->text(), QStringLiteral("192.0.2.80"));
    dialog.chkSpecifyIP->click();
    EXPECT_TRUE(dialog.Loading());

    {
        std::lock_guard hold(lock);
        release = true;
    }
    released.notify_all();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog.Loading(); }, 30000));
    EXPECT_FALSE(dialog.stgGames->testAttribute(Qt::WA_SetCursor));
    EXPECT_EQ(Rows(), TRows({{"Ann", "192.0.2.1"}, {"Cy (LAN)", "127.0.0.1"}}));
    EXPECT_FALSE(dialog.lblServerNotice->isVisible());
    EXPECT_TRUE(boxes.Codes.empty()) << ::testing::PrintToString(boxes.Codes);
    dialog.reject();
}

} // namespace

namespace {

// An announcement as a host on this network would send it, from 127.0.0.1.
void Announce(uint16_t listenerPort, uint16_t gamePort, const std::string& name, bool running,
              bool ended = false) {
    lan::TAnnouncement announcement;
    announcement.Version = 201;
    announcement.Port = gamePort;
    announcement.Players = 2;
    announcement.FreeSeats = running ? 0 : 1;
    announcement.Running = running;
    announcement.Ended = ended;
    announcement.Name = name;
    const std::string bytes = lan::BuildAnnouncement(announcement);
    QUdpSocket sender;
    sender.writeDatagram(bytes.data(), static_cast<qint64>(bytes.size()),
                         QHostAddress(QHostAddress::LocalHost), listenerPort);
    sender.waitForBytesWritten(1000);
}

// Each change touches its own row: the chosen game stays chosen and selected, its cells the
// same, while other games come, change and go and the server's list grows above it.
TEST_F(JoinDialogTest, TheChosenGameStaysChosenWhileOtherRowsChange) {
    Answer("Ann|192.0.2.1");
    Show();
    dialog.LanGames().SetForgetAfter(600000); // nobody falls silent during the test
    const uint16_t port = dialog.LanGames().Port();
    Announce(port, 3001, "Cy", false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Rows().size() == 2; }, 10000));
    Announce(port, 3002, "Di", false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Rows().size() == 3; }, 10000));
    Announce(port, 3003, "Eve", false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Rows().size() == 4; }, 10000));
    ASSERT_EQ(Rows(), TRows({{"Ann", "192.0.2.1"},
                             {"Cy (LAN)", "127.0.0.1"},
                             {"Di (LAN)", "127.0.0.1"},
                             {"Eve (LAN)", "127.0.0.1"}}));
    dialog.stgGames->setCurrentCell(2, 0);
    const QTableWidgetItem* chosenName = dialog.stgGames->item(2, 0);
    const QTableWidgetItem* chosenAddress = dialog.stgGames->item(2, 1);

    const auto expectDiChosen = [&](const char* after) {
        SCOPED_TRACE(after);
        const int row = dialog.stgGames->currentRow();
        ASSERT_GE(row, 0);
        EXPECT_EQ(Cell(row, 0), "Di (LAN)");
        EXPECT_EQ(dialog.stgGames->item(row, 0), chosenName);
        EXPECT_EQ(dialog.stgGames->item(row, 1), chosenAddress);
        EXPECT_TRUE(dialog.stgGames->selectionModel()->isRowSelected(row, QModelIndex()));
        EXPECT_EQ(dialog.stgGames->selectedItems().size(), 2);
        EXPECT_TRUE(dialog.btnOk->isEnabled());
    };
    expectDiChosen("chosen");

    Announce(port, 3003, "Eve", true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Cell(3, 0) == "Eve (LAN) (running)"; }, 10000));
    expectDiChosen("a game below started");

    Announce(port, 3001, "Cy", false, true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Rows().size() == 3; }, 10000));
    EXPECT_EQ(Cell(1, 0), "Di (LAN)");
    expectDiChosen("the game above ended");

    Announce(port, 3004, "Fay", false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Rows().size() == 4; }, 10000));
    expectDiChosen("a game came");

    Answer("Ann|192.0.2.1\r\nBob|192.0.2.2\r\nCal|192.0.2.3");
    dialog.DisplayServers();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog.Loading(); }, 60000));
    EXPECT_EQ(Rows(), TRows({{"Ann", "192.0.2.1"},
                             {"Bob", "192.0.2.2"},
                             {"Cal", "192.0.2.3"},
                             {"Di (LAN)", "127.0.0.1"},
                             {"Eve (LAN) (running)", "127.0.0.1"},
                             {"Fay (LAN)", "127.0.0.1"}}));
    expectDiChosen("the server's list grew");

    // The chosen game is joined at its own port.
    dialog.edtName->setText(QStringLiteral("Me"));
    dialog.btnOk->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.Address, "127.0.0.1");
    EXPECT_EQ(dialog.Port, 3002);
}

// The chosen game going leaves the next one chosen; a list with games always has one chosen.
TEST_F(JoinDialogTest, TheChosenGameGoingLeavesTheNextChosen) {
    Answer("");
    Show();
    EXPECT_EQ(dialog.stgGames->currentRow(), -1);
    dialog.LanGames().SetForgetAfter(600000);
    const uint16_t port = dialog.LanGames().Port();
    Announce(port, 3001, "Cy", false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Rows().size() == 1; }, 10000));
    EXPECT_EQ(dialog.stgGames->currentRow(), 0);
    EXPECT_TRUE(dialog.btnOk->isEnabled());
    Announce(port, 3002, "Di", false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Rows().size() == 2; }, 10000));
    EXPECT_EQ(dialog.stgGames->currentRow(), 0);
    Announce(port, 3001, "Cy", false, true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Rows().size() == 1; }, 10000));
    EXPECT_EQ(dialog.stgGames->currentRow(), 0);
    EXPECT_EQ(Cell(0, 0), "Di (LAN)");
    EXPECT_TRUE(dialog.stgGames->selectionModel()->isRowSelected(0, QModelIndex()));
    Announce(port, 3002, "Di", false, true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Rows().empty(); }, 10000));
    EXPECT_EQ(dialog.stgGames->currentRow(), -1);
    EXPECT_FALSE(dialog.btnOk->isEnabled());
}

// Ctrl+J in the main window: the dialog opens with the cursor in the name field. Enter with
// no name is told, the cursor waits in the name field, and a name typed there and Enter join
// the listed game.
TEST_F(JoinDialogTest, CtrlJANameAndEnterJoinTheListedGame) {
    TTintafall host;
    host.SetListenAddress("127.0.0.1");
    host.SetPort(0);
    ASSERT_TRUE(host.NewGame(gmHost, 2, 4, 9, {"Hana"}));
    Answer("Hana|127.0.0.1");

    TOptionValues options;
    TfrmMain main;
    main.SetOptions(&options);
    main.SetJoinGameDialog(&dialog);
    main.FrameTimer()->stop();
    main.Game().SetPort(host.ListeningPort());
    main.show();
    main.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&main));
    options.GameServer = server.BaseUrl(); // after the first showing has read the settings

    bool ran = false;
    AnswerWhenShown(&dialog, [&] {
        EXPECT_TRUE(KeyIntoFocus(Qt::Key_Return));
        EXPECT_TRUE(TypeIntoFocus(QStringLiteral("Gus")));
        EXPECT_TRUE(KeyIntoFocus(Qt::Key_Return));
        ran = true;
        if (dialog.isVisible()) {
            dialog.reject(); // the keys went astray: nothing more to try
        }
    });
    QTest::keyClick(main.windowHandle(), Qt::Key_J, Qt::ControlModifier);
    ASSERT_TRUE(ran);
    EXPECT_EQ(boxes.Codes, std::vector<std::string>({"E4"}));
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.PlayerName, "Gus");
    EXPECT_EQ(dialog.Address, "127.0.0.1");
    ASSERT_TRUE(
        WaitUntil([&] { return host.Player(1) != nullptr && host.Player(1)->Name == "Gus"; }));
}

} // namespace

namespace {

// The join dialog against the real game server, started as a process for each test, and
// played with keys.
class JoinDialogGameServerTest : public JoinDialogTest {
  protected:
    TServerProcess gameServer;

    void SetUp() override {
        JoinDialogTest::SetUp();
        QString error;
        ASSERT_TRUE(gameServer.Start({}, &error)) << error.toStdString();
        dialog.ServerURL = gameServer.BaseUrl();
    }

    // Lists a game on the game server as a host on this computer would.
    void List(const std::string& name) {
        std::string answer;
        ASSERT_TRUE(DownloadAndWait(RegisterGameUrl(gameServer.BaseUrl(), name), answer));
        std::string listed;
        ASSERT_TRUE(DownloadAndWait(gameServer.BaseUrl() + "/tintafall.inf", listed));
        ASSERT_NE(listed.find(name), std::string::npos) << listed;
    }

    void ShowActive() {
        Show();
        dialog.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    }
};

// A game server that has gone down since the last showing: its line says so, and the game it
// listed then, running or not, is neither listed nor chosen; Enter joins nothing.
TEST_F(JoinDialogGameServerTest, AServerDownOffersNoneOfTheGamesItListedBefore) {
    List(RunningGameName("Hana"));
    ShowActive();
    ASSERT_EQ(Rows(), TRows({{"Hana (running)", "127.0.0.1"}}));
    EXPECT_EQ(dialog.stgGames->currentRow(), 0);
    EXPECT_TRUE(dialog.Notice().isEmpty());
    QTest::keyClick(&dialog, Qt::Key_Escape);
    ASSERT_FALSE(dialog.isVisible());

    ASSERT_TRUE(gameServer.Stop());
    ShowActive();
    EXPECT_EQ(Rows(), TRows());
    EXPECT_EQ(dialog.stgGames->currentRow(), -1);
    EXPECT_FALSE(dialog.btnOk->isEnabled());
    EXPECT_FALSE(dialog.btnWatch->isEnabled());
    EXPECT_EQ(ToBytes(dialog.Notice()),
              "The game server " + dialog.ServerURL +
                  " does not answer: only games on this network are listed.");
    // Enter with the name given: nothing to join, nothing asked.
    QTest::keyClicks(dialog.edtName, QStringLiteral("Gus"));
    QTest::keyClick(dialog.edtName, Qt::Key_Return);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(dialog.Address.empty());
    EXPECT_TRUE(boxes.Codes.empty()) << ::testing::PrintToString(boxes.Codes);
    dialog.reject();
}

struct TTwinCase {
    const char* Title;
    bool SamePort;      // the LAN game is heard at the port a listed game is joined at
    bool LanHeardFirst; // the LAN announcement comes before the server's list
};

void PrintTo(const TTwinCase& test, std::ostream* out) {
    *out << test.Title;
}

class JoinDialogTwinTest : public JoinDialogGameServerTest,
                           public ::testing::WithParamInterface<TTwinCase> {};

// A game the server lists and the LAN announces, at the same address and port, is one row:
// the LAN's, chosen and joined at its port; when the LAN falls silent the server's row is back.
// At another port it is another game, listed apart.
TEST_P(JoinDialogTwinTest, AGameHeardTwiceIsListedOnce) {
    const TTwinCase& test = GetParam();
    TTintafall host;
    host.SetListenAddress("127.0.0.1");
    host.SetPort(0);
    ASSERT_TRUE(host.NewGame(gmHost, 2, 4, 9, {"Cy"}));
    List("Cy");
    dialog.UsualPort = test.SamePort ? host.ListeningPort() : peer::kDefaultPort;
    dialog.LanGames().SetForgetAfter(600000);
    if (test.LanHeardFirst) {
        dialog.ServerURL = "http://127.0.0.1:" + std::to_string(FreeTcpPort());
    }
    ShowActive();
    Announce(dialog.LanGames().Port(), host.ListeningPort(), "Cy", false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.LanGames().Count() == 1; }, 10000));
    if (test.LanHeardFirst) {
        dialog.ServerURL = gameServer.BaseUrl();
        dialog.DisplayServers();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog.Loading(); }, 60000));
    }
    if (test.SamePort) {
        EXPECT_EQ(Rows(), TRows({{"Cy (LAN)", "127.0.0.1"}}));
    } else {
        EXPECT_EQ(Rows(), TRows({{"Cy", "127.0.0.1"}, {"Cy (LAN)", "127.0.0.1"}}));
    }
    // Down to the last row with the arrow key, and Enter.
    dialog.stgGames->setFocus();
    QTest::keyClick(dialog.stgGames, Qt::Key_End, Qt::ControlModifier);
    ASSERT_EQ(Cell(dialog.stgGames->currentRow(), 0), "Cy (LAN)");
    dialog.edtName->setText(QStringLiteral("Gus"));
    QTest::keyClick(dialog.edtName, Qt::Key_Return);
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.Address, "127.0.0.1");
    EXPECT_EQ(dialog.Port, test.SamePort ? 0 : host.ListeningPort());

    // The LAN game ends its announcements: the server's row of it is listed again.
    ShowActive();
    Announce(dialog.LanGames().Port(), host.ListeningPort(), "Cy", false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.LanGames().Count() == 1; }, 10000));
    Announce(dialog.LanGames().Port(), host.ListeningPort(), "Cy", false, true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.LanGames().Count() == 0; }, 10000));
    EXPECT_EQ(Rows(), TRows({{"Cy", "127.0.0.1"}}));
    EXPECT_EQ(dialog.stgGames->currentRow(), 0);
    dialog.reject();
}

INSTANTIATE_TEST_SUITE_P(Twins, JoinDialogTwinTest,
                         ::testing::Values(TTwinCase{"SamePortListFirst", true, false},
                                           TTwinCase{"SamePortLanFirst", true, true},
                                           TTwinCase{"OtherPort", false, false}),
                         [](const ::testing::TestParamInfo<TTwinCase>& info) {
                             return info.param.Title;
                         });

struct TRunningOkCase {
    const char* Title;
    int Row;       // 0 the server's running game, 1 the running LAN game
    int Answer;    // to the question
    bool KeptSeat; // this player's seat is kept in the chosen game
    bool Asked;
    bool Accepted;
    bool Watch;
};

void PrintTo(const TRunningOkCase& test, std::ostream* out) {
    *out << test.Title;
}

class JoinDialogRunningOkTest : public JoinDialogGameServerTest,
                                public ::testing::WithParamInterface<TRunningOkCase> {};

// Enter (OK) on a game that has started asks whether to watch it, Yes being what Enter gives:
// Yes watches, No leaves the dialog open as it was. The game this player's seat is kept in is
// joined, to take the seat back. Never the failed join's "check the address".
TEST_P(JoinDialogRunningOkTest, OkOnARunningGameOffersToWatchIt) {
    const TRunningOkCase& test = GetParam();
    List(RunningGameName("Bob"));
    ShowActive();
    TLanHost running("Di", true, dialog.LanGames().Port());
    ASSERT_TRUE(QTest::qWaitFor([&] { return Rows().size() == 2; }, 10000));
    ASSERT_EQ(Rows(), TRows({{"Bob (running)", "127.0.0.1"}, {"Di (LAN) (running)", "127.0.0.1"}}));
    const uint16_t lanPort = running.Game.ListeningPort();
    if (test.KeptSeat) {
        dialog.KeptSeatAddress = "127.0.0.1";
        dialog.KeptSeatPort = test.Row == 1 ? lanPort : 0;
    }
    boxes.Answer = test.Answer;
    dialog.stgGames->setFocus();
    QTest::keyClick(dialog.stgGames, test.Row == 1 ? Qt::Key_End : Qt::Key_Home,
                    Qt::ControlModifier);
    ASSERT_EQ(dialog.stgGames->currentRow(), test.Row);
    QTest::keyClick(dialog.stgGames, Qt::Key_Tab); // to the name
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Vi"));
    ASSERT_EQ(dialog.edtName->text(), QStringLiteral("Vi"));
    QTest::keyClick(dialog.edtName, Qt::Key_Return);

    const std::string host = test.Row == 1 ? "Di" : "Bob";
    const std::vector<std::string> asked =
        test.Asked ? std::vector<std::string>{"Q6"} : std::vector<std::string>{};
    EXPECT_EQ(boxes.Codes, asked);
    if (test.Asked) {
        ASSERT_EQ(boxes.Texts.size(), 1u);
        EXPECT_EQ(boxes.Texts[0], "The game of " + host +
                                      " has already started and takes no more players. Watch "
                                      "it instead?");
        EXPECT_EQ(boxes.Defaults.back(), kIdYes);
    }
    EXPECT_EQ(dialog.isVisible(), !test.Accepted);
    if (test.Accepted) {
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(dialog.Watch, test.Watch);
        EXPECT_EQ(dialog.Address, "127.0.0.1");
        EXPECT_EQ(dialog.Port, test.Row == 1 ? lanPort : 0);
    } else {
        EXPECT_TRUE(dialog.Address.empty());
        EXPECT_EQ(dialog.stgGames->currentRow(), test.Row);
        dialog.reject();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, JoinDialogRunningOkTest,
    ::testing::Values(TRunningOkCase{"ServerGameYes", 0, kIdYes, false, true, true, true},
                      TRunningOkCase{"LanGameYes", 1, kIdYes, false, true, true, true},
                      TRunningOkCase{"ServerGameNo", 0, kIdNo, false, true, false, false},
                      TRunningOkCase{"LanGameNo", 1, kIdNo, false, true, false, false},
                      TRunningOkCase{"KeptSeatServer", 0, kIdNo, true, false, true, false},
                      TRunningOkCase{"KeptSeatLan", 1, kIdNo, true, false, true, false}),
    [](const ::testing::TestParamInfo<TRunningOkCase>& info) { return info.param.Title; });

// Whatever the list holds (long names, the LAN and running marks, long addresses), every cell
// shows its whole text: each column is at least as wide as its texts, and what the grid cannot
// show at once it scrolls to.
TEST_F(JoinDialogTest, NothingInTheListIsCut) {
    const std::vector<std::string> answers = {
        "Ann|192.0.2.1",
        "Hildegard-Marie von Wolkenstein [running]|192.0.2.2",
        "Bo|2001:db8:aaaa:bbbb:cccc:dddd:eeee:ffff\r\nMaximiliane Augustina [running]|"
        "host-with-a-long-name.example.org",
    };
    for (const std::string& listed : answers) {
        SCOPED_TRACE(listed);
        Answer(listed);
        Show();
        TLanHost running("Dietlinde Kunigunde", true, dialog.LanGames().Port());
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return !Rows().empty() && Rows().back().first.find("(LAN)") != std::string::npos;
            },
            10000));
        QTableWidget* grid = dialog.stgGames;
        const int margin =
            grid->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, grid) + 1;
        int widths = 0;
        for (int column = 0; column < grid->columnCount(); ++column) {
            widths += grid->columnWidth(column);
            const QString caption = grid->horizontalHeaderItem(column)->text();
            EXPECT_LE(grid->horizontalHeader()->fontMetrics().horizontalAdvance(caption),
                      grid->columnWidth(column));
            for (int row = 0; row < grid->rowCount(); ++row) {
                const QTableWidgetItem* item = grid->item(row, column);
                ASSERT_NE(item, nullptr);
                EXPECT_LE(grid->fontMetrics().horizontalAdvance(item->text()) + 2 * margin,
                          grid->columnWidth(column))
                    << item->text().toStdString();
            }
        }
        // What is wider than the grid is reached by scrolling.
        QCoreApplication::processEvents();
        EXPECT_LE(widths, grid->viewport()->width() + grid->horizontalScrollBar()->maximum());
        dialog.reject();
    }
}

} // namespace

namespace {

// The access key a caption gives (the character after a single "&"), lower case; null for none.
QChar AccessKey(const QString& caption) {
    for (int i = 0; i + 1 < caption.size(); ++i) {
        if (caption[i] == QLatin1Char('&')) {
            if (caption[i + 1] == QLatin1Char('&')) {
                ++i;
                continue;
            }
            return caption[i + 1].toLower();
        }
    }
    return QChar();
}

// In the built-in texts and in every shipped pack, Watch has an access key that no other
// control of the dialog has, and Alt with that key watches the chosen game.
TEST(JoinDialogAccessKeys, WatchHasAKeyOfItsOwnInEveryPack) {
    TBoxLog boxes;
    for (const char* pack : {"", "GameEn", "GameDe", "GameFr"}) {
        SCOPED_TRACE(pack);
        TfrmJoinGame dialog;
        dialog.ServerURL = "http://127.0.0.1:" + std::to_string(FreeTcpPort());
        dialog.LanAddress = QHostAddress(QHostAddress::LocalHost);
        dialog.LanPort = 0;
        if (*pack != '\0') {
            TLangPack language;
            ASSERT_TRUE(language.Load(QDir(QStringLiteral(TINTAFALL_PACK_DIR))
                                          .filePath(QString::fromLatin1(pack) + ".lang")));
            language.ApplyToForm(&dialog);
        }
        const QChar key = AccessKey(dialog.btnWatch->text());
        ASSERT_FALSE(key.isNull()) << dialog.btnWatch->text().toStdString();
        for (QWidget* control : dialog.findChildren<QWidget*>()) {
            QString caption;
            if (auto* button = qobject_cast<QAbstractButton*>(control)) {
                caption = button->text();
            } else if (auto* label = qobject_cast<QLabel*>(control)) {
                caption = label->text();
            }
            if (control != dialog.btnWatch) {
                EXPECT_NE(AccessKey(caption), key) << control->objectName().toStdString();
            }
        }
        dialog.PlayerName = "Vi";
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog.Loading(); }, 60000));
        dialog.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
        dialog.chkSpecifyIP->setChecked(true);
        dialog.edtIPaddress->setText(QStringLiteral("192.0.2.5"));
        QTest::keyClick(&dialog, static_cast<Qt::Key>(key.toUpper().unicode()), Qt::AltModifier);
        // The key presses the button as a click would, the button showing it down a moment.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !dialog.isVisible(); }, 10000));
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_TRUE(dialog.Watch);
        EXPECT_EQ(dialog.Address, "192.0.2.5");
    }
    EXPECT_TRUE(boxes.Codes.empty()) << ::testing::PrintToString(boxes.Codes);
}

} // namespace

namespace {

// The invite code's field: under the name and the address, reached with Tab after them, and a
// code typed there is what Ok hands over, whatever the list or the address hold.
TEST_F(JoinDialogTest, TheInviteCodeFieldFollowsTheAddressAndOffersOk) {
    EXPECT_EQ(dialog.lblInviteCode->text(), QStringLiteral("Invite code:"));
    EXPECT_EQ(dialog.lblInviteCode->buddy(), dialog.edtInviteCode);
    EXPECT_EQ(dialog.edtInviteCode->text(), QString());
    EXPECT_GE(dialog.edtInviteCode->geometry().top(), dialog.edtIPaddress->geometry().bottom());
    EXPECT_GE(dialog.btnOk->geometry().top(), dialog.edtInviteCode->geometry().bottom());
    EXPECT_LE(dialog.btnOk->geometry().bottom(), dialog.height());

    Answer("");
    Show();
    EXPECT_FALSE(dialog.btnOk->isEnabled());
    dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    dialog.edtName->setFocus(Qt::TabFocusReason);
    const std::vector<QWidget*> walk = TabWalk(&dialog, 20);
    const auto at = [&](QWidget* control) {
        return std::find(walk.begin(), walk.end(), control) - walk.begin();
    };
    ASSERT_LT(at(dialog.edtInviteCode), static_cast<long>(walk.size()));
    EXPECT_LT(at(dialog.chkSpecifyIP), at(dialog.edtInviteCode));
    EXPECT_LT(at(dialog.edtInviteCode), at(dialog.btnWatch));

    // A code alone is something to join: Ok and Watch are offered with nothing listed.
    dialog.edtInviteCode->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(TypeIntoFocus(QStringLiteral("7k")));
    EXPECT_TRUE(dialog.btnOk->isEnabled());
    EXPECT_TRUE(dialog.btnWatch->isEnabled());
    dialog.edtInviteCode->clear();
    EXPECT_FALSE(dialog.btnOk->isEnabled());
    dialog.reject();
}

struct TTypedCode {
    const char* Title;
    const char* Typed;
    const char* Code; // what Ok hands over; null when the dialog must refuse it
};

void PrintTo(const TTypedCode& test, std::ostream* out) {
    *out << test.Title;
}

class JoinDialogCodeTest : public JoinDialogTest,
                           public ::testing::WithParamInterface<TTypedCode> {};

// Typed with the keys, a name then Tab to the code: a code in any case, with spaces or a dash,
// joins (or watches) that code, even with a listed game chosen; anything else is said in the
// line under the list before anything connects, and the name and code stay for a correction.
TEST_P(JoinDialogCodeTest, TypedCodeIsTakenOrSaidToBeNone) {
    const TTypedCode& c = GetParam();
    Answer("Bob|192.0.2.2");
    dialog.Address = "192.0.2.77";
    Show();
    ASSERT_EQ(Rows(), TRows({{"Bob", "192.0.2.2"}}));
    dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    ASSERT_EQ(QApplication::focusWidget(), dialog.edtName);
    ASSERT_TRUE(TypeIntoFocus(QStringLiteral("Gus")));
    // Past the address check box (the address is off) to the code.
    ASSERT_TRUE(KeyIntoFocus(Qt::Key_Tab));
    ASSERT_TRUE(KeyIntoFocus(Qt::Key_Tab));
    ASSERT_EQ(QApplication::focusWidget(), dialog.edtInviteCode);
    ASSERT_TRUE(TypeIntoFocus(QString::fromLatin1(c.Typed)));
    ASSERT_TRUE(KeyIntoFocus(Qt::Key_Return));
    EXPECT_TRUE(boxes.Codes.empty()) << ::testing::PrintToString(boxes.Codes);
    if (c.Code != nullptr) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog.isVisible(); }, 10000));
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(dialog.InviteCode, c.Code);
        EXPECT_EQ(dialog.PlayerName, "Gus");
        EXPECT_FALSE(dialog.Watch);
        // The remembered address is not the code's.
        EXPECT_EQ(dialog.Address, "192.0.2.77");
        EXPECT_EQ(dialog.Notice(), QString());
        return;
    }
    QCoreApplication::processEvents();
    ASSERT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.InviteCode, "");
    const QString typed = QString::fromLatin1(c.Typed).trimmed();
    EXPECT_EQ(dialog.Notice(), ToQString(MessageText("I8")).arg(typed));
    EXPECT_TRUE(dialog.Notice().startsWith(typed + QStringLiteral(" is not an invite code")))
        << dialog.Notice().toStdString();
    EXPECT_EQ(dialog.edtName->text(), QStringLiteral("Gus"));
    EXPECT_EQ(dialog.edtInviteCode->text(), QString::fromLatin1(c.Typed));
    EXPECT_EQ(QApplication::focusWidget(), dialog.edtInviteCode);
    EXPECT_EQ(Accessible(dialog.stgGames, QAccessible::Description), ToBytes(dialog.Notice()));
    // Corrected, the code is taken; Watch watches it.
    dialog.edtInviteCode->selectAll();
    ASSERT_TRUE(TypeIntoFocus(QStringLiteral("7K3M9QX")));
    dialog.btnWatch->click();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.InviteCode, "7K3M9QX");
    EXPECT_TRUE(dialog.Watch);
}

INSTANTIATE_TEST_SUITE_P(Typed, JoinDialogCodeTest,
                         ::testing::Values(TTypedCode{"Capitals", "7K3M9QX", "7K3M9QX"},
                                           TTypedCode{"LowerCase", "7k3m9qx", "7K3M9QX"},
                                           TTypedCode{"Dash", "7k3-m9qx", "7K3M9QX"},
                                           TTypedCode{"Spaces", " 7K3 M9Q X ", "7K3M9QX"},
                                           TTypedCode{"TooShort", "7K3M9Q", nullptr},
                                           TTypedCode{"TooLong", "7K3M9QXY", nullptr},
                                           TTypedCode{"ZeroIsNoCodeLetter", "7K3M9Q0", nullptr},
                                           TTypedCode{"LetterIIsNoCodeLetter", "7K3M9QI", nullptr},
                                           TTypedCode{"Punctuation", "7K3M9Q!", nullptr}),
                         [](const ::testing::TestParamInfo<TTypedCode>& info) {
                             return info.param.Title;
                         });

} // namespace
