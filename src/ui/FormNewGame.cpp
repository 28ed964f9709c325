/*
 * Asks for the settings of a new local or online game and stores them in the dialog's fields when
 * Ok is pressed. A choice narrows the ones after it: the game type rebuilds the player counts,
 * these rebuild the grid sizes, and the grid rebuilds the colours. Settings are read back from
 * list positions, so the order of the entries is part of the logic, and a position in the player
 * list means one player more in an online game. Names, seats, strengths and the clock go both
 * ways: FormShow loads them into the widgets and btnOkClick writes them back.
 */
#include "FormNewGame.h"

#include "Controls.h"
#include "FitTexts.h"
#include "Match.h"
#include "Messages.h"
#include "TextCodec.h"

#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <iterator>

namespace {

// Must keep the order of the entries in cmbGridSize, since btnOkClick looks the size up by
// position: 3 gives 12. Shorter lists leave entries off at the end only, so a position means the
// same size in each of them.
constexpr std::array<uint16_t, 6> kGridSizes = {21, 18, 15, 12, 9, 6};
// The colour list starts here and rises by one, so position 2 stands for 6 colours.
constexpr int kFirstColorCount = 4;
constexpr int kNameFieldCount = 4;

QLabel* makeLabel(QWidget* parent, const char* name, const QString& caption) {
    return MakeNamed<QLabel>(parent, name, caption);
}

// Without entries it makes an empty list; the seat and strength lists start so and get their texts
// from ResetSeatTexts.
QComboBox* makeList(QWidget* parent, const char* name, const QStringList& entries) {
    auto* list = MakeNamed<QComboBox>(parent, name);
    // As wide as its longest entry in the language shown, not only in the first one.
    list->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    list->addItems(entries);
    return list;
}

QLineEdit* makeEdit(QWidget* parent, const char* name) {
    auto* edit = MakeNamed<QLineEdit>(parent, name);
    edit->setMaxLength(32767); // no limit of its own; the engine cuts names to 255 bytes
    return edit;
}

// Refills a list and selects its last entry, without anything listening to the change.
void refill(QComboBox* list, const QStringList& entries) {
    list->clear();
    list->addItems(entries);
    // The last entry is the smallest grid in the list of sizes and the highest number in the list
    // of colours.
    list->setCurrentIndex(list->count() - 1);
}

} // namespace

TfrmNewGame::TfrmNewGame(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("frmNewGame"));
    setWindowTitle(tr("Create a new game"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);

    lblGameType = makeLabel(this, "lblGameType", tr("Type of game:"));
    cmbGameType = makeList(this, "cmbGameType", {tr("Local game"), tr("Online game")});
    lblPlayers = makeLabel(this, "lblPlayers", tr("Number of players:"));
    cmbPlayers = makeList(this, "cmbPlayers",
                          {tr("1 player"), tr("2 players"), tr("3 players"), tr("4 players")});
    lblGridSize = makeLabel(this, "lblGridSize", tr("Size of the grid:"));
    cmbGridSize =
        makeList(this, "cmbGridSize",
                 {QStringLiteral("21x21"), QStringLiteral("18x18"), QStringLiteral("15x15"),
                  QStringLiteral("12x12"), QStringLiteral("9x9"), QStringLiteral("6x6")});
    // Position 5 is 6x6, a size cmbPlayersChange offers only to a local game with one player,
    // which is what the dialog starts with.
    cmbGridSize->setCurrentIndex(5);
    lblColors = makeLabel(this, "lblColors", tr("Number of colors:"));
    cmbColors = makeList(this, "cmbColors",
                         {QStringLiteral("4"), QStringLiteral("5"), QStringLiteral("6"),
                          QStringLiteral("7"), QStringLiteral("8")});

    Bevel1 = MakeNamed<QFrame>(this, "Bevel1");
    Bevel1->setFrameStyle(QFrame::HLine | QFrame::Sunken);

    lblPlayer1 = makeLabel(this, "lblPlayer1", tr("Player 1 name:"));
    edtPlayer1 = makeEdit(this, "edtPlayer1");
    lblPlayer2 = makeLabel(this, "lblPlayer2", tr("Player 2 name:"));
    edtPlayer2 = makeEdit(this, "edtPlayer2");
    lblPlayer3 = makeLabel(this, "lblPlayer3", tr("Player 3 name:"));
    edtPlayer3 = makeEdit(this, "edtPlayer3");
    lblPlayer4 = makeLabel(this, "lblPlayer4", tr("Player 4 name:"));
    edtPlayer4 = makeEdit(this, "edtPlayer4");
    // Under each name: who plays the seat, and how strong the computer is.
    const std::array<const char*, kNameFieldCount> seatNames = {"cmbSeat1", "cmbSeat2",
                                                                "cmbSeat3", "cmbSeat4"};
    const std::array<const char*, kNameFieldCount> strengthNames = {
        "cmbStrength1", "cmbStrength2", "cmbStrength3", "cmbStrength4"};
    std::array<QComboBox*, kNameFieldCount> seatLists{};
    std::array<QComboBox*, kNameFieldCount> strengthLists{};
    for (int index = 0; index < kNameFieldCount; ++index) {
        seatLists[index] = makeList(this, seatNames[index], {});
        strengthLists[index] = makeList(this, strengthNames[index], {});
    }
    cmbSeat1 = seatLists[0];
    cmbSeat2 = seatLists[1];
    cmbSeat3 = seatLists[2];
    cmbSeat4 = seatLists[3];
    cmbStrength1 = strengthLists[0];
    cmbStrength2 = strengthLists[1];
    cmbStrength3 = strengthLists[2];
    cmbStrength4 = strengthLists[3];
    // Needs the eight members above, because it reaches the lists through SeatList and
    // StrengthList. It leaves the new lists on their first entries, Human and Easy.
    ResetSeatTexts();
    for (QComboBox* list : strengthLists) {
        // Raises the starting strength from Easy to Normal.
        list->setCurrentIndex(1);
    }
    // The player list starts at one player, so just the first name can be typed.
    for (int index = 1; index < kNameFieldCount; ++index) {
        NameField(index)->setEnabled(false);
    }
    UpdateNameLabels();

    // The time a player has for each turn: the entries follow TMatch::kTurnLimits.
    lblTurnClock = makeLabel(this, "lblTurnClock", tr("Time per turn:"));
    cmbTurnClock = makeList(this, "cmbTurnClock",
                            {tr("No limit"), tr("15 seconds"), tr("30 seconds"), tr("60 seconds"),
                             tr("120 seconds")});
    lblTurnClock->setBuddy(cmbTurnClock);

    btnOk = MakeNamed<TCaptionButton>(this, "btnOk", tr("Ok"));
    btnOk->setDefault(true);
    btnCancel = MakeNamed<TCaptionButton>(this, "btnCancel", tr("Cancel"));
    btnCancel->setAutoDefault(false);

    // Two columns of captions over their fields: the game's kind above the line, the seats
    // below it, then the clock and the buttons. Every row is as wide as its widest text needs.
    auto* columns = new QGridLayout();
    columns->setColumnStretch(0, 1);
    columns->setColumnStretch(1, 1);
    const auto addPair = [columns](QWidget* caption, QWidget* field, int row, int column) {
        columns->addWidget(caption, row, column);
        columns->addWidget(field, row + 1, column);
    };
    addPair(lblGameType, cmbGameType, 0, 0);
    addPair(lblPlayers, cmbPlayers, 0, 1);
    addPair(lblGridSize, cmbGridSize, 2, 0);
    addPair(lblColors, cmbColors, 2, 1);
    columns->addWidget(Bevel1, 4, 0, 1, 2);
    for (int index = 0; index < kNameFieldCount; ++index) {
        // Each pair of seats takes three rows: caption, name, then seat with strength. Seats 0 and
        // 1 start at row 5, seats 2 and 3 at row 8, which ends at row 10 and leaves row 11 for the
        // clock.
        const int row = 5 + (index / 2) * 3;
        const int column = index % 2;
        addPair(NameLabel(index), NameField(index), row, column);
        auto* seat = new QHBoxLayout();
        seat->addWidget(SeatList(index), 1);
        seat->addWidget(StrengthList(index), 1);
        columns->addLayout(seat, row + 2, column);
    }
    addPair(lblTurnClock, cmbTurnClock, 11, 0);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancel);

    auto* page = new QVBoxLayout(this);
    page->addLayout(columns);
    page->addStretch(1);
    page->addLayout(buttons);

    // Focus goes seat by seat: name, who plays, strength. Each call places its second widget after
    // its first, so the calls have to stay in chain order.
    setTabOrder(cmbGameType, cmbPlayers);
    setTabOrder(cmbPlayers, cmbGridSize);
    setTabOrder(cmbGridSize, cmbColors);
    setTabOrder(cmbColors, edtPlayer1);
    setTabOrder(edtPlayer1, cmbSeat1);
    setTabOrder(cmbSeat1, cmbStrength1);
    setTabOrder(cmbStrength1, edtPlayer2);
    setTabOrder(edtPlayer2, cmbSeat2);
    setTabOrder(cmbSeat2, cmbStrength2);
    setTabOrder(cmbStrength2, edtPlayer3);
    setTabOrder(edtPlayer3, cmbSeat3);
    setTabOrder(cmbSeat3, cmbStrength3);
    setTabOrder(cmbStrength3, edtPlayer4);
    setTabOrder(edtPlayer4, cmbSeat4);
    setTabOrder(cmbSeat4, cmbStrength4);
    setTabOrder(cmbStrength4, cmbTurnClock);
    setTabOrder(cmbTurnClock, btnOk);
    setTabOrder(btnOk, btnCancel);

    // Keeps the four player texts before an online game takes "1 player" off the list.
    // cmbGameTypeChange rebuilds the list from them and compares their number with the list's to
    // tell which kind it holds.
    for (int index = 0; index < cmbPlayers->count(); ++index) {
        PlayerCountTexts.push_back(ToBytes(cmbPlayers->itemText(index)));
    }

    // Only the user's picks run the steps; the steps' own refills call each other directly.
    connect(cmbGameType, &QComboBox::activated, this, &TfrmNewGame::cmbGameTypeChange);
    connect(cmbPlayers, &QComboBox::activated, this, &TfrmNewGame::cmbPlayersChange);
    connect(cmbGridSize, &QComboBox::activated, this, &TfrmNewGame::cmbGridSizeChange);
    for (int index = 0; index < kNameFieldCount; ++index) {
        connect(SeatList(index), &QComboBox::activated, this, &TfrmNewGame::cmbSeatChange);
    }
    // Brings the seat lists in line with the starting choice: one local player, so just the first
    // seat can be changed.
    UpdateSeats();
    connect(btnOk, &QPushButton::clicked, this, &TfrmNewGame::btnOkClick);
    connect(btnCancel, &QPushButton::clicked, this, &TfrmNewGame::btnCancelClick);
}

// The index runs from 0 to 3 and is not checked, here or in the three lookups below.
QLineEdit* TfrmNewGame::NameField(int index) const {
    const std::array<QLineEdit*, kNameFieldCount> fields = {edtPlayer1, edtPlayer2, edtPlayer3,
                                                            edtPlayer4};
    return fields[static_cast<std::size_t>(index)];
}

QLabel* TfrmNewGame::NameLabel(int index) const {
    const std::array<QLabel*, kNameFieldCount> labels = {lblPlayer1, lblPlayer2, lblPlayer3,
                                                         lblPlayer4};
    return labels[static_cast<std::size_t>(index)];
}

QComboBox* TfrmNewGame::SeatList(int index) const {
    const std::array<QComboBox*, kNameFieldCount> lists = {cmbSeat1, cmbSeat2, cmbSeat3, cmbSeat4};
    return lists[static_cast<std::size_t>(index)];
}

QComboBox* TfrmNewGame::StrengthList(int index) const {
    const std::array<QComboBox*, kNameFieldCount> lists = {cmbStrength1, cmbStrength2,
                                                           cmbStrength3, cmbStrength4};
    return lists[static_cast<std::size_t>(index)];
}

// Puts the texts in again through tr and keeps each list's selected position, so it can run both
// on new lists and on lists already in use.
void TfrmNewGame::ResetSeatTexts() {
    const QStringList seats = {tr("Human"), tr("Computer")};
    const QStringList strengths = {tr("Easy"), tr("Normal"), tr("Hard")};
    for (int index = 0; index < kNameFieldCount; ++index) {
        for (auto [list, texts] : {std::pair{SeatList(index), &seats},
                                   std::pair{StrengthList(index), &strengths}}) {
            // Clearing and refilling moves the current index; blocking the signals keeps that from
            // looking like a change of choice.
            const QSignalBlocker quiet(list);
            const int selected = list->currentIndex();
            list->clear();
            list->addItems(*texts);
            // An empty list reports -1 as its position, which becomes the first entry.
            list->setCurrentIndex(std::max(selected, 0));
        }
    }
}

// Reads the second entry of the first seat list, so the word is in the language the lists were
// last filled in.
std::string TfrmNewGame::ComputerCaption() const {
    return ToBytes(cmbSeat1->itemText(1));
}

// Opens the seat lists of the seats in play, and a strength list only where the computer plays. A
// closed list keeps its selection, so a computer seat is still one when the number of players goes
// up again.
void TfrmNewGame::UpdateSeats() {
    const bool online = cmbGameType->currentIndex() > 0;
    // The online list begins at two players, hence the extra one: position 0 means 1 player
    // locally and 2 online.
    const int players = (online ? 1 : 0) + cmbPlayers->currentIndex() + 1;
    for (int index = 0; index < kNameFieldCount; ++index) {
        const bool choosable = index < players && !(online && index == 0);
        if (online && index == 0) {
            SeatList(index)->setCurrentIndex(0); // the host plays its own seat
        }
        SeatList(index)->setEnabled(choosable);
        StrengthList(index)->setEnabled(choosable && SeatList(index)->currentIndex() == 1);
    }
}

void TfrmNewGame::cmbSeatChange() {
    UpdateSeats();
}

// Has to follow each change to which name fields are enabled, or the captions no longer match
// them.
void TfrmNewGame::UpdateNameLabels() {
    for (int index = 0; index < kNameFieldCount; ++index) {
        NameLabel(index)->setEnabled(NameField(index)->isEnabled());
    }
}

void TfrmNewGame::showEvent(QShowEvent* event) {
    FormShow();
    QDialog::showEvent(event);
}

// Loads the remembered names, seats, strengths and clock. Game type, players, grid and colours are
// not touched here and stay as the dialog last had them. A field without a remembered name keeps
// its text.
void TfrmNewGame::FormShow() {
    const std::size_t count = std::min<std::size_t>(PlayerNames.size(), kNameFieldCount);
    for (std::size_t index = 0; index < count; ++index) {
        NameField(static_cast<int>(index))->setText(ToQString(PlayerNames[index]));
    }
    for (int index = 0; index < kNameFieldCount; ++index) {
        const auto at = static_cast<std::size_t>(index);
        // Seats past the end of the remembered lists count as people, with strength 1, Normal.
        SeatList(index)->setCurrentIndex(at < ComputerSeats.size() && ComputerSeats[at] ? 1 : 0);
        const int strength = at < SeatStrengths.size() ? SeatStrengths[at] : 1;
        StrengthList(index)->setCurrentIndex(std::clamp(strength, 0, 2));
    }
    // The position in kTurnLimits is the position in the clock list; a limit not found there
    // selects the first entry, "No limit".
    const auto limit =
        std::find(TMatch::kTurnLimits.begin(), TMatch::kTurnLimits.end(), TurnLimit);
    cmbTurnClock->setCurrentIndex(
        limit == TMatch::kTurnLimits.end()
            ? 0
            : static_cast<int>(std::distance(TMatch::kTurnLimits.begin(), limit)));
    // Runs after the seat lists are set, because their selection decides which strength lists
    // open.
    UpdateSeats();
    // The name is what is asked first: typing replaces the remembered one, Enter keeps it.
    edtPlayer1->setFocus();
    edtPlayer1->selectAll();
}

void TfrmNewGame::cmbGameTypeChange() {
    const bool online = cmbGameType->currentIndex() > 0;
    // The choices made so far stay where the new type offers them: the same number of players
    // (an online game has two at least), the same grid and the same number of colours.
    const int players = cmbPlayers->count() < static_cast<int>(PlayerCountTexts.size())
                            ? cmbPlayers->currentIndex() + 2
                            : cmbPlayers->currentIndex() + 1;
    // Remembered as text because the refills below select entries of their own, and a list may no
    // longer offer the same choice.
    const QString grid = cmbGridSize->currentText();
    const QString colors = cmbColors->currentText();
    QStringList entries;
    // An online game has at least the host and one guest.
    for (std::size_t index = online ? 1 : 0; index < PlayerCountTexts.size(); ++index) {
        entries << ToQString(PlayerCountTexts[index]);
    }
    cmbPlayers->clear();
    cmbPlayers->addItems(entries);
    // Going online with 1 player gives 1 - 2 = -1, raised to 0, which is "2 players". Going back
    // to local with 3 gives position 2, "3 players".
    cmbPlayers->setCurrentIndex(std::clamp(players - (online ? 2 : 1), 0, cmbPlayers->count() - 1));
    if (online) {
        // Done here because cmbPlayersChange returns before the name fields in an online game.
        edtPlayer1->setEnabled(true);
        for (int index = 1; index < kNameFieldCount; ++index) {
            NameField(index)->setEnabled(false);
        }
        UpdateNameLabels();
    }
    // Refills grids and colours and so loses both choices, which are put back after it. One the
    // new type lacks stays replaced: 6x6 in a local game becomes 9x9 in an online game for two.
    cmbPlayersChange();
    if (const int at = cmbGridSize->findText(grid); at >= 0) {
        cmbGridSize->setCurrentIndex(at);
        // Setting the index from code does not emit activated, so the colour step is called
        // directly, and before the colours are looked up.
        cmbGridSizeChange();
    }
    if (const int at = cmbColors->findText(colors); at >= 0) {
        cmbColors->setCurrentIndex(at);
    }
}

// A new number of players resets the grid to the smallest one offered and the colours to the
// highest number that grid allows.
void TfrmNewGame::cmbPlayersChange() {
    const int type = cmbGameType->currentIndex();
    const int entry = cmbPlayers->currentIndex();
    QStringList sizes = {QStringLiteral("21x21"), QStringLiteral("18x18"), QStringLiteral("15x15"),
                         QStringLiteral("12x12")};
    // Allows 9x9 for up to three players: local positions 0 to 2, online positions 0 and 1.
    if (entry < 3 - type) {
        sizes << QStringLiteral("9x9");
    }
    // True only for a local game with one player; online the limit is 0, which no position is
    // below.
    if (entry < 1 - type) {
        sizes << QStringLiteral("6x6");
    }
    refill(cmbGridSize, sizes);
    cmbGridSizeChange();
    UpdateSeats();
    if (type > 0) {
        return; // online: only the host's own name is asked for
    }
    for (int index = 1; index < kNameFieldCount; ++index) {
        // With position 2, three players, the fields at index 1 and 2 open and the one at 3
        // closes.
        NameField(index)->setEnabled(entry >= index);
    }
    UpdateNameLabels();
}

// Position 4 is 9x9 and 5 is 6x6. Grids from 12x12 up are given 4 to 8 colours, 9x9 gets 4 to 6,
// and 6x6 gets 4 and 5.
void TfrmNewGame::cmbGridSizeChange() {
    const int grid = cmbGridSize->currentIndex();
    QStringList colors = {QStringLiteral("4"), QStringLiteral("5")};
    if (grid < 5) {
        colors << QStringLiteral("6");
    }
    if (grid < 4) {
        colors << QStringLiteral("7") << QStringLiteral("8");
    }
    refill(cmbColors, colors);
}

// Checks the names before storing any setting. The first person without a name gets the error and
// the focus, and the dialog stays open with its stored settings unchanged.
void TfrmNewGame::btnOkClick() {
    for (int index = 0; index < kNameFieldCount; ++index) {
        QLineEdit* field = NameField(index);
        // Closed name fields are passed over; the first seat is checked in any case.
        if (!(index == 0 || field->isEnabled()) || !field->text().isEmpty()) {
            continue;
        }
        // A computer seat needs no name typed: it is called as the seat list calls it.
        if (SeatList(index)->isEnabled() && SeatList(index)->currentIndex() == 1) {
            // The third seat left empty becomes "Computer 3" in English.
            field->setText(ToQString(ComputerCaption()) + QStringLiteral(" %1").arg(index + 1));
            continue;
        }
        ShowError(4);
        field->setFocus();
        return;
    }
    const int type = cmbGameType->currentIndex();
    // The same sum as in UpdateSeats: online position 0 gives 1 + 0 + 1 = 2 players.
    PlayerCount = static_cast<uint16_t>(type + cmbPlayers->currentIndex() + 1);
    const int grid = cmbGridSize->currentIndex();
    // The clamp keeps the lookup inside the table even if nothing is selected and the position is
    // -1.
    GridSize = kGridSizes[static_cast<std::size_t>(
        std::clamp(grid, 0, static_cast<int>(kGridSizes.size()) - 1))];
    Colors = static_cast<uint16_t>(cmbColors->currentIndex() + kFirstColorCount);
    Online = type > 0;
    TurnLimit = TMatch::kTurnLimits[static_cast<std::size_t>(std::clamp(
        cmbTurnClock->currentIndex(), 0, static_cast<int>(TMatch::kTurnLimits.size()) - 1))];
    // Resizing keeps what is already there, and the loop below writes only seats in play, so the
    // others keep their earlier setting for the next showing.
    ComputerSeats.resize(kNameFieldCount, false);
    SeatStrengths.resize(kNameFieldCount, 1);
    SeatNames.clear();
    for (int index = 0; index < kNameFieldCount; ++index) {
        const auto at = static_cast<std::size_t>(index);
        if (index < PlayerCount) {
            ComputerSeats[at] = SeatList(index)->currentIndex() == 1 && !(Online && index == 0);
            SeatStrengths[at] = static_cast<uint8_t>(std::clamp(StrengthList(index)->currentIndex(), 0, 2));
        }
        // Holds four names by seat, closed fields included, whereas PlayerNames below takes the
        // first name and those of the open fields.
        SeatNames.push_back(ToBytes(NameField(index)->text()));
    }
    PlayerNames.clear();
    PlayerNames.push_back(ToBytes(edtPlayer1->text()));
    // Open fields follow the first one without a gap, so a name's position in PlayerNames is its
    // seat, as FormShow expects.
    for (int index = 1; index < kNameFieldCount; ++index) {
        if (NameField(index)->isEnabled()) {
            PlayerNames.push_back(ToBytes(NameField(index)->text()));
        }
    }
    // Comes last, so whoever is told of the acceptance finds the settings complete.
    accept();
}

// The stored settings stay as they were, and FormShow loads names, seats and clock from them at
// the next showing.
void TfrmNewGame::btnCancelClick() {
    reject();
}
