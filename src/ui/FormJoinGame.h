#pragma once
// The modal dialog "Join a game": the games the game server lists as hosted, or an address
// typed by hand, and the name to play under. It lives for the whole run; the list is fetched
// anew at every showing.

#include <QDialog>
#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

class TfrmJoinGame : public QDialog {
    Q_OBJECT

  public:
    explicit TfrmJoinGame(QWidget* parent = nullptr);

    // The game server's base URL, without a trailing "/"; set before every showing.
    std::string ServerURL;
    // Results, valid after the dialog closed with OK; remembered between showings.
    std::string PlayerName;
    std::string Address;

    // Fetches the hosted-games list and fills the grid with every entry that has an address;
    // on failure shows E6 naming the server and keeps the rows the grid had. Ok is offered
    // only with a listed game chosen or an address to type.
    void DisplayServers();

    QLabel* lblGames = nullptr;
    QTableWidget* stgGames = nullptr;
    QLabel* lblName = nullptr;
    QLineEdit* edtName = nullptr;
    QCheckBox* chkSpecifyIP = nullptr;
    QLineEdit* edtIPaddress = nullptr;
    QPushButton* btnOk = nullptr;
    QPushButton* btnCancel = nullptr;

  public slots:
    void chkSpecifyIPClick();
    void btnOkClick();
    void btnCancelClick();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void FormCreate();
    void FormShow();
    void SetCell(int row, int column, const std::string& text);
    bool HasTarget() const;
    void UpdateOk();
};
