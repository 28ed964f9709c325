#include "FormJoinGame.h"

#include "GameDirectory.h"
#include "PeerProtocol.h"
#include "TextCodec.h"
#include "UnitMessages.h"
#include "WinUtils.h"

#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>

#include <algorithm>
#include <vector>

namespace {

constexpr int kClientWidth = 281;
constexpr int kClientHeight = 233;
constexpr int kHostColumnWidth = 135;
constexpr int kAddressColumnWidth = 104;
constexpr int kRowHeight = 18;
constexpr int kAddressColumn = 1;

template <typename TWidget> TWidget* named(TWidget* widget, const char* name) {
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

} // namespace

TfrmJoinGame::TfrmJoinGame(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("frmJoinGame"));
    setWindowTitle(tr("Join a game"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(kClientWidth, kClientHeight);

    lblGames = named(new QLabel(tr("Hosted games:"), this), "lblGames");
    lblGames->setGeometry(8, 6, 265, 15);

    stgGames = named(new QTableWidget(1, 2, this), "stgGames");
    stgGames->setGeometry(8, 24, 265, 121);
    stgGames->setSelectionBehavior(QAbstractItemView::SelectRows);
    stgGames->setSelectionMode(QAbstractItemView::SingleSelection);
    stgGames->setEditTriggers(QAbstractItemView::NoEditTriggers);
    stgGames->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    stgGames->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    stgGames->setShowGrid(true);
    stgGames->setWordWrap(false);
    stgGames->verticalHeader()->hide(); // no fixed column
    stgGames->verticalHeader()->setMinimumSectionSize(1);
    stgGames->verticalHeader()->setDefaultSectionSize(kRowHeight);
    stgGames->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    stgGames->horizontalHeader()->setStretchLastSection(false);
    stgGames->horizontalHeader()->setSectionsClickable(false);
    stgGames->setColumnWidth(0, kHostColumnWidth);
    stgGames->setColumnWidth(1, kAddressColumnWidth);
    // Tab goes on to the next control; the arrows move between the games.
    stgGames->setTabKeyNavigation(false);

    lblName = named(new QLabel(tr("Your name:"), this), "lblName");
    lblName->setGeometry(8, 152, 121, 15);
    edtName = named(new QLineEdit(this), "edtName");
    edtName->setGeometry(8, 170, 121, 21);

    chkSpecifyIP = named(new QCheckBox(tr("Join at this address:"), this), "chkSpecifyIP");
    chkSpecifyIP->setGeometry(136, 150, 145, 17);
    edtIPaddress = named(new QLineEdit(QStringLiteral("0.0.0.0"), this), "edtIPaddress");
    edtIPaddress->setGeometry(136, 170, 137, 21);
    edtIPaddress->setEnabled(false);

    btnOk = named(new QPushButton(tr("Ok"), this), "btnOk");
    btnOk->setGeometry(118, 201, 75, 25);
    btnOk->setDefault(true);
    btnCancel = named(new QPushButton(tr("Cancel"), this), "btnCancel");
    btnCancel->setGeometry(198, 201, 75, 25);
    btnCancel->setAutoDefault(false);

    setTabOrder(stgGames, edtName);
    setTabOrder(edtName, chkSpecifyIP);
    setTabOrder(chkSpecifyIP, edtIPaddress);
    setTabOrder(edtIPaddress, btnOk);
    setTabOrder(btnOk, btnCancel);

    connect(chkSpecifyIP, &QCheckBox::toggled, this, &TfrmJoinGame::chkSpecifyIPClick);
    connect(stgGames, &QTableWidget::currentCellChanged, this, [this] { UpdateOk(); });
    connect(btnOk, &QPushButton::clicked, this, &TfrmJoinGame::btnOkClick);
    connect(btnCancel, &QPushButton::clicked, this, &TfrmJoinGame::btnCancelClick);
    FLan = new lan::TListener(this);
    FLan->OnChanged = [this] { FillRows(); };

    FormCreate();
}

void TfrmJoinGame::FormCreate() {
    stgGames->setHorizontalHeaderItem(0, new QTableWidgetItem(tr("Host name")));
    stgGames->setHorizontalHeaderItem(1, new QTableWidgetItem(tr("IP address")));
    // No game is listed until the server has been asked.
    stgGames->setRowCount(0);
    UpdateOk();
}

bool TfrmJoinGame::HasTarget() const {
    if (chkSpecifyIP->isChecked()) {
        return true;
    }
    const int row = stgGames->currentRow();
    const QTableWidgetItem* item = row >= 0 ? stgGames->item(row, kAddressColumn) : nullptr;
    return item != nullptr && !item->text().isEmpty();
}

void TfrmJoinGame::UpdateOk() {
    btnOk->setEnabled(HasTarget());
}

void TfrmJoinGame::SetCell(int row, int column, const std::string& text) {
    auto* item = new QTableWidgetItem(ToQString(text));
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    stgGames->setItem(row, column, item);
}

void TfrmJoinGame::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The LAN games are heard of while the dialog shows, whatever the server answers.
    FLan->Start(LanAddress, LanPort);
    FormShow();
}

void TfrmJoinGame::FormShow() {
    DisplayServers();
    edtName->setText(ToQString(PlayerName));
    edtIPaddress->setText(ToQString(Address));
}

void TfrmJoinGame::hideEvent(QHideEvent* event) {
    QDialog::hideEvent(event);
    FLan->Stop();
}

void TfrmJoinGame::DisplayServers() {
    std::string text;
    if (!DownloadText(kApplicationTitle, ServerURL + "/tintafall.inf", text)) {
        // Once a showing, and the LAN games stay listed.
        FillRows();
        ShowError(6, ServerURL);
        UpdateOk();
        return;
    }
    std::vector<THostedGame> games = ParseGameList(text);
    // A line without an address (the empty answer of a server with no games, or the end of
    // the last line) is no game to join.
    games.erase(std::remove_if(games.begin(), games.end(),
                               [](const THostedGame& game) { return game.Address.empty(); }),
                games.end());
    FServerGames.clear();
    for (const THostedGame& game : games) {
        FServerGames.emplace_back(game.Name, game.Address);
    }
    FillRows();
}

void TfrmJoinGame::FillRows() {
    const int previous = stgGames->currentRow();
    const std::vector<lan::TLanGame>& lanGames = FLan->Games();
    stgGames->setRowCount(static_cast<int>(FServerGames.size() + lanGames.size()));
    FRowPorts.assign(FServerGames.size(), 0);
    int row = 0;
    for (const auto& [name, address] : FServerGames) {
        SetCell(row, 0, name);
        SetCell(row, 1, address);
        ++row;
    }
    const std::string mark = MessageText("N3");
    for (const lan::TLanGame& game : lanGames) {
        SetCell(row, 0, game.Announcement.Name + " " + mark);
        SetCell(row, 1, ToBytes(game.Address.toString()));
        FRowPorts.push_back(game.Announcement.Port);
        ++row;
    }
    // The grid keeps its current row while it still exists, as a string grid would.
    const int current = previous >= 0 && previous < stgGames->rowCount() ? previous : 0;
    if (stgGames->rowCount() > 0) {
        stgGames->setCurrentCell(current, 0);
    }
    UpdateOk();
}

void TfrmJoinGame::chkSpecifyIPClick() {
    edtIPaddress->setEnabled(chkSpecifyIP->isChecked());
    UpdateOk();
}

void TfrmJoinGame::btnOkClick() {
    if (edtName->text().isEmpty()) {
        ShowError(4);
        return;
    }
    PlayerName = ToBytes(edtName->text());
    Port = 0;
    if (chkSpecifyIP->isChecked()) {
        if (edtIPaddress->text().isEmpty()) {
            ShowError(5);
            return;
        }
        Address = ToBytes(edtIPaddress->text());
    } else {
        const int row = stgGames->currentRow();
        const QTableWidgetItem* item = row >= 0 ? stgGames->item(row, kAddressColumn) : nullptr;
        if (item == nullptr || item->text().isEmpty()) {
            return; // nothing chosen: Ok is not offered then
        }
        Address = ToBytes(item->text());
        if (row < static_cast<int>(FRowPorts.size()) && FRowPorts[static_cast<std::size_t>(row)] !=
                                                            peer::kDefaultPort) {
            Port = FRowPorts[static_cast<std::size_t>(row)];
        }
    }
    accept();
}

void TfrmJoinGame::btnCancelClick() {
    reject();
}
