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
    QPushButton* btnOk = nullptr;
    QPushButton* btnCancel = nullptr;

  public slots:
    void cmbGameTypeChange();
    void cmbPlayersChange();
    void cmbGridSizeChange();
    void btnOkClick();
    void btnCancelClick();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void FormShow();
    QLineEdit* NameField(int index) const;
    QLabel* NameLabel(int index) const;
    void UpdateNameLabels();
};
