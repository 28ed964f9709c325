// The new-game dialog: its designed state, the refills that the user's picks run, the name
// check and the results.

#include "BoxRecorder.h"
#include "FocusTyping.h"
#include "FormNewGame.h"
#include "WindowFixture.h"

#include <QComboBox>
#include <array>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

namespace {

// Returns the item texts in list order, so comparing the result with a string list checks the
// number of entries, their wording and their order at once. An empty list gives an empty result.
QStringList entries(const QComboBox* list) {
    QStringList texts;
    for (int index = 0; index < list->count(); ++index) {
        texts << list->itemText(index);
    }
    return texts;
}

// Sizes run from largest to smallest and the colour counts below from fewest to most. The refill
// checks rely on this order: the last entry of an expected list is the smallest grid or the
// highest colour count.
const QStringList kAllSizes = {"21x21", "18x18", "15x15", "12x12", "9x9", "6x6"};
const QStringList kAllColors = {"4", "5", "6", "7", "8"};

// Each test gets its own dialog, already shown once by SetUp. Showing is when the dialog loads its
// remembered values, so a test that needs such values either hides and shows this dialog again or
// builds another one and fills it before show().
class NewGameDialog : public ::testing::Test {
  protected:
    TfrmNewGame dialog;

    void SetUp() override { dialog.show(); }

    // Picks an entry as the user does from the keyboard, one entry at a time.
    static void Pick(QComboBox* list, int index) {
        // The index must be zero or more and below the count, and the list must be enabled. The
        // loops below end only when a key really moves the selection, and a disabled list ignores
        // keys. A failed assertion here leaves Pick alone; the calling test carries on.
        ASSERT_LT(index, list->count());
        // Every entry on the way is selected too, so a handler that reacts to picks runs once per
        // step: going from entry 0 to 3 passes 1 and 2. If the entry is already current, no key is
        // sent and nothing is refilled.
        while (list->currentIndex() < index) {
            QTest::keyClick(list, Qt::Key_Down);
        }
        while (list->currentIndex() > index) {
            QTest::keyClick(list, Qt::Key_Up);
        }
    }

    // States in seat order, player 1 first, so a vector such as {true, true, false, false} reads
    // as two open name fields.
    std::vector<bool> Enabled() const {
        return {dialog.edtPlayer1->isEnabled(), dialog.edtPlayer2->isEnabled(),
                dialog.edtPlayer3->isEnabled(), dialog.edtPlayer4->isEnabled()};
    }
    std::vector<bool> LabelsEnabled() const {
        return {dialog.lblPlayer1->isEnabled(), dialog.lblPlayer2->isEnabled(),
                dialog.lblPlayer3->isEnabled(), dialog.lblPlayer4->isEnabled()};
    }
};

TEST_F(NewGameDialog, StartsInItsDesignedState) {
    EXPECT_EQ(dialog.objectName(), QStringLiteral("frmNewGame"));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Create a new game"));
    EXPECT_EQ(entries(dialog.cmbGameType), QStringList({"Local game", "Online game"}));
    EXPECT_EQ(dialog.cmbGameType->currentIndex(), 0);
    EXPECT_EQ(entries(dialog.cmbPlayers),
              QStringList({"1 player", "2 players", "3 players", "4 players"}));
    EXPECT_EQ(dialog.cmbPlayers->currentIndex(), 0);
    EXPECT_EQ(entries(dialog.cmbGridSize), kAllSizes);
    EXPECT_EQ(dialog.cmbGridSize->currentText(), QStringLiteral("6x6"));
    EXPECT_EQ(entries(dialog.cmbColors), kAllColors);
    EXPECT_EQ(dialog.cmbColors->currentText(), QStringLiteral("4"));
    EXPECT_EQ(Enabled(), std::vector<bool>({true, false, false, false}));
    // A label must be enabled exactly when its field is, so the two vectors are compared with each
    // other instead of repeating the values.
    EXPECT_EQ(LabelsEnabled(), Enabled());
    EXPECT_TRUE(dialog.btnOk->isDefault());
    EXPECT_EQ(dialog.PlayerCountTexts,
              std::vector<std::string>({"1 player", "2 players", "3 players", "4 players"}));
    // These widgets are looked up by object name rather than through a member, so the check fails
    // if a widget loses its name, even though it may still be on the form.
    const char* names[] = {"lblGameType", "lblPlayers", "lblGridSize",
                           "lblColors",   "Bevel1",     "btnCancel"};
    for (const char* name : names) {
        EXPECT_NE(dialog.findChild<QWidget*>(QLatin1String(name)), nullptr) << name;
    }
}

TEST_F(NewGameDialog, PicksRefillTheListsBelowThem) {
    // The values serve as indexes into the array of lists built in the loop below, so both must
    // keep the same order: type, players, grid.
    enum TList { Type, Players, Grid };
    struct TCase {
        const char* Name;
        // The picks are made in this order on one dialog. An index refers to the entries offered
        // at that moment: players entry 1 means two players in a local game but three in an online
        // one.
        std::vector<std::pair<TList, int>> Picks;
        QStringList PlayerEntries;
        int PlayersSelected;
        QStringList Sizes;
        QStringList Colors;
        std::vector<bool> Fields;
        // What a switch of the type kept; else the refill's choice, the smallest grid and the
        // most colours offered.
        const char* GridKept = nullptr;
        // When left out, both kept values are null and the checks fall back to the last entry of
        // the expected list. In "online" only the colours are kept: 4 is still offered and stays,
        // while 6x6 is not, so the grid becomes 9x9.
        const char* ColorsKept = nullptr;
    };
    const QStringList online = {"2 players", "3 players", "4 players"};
    const QStringList local = {"1 player", "2 players", "3 players", "4 players"};
    // The last case shows that the designed colours are not what a refill gives. The dialog starts
    // on 6x6 with 4 to 8 colours; going up to 12x12 and back down to 6x6 leaves only 4 and 5, with
    // 5 selected.
    const TCase cases[] = {
        {"online",
         {{Type, 1}},
         online,
         0,
         {"21x21", "18x18", "15x15", "12x12", "9x9"},
         {"4", "5", "6"},
         {true, false, false, false},
         nullptr,
         "4"},
        {"online then local",
         {{Type, 1}, {Type, 0}},
         local,
         1,
         {"21x21", "18x18", "15x15", "12x12", "9x9"},
         {"4", "5", "6"},
         {true, true, false, false},
         "9x9",
         "4"},
        {"local, four players",
         {{Players, 3}},
         local,
         3,
         {"21x21", "18x18", "15x15", "12x12"},
         kAllColors,
         {true, true, true, true}},
        {"local, two players",
         {{Players, 1}},
         local,
         1,
         {"21x21", "18x18", "15x15", "12x12", "9x9"},
         {"4", "5", "6"},
         {true, true, false, false}},
        {"online, three players",
         {{Type, 1}, {Players, 1}},
         online,
         1,
         {"21x21", "18x18", "15x15", "12x12", "9x9"},
         {"4", "5", "6"},
         {true, false, false, false}},
        {"online, four players",
         {{Type, 1}, {Players, 2}},
         online,
         2,
         {"21x21", "18x18", "15x15", "12x12"},
         kAllColors,
         {true, false, false, false}},
        {"local four, then online",
         {{Players, 3}, {Type, 1}},
         online,
         2,
         {"21x21", "18x18", "15x15", "12x12"},
         kAllColors,
         {true, false, false, false},
         "12x12",
         "8"},
        {"9x9 picked",
         {{Grid, 4}},
         local,
         0,
         kAllSizes,
         {"4", "5", "6"},
         {true, false, false, false}},
        {"12x12 then 6x6",
         {{Grid, 3}, {Grid, 5}},
         local,
         0,
         kAllSizes,
         {"4", "5"},
         {true, false, false, false}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // A new dialog for each case, because refills change the lists and selections that the
        // next case would start from. The fixture's own dialog takes no part here.
        TfrmNewGame fresh;
        fresh.show();
        QComboBox* lists[] = {fresh.cmbGameType, fresh.cmbPlayers, fresh.cmbGridSize};
        for (const auto& [list, index] : c.Picks) {
            Pick(lists[list], index);
        }
        EXPECT_EQ(entries(fresh.cmbPlayers), c.PlayerEntries);
        EXPECT_EQ(fresh.cmbPlayers->currentIndex(), c.PlayersSelected);
        EXPECT_EQ(entries(fresh.cmbGridSize), c.Sizes);
        // A refill selects the smallest grid and the most colours offered.
        const bool gridPicked = !c.Picks.empty() && c.Picks.back().first == Grid;
        if (c.GridKept != nullptr) {
            EXPECT_EQ(fresh.cmbGridSize->currentText(), QLatin1String(c.GridKept));
        } else if (!gridPicked) {
            EXPECT_EQ(fresh.cmbGridSize->currentText(), c.Sizes.back());
        }
        EXPECT_EQ(entries(fresh.cmbColors), c.Colors);
        EXPECT_EQ(fresh.cmbColors->currentText(),
                  c.ColorsKept != nullptr ? QString::fromLatin1(c.ColorsKept) : c.Colors.back());
        const std::vector<bool> fields = {
            fresh.edtPlayer1->isEnabled(), fresh.edtPlayer2->isEnabled(),
            fresh.edtPlayer3->isEnabled(), fresh.edtPlayer4->isEnabled()};
        EXPECT_EQ(fields, c.Fields);
        const std::vector<bool> labels = {
            fresh.lblPlayer1->isEnabled(), fresh.lblPlayer2->isEnabled(),
            fresh.lblPlayer3->isEnabled(), fresh.lblPlayer4->isEnabled()};
        EXPECT_EQ(labels, c.Fields);
    }
}

TEST_F(NewGameDialog, PickingAColourCountRunsNothing) {
    // Steps from 4 through 5, 6 and 7 to 8 colours. Neither list may change on the way, since the
    // colours come last in the chain and nothing below depends on them.
    Pick(dialog.cmbColors, 4);
    EXPECT_EQ(entries(dialog.cmbGridSize), kAllSizes);
    EXPECT_EQ(entries(dialog.cmbColors), kAllColors);
    EXPECT_EQ(dialog.cmbColors->currentText(), QStringLiteral("8"));
}

TEST_F(NewGameDialog, EmptyRequiredNamesShowE4AndKeepTheDialogOpen) {
    struct TCase {
        const char* Name;
        bool Online;
        // An entry index in the list of the chosen type. The online case uses entry 1, which is
        // three players, and still needs only the host's name: the message comes from the empty
        // first field, whatever the others hold.
        int PlayersEntry;
        std::vector<const char*> Names;
    };
    const TCase cases[] = {
        {"local, first name empty", false, 0, {"", "", "", ""}},
        {"online, host name empty", true, 1, {"", "Bob", "", ""}},
        {"local three, third empty", false, 2, {"Ann", "Bob", "", "Dee"}},
        {"local four, fourth empty", false, 3, {"Ann", "Bob", "Cid", ""}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TfrmNewGame fresh;
        // A marker set before the dialog is shown. It must still be there after the refused OK,
        // which proves that the names are not handed over until the check has passed.
        fresh.PlayerNames = {"Old"};
        fresh.show();
        if (c.Online) {
            Pick(fresh.cmbGameType, 1);
        }
        Pick(fresh.cmbPlayers, c.PlayersEntry);
        QLineEdit* fields[] = {fresh.edtPlayer1, fresh.edtPlayer2, fresh.edtPlayer3,
                               fresh.edtPlayer4};
        // The fields are filled after show() and the picks, because showing writes the remembered
        // names into them: "Old" would otherwise end up in the first field and the empty-name
        // cases would not be empty.
        for (int index = 0; index < 4; ++index) {
            fields[index]->setText(QString::fromLatin1(c.Names[index]));
        }
        TBoxRecorder boxes;
        QTest::mouseClick(fresh.btnOk, Qt::LeftButton);
        // Exactly one box, even when several fields are empty. The assertion stops the test here
        // because the next checks read the first element.
        ASSERT_EQ(boxes.Boxes.size(), 1u);
        EXPECT_EQ(boxes.Boxes[0].Kind, TBoxKind::Error);
        EXPECT_EQ(boxes.Boxes[0].Title, MessageText("E0"));
        EXPECT_EQ(boxes.Boxes[0].Text, MessageText("E4"));
        EXPECT_TRUE(fresh.isVisible());
        // Zero is also QDialog::Rejected, so this value alone cannot tell a dialog still open from
        // a cancelled one. The visibility check before it makes that difference.
        EXPECT_EQ(fresh.result(), 0);
        EXPECT_EQ(fresh.PlayerNames, std::vector<std::string>({"Old"}));
    }
}

TEST_F(NewGameDialog, OkHandsOverTheChoicesAndTheEnabledNames) {
    struct TCase {
        const char* Name;
        bool Online;
        int PlayersEntry;
        int GridEntry; // -1: as the refill left it
        // From here on the members are expected results, while Online above is the input that
        // decides whether the type is picked. For "online four", players entry 2 and grid entry 0
        // must come out as 4 players, grid 21 and 8 colours.
        bool Online_;
        uint16_t Players;
        uint16_t Grid;
        uint16_t Colors;
        std::vector<std::string> Names;
    };
    const TCase cases[] = {
        {"designed state", false, 0, -1, false, 1, 6, 4, {"Ann"}},
        {"local two", false, 1, -1, false, 2, 9, 6, {"Ann", "Bob"}},
        {"local four on 15x15", false, 3, 2, false, 4, 15, 8, {"Ann", "Bob", "Cid", "  "}},
        {"online three", true, 1, -1, true, 3, 9, 6, {"Ann"}},
        {"online four", true, 2, 0, true, 4, 21, 8, {"Ann"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TfrmNewGame fresh;
        fresh.show();
        if (c.Online) {
            Pick(fresh.cmbGameType, 1);
        }
        // Entry 0 is already selected at this point, so nothing needs picking. In "designed state"
        // no list is touched at all, and OK must report the starting values: 1 player, grid 6 and
        // 4 colours.
        if (c.PlayersEntry > 0) {
            Pick(fresh.cmbPlayers, c.PlayersEntry);
        }
        if (c.GridEntry >= 0) {
            Pick(fresh.cmbGridSize, c.GridEntry);
        }
        // Disabled fields may hold text or not; it is neither checked nor taken.
        fresh.edtPlayer1->setText(QStringLiteral("Ann"));
        fresh.edtPlayer2->setText(QStringLiteral("Bob"));
        fresh.edtPlayer3->setText(QStringLiteral("Cid"));
        fresh.edtPlayer4->setText(QStringLiteral("  ")); // blanks are a name too
        TBoxRecorder boxes;
        QTest::mouseClick(fresh.btnOk, Qt::LeftButton);
        EXPECT_TRUE(boxes.Boxes.empty());
        EXPECT_EQ(fresh.result(), QDialog::Accepted);
        EXPECT_EQ(fresh.Online, c.Online_);
        EXPECT_EQ(fresh.PlayerCount, c.Players);
        EXPECT_EQ(fresh.GridSize, c.Grid);
        EXPECT_EQ(fresh.Colors, c.Colors);
        // A local game hands over one name per player. An online game hands over the host's alone,
        // so "online four" gives just Ann although all four fields hold text.
        EXPECT_EQ(fresh.PlayerNames, c.Names);
    }
}

TEST_F(NewGameDialog, AnEmptyDisabledFieldDoesNotBlockOk) {
    dialog.edtPlayer1->setText(QStringLiteral("Ann"));
    // With one local player the second field is disabled. It is cleared explicitly so that the
    // test does not depend on what the field held before.
    dialog.edtPlayer2->clear();
    TBoxRecorder boxes;
    dialog.btnOk->click();
    EXPECT_TRUE(boxes.Boxes.empty());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST_F(NewGameDialog, ShowingRefillsTheRememberedNamesOnly) {
    // Names are loaded when the dialog is shown, so it has to be hidden first for the later show()
    // to count as a new showing.
    dialog.hide();
    dialog.edtPlayer3->setText(QStringLiteral("Cid"));
    dialog.edtPlayer4->setText(QStringLiteral("Dee"));
    // Two names for four fields: showing overwrites the first two and must leave Cid and Dee in
    // the others, rather than clearing the fields that have no remembered name.
    dialog.PlayerNames = {"Ann", "Bob"};
    Pick(dialog.cmbGridSize, 4);
    dialog.show();
    EXPECT_EQ(dialog.edtPlayer1->text(), QStringLiteral("Ann"));
    EXPECT_EQ(dialog.edtPlayer2->text(), QStringLiteral("Bob"));
    EXPECT_EQ(dialog.edtPlayer3->text(), QStringLiteral("Cid"));
    EXPECT_EQ(dialog.edtPlayer4->text(), QStringLiteral("Dee"));
    EXPECT_EQ(dialog.cmbGridSize->currentText(), QStringLiteral("9x9")); // selections stay
    EXPECT_EQ(Enabled(), std::vector<bool>({true, false, false, false}));
}

TEST_F(NewGameDialog, CancelAndEscapeCloseWithoutResult) {
    dialog.btnCancel->click();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    // Rejected equals the result of a dialog that has not been closed yet, so the visibility check
    // is what shows that the button worked. The same holds for Escape below.
    EXPECT_FALSE(dialog.isVisible());
    dialog.show();
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_FALSE(dialog.isVisible());
}

} // namespace

namespace {

// Who plays each seat: only the game's seats can be chosen (never a host's own), the strength
// only for a computer seat; the remembered choices come back at the next showing and OK hands
// over the choices of the game's seats.
TEST_F(NewGameDialog, SeatsChooseHumanOrComputerWithAStrength) {
    const std::array<QComboBox*, 4> seats = {dialog.cmbSeat1, dialog.cmbSeat2, dialog.cmbSeat3,
                                             dialog.cmbSeat4};
    const std::array<QComboBox*, 4> strengths = {dialog.cmbStrength1, dialog.cmbStrength2,
                                                 dialog.cmbStrength3, dialog.cmbStrength4};
    EXPECT_EQ(entries(dialog.cmbSeat1), QStringList({"Human", "Computer"}));
    EXPECT_EQ(entries(dialog.cmbStrength4), QStringList({"Easy", "Normal", "Hard"}));
    // Turns four lists into their enabled states in seat order, so that seats and strengths can
    // each be compared in one step.
    const auto enabled = [](const std::array<QComboBox*, 4>& lists) {
        std::vector<bool> states;
        for (const QComboBox* list : lists) {
            states.push_back(list->isEnabled());
        }
        return states;
    };
    // One local player: only its own seat; no strength while it is a person.
    EXPECT_EQ(enabled(seats), (std::vector<bool>{true, false, false, false}));
    EXPECT_EQ(enabled(strengths), (std::vector<bool>{false, false, false, false}));

    // The order matters: three players open the third seat, choosing Computer there opens its
    // strength list, and only then can a strength be picked by keys. A list that is still disabled
    // would not react to them.
    Pick(dialog.cmbPlayers, 2);
    Pick(dialog.cmbSeat3, 1);
    Pick(dialog.cmbStrength3, 2);
    EXPECT_EQ(enabled(seats), (std::vector<bool>{true, true, true, false}));
    EXPECT_EQ(enabled(strengths), (std::vector<bool>{false, false, true, false}));

    dialog.edtPlayer1->setText(QStringLiteral("Ann"));
    dialog.edtPlayer2->setText(QStringLiteral("Bob"));
    dialog.edtPlayer3->setText(QStringLiteral("Robo"));
    dialog.btnOk->click();
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    // The vector covers all four seats, also those outside the game, so the third seat sits at
    // index 2 and the unused fourth one reads false.
    EXPECT_EQ(dialog.ComputerSeats, (std::vector<bool>{false, false, true, false}));
    EXPECT_EQ(dialog.SeatStrengths[2], 2);
    EXPECT_EQ(dialog.SeatNames[2], "Robo");

    // Online: the host's own seat is a person and fixed; the others may be given away.
    TfrmNewGame online;
    // Set before show(), which is when the remembered choices are loaded. Seat 1 is remembered as
    // a computer on purpose: once the game is online it must fall back to Human, and OK must hand
    // over false for it, while seat 2 keeps its choice.
    online.ComputerSeats = {true, true, false, true};
    online.SeatStrengths = {0, 0, 1, 2};
    online.show();
    Pick(online.cmbGameType, 1);
    Pick(online.cmbPlayers, 1); // three players
    EXPECT_EQ(online.cmbSeat1->currentIndex(), 0);
    EXPECT_FALSE(online.cmbSeat1->isEnabled());
    EXPECT_TRUE(online.cmbSeat2->isEnabled());
    EXPECT_EQ(online.cmbSeat2->currentIndex(), 1) << "the remembered choice";
    EXPECT_EQ(online.cmbStrength2->currentIndex(), 0);
    EXPECT_TRUE(online.cmbSeat3->isEnabled());
    EXPECT_FALSE(online.cmbSeat4->isEnabled());
    online.edtPlayer1->setText(QStringLiteral("Ann"));
    online.btnOk->click();
    ASSERT_EQ(online.result(), QDialog::Accepted);
    EXPECT_EQ(online.PlayerNames, (std::vector<std::string>{"Ann"}));
    // The fourth seat is not in this game: its remembered choice is kept.
    EXPECT_EQ(online.ComputerSeats, (std::vector<bool>{false, true, false, true}));
}

// The time per turn: its entries, the remembered choice shown again, the choice handed over;
// a remembered value the dialog does not offer shows as no limit.
TEST_F(NewGameDialog, TheTimePerTurnIsChosenAndRemembered) {
    EXPECT_EQ(entries(dialog.cmbTurnClock),
              QStringList({"No limit", "15 seconds", "30 seconds", "60 seconds", "120 seconds"}));
    EXPECT_EQ(dialog.cmbTurnClock->currentIndex(), 0);
    // The buddy link lets the label's shortcut key move the focus to this list.
    EXPECT_EQ(dialog.lblTurnClock->buddy(), dialog.cmbTurnClock);
    dialog.edtPlayer1->setText(QStringLiteral("Ann"));
    Pick(dialog.cmbTurnClock, 3);
    QTest::mouseClick(dialog.btnOk, Qt::LeftButton);
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.TurnLimit, 60);

    // Remembered is set before showing, Shown is the list entry expected then, and Handed is the
    // limit in seconds after OK. With 45, which is not offered, entry 0 is shown and OK replaces
    // the 45 by 0, meaning no limit.
    struct Case {
        int32_t Remembered;
        int Shown;
        int32_t Handed;
    };
    for (const Case c : {Case{15, 1, 15}, Case{120, 4, 120}, Case{0, 0, 0}, Case{45, 0, 0}}) {
        SCOPED_TRACE(c.Remembered);
        TfrmNewGame fresh;
        fresh.TurnLimit = c.Remembered;
        fresh.show();
        EXPECT_EQ(fresh.cmbTurnClock->currentIndex(), c.Shown);
        fresh.edtPlayer1->setText(QStringLiteral("Ann"));
        fresh.btnOk->click();
        ASSERT_EQ(fresh.result(), QDialog::Accepted);
        EXPECT_EQ(fresh.TurnLimit, c.Handed);
    }
}

} // namespace

namespace {

// A pack from before computer players names no seat or strength entries: what an earlier
// pack put there goes back to English, and the choices stay.
TEST_F(NewGameDialog, SeatTextsFallBackToEnglish) {
    Pick(dialog.cmbPlayers, 1);
    Pick(dialog.cmbSeat2, 1);
    Pick(dialog.cmbStrength2, 2);
    // Puts foreign texts on the chosen entries, as a language pack would. Changing an item's text
    // does not move the selection, so the index checks at the end test what ResetSeatTexts does to
    // it.
    dialog.cmbSeat2->setItemText(1, QStringLiteral("Machine"));
    dialog.cmbStrength2->setItemText(2, QStringLiteral("Difficile"));
    dialog.ResetSeatTexts();
    EXPECT_EQ(entries(dialog.cmbSeat2), QStringList({"Human", "Computer"}));
    EXPECT_EQ(entries(dialog.cmbStrength2), QStringList({"Easy", "Normal", "Hard"}));
    EXPECT_EQ(dialog.cmbSeat2->currentIndex(), 1);
    EXPECT_EQ(dialog.cmbStrength2->currentIndex(), 2);
    EXPECT_EQ(dialog.ComputerCaption(), "Computer");
}

} // namespace

namespace {

// The dialog as the player meets it: Ctrl+G in the main window, keys typed into whatever has
// the focus, Enter for OK.
class NewGameFromTheWindow : public WindowFixture {
  protected:
    // The main window is the parent and deletes the dialog, so the fixture must not. The window
    // belongs to the base fixture and therefore exists before this member is initialised.
    TfrmNewGame* dialog = new TfrmNewGame(&frm);
    // Lives as long as the test, unlike the recorders made per case above. Tests that loop over
    // cases must clear it, or boxes from an earlier case would be counted again.
    TBoxRecorder boxes;

    void SetUp() override {
        WindowFixture::SetUp();
        frm.SetNewGameDialog(dialog);
        ShowActive();
    }

    // Ctrl+G, then the player's keys while the dialog is open. A dialog still open after them
    // is cancelled, so that a test whose keys went astray ends.
    void CtrlG(const std::function<void()>& keys) {
        // Stays false if the dialog never appeared, which makes the last check fail instead of
        // letting the test pass without a key typed. It is read right after the shortcut, so the
        // key click is expected to return only once the dialog has closed.
        bool ran = false;
        // The click that opens the dialog does not return while it is open, so the player's keys
        // have to come from a timer that fires inside the dialog's own event loop. Ticks before
        // the dialog is visible do nothing.
        QTimer poll;
        poll.setInterval(5);
        QObject::connect(&poll, &QTimer::timeout, dialog, [&] {
            if (!dialog->isVisible()) {
                return;
            }
            // Stopped before the keys run: they may open a message box or otherwise process
            // events, and a further tick would then start the same keys a second time.
            poll.stop();
            keys();
            ran = true;
            if (dialog->isVisible()) {
                // Without this the shortcut's key click would not return. A caller sees the
                // dialog's result as Rejected, which is how a refused OK shows up in the tests
                // below.
                dialog->reject();
            }
        });
        poll.start();
        // The keys go to the main window, as they come back to it when a dialog closes (a
        // window manager's doing, which the offscreen platform leaves to the test).
        frm.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&frm));
        QTest::keyClick(frm.windowHandle(), Qt::Key_G, Qt::ControlModifier);
        EXPECT_TRUE(ran);
    }

    std::vector<std::string> BoxTexts() const {
        std::vector<std::string> texts;
        for (const TBoxRecorder::TBox& box : boxes.Boxes) {
            texts.push_back(box.Text);
        }
        return texts;
    }

    // Earlier choices, as the dialog keeps them between showings.
    void ChooseLocalPlayers(int players) {
        // Entry 0 is one player in the local list, so three players are entry 2; with the online
        // list this would be off by one. Selecting from code does not count as a user's pick, so
        // the handler is called by hand to run the refill.
        dialog->cmbPlayers->setCurrentIndex(players - 1);
        dialog->cmbPlayersChange();
    }
};

// The cursor waits in the first name: a name and Enter start the game, Enter alone keeps the
// remembered name.
TEST_F(NewGameFromTheWindow, CtrlGANameAndEnterStartAGame) {
    struct TCase {
        const char* Remembered;
        const char* Typed;
        const char* Name;
    };
    // In the second case Kim must replace Old, not be added to it, so the remembered name has to
    // be selected when the dialog opens. In the third nothing is typed and Old is used.
    const TCase cases[] = {{"", "Kim", "Kim"}, {"Old", "Kim", "Kim"}, {"Old", "", "Old"}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Typed);
        // All cases share one window and one dialog, so the previous game is stopped and its boxes
        // are cleared before the next begins.
        frm.Game().Stop();
        boxes.Boxes.clear();
        dialog->PlayerNames = {c.Remembered};
        CtrlG([&] {
            EXPECT_TRUE(TypeIntoFocus(QString::fromLatin1(c.Typed)));
            EXPECT_TRUE(KeyIntoFocus(Qt::Key_Return));
        });
        EXPECT_EQ(BoxTexts(), std::vector<std::string>());
        ASSERT_EQ(dialog->result(), QDialog::Accepted);
        ASSERT_TRUE(frm.Game().IsRunning());
        EXPECT_EQ(frm.Game().Player(0)->Name, c.Name);
    }
}

// An empty name is told once, and the cursor is put in the empty field: typing the name there
// and Enter start the game.
TEST_F(NewGameFromTheWindow, AfterTheMessageTheCursorIsInTheEmptyName) {
    struct TCase {
        int Players;
        std::vector<std::string> Remembered;
        const char* Typed;
        std::vector<std::string> Names;
    };
    const TCase cases[] = {
        {2, {"Ann", ""}, "Bob", {"Ann", "Bob"}},
        {3, {"", "Bob", "Cid"}, "Ann", {"Ann", "Bob", "Cid"}},
        {4, {"Ann", "Bob", "Cid", ""}, "Dee", {"Ann", "Bob", "Cid", "Dee"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Players);
        frm.Game().Stop();
        boxes.Boxes.clear();
        ChooseLocalPlayers(c.Players);
        dialog->PlayerNames = c.Remembered;
        // The first Enter raises the message, the typed name must land in the empty field, and the
        // second Enter must succeed. If the cursor were in another field, the empty one would stay
        // empty and the second Enter would add another E4.
        CtrlG([&] {
            EXPECT_TRUE(KeyIntoFocus(Qt::Key_Return));
            EXPECT_TRUE(TypeIntoFocus(QString::fromLatin1(c.Typed)));
            EXPECT_TRUE(KeyIntoFocus(Qt::Key_Return));
        });
        EXPECT_EQ(BoxTexts(), std::vector<std::string>({MessageText("E4")}));
        ASSERT_EQ(dialog->result(), QDialog::Accepted);
        EXPECT_EQ(dialog->PlayerNames, c.Names);
    }
}

// A computer seat left without a name is called as the seat list calls it, with its number;
// a name given to it stays, and a person's seat still needs one.
TEST_F(NewGameFromTheWindow, AComputerSeatNeedsNoNameTyped) {
    struct TCase {
        int Players;
        std::vector<bool> Computer;
        std::vector<std::string> Remembered;
        std::vector<std::string> Names;
        int Messages;
    };
    const TCase cases[] = {
        {2, {false, true}, {"Ann", ""}, {"Ann", "Computer 2"}, 0},
        {3, {false, true, true}, {"Ann", "Robo", ""}, {"Ann", "Robo", "Computer 3"}, 0},
        {1, {true}, {""}, {"Computer 1"}, 0},
        {2, {true, false}, {"", ""}, {"Computer 1", ""}, 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(static_cast<int>(&c - cases));
        frm.Game().Stop();
        boxes.Boxes.clear();
        ChooseLocalPlayers(c.Players);
        dialog->PlayerNames = c.Remembered;
        dialog->ComputerSeats = c.Computer;
        // The cases list just the seats in play, while the dialog keeps one entry for each of its
        // four seats, so the rest are filled up as people.
        dialog->ComputerSeats.resize(4, false);
        CtrlG([&] { EXPECT_TRUE(KeyIntoFocus(Qt::Key_Return)); });
        EXPECT_EQ(static_cast<int>(boxes.Boxes.size()), c.Messages);
        if (c.Messages > 0) {
            // Seat 2 belongs to a person and has no name, so OK is refused and CtrlG cancels the
            // dialog. The name for computer seat 1 has been written into its field all the same.
            EXPECT_EQ(dialog->result(), QDialog::Rejected);
            EXPECT_EQ(dialog->edtPlayer1->text(), QStringLiteral("Computer 1"));
            continue;
        }
        ASSERT_EQ(dialog->result(), QDialog::Accepted);
        ASSERT_TRUE(frm.Game().IsRunning());
        for (int seat = 0; seat < c.Players; ++seat) {
            const auto at = static_cast<std::size_t>(seat);
            EXPECT_EQ(frm.Game().Player(seat)->Name, c.Names[at]) << seat;
            EXPECT_EQ(frm.Game().Player(seat)->Computer, c.Computer[at]) << seat;
        }
    }
}

// Switching between a local and an online game keeps the number of players, the grid and the
// colours wherever the other type offers them.
TEST_F(NewGameDialog, SwitchingTheTypeKeepsPlayersGridAndColours) {
    struct TCase {
        const char* Name;
        // Type, players and grid are picked before the colours because each pick may refill the
        // lists below it; a colour chosen earlier could be replaced.
        int Type, Players, Grid, Colors; // entries picked, in this order
        int NewType;
        const char* PlayersAfter;
        const char* GridAfter;
        const char* ColorsAfter;
    };
    // In "local one to online" neither one player nor 6x6 is offered online, so they become 2
    // players and 9x9, while 5 colours are offered and stay. The 9x9 cases with 5 colours also
    // show that a switch does not jump to the highest count, 6.
    const TCase cases[] = {
        {"local three to online", 0, 2, 3, 3, 1, "3 players", "12x12", "7"},
        {"local four to online", 0, 3, 2, 2, 1, "4 players", "15x15", "6"},
        {"online four to local", 1, 2, 0, 4, 0, "4 players", "21x21", "8"},
        {"online two to local", 1, 0, 4, 1, 0, "2 players", "9x9", "5"},
        {"local one to online", 0, 0, 5, 1, 1, "2 players", "9x9", "5"},
        {"local two, 9x9 with six colours, to online", 0, 1, 4, 2, 1, "2 players", "9x9", "6"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TfrmNewGame fresh;
        fresh.show();
        Pick(fresh.cmbGameType, c.Type);
        Pick(fresh.cmbPlayers, c.Players);
        Pick(fresh.cmbGridSize, c.Grid);
        Pick(fresh.cmbColors, c.Colors);
        Pick(fresh.cmbGameType, c.NewType);
        EXPECT_EQ(fresh.cmbPlayers->currentText(), QLatin1String(c.PlayersAfter));
        EXPECT_EQ(fresh.cmbGridSize->currentText(), QLatin1String(c.GridAfter));
        EXPECT_EQ(fresh.cmbColors->currentText(), QLatin1String(c.ColorsAfter));
    }
}

} // namespace
