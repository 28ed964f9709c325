#include "FormJoinGame.h"

#include "GameDirectory.h"
#include "InviteProtocol.h"
#include "Messages.h"
#include "PeerProtocol.h"
#include "TextCodec.h"

#include <QAccessible>
#include <QCheckBox>
#include <QEvent>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>
#include <QTableWidget>

#include <algorithm>
#include <optional>
#include <vector>

namespace {

constexpr int kClientWidth = 281;
constexpr int kHostColumnWidth = 135;
constexpr int kAddressColumnWidth = 104;
constexpr int kRowHeight = 18;
constexpr int kNameColumn = 0;
constexpr int kAddressColumn = 1;
// What a row stands for, in its cells' data: a LAN game's id, the port to join at.
constexpr int kRowDataRole = Qt::UserRole;
// A game that has started, in its name's cell.
constexpr int kRunningRole = Qt::UserRole + 1;
// The host's name without the marks, in its name's cell.
constexpr int kHostNameRole = Qt::UserRole + 2;
// The grid's designed place; the server's notice takes the lower part of it while it shows.
constexpr int kGridTop = 24;
constexpr int kGridHeight = 121;
constexpr int kNoticeGap = 3;
// The grid keeps its header and a row at least.
constexpr int kLeastGridHeight = 42;
// The invite code's row starts under the name and address; the buttons follow it.
constexpr int kInviteTop = 197;
constexpr int kInviteGap = 2;
constexpr int kButtonGap = 8;
constexpr int kButtonHeight = 25;
constexpr int kBottomMargin = 7;
constexpr int kMargin = 8;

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

    lblGames = named(new QLabel(tr("Hosted games:"), this), "lblGames");
    lblGames->setGeometry(8, 6, 265, 15);

    stgGames = named(new QTableWidget(1, 2, this), "stgGames");
    stgGames->setGeometry(8, kGridTop, 265, kGridHeight);
    stgGames->setSelectionBehavior(QAbstractItemView::SelectRows);
    stgGames->setSelectionMode(QAbstractItemView::SingleSelection);
    stgGames->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The columns fit their texts (FitColumns): a list wider than the grid scrolls, never cut.
    stgGames->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    stgGames->setTextElideMode(Qt::ElideNone);
    stgGames->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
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
    stgGames->installEventFilter(this);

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

    lblInviteCode = named(new QLabel(ToQString(MessageText("I7")), this), "lblInviteCode");
    lblInviteCode->setWordWrap(true);
    edtInviteCode = named(new QLineEdit(this), "edtInviteCode");
    // Room for a code typed with spaces or a dash between its halves.
    edtInviteCode->setMaxLength(static_cast<int>(invite::kCodeLength) * 2);
    lblInviteCode->setBuddy(edtInviteCode);

    btnWatch = named(new QPushButton(tr("&Watch"), this), "btnWatch");
    btnWatch->setAutoDefault(false);
    btnOk = named(new QPushButton(tr("Ok"), this), "btnOk");
    btnOk->setDefault(true);
    btnCancel = named(new QPushButton(tr("Cancel"), this), "btnCancel");
    btnCancel->setAutoDefault(false);

    setTabOrder(stgGames, edtName);
    setTabOrder(edtName, chkSpecifyIP);
    setTabOrder(chkSpecifyIP, edtIPaddress);
    setTabOrder(edtIPaddress, edtInviteCode);
    setTabOrder(edtInviteCode, btnWatch);
    setTabOrder(btnWatch, btnOk);
    setTabOrder(btnOk, btnCancel);

    connect(chkSpecifyIP, &QCheckBox::toggled, this, &TfrmJoinGame::chkSpecifyIPClick);
    connect(edtInviteCode, &QLineEdit::textChanged, this, [this] { UpdateOk(); });
    connect(stgGames, &QTableWidget::currentCellChanged, this, [this] { UpdateOk(); });
    connect(btnOk, &QPushButton::clicked, this, &TfrmJoinGame::btnOkClick);
    connect(btnWatch, &QPushButton::clicked, this, &TfrmJoinGame::btnWatchClick);
    connect(btnCancel, &QPushButton::clicked, this, &TfrmJoinGame::btnCancelClick);
    FLan = new lan::TListener(this);
    connect(FLan, &lan::TListener::gameAdded, this, &TfrmJoinGame::AddLanRow);
    connect(FLan, &lan::TListener::gameChanged, this, &TfrmJoinGame::UpdateLanRow);
    connect(FLan, &lan::TListener::gameRemoved, this, &TfrmJoinGame::RemoveLanRow);

    FormCreate();
    PlaceInviteRow();
}

void TfrmJoinGame::ApplyTexts() {
    lblInviteCode->setText(ToQString(MessageText("I7")));
    PlaceInviteRow();
}

void TfrmJoinGame::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    if (event->type() == QEvent::FontChange && lblInviteCode != nullptr) {
        PlaceInviteRow();
    }
}

void TfrmJoinGame::PlaceInviteRow() {
    const int width = kClientWidth - 2 * kMargin;
    const int labelHeight = lblInviteCode->heightForWidth(width);
    lblInviteCode->setGeometry(kMargin, kInviteTop, width, labelHeight);
    const int fieldTop = kInviteTop + labelHeight + kInviteGap;
    const int fieldHeight = std::max(21, edtInviteCode->sizeHint().height());
    edtInviteCode->setGeometry(kMargin, fieldTop, width, fieldHeight);
    const int buttonTop = fieldTop + fieldHeight + kButtonGap;
    int buttonHeight = kButtonHeight;
    for (QPushButton* button : {btnWatch, btnOk, btnCancel}) {
        buttonHeight = std::max(buttonHeight, button->sizeHint().height());
    }
    btnWatch->setGeometry(38, buttonTop, 75, buttonHeight);
    btnOk->setGeometry(118, buttonTop, 75, buttonHeight);
    btnCancel->setGeometry(198, buttonTop, 75, buttonHeight);
    setFixedSize(kClientWidth, buttonTop + buttonHeight + kBottomMargin);
}

void TfrmJoinGame::FormCreate() {
    stgGames->setHorizontalHeaderItem(0, new QTableWidgetItem(tr("Host name")));
    stgGames->setHorizontalHeaderItem(1, new QTableWidgetItem(tr("IP address")));
    // No game is listed until the server has been asked.
    stgGames->setRowCount(0);
    UpdateOk();
}

bool TfrmJoinGame::HasTarget() const {
    if (chkSpecifyIP->isChecked() || !edtInviteCode->text().trimmed().isEmpty()) {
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

void TfrmJoinGame::SetCell(int row, int column, const std::string& text, const QVariant& data) {
    QTableWidgetItem* item = stgGames->item(row, column);
    if (item == nullptr) {
        item = new QTableWidgetItem();
        item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
        stgGames->setItem(row, column, item);
    }
    item->setText(ToQString(text));
    item->setData(kRowDataRole, data);
}

void TfrmJoinGame::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The LAN games are heard of while the dialog shows, whatever the server answers.
    FLan->Start(LanAddress, LanPort);
    FormShow();
}

void TfrmJoinGame::FormShow() {
    ShowNotice();
    DisplayServers();
    edtName->setText(ToQString(PlayerName));
    edtIPaddress->setText(ToQString(Address));
    // The name is what is asked first: typing replaces the remembered one, Enter keeps it.
    edtName->setFocus();
    edtName->selectAll();
}

void TfrmJoinGame::hideEvent(QHideEvent* event) {
    QDialog::hideEvent(event);
    FLan->Stop();
    // A closed dialog has no use for the list any more, and what it listed may be over by
    // the next showing: the server is asked again then.
    FHttp.Drop(FListTicket);
    FListTicket = 0;
    stgGames->unsetCursor();
    FServerGames.clear();
    ShowServerRows();
    FJoinFailure.clear();
    FRetry = false;
}

bool TfrmJoinGame::eventFilter(QObject* watched, QEvent* event) {
    if (watched == stgGames->viewport() && event->type() == QEvent::Resize) {
        FitColumns();
    }
    return QDialog::eventFilter(watched, event);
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
        // Said once, here, not in a box. What the server listed before may have ended since:
        // only the LAN games, heard of now, stay.
        ShowServerNotice(ToQString(MessageText("N4")).arg(ToQString(ServerURL)));
        FServerGames.clear();
        ShowServerRows();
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
        TServerGame server;
        server.Running = ReadRunningMark(game.Name, server.Name);
        server.Address = game.Address;
        FServerGames.push_back(std::move(server));
    }
    ShowServerRows();
}

void TfrmJoinGame::ShowServerNotice(const QString& text) {
    FServerNotice = text;
    ShowNotice();
}

void TfrmJoinGame::ShowJoinFailure(const QString& reason) {
    FJoinFailure = reason;
    FRetry = true;
    ShowNotice();
}

QString TfrmJoinGame::Notice() const {
    return lblServerNotice->isVisibleTo(this) ? lblServerNotice->text() : QString();
}

void TfrmJoinGame::ShowNotice() {
    QStringList lines;
    for (const QString& line : {FJoinFailure, FServerNotice}) {
        if (!line.isEmpty()) {
            lines << line;
        }
    }
    const QString text = lines.join(QLatin1Char('\n'));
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

bool TfrmJoinGame::HeardOnLan(const TServerGame& game) const {
    if (FLan == nullptr) {
        return false;
    }
    for (const lan::TLanGame& heard : FLan->Games()) {
        if (heard.Announcement.Port == UsualPort &&
            ToBytes(heard.Address.toString()) == game.Address) {
            return true;
        }
    }
    return false;
}

void TfrmJoinGame::ShowServerRows() {
    std::vector<TServerGame> shown;
    for (const TServerGame& game : FServerGames) {
        if (!HeardOnLan(game)) {
            shown.push_back(game);
        }
    }
    ShowServerGames(shown);
}

void TfrmJoinGame::ShowServerGames(const std::vector<TServerGame>& games) {
    const int previous = stgGames->currentRow();
    const bool serverRowChosen = previous >= 0 && previous < FServerRows;
    // The chosen server game, to keep it chosen wherever it goes.
    QString chosenName;
    QString chosenAddress;
    if (serverRowChosen) {
        const QTableWidgetItem* name = stgGames->item(previous, kNameColumn);
        const QTableWidgetItem* address = stgGames->item(previous, kAddressColumn);
        chosenName = name != nullptr ? name->text() : QString();
        chosenAddress = address != nullptr ? address->text() : QString();
    }
    const int count = static_cast<int>(games.size());
    // Server rows come and go at the end of their part: the LAN games' rows move down or up
    // as a whole, the chosen one with them.
    for (; FServerRows < count; ++FServerRows) {
        stgGames->insertRow(FServerRows);
    }
    for (; FServerRows > count; --FServerRows) {
        stgGames->removeRow(FServerRows - 1);
    }
    const std::string running = " " + MessageText("N5");
    int chosenAgain = -1;
    for (int row = 0; row < count; ++row) {
        const TServerGame& game = games[static_cast<std::size_t>(row)];
        SetCell(row, kNameColumn, game.Running ? game.Name + running : game.Name);
        stgGames->item(row, kNameColumn)->setData(kRunningRole, game.Running);
        stgGames->item(row, kNameColumn)->setData(kHostNameRole, ToQString(game.Name));
        SetCell(row, kAddressColumn, game.Address, 0);
        if (serverRowChosen && chosenAgain < 0 &&
            stgGames->item(row, kNameColumn)->text() == chosenName &&
            stgGames->item(row, kAddressColumn)->text() == chosenAddress) {
            chosenAgain = row;
        }
    }
    if (chosenAgain >= 0) {
        stgGames->setCurrentCell(chosenAgain, 0);
    } else if (serverRowChosen && stgGames->rowCount() > 0) {
        // A chosen server's row that has gone leaves the choice at its place, as a string
        // grid would.
        stgGames->setCurrentCell(previous < stgGames->rowCount() ? previous : 0, 0);
    }
    ChooseRetried();
    FitColumns();
    KeepACurrentRow();
}

void TfrmJoinGame::ShowLanRow(int row, const lan::TLanGame& game) {
    const std::string running = game.Announcement.Running ? " " + MessageText("N5") : "";
    SetCell(row, kNameColumn, game.Announcement.Name + " " + MessageText("N3") + running,
            QVariant::fromValue(game.Id));
    stgGames->item(row, kNameColumn)->setData(kRunningRole, game.Announcement.Running);
    stgGames->item(row, kNameColumn)->setData(kHostNameRole, ToQString(game.Announcement.Name));
    SetCell(row, kAddressColumn, ToBytes(game.Address.toString()), game.Announcement.Port);
}

void TfrmJoinGame::AddLanRow(const lan::TLanGame& game) {
    // A game the server lists too is the LAN's row from now on, chosen if its server row was.
    const int chosen = stgGames->currentRow();
    const QTableWidgetItem* chosenAddress =
        chosen >= 0 && chosen < FServerRows ? stgGames->item(chosen, kAddressColumn) : nullptr;
    const bool twinChosen = chosenAddress != nullptr && game.Announcement.Port == UsualPort &&
                            chosenAddress->text() == game.Address.toString();
    const int row = stgGames->rowCount();
    stgGames->insertRow(row);
    ShowLanRow(row, game);
    ShowServerRows();
    if (twinChosen) {
        stgGames->setCurrentCell(LanRow(game.Id), 0);
    }
    ChooseRetried();
    FitColumns();
    KeepACurrentRow();
}

void TfrmJoinGame::UpdateLanRow(const lan::TLanGame& game) {
    const int row = LanRow(game.Id);
    if (row >= 0) {
        ShowLanRow(row, game);
        ShowServerRows();
    }
}

void TfrmJoinGame::RemoveLanRow(const lan::TLanGame& game) {
    const int row = LanRow(game.Id);
    if (row < 0) {
        return;
    }
    const bool chosen = stgGames->currentRow() == row;
    stgGames->removeRow(row);
    // The next game takes the chosen one's place, as a string grid would; the server's row of
    // the same game comes back in its part of the list.
    if (chosen && stgGames->rowCount() > 0) {
        stgGames->setCurrentCell(std::min(row, stgGames->rowCount() - 1), 0);
    }
    ShowServerRows();
    KeepACurrentRow();
}

int TfrmJoinGame::LanRow(uint64_t id) const {
    for (int row = FServerRows; row < stgGames->rowCount(); ++row) {
        const QTableWidgetItem* item = stgGames->item(row, kNameColumn);
        if (item != nullptr && item->data(kRowDataRole).value<uint64_t>() == id) {
            return row;
        }
    }
    return -1;
}

bool TfrmJoinGame::RowRunning(int row) const {
    const QTableWidgetItem* item = row >= 0 ? stgGames->item(row, kNameColumn) : nullptr;
    return item != nullptr && item->data(kRunningRole).toBool();
}

void TfrmJoinGame::FitColumns() {
    QHeaderView* header = stgGames->horizontalHeader();
    // Each as wide as its widest text or its caption, then the name takes what is left.
    header->resizeSections(QHeaderView::ResizeToContents);
    const int address = header->sectionSize(kAddressColumn);
    stgGames->setColumnWidth(kNameColumn, std::max(header->sectionSize(kNameColumn),
                                                   stgGames->viewport()->width() - address));
}

void TfrmJoinGame::ChooseRetried() {
    if (!FRetry || chkSpecifyIP->isChecked()) {
        return;
    }
    for (int row = 0; row < stgGames->rowCount(); ++row) {
        const QTableWidgetItem* item = stgGames->item(row, kAddressColumn);
        if (item == nullptr || ToBytes(item->text()) != Address) {
            continue;
        }
        const auto port = static_cast<uint16_t>(item->data(kRowDataRole).toUInt());
        if ((port == 0 || port == UsualPort ? 0 : port) == Port) {
            stgGames->setCurrentCell(row, 0);
            FRetry = false;
            return;
        }
    }
}

void TfrmJoinGame::KeepACurrentRow() {
    if (stgGames->currentRow() < 0 && stgGames->rowCount() > 0) {
        stgGames->setCurrentCell(0, 0);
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
        edtName->setFocus();
        return;
    }
    // A code names its game wherever it is listed: the list and the address stay as they are
    // for the next showing.
    if (const QString typed = edtInviteCode->text().trimmed(); !typed.isEmpty()) {
        const std::optional<std::string> code = invite::NormalizeCode(ToBytes(typed));
        if (!code) {
            // Said before anything connects, in the line under the list; the code stays to
            // be corrected.
            ShowJoinFailure(ToQString(MessageText("I8")).arg(typed));
            FRetry = false;
            edtInviteCode->setFocus();
            edtInviteCode->selectAll();
            return;
        }
        PlayerName = ToBytes(edtName->text());
        InviteCode = *code;
        Port = 0;
        Watch = watch;
        accept();
        return;
    }
    InviteCode.clear();
    std::string address;
    uint16_t port = 0;
    bool running = false;
    QString host;
    if (chkSpecifyIP->isChecked()) {
        if (edtIPaddress->text().isEmpty()) {
            ShowError(5);
            edtIPaddress->setFocus();
            return;
        }
        address = ToBytes(edtIPaddress->text());
    } else {
        const int row = stgGames->currentRow();
        const QTableWidgetItem* item = row >= 0 ? stgGames->item(row, kAddressColumn) : nullptr;
        if (item == nullptr || item->text().isEmpty()) {
            return; // nothing chosen: Ok is not offered then
        }
        address = ToBytes(item->text());
        const auto listed = static_cast<uint16_t>(item->data(kRowDataRole).toUInt());
        if (listed != 0 && listed != UsualPort) {
            port = listed;
        }
        running = RowRunning(row);
        host = stgGames->item(row, kNameColumn)->data(kHostNameRole).toString();
    }
    // A game that has started takes no more players: OK offers to watch it, unless it is
    // the game this player's seat is kept in.
    const bool ownSeat =
        !KeptSeatAddress.empty() && address == KeptSeatAddress && port == KeptSeatPort;
    if (!watch && running && !ownSeat) {
        if (AskQuestionWithDefault(6, ToBytes(host), TBoxButtons::YesNo, kIdYes) != kIdYes) {
            return;
        }
        watch = true;
    }
    PlayerName = ToBytes(edtName->text());
    Address = address;
    Port = port;
    Watch = watch;
    accept();
}

void TfrmJoinGame::btnCancelClick() {
    reject();
}
