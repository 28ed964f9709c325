#pragma once
// The modal dialog "Create a new game": game type, players, grid size, colours and names.
// It lives for the whole run, so every choice persists from one showing to the next.

#include <QDialog>
#include <cstdint>
#include <string>
#include <vector>

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

class TfrmNewGame : public QDialog {
    Q_OBJECT

  public:
    explicit TfrmNewGame(QWidget* parent = nullptr);

    // The local player-count entries, copied at creation; the player-count list is always
    // refilled from here.
    std::vector<std::string> PlayerCountTexts;
    // Results, valid after the dialog closed with OK.
    bool Online = false;
    uint16_t PlayerCount = 1;
    uint16_t GridSize = 6;
    uint16_t Colors = 4;
    // The players' names, player 1 first: remembered between showings (and, through the
    // settings file, between runs); after OK exactly the texts of the enabled name fields.
    std::vector<std::string> PlayerNames;
    // Who plays each seat (four entries, player 1 first): the computer or a person, and the
    // computer's strength (0 easy, 1 normal, 2 hard). Remembered like the names; after OK the
    // entries of the game's seats hold the choices. The host's own seat is always a person;
    // the other seats of an online game are guests unless given to the computer.
    std::vector<bool> ComputerSeats = std::vector<bool>(4, false);
    std::vector<uint8_t> SeatStrengths = std::vector<uint8_t>(4, 1);
    // After OK: the text of every name field, player 1 first (a host's computer seats take
    // their names from here).
    std::vector<std::string> SeatNames;
    // Seconds a player may take for a turn, 0 for no limit (one of TMatch::kTurnLimits):
    // remembered like the names; after OK the choice made.
    int32_t TurnLimit = 0;
    // The seat list's word for a computer seat, in the current language.
    std::string ComputerCaption() const;
    // Puts the built-in English entries back into the seat and strength lists, keeping the
    // choices: a language pack from before computer players has none of its own for them.
    void ResetSeatTexts();

    QLabel* lblGameType = nullptr;
    QComboBox* cmbGameType = nullptr;
    QLabel* lblPlayers = nullptr;
    QComboBox* cmbPlayers = nullptr;
    QLabel* lblGridSize = nullptr;
    QComboBox* cmbGridSize = nullptr;
    QLabel* lblColors = nullptr;
    QComboBox* cmbColors = nullptr;
    QFrame* Bevel1 = nullptr;
    QLabel* lblPlayer1 = nullptr;
    QLabel* lblPlayer2 = nullptr;
    QLabel* lblPlayer3 = nullptr;
    QLabel* lblPlayer4 = nullptr;
    QLineEdit* edtPlayer1 = nullptr;
    QLineEdit* edtPlayer2 = nullptr;
    QLineEdit* edtPlayer3 = nullptr;
    QLineEdit* edtPlayer4 = nullptr;
    QComboBox* cmbSeat1 = nullptr;
    QComboBox* cmbSeat2 = nullptr;
    QComboBox* cmbSeat3 = nullptr;
    QComboBox* cmbSeat4 = nullptr;
    QComboBox* cmbStrength1 = nullptr;
    QComboBox* cmbStrength2 = nullptr;
    QComboBox* cmbStrength3 = nullptr;
    QComboBox* cmbStrength4 = nullptr;
    QLabel* lblTurnClock = nullptr;
    QComboBox* cmbTurnClock = nullptr;
    QPushButton* btnOk = nullptr;
    QPushButton* btnCancel = nullptr;

  public slots:
    void cmbGameTypeChange();
    void cmbPlayersChange();
    void cmbGridSizeChange();
    void cmbSeatChange();
    void btnOkClick();
    void btnCancelClick();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void FormShow();
    QLineEdit* NameField(int index) const;
    QLabel* NameLabel(int index) const;
    void UpdateNameLabels();
    QComboBox* SeatList(int index) const;
    QComboBox* StrengthList(int index) const;
    // Which seats can be chosen: those of the game, but not a host's own.
    void UpdateSeats();
};
