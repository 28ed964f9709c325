#pragma once
// The modal dialog "Join a game": the games the game server lists as hosted, the games
// announced on the local network (marked, updated while the dialog shows), or an address typed
// by hand, and the name to play under. It lives for the whole run; the server's list is
// fetched anew at every showing.

#include "LanAnnounce.h"

#include <QDialog>
#include <QHostAddress>
#include <cstdint>
#include <string>
#include <vector>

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
    // The TCP port of the chosen game when it differs from the usual one (a LAN game that
    // said so); 0 for the usual port.
    uint16_t Port = 0;
    // Where the dialog listens for LAN announcements: every address, lan::kAnnouncePort,
    // unless a test says else.
    QHostAddress LanAddress = QHostAddress::AnyIPv4;
    uint16_t LanPort = lan::kAnnouncePort;
    lan::TListener& LanGames() { return *FLan; }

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
    void hideEvent(QHideEvent* event) override;

  private:
    void FormCreate();
    void FormShow();
    void SetCell(int row, int column, const std::string& text);
    // The server's games, then the LAN games, keeping the chosen row where it can.
    void FillRows();

    lan::TListener* FLan = nullptr;
    std::vector<std::pair<std::string, std::string>> FServerGames; // name, address
    std::vector<uint16_t> FRowPorts; // per row: the LAN game's port, 0 for the server's
    bool HasTarget() const;
    void UpdateOk();
};
