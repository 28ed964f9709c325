// The join dialog against a real HTTP server on loopback that answers "/tintafall.inf" with
// whatever each case needs: how the list fills the grid, what a failed fetch leaves, and what
// OK hands over.

#include "LanAnnounce.h"
#include "LoopbackPeers.h"
#include "OnlineSupport.h"

#include <QHeaderView>
#include <QScrollBar>
#include <QTableWidget>
#include <gtest/gtest.h>

#include <mutex>
#include <utility>

namespace {

using TRows = std::vector<std::pair<std::string, std::string>>;

// Each test gets a fresh fixture, so the server, recorded boxes and dialog start anew. The dialog
// is declared last and is therefore destroyed first, while the box log and the server it was
// pointed at still exist.
class JoinDialogTest : public ::testing::Test {
  protected:
    TLocalHttpServer server;
    // The route handler runs on a thread of the HTTP server while the test body runs on the GUI
    // thread, so both sides take this lock before touching the answer.
    std::mutex answerLock;
    std::string answer;
    TBoxLog boxes;
    TfrmJoinGame dialog;

    void SetUp() override {
        // The route is registered before the server starts, so even the first request finds it.
        // The handler reads the answer at request time, which lets a test change it between two
        // showings.
        server.Server().Get("/tintafall.inf",
                            [this](const httplib::Request&, httplib::Response& response) {
                                std::lock_guard lock(answerLock);
                                response.set_content(answer, "text/plain");
                            });
        ASSERT_TRUE(server.Start());
        dialog.ServerURL = server.BaseUrl();
        // LAN announcements on loopback, on a port of the test's own.
        dialog.LanAddress = QHostAddress(QHostAddress::LocalHost);
        // Port 0 leaves the choice of a free port to the system; the LAN test reads the real
        // number back through LanGames().Port() once the dialog is showing.
        dialog.LanPort = 0;
    }

    // Call it before Show: the tests read the rows straight after Show, so a text set later would
    // only count at the next showing.
    void Answer(const std::string& text) {
        std::lock_guard lock(answerLock);
        answer = text;
    }

    // Copies the whole grid as (name, address) pairs from top to bottom, so a single comparison
    // covers the number of rows, their order and their texts.
    TRows Rows() const {
        TRows rows;
        for (int row = 0; row < dialog.stgGames->rowCount(); ++row) {
            rows.emplace_back(Cell(row, 0), Cell(row, 1));
        }
        return rows;
    }

    // A cell without an item yields a marker instead of an empty string. The NoBar case expects a
    // real but empty name, and the two must not look alike.
    std::string Cell(int row, int column) const {
        const QTableWidgetItem* item = dialog.stgGames->item(row, column);
        return item != nullptr ? ToBytes(item->text()) : std::string("<no item>");
    }

    // One showing, as the main window makes it.
    void Show() {
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    }
};

// Looks at the dialog as constructed, without Show, so no list has been fetched and the empty grid
// and disabled Ok are the starting state.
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
    EXPECT_EQ(grid->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    // Nothing is listed before the server has answered, and Ok waits for a choice.
    EXPECT_EQ(Rows(), TRows());
    EXPECT_FALSE(dialog.btnOk->isEnabled());
    // With tab navigation off, Tab moves on to the next control instead of stepping from cell to
    // cell.
    EXPECT_FALSE(grid->tabKeyNavigation());
}

// One server answer and the grid it must produce. The title also becomes part of the test's name,
// so it has to be unique and made of letters and digits. Expected texts are UTF-8, whereas the
// answer holds raw bytes.
struct TListCase {
    const char* Title;
    std::string Answer;
    TRows Expected;
};

// GoogleTest finds this overload through the type's namespace and prints the title for a failed
// case instead of a dump of the struct's bytes.
void PrintTo(const TListCase& test, std::ostream* out) {
    *out << test.Title;
}

class JoinDialogListTest : public JoinDialogTest,
                           public ::testing::WithParamInterface<TListCase> {};

TEST_P(JoinDialogListTest, AnswerFillsTheGrid) {
    Answer(GetParam().Answer);
    Show();
    EXPECT_EQ(Rows(), GetParam().Expected);
    // A filled grid has its first row chosen at once, so Ok is usable without a click; an empty
    // grid has current row -1.
    EXPECT_EQ(dialog.stgGames->currentRow(), GetParam().Expected.empty() ? -1 : 0);
    // Ok only with a game to join.
    EXPECT_EQ(dialog.btnOk->isEnabled(), !GetParam().Expected.empty());
    EXPECT_TRUE(boxes.Codes.empty());
}

// The first bar splits a line: "Ann|x|y" becomes "Ann" and "x|y". A line without a bar is all
// address, a line with an empty address is dropped, and a final line break adds no row. The byte
// E9 is read as Latin-1 and comes back from Rows as the UTF-8 pair C3 A9, while markup stays plain
// text.
INSTANTIATE_TEST_SUITE_P(
    Answers, JoinDialogListTest,
    ::testing::Values(
        TListCase{"Empty", "", {}},
        TListCase{"OneGame", "Ann|192.0.2.7", {{"Ann", "192.0.2.7"}}},
        TListCase{"NoBar", "192.0.2.9", {{"", "192.0.2.9"}}},
        TListCase{"TwoBars", "Ann|x|y", {{"Ann", "x|y"}}},
        TListCase{"FinalCrLf",
                  "Ann|192.0.2.1\r\nBob|192.0.2.2\r\n",
                  {{"Ann", "192.0.2.1"}, {"Bob", "192.0.2.2"}}},
        TListCase{"NameWithoutAddress", "Ann|\r\nBob|192.0.2.2", {{"Bob", "192.0.2.2"}}},
        TListCase{"ThreeLines", "A|1\r\nB|2\r\nC|3", {{"A", "1"}, {"B", "2"}, {"C", "3"}}},
        TListCase{"MarkupAndLatin1", "<b>Bo</b>|h\xe9te", {{"<b>Bo</b>", "h\xc3\xa9te"}}}),
    [](const ::testing::TestParamInfo<TListCase>& info) { return info.param.Title; });

// Three showings of the same dialog: a failure with nothing listed, a success with two rows, then
// a failure that must leave those two rows standing.
TEST_F(JoinDialogTest, FailedFetchShowsE6NamingTheServerAndKeepsTheRows) {
    // First showing without a server: nothing listed, and the box says which server failed
    // and where to change it.
    dialog.ServerURL = "http://127.0.0.1:" + std::to_string(unusedPort());
    Show();
    EXPECT_EQ(boxes.Codes, std::vector<std::string>({"E6"}));
    // The count is asserted first because the next lines index the first text.
    ASSERT_EQ(boxes.Texts.size(), 1u);
    EXPECT_NE(boxes.Texts[0].find(dialog.ServerURL), std::string::npos) << boxes.Texts[0];
    EXPECT_NE(boxes.Texts[0].find("View > Options > Game server"), std::string::npos);
    EXPECT_EQ(Rows(), TRows());
    EXPECT_FALSE(dialog.btnOk->isEnabled());
    // Typing an address is the way on.
    dialog.chkSpecifyIP->setChecked(true);
    EXPECT_TRUE(dialog.btnOk->isEnabled());
    dialog.chkSpecifyIP->setChecked(false);
    dialog.reject();

    dialog.ServerURL = server.BaseUrl();
    Answer("Ann|192.0.2.1\r\nBob|192.0.2.2");
    Show();
    dialog.reject();
    // Taken after the dialog was closed, which also shows that closing does not clear the grid.
    const TRows listed = Rows();
    ASSERT_EQ(listed.size(), 2u);

    dialog.ServerURL = "http://127.0.0.1:" + std::to_string(unusedPort());
    Show();
    // The log gathers codes over the whole test, so the second failed showing adds one more E6 and
    // the successful one between them added none.
    EXPECT_EQ(boxes.Codes, std::vector<std::string>({"E6", "E6"}));
    EXPECT_EQ(Rows(), listed);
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

// One press of Ok. SelectedRow counts from 0, Boxes holds the codes expected in order, and Address
// is compared only when the dialog accepts.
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
    // A marker value: after a refused Ok it must still be there, which proves that nothing was
    // handed over.
    dialog.Address = "old";
    Show();
    dialog.edtName->setText(test.Name);
    dialog.chkSpecifyIP->setChecked(test.Typed);
    dialog.edtIPaddress->setText(test.TypedAddress);
    dialog.stgGames->setCurrentCell(test.SelectedRow, 1);

    dialog.btnOk->click();
    EXPECT_EQ(boxes.Codes, test.Boxes);
    // A refusal leaves the dialog open so the player can correct the entry; the test then closes
    // it itself.
    EXPECT_EQ(dialog.isVisible(), !test.Accepted);
    if (test.Accepted) {
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(dialog.PlayerName, ToBytes(test.Name));
        EXPECT_EQ(dialog.Address, test.Address);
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

// Both ways out leave the handed-over fields alone: the name typed before Cancel never reaches
// PlayerName, and Address keeps its earlier value.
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
    // The announcer must aim at the port the dialog really listens on, which is why the dialog is
    // shown before this line.
    announcer.SetTarget(QHostAddress(QHostAddress::LocalHost), dialog.LanGames().Port());
    announcer.Start("Cy");
    // The wait keeps the event loop running, so announcements can arrive and the grid can change
    // while the dialog stays open; ten seconds is the upper limit.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Rows().size() == 2; }, 10000))
        << dialog.LanGames().Port() << " heard " << dialog.LanGames().Games().size() << " ignored "
        << dialog.LanGames().Ignored() << " rows " << Rows().size();
    EXPECT_EQ(Rows(), TRows({{"Ann", "192.0.2.1"}, {"Cy (LAN)", "127.0.0.1"}}));
    dialog.edtName->setText("Me");
    dialog.stgGames->setCurrentCell(1, 0);
    dialog.btnOk->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.Address, "127.0.0.1");
    // The LAN row shows only the address, so the port the host got for its own port 0 has to be
    // handed over separately.
    EXPECT_EQ(dialog.Port, host.ListeningPort());

    // A game server nobody answers at: one box for the showing, the server's rows kept as
    // they were, and the LAN game listed all the same, for as long as it is announced.
    dialog.ServerURL = "http://127.0.0.1:" + std::to_string(unusedPort());
    Show();
    // (Port 0 gave this showing a port of its own.)
    announcer.SetTarget(QHostAddress(QHostAddress::LocalHost), dialog.LanGames().Port());
    ASSERT_TRUE(QTest::qWaitFor([&] { return Rows().size() == 2; }, 10000));
    EXPECT_EQ(Rows(), TRows({{"Ann", "192.0.2.1"}, {"Cy (LAN)", "127.0.0.1"}}));
    // Two announcement intervals go by with the server still down, to show that further
    // announcements do not bring up a second box.
    QTest::qWait(2 * lan::kAnnounceIntervalMs);
    EXPECT_EQ(boxes.Codes, std::vector<std::string>({"E6"}));
    announcer.Stop();
    // Once the announcements stop, the LAN row disappears by itself and the server's row remains.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Rows().size() == 1; }, 10000));
    dialog.reject();
}
