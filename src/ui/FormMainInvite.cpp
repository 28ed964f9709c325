// The main window's part in invite codes: the hosted game's code on the waiting panel, with
// its Copy button and how guests reach this computer; joining and watching by a code; and the
// one line that tells a player the game goes through the game server's relay.

#include "FormMain.h"

#include "FitTexts.h"
#include "FormChat.h"
#include "FormJoinGame.h"
#include "Game.h"
#include "InviteClient.h"
#include "Messages.h"
#include "OptionValues.h"
#include "PeerProtocol.h"
#include "TextCodec.h"
#include "TextUtils.h"
#include "UiLog.h"

#include <QApplication>
#include <QClipboard>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QUrl>

#include <algorithm>

namespace {

// The invite lines go under the address list, as wide as it.
constexpr int kInviteLeft = 8;
constexpr int kInviteWidth = 241;
constexpr int kInviteGap = 4;
constexpr int kPanelBottomMargin = 8;
constexpr int kCopyButtonWidth = 105;
constexpr int kCopyButtonHeight = 25;
// How long "copied" stays before the usual line comes back.
constexpr int kCopiedNoteMs = 4000;

QLabel* makeWrappedLabel(QWidget* parent, const char* name) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    label->setWordWrap(true);
    label->hide();
    return label;
}

} // namespace

void TfrmMain::CreateInviteControls() {
    lblInviteCode = makeWrappedLabel(pnlHostWaiting, "lblInviteCode");
    QFont bold = lblInviteCode->font();
    bold.setBold(true);
    lblInviteCode->setFont(bold);
    // The code may be selected and copied by hand too.
    lblInviteCode->setTextInteractionFlags(Qt::TextSelectableByMouse);
    btnCopyCode = new QPushButton(pnlHostWaiting);
    btnCopyCode->setObjectName(QStringLiteral("btnCopyCode"));
    btnCopyCode->hide();
    connect(btnCopyCode, &QPushButton::clicked, this, &TfrmMain::btnCopyCodeClick);
    lblInviteStatus = makeWrappedLabel(pnlHostWaiting, "lblInviteStatus");
    lblInviteRoute = makeWrappedLabel(pnlHostWaiting, "lblInviteRoute");
}

TInviteServer TfrmMain::InviteServer() const {
    // The coordinator runs beside the game server, on its own port.
    TInviteServer server;
    server.Host = QUrl(ToQString(CurrentOptions().GameServer)).host();
    server.Port = CurrentOptions().InvitePort;
    return server;
}

void TfrmMain::StartInviteHost() {
    StopInviteHost();
    FRelayedSaid = false;
    if (!CurrentOptions().InviteCodes || FGame->FGameMode != gmHost) {
        ShowInviteState();
        return;
    }
    const TInviteServer server = InviteServer();
    const uint16_t directPort = FInviteDirectGuests ? FGame->ListeningPort() : 0;
    FInviteHost = std::make_unique<TInviteHost>(server, directPort,
                                                static_cast<uint16_t>(peer::kExtendedVersion));
    FInviteHost->SetPortMapping(CurrentOptions().PortMapping);
    connect(FInviteHost.get(), &TInviteHost::codeChanged, this, [this](const QString& code) {
        FCodeCopied = false;
        ShowInviteState();
        // Told once for each new code: a player who cannot see the panel hears it.
        if (!code.isEmpty()) {
            Tell(ToQString(MessageText("I0")).arg(code));
        }
    });
    connect(FInviteHost.get(), &TInviteHost::stateChanged, this, [this] {
        if (FInviteHost && FInviteHost->State() == TInviteHost::TState::Failed) {
            qCWarning(lcUi).noquote() << "no invite code from" << InviteServer().Host << "port"
                                      << InviteServer().Port << ":" << FInviteHost->Problem();
        }
        ShowInviteState();
    });
    connect(FInviteHost.get(), &TInviteHost::guestArrived, this, [this](TTransport* transport) {
        // The engine takes the relayed guest as if it had connected here itself.
        FGame->AdoptConnection(transport);
        TellRelayed();
    });
    qCInfo(lcUi).noquote() << "asking" << server.Host << "port" << server.Port
                           << "for an invite code";
    FInviteHost->Start();
    ShowInviteState();
}

void TfrmMain::StopInviteHost() {
    if (!FInviteHost) {
        return;
    }
    // Nothing it says from now on concerns this window. It goes once the router has been
    // told to drop the mapping, which happens on its worker thread.
    FInviteHost->disconnect(this);
    TInviteHost* host = FInviteHost.release();
    connect(host, &TInviteHost::stopped, host, &QObject::deleteLater);
    host->setParent(this); // and with the window at the latest
    host->Stop();
    FCodeCopied = false;
    ShowInviteState();
}

void TfrmMain::EndHosting() {
    UnregisterGame();
    HideHostWaiting();
    StopInviteHost();
}

QString TfrmMain::InviteCode() const {
    return FInviteHost ? FInviteHost->Code() : QString();
}

void TfrmMain::ShowInviteState() {
    if (lblInviteCode == nullptr) {
        return;
    }
    const QString code = InviteCode();
    const bool hosting = FInviteHost != nullptr;
    lblInviteCode->setVisible(hosting && !code.isEmpty());
    btnCopyCode->setVisible(hosting && !code.isEmpty());
    lblInviteCode->setText(ToQString(MessageText("I0")).arg(code));
    btnCopyCode->setText(ToQString(MessageText("I1")));
    QString status;
    QString route;
    if (hosting) {
        if (FCodeCopied && !code.isEmpty()) {
            status = ToQString(MessageText("I2"));
        } else if (code.isEmpty() && FInviteHost->State() == TInviteHost::TState::Failed) {
            // The game can still be joined by address: the reason is said, nothing more.
            QString problem = FInviteHost->Problem();
            if (problem.isEmpty()) {
                problem = InviteServer().Host;
            }
            status = ToQString(MessageText("I4")).arg(problem);
        } else if (code.isEmpty()) {
            status = ToQString(MessageText("I3"));
        }
        if (!code.isEmpty()) {
            route = ToQString(MessageText(FInviteHost->ReachableDirectly() ? "I5" : "I6"));
        }
    }
    lblInviteStatus->setText(status);
    lblInviteStatus->setVisible(!status.isEmpty());
    lblInviteRoute->setText(route);
    lblInviteRoute->setVisible(!route.isEmpty());
    btnCopyCode->setAccessibleDescription(
        lblInviteCode->isVisibleTo(pnlHostWaiting) ? lblInviteCode->text() : QString());
    PlaceHostWaiting();
}

void TfrmMain::PlaceHostWaiting() {
    if (pnlHostWaiting == nullptr) {
        return;
    }
    // Each shown line as tall as its text needs at the panel's width, so that a larger font
    // or a longer language makes the panel taller instead of cutting a line.
    int top = lstIpAddresses->geometry().bottom() + 1 + kInviteGap;
    bool any = false;
    const auto place = [&](QWidget* control, int height, int left, int width) {
        if (!control->isVisibleTo(pnlHostWaiting)) {
            return;
        }
        control->setGeometry(left, top, width, height);
        top += height + kInviteGap;
        any = true;
    };
    place(lblInviteCode, lblInviteCode->heightForWidth(kInviteWidth), kInviteLeft, kInviteWidth);
    const QSize button = btnCopyCode->sizeHint();
    const int buttonWidth = std::min(
        kInviteWidth, std::max({kCopyButtonWidth, button.width(), CaptionWidth(btnCopyCode)}));
    place(btnCopyCode, std::max(kCopyButtonHeight, button.height()),
          kInviteLeft + (kInviteWidth - buttonWidth) / 2, buttonWidth);
    place(lblInviteStatus, lblInviteStatus->heightForWidth(kInviteWidth), kInviteLeft,
          kInviteWidth);
    place(lblInviteRoute, lblInviteRoute->heightForWidth(kInviteWidth), kInviteLeft, kInviteWidth);
    // Without them the panel ends under the address list, as it always did.
    const int height =
        (any ? top - kInviteGap : lstIpAddresses->geometry().bottom() + 1) + kPanelBottomMargin;
    if (pnlHostWaiting->height() != height) {
        pnlHostWaiting->resize(pnlHostWaiting->width(), height);
        FormResize();
    }
}

void TfrmMain::btnCopyCodeClick() {
    const QString code = InviteCode();
    if (code.isEmpty()) {
        return;
    }
    QApplication::clipboard()->setText(code);
    FCodeCopied = true;
    ShowInviteState();
    Tell(lblInviteStatus->text());
    // The note gives way to the usual line after a while; a newer copy starts its own wait.
    const int copies = ++FCopies;
    QTimer::singleShot(kCopiedNoteMs, this, [this, copies] {
        if (copies == FCopies && FCodeCopied) {
            FCodeCopied = false;
            ShowInviteState();
        }
    });
}

void TfrmMain::TellRelayed() {
    if (FRelayedSaid) {
        return;
    }
    FRelayedSaid = true;
    const std::string text = MessageText("I11");
    qCInfo(lcUi).noquote() << "the game goes through the relay";
    if (FChatWindow != nullptr) {
        FChatWindow->AddLine(text);
    }
    Tell(ToQString(text));
}

std::function<TTransport*()> TfrmMain::CodeConnector(const std::string& code) {
    // Called again by the session for every attempt after a cut: each attempt asks the
    // coordinator anew, and what it found is kept for the window.
    const TInviteServer server = InviteServer();
    const QString typed = ToQString(code);
    return [this, server, typed]() -> TTransport* {
        auto* transport = new TInviteTransport();
        connect(transport, &TInviteTransport::routeChosen, this,
                [this](TInviteRoute route) { FJoinRoute = route; });
        connect(transport, &TTransport::errorOccurred, this, [this, transport] {
            FInviteProblem = transport->Problem();
            FInviteFailure = transport->Failure();
            FInviteRefusal = transport->Refusal();
            qCInfo(lcUi).noquote() << "no way to the host of invite code" << ToQString(FJoinCode)
                                   << ":" << FInviteProblem;
        });
        transport->ConnectToCode(server, typed, static_cast<uint16_t>(peer::kExtendedVersion));
        return transport;
    };
}

bool TfrmMain::OpenByCode(const std::string& name, const std::string& code, bool watch) {
    FJoinRoute = TInviteRoute::None;
    FInviteProblem.clear();
    FInviteFailure = TInviteFailure::None;
    FRelayedSaid = false;
    const std::string label = ReplaceText(MessageText("I0"), "%1", code);
    qCInfo(lcUi).noquote() << (watch ? "watching" : "joining") << "by invite code"
                           << ToQString(code) << "at" << InviteServer().Host << "port"
                           << InviteServer().Port;
    return watch ? FGame->WatchGameThrough(name, CodeConnector(code), label)
                 : FGame->JoinGameThrough(name, CodeConnector(code), label);
}

QString TfrmMain::InviteFailure() const {
    const QString code = ToQString(FJoinCode);
    if (FInviteFailure == TInviteFailure::Refused &&
        FInviteRefusal == invite::TRefusal::UnknownCode) {
        return ToQString(MessageText("I9")).arg(code);
    }
    if (FInviteFailure == TInviteFailure::ServerUnreachable) {
        const TInviteServer server = InviteServer();
        return ToQString(MessageText("I10"))
            .arg(server.Host + QLatin1Char(':') + QString::number(server.Port));
    }
    if (FInviteProblem.isEmpty()) {
        return ToQString(MessageText("E2"));
    }
    return ToQString(MessageText("I12")).arg(code, FInviteProblem);
}

void TfrmMain::GuestConnectedByCode() {
    if (!FJoinCode.empty() && FJoinRoute == TInviteRoute::Relay) {
        TellRelayed();
    }
}
