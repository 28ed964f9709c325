#pragma once
// The modal dialog "Join a game": the games the game server lists as hosted, the games
// announced on the local network (marked, updated while the dialog shows), or an address typed
// by hand, and the name to play under; a game that has started is marked as running and may
// be watched instead of joined. It lives for the whole run; the server's list is fetched anew
// at every showing, in the background: the dialog is usable meanwhile (the LAN games, a typed
// address), the grid shows a busy cursor until the answer comes, and a server that cannot be
// reached is said so inside the dialog. An invite code typed under the address joins the
// game that code names, wherever its host is; a code takes the place of the list and address.

#include "HttpClient.h"
#include "LanAnnounce.h"
#include "PeerProtocol.h"

#include <QDialog>
#include <QHostAddress>
#include <QVariant>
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
    // Results, valid after the dialog closed with OK or Watch; remembered between showings.
    std::string PlayerName;
    std::string Address;
    // The TCP port of the chosen game when it differs from the usual one (a LAN game that
    // said so); 0 for the usual port.
    uint16_t Port = 0;
    // The invite code to join by, as the coordinator knows it (capitals, no dash); empty when
    // the game was chosen from the list or by address.
    std::string InviteCode;
    // How the dialog closed: true for Watch (the game at Address is to be watched), false
    // for OK (joined).
    bool Watch = false;
    // Where the dialog listens for LAN announcements: every address, lan::kAnnouncePort,
    // unless a test says else.
    QHostAddress LanAddress = QHostAddress::AnyIPv4;
    uint16_t LanPort = lan::kAnnouncePort;
    lan::TListener& LanGames() { return *FLan; }
    // The port a game on the server's list is joined at (the window's own); a LAN game heard
    // at this port on an address the server lists is the same game, and is listed once.
    uint16_t UsualPort = peer::kDefaultPort;
    // Where this player's own seat is kept for a rejoin (empty for none; port 0 for the usual
    // one): OK on that running game takes the seat back instead of offering to watch it.
    std::string KeptSeatAddress;
    uint16_t KeptSeatPort = 0;

    // A join or watch chosen here has failed: the next showing says why in the line under the
    // grid and keeps the name, the typed address and the chosen game for another try.
    void ShowJoinFailure(const QString& reason);
    // The line under the grid as it shows now (empty while hidden).
    QString Notice() const;
    // The texts of the message table the dialog shows, again after a language change.
    void ApplyTexts();

    // Asks for the hosted-games list and, when it comes, fills the grid with every entry that
    // has an address, a running game's name with the running mark of the message table; a
    // game also heard on the LAN is listed once, as the LAN's. On failure the line under the
    // grid names the server that did not answer (no box) and only the LAN games stay listed;
    // the next fetch that works takes the line away. OK and Watch are offered only with a
    // listed game chosen or an address to type; OK on a running game offers to watch it. A
    // newer request replaces one still out.
    void DisplayServers();
    // The list has been asked for and has not come yet.
    bool Loading() const { return FListTicket != 0; }

    QLabel* lblGames = nullptr;
    QTableWidget* stgGames = nullptr;
    // Shown only while the game server cannot be reached.
    QLabel* lblServerNotice = nullptr;
    QLabel* lblName = nullptr;
    QLineEdit* edtName = nullptr;
    QCheckBox* chkSpecifyIP = nullptr;
    QLineEdit* edtIPaddress = nullptr;
    QLabel* lblInviteCode = nullptr;
    QLineEdit* edtInviteCode = nullptr;
    QPushButton* btnWatch = nullptr;
    QPushButton* btnOk = nullptr;
    QPushButton* btnCancel = nullptr;

  public slots:
    void chkSpecifyIPClick();
    void btnOkClick();
    void btnWatchClick();
    void btnCancelClick();

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void FormCreate();
    // The code's caption and field under the name and address, each as tall as the font
    // asks, the buttons below them: the dialog grows with a larger font, never cuts them.
    void PlaceInviteRow();
    void FormShow();
    // Sets a cell's text, and what the row stands for (a LAN game's id in the name's cell, the
    // port to join at in the address's, 0 for the usual one), keeping a cell that exists.
    void SetCell(int row, int column, const std::string& text, const QVariant& data = {});

    // Each change touches its own rows only, so that the chosen game stays chosen while others
    // come, change and go: the server's games first, then the LAN games in the order heard.
    struct TServerGame {
        std::string Name; // without the running mark
        std::string Address;
        bool Running = false;
    };
    void ShowServerGames(const std::vector<TServerGame>& games);
    // The server's games as last fetched, less those heard on the LAN at the same address
    // and the usual port (their LAN rows stand for them).
    void ShowServerRows();
    bool HeardOnLan(const TServerGame& game) const;
    std::vector<TServerGame> FServerGames;
    // Whether a row's game has started (a mark in its name's cell).
    bool RowRunning(int row) const;
    // Each column as wide as its widest text, the name's taking the room left: nothing is cut,
    // and a list wider than the grid scrolls.
    void FitColumns();
    // The game last chosen, to choose again when it is listed after a failed join.
    void ChooseRetried();
    bool FRetry = false;
    void AddLanRow(const lan::TLanGame& game);
    void ShowLanRow(int row, const lan::TLanGame& game);
    void UpdateLanRow(const lan::TLanGame& game);
    void RemoveLanRow(const lan::TLanGame& game);
    // The row of a LAN game, -1 when it has none.
    int LanRow(uint64_t id) const;
    // A list with rows always has a chosen one, as a string grid would.
    void KeepACurrentRow();

    // Ends the dialog with the chosen game for OK (watch false) or Watch (true); checks the
    // name and the address first, as OK always did.
    void Choose(bool watch);
    void ShowServerNotice(const QString& text);
    // The line under the grid: a failed join's reason, then the silent server's line.
    void ShowNotice();
    QString FServerNotice;
    QString FJoinFailure;

    lan::TListener* FLan = nullptr;
    int FServerRows = 0; // the first rows of the grid
    THttpClient FHttp;
    THttpClient::TTicket FListTicket = 0;
    void ShowServerList(const THttpReply& reply);
    bool HasTarget() const;
    void UpdateOk();
};
