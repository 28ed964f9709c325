#include "FormJoinGame.h"

#include "GameDirectory.h"
#include "Messages.h"
#include "PeerProtocol.h"
#include "TextCodec.h"

#include <QAccessible>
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
// The grid's designed place; the server's notice takes the lower part of it while it shows.
constexpr int kGridTop = 24;
constexpr int kGridHeight = 121;
constexpr int kNoticeGap = 3;
// The grid keeps its header and a row at least.
constexpr int kLeastGridHeight = 42;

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
    stgGames->setGeometry(8, kGridTop, 265, kGridHeight);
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

    // Read by screen readers through its name, and through the grid's description, since
    // text that takes no focus is never reached with Tab.
    lblServerNotice = named(new QLabel(this), "lblServerNotice");
    // Designed at its largest; each showing fits it to its text.
    lblServerNotice->setGeometry(8, kGridTop + kLeastGridHeight + kNoticeGap, 265,
                                 kGridHeight - kLeastGridHeight - kNoticeGap);
    lblServerNotice->setWordWrap(true);
    lblServerNotice->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lblServerNotice->hide();

    lblName = named(new QLabel(tr("Your name:"), this), "lblName");
    lblName->setGeometry(8, 152, 121, 15);
    edtName = named(new QLineEdit(this), "edtName");
    edtName->setGeometry(8, 170, 121, 21);

    chkSpecifyIP = named(new QCheckBox(tr("Join at this address:"), this), "chkSpecifyIP");
    chkSpecifyIP->setGeometry(136, 150, 145, 17);
    edtIPaddress = named(new QLineEdit(QStringLiteral("0.0.0.0"), this), "edtIPaddress");
    edtIPaddress->setGeometry(136, 170, 137, 21);
    edtIPaddress->setEnabled(false);

    btnWatch = named(new QPushButton(tr("Watch"), this), "btnWatch");
    btnWatch->setGeometry(38, 201, 75, 25);
    btnWatch->setAutoDefault(false);
    btnOk = named(new QPushButton(tr("Ok"), this), "btnOk");
    btnOk->setGeometry(118, 201, 75, 25);
    btnOk->setDefault(true);
    btnCancel = named(new QPushButton(tr("Cancel"), this), "btnCancel");
    btnCancel->setGeometry(198, 201, 75, 25);
    btnCancel->setAutoDefault(false);

    setTabOrder(stgGames, edtName);
    setTabOrder(edtName, chkSpecifyIP);
    setTabOrder(chkSpecifyIP, edtIPaddress);
    setTabOrder(edtIPaddress, btnWatch);
    setTabOrder(btnWatch, btnOk);
    setTabOrder(btnOk, btnCancel);

    connect(chkSpecifyIP, &QCheckBox::toggled, this, &TfrmJoinGame::chkSpecifyIPClick);
    connect(stgGames, &QTableWidget::currentCellChanged, this, [this] { UpdateOk(); });
    connect(btnOk, &QPushButton::clicked, this, &TfrmJoinGame::btnOkClick);
    connect(btnWatch, &QPushButton::clicked, this, &TfrmJoinGame::btnWatchClick);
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
    btnWatch->setEnabled(HasTarget());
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
    // A closed dialog has no use for the list any more.
    FHttp.Drop(FListTicket);
    FListTicket = 0;
    stgGames->unsetCursor();
}

void TfrmJoinGame::DisplayServers() {
    FHttp.Drop(FListTicket);
    stgGames->setCursor(Qt::BusyCursor);
    FListTicket = FHttp.Get(ServerURL + "/tintafall.inf",
                            [this](const THttpReply& reply) { ShowServerList(reply); });
}

void TfrmJoinGame::ShowServerList(const THttpReply& reply) {
    FListTicket = 0;
    stgGames->unsetCursor();
    // Only the list itself is a list: an error page (500, 404) is a server that failed.
    if (!reply.Ok || reply.Status < 200 || reply.Status > 299) {
        // Said once, here, not in a box; the rows stay, and the LAN games with them.
        ShowServerNotice(ToQString(MessageText("N4")).arg(ToQString(ServerURL)));
        FillRows();
        return;
    }
    ShowServerNotice(QString());
    std::vector<THostedGame> games = ParseGameList(reply.Body);
    // A line without an address (the empty answer of a server with no games, or the end of
    // the last line) is no game to join.
    games.erase(std::remove_if(games.begin(), games.end(),
                               [](const THostedGame& game) { return game.Address.empty(); }),
                games.end());
    FServerGames.clear();
    for (const THostedGame& game : games) {
        TServerGame listed;
        listed.Running = ReadRunningMark(game.Name, listed.Name);
        listed.Address = game.Address;
        FServerGames.push_back(std::move(listed));
    }
    FillRows();
}

void TfrmJoinGame::ShowServerNotice(const QString& text) {
    const QRect grid = stgGames->geometry();
    if (text.isEmpty()) {
        lblServerNotice->hide();
        lblServerNotice->clear();
        lblServerNotice->setAccessibleName(QString());
        stgGames->setAccessibleDescription(QString());
        stgGames->setGeometry(grid.x(), kGridTop, grid.width(), kGridHeight);
        return;
    }
    lblServerNotice->setText(text);
    // As many lines as the text takes at the grid's width, the grid giving up that much.
    const int height = std::min(lblServerNotice->heightForWidth(grid.width()),
                                kGridHeight - kLeastGridHeight - kNoticeGap);
    stgGames->setGeometry(grid.x(), kGridTop, grid.width(), kGridHeight - height - kNoticeGap);
    lblServerNotice->setGeometry(grid.x(), kGridTop + kGridHeight - height, grid.width(), height);
    lblServerNotice->setAccessibleName(text);
    stgGames->setAccessibleDescription(text);
    lblServerNotice->show();
    QAccessibleEvent changed(lblServerNotice, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&changed);
}

void TfrmJoinGame::FillRows() {
    const int previous = stgGames->currentRow();
    const std::vector<lan::TLanGame>& lanGames = FLan->Games();
    stgGames->setRowCount(static_cast<int>(FServerGames.size() + lanGames.size()));
    FRowPorts.assign(FServerGames.size(), 0);
    const std::string running = " " + MessageText("N5");
    int row = 0;
    for (const TServerGame& game : FServerGames) {
        SetCell(row, 0, game.Running ? game.Name + running : game.Name);
        SetCell(row, 1, game.Address);
        ++row;
    }
    const std::string mark = MessageText("N3");
    for (const lan::TLanGame& game : lanGames) {
        SetCell(row, 0,
                game.Announcement.Name + " " + mark + (game.Announcement.Running ? running : ""));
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
    Choose(false);
}

void TfrmJoinGame::btnWatchClick() {
    Choose(true);
}

void TfrmJoinGame::Choose(bool watch) {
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
    Watch = watch;
    accept();
}

void TfrmJoinGame::btnCancelClick() {
    reject();
}
