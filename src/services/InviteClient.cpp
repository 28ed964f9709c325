/*
 * Lets a guest reach a game by its invite code and lets a host obtain such a code, both by
 * exchanging frames with a coordinating server over TCP. The guest side asks for routes, tries the
 * direct ones in turn within one shared time budget, then asks for the relay on the still open
 * control connection; the winning socket is wrapped in an inner transport and the others are
 * dropped. The host side keeps its control connection alive with pings, reconnects with growing
 * pauses while asking for its old code back, and opens a further connection for a guest the relay
 * brings.
 */
#include "InviteClient.h"

#include "InviteLog.h"
#include "PortMapping.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QMetaMethod>
#include <QMetaObject>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <vector>

// Info is the threshold, so the debug lines below, such as the one naming a route being tried,
// stay hidden unless the logging rules switch them on.
Q_LOGGING_CATEGORY(lcInvite, "tintafall.invite", QtInfoMsg)

namespace {

// A coordinator that says nothing for this long after a hello is given up on.
constexpr int kAnswerTimeoutMs = 5000;
// How long the relay may take to join a guest to its host.
constexpr int kSpliceTimeoutMs = 5000;
// A host's control connection says it is alive this often, and is given up when the answer
// takes longer than the second figure.
constexpr int kPingIntervalMs = 20000;
// Shorter than the ping interval, so a ping is answered or the connection given up before the next
// ping is due. A server that falls silent just after a pong is noticed within about 30 seconds: up
// to 20 until the next ping and 10 more for its answer.
constexpr int kPongTimeoutMs = 10000;
// A host whose connection to the coordinator was cut tries again after these pauses, doubling
// up to the last.
constexpr int kFirstRetryMs = 1000;
// With the first pause above, the pauses run 1000, 2000, 4000, 8000 and then 15000 ms, because
// 16000 is cut to this limit. A welcome from the server starts the row again.
constexpr int kLongestRetryMs = 15000;
// A host waits this long for the router's port mapping before it asks for its code anyway.
constexpr int kMappingWaitMs = 2500;

// Wait means that the frame is not whole yet and that nothing was consumed, so the next readyRead
// starts over from the same bytes. After Bad the bytes also stay in the socket, so the callers
// drop the connection instead of reading on.
enum class TTake { Frame, Wait, Bad };

// Takes the next whole frame for the program off socket, reading nothing beyond it: once the
// relay has spliced a connection, the bytes after Spliced are the game's.
TTake TakeFrame(QTcpSocket& socket, invite::TFrameType& type, std::string& payload) {
    // Peeking leaves the bytes in the socket until a whole frame is known to be there. The size
    // asked for is that of the largest possible frame, so one peek is enough for any valid one.
    const QByteArray peeked =
        socket.peek(static_cast<qint64>(invite::kHeaderBytes + invite::kMaxPayloadBytes));
    std::string_view view;
    std::size_t consumed = 0;
    const invite::TCut cut = invite::CutFrame(
        std::string_view(peeked.constData(), static_cast<std::size_t>(peeked.size())), type, view,
        consumed);
    if (cut == invite::TCut::Incomplete) {
        return TTake::Wait;
    }
    // A well-formed frame that only a client may send is as bad as a broken one when it comes from
    // the server.
    if (cut == invite::TCut::Bad ||
        invite::FindFrame(static_cast<uint8_t>(type))->Direction != invite::TDirection::ToClient) {
        return TTake::Bad;
    }
    // The view points into the peeked copy, which ends with this function, so the payload is
    // copied out. Only the bytes of this one frame are then skipped; a second frame that came
    // along, or the game's first bytes, stay for the next reader.
    payload.assign(view);
    socket.skip(static_cast<qint64>(consumed));
    return TTake::Frame;
}

// True says that the socket took the whole frame into its buffer, not that the frame has left or
// arrived. A lost connection shows up later through the socket's signals.
bool Send(QTcpSocket& socket, const std::string& frame) {
    return socket.write(frame.data(), static_cast<qint64>(frame.size())) ==
           static_cast<qint64>(frame.size());
}

QString FrameName(invite::TFrameType type) {
    const invite::TFrameInfo* info = invite::FindFrame(static_cast<uint8_t>(type));
    return info ? QString::fromLatin1(info->Name) : QStringLiteral("?");
}

QString RefusalText(const invite::TRefused& refused) {
    QString text = QString::fromLatin1(invite::RefusalName(refused.Reason));
    if (!refused.Text.empty()) {
        text += QStringLiteral(": ") + QString::fromStdString(refused.Text);
    }
    return text;
}

QString ServerName(const TInviteServer& server) {
    return server.Host + QLatin1Char(':') + QString::number(server.Port);
}

// The guest's address as the coordinator names it, with or without a port.
QHostAddress ParseGuestAddress(const QString& text) {
    QHostAddress address(text);
    if (!address.isNull()) {
        return address;
    }
    if (text.startsWith(QLatin1Char('['))) {
        const qsizetype end = text.indexOf(QLatin1Char(']'));
        return end > 0 ? QHostAddress(text.mid(1, end - 1)) : QHostAddress();
    }
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    return colon > 0 ? QHostAddress(text.left(colon)) : QHostAddress();
}

// A guest the relay brought: the socket is the host's own connection to the relay, but the
// log and the limits per address name the guest.
class TRelayedTransport : public TTcpTransport {
  public:
    TRelayedTransport(QTcpSocket* socket, const QString& guest)
        : TTcpTransport(socket), FGuest(guest), FAddress(ParseGuestAddress(guest)) {}

    QString PeerName() const override {
        return (FGuest.isEmpty() ? QStringLiteral("unknown guest") : FGuest) +
               QStringLiteral(" (relayed)");
    }
    QHostAddress PeerAddress() const override { return FAddress; }

  private:
    QString FGuest;
    QHostAddress FAddress;
};

// Bytes that arrived with the frame that made a connection the game's are told once the new
// owner listens.
void TellWaitingBytes(TTransport* transport) {
    // Queued on the transport itself, so the call comes after the handlers of the current signal
    // have run and is discarded if the new owner has deleted the transport by then. Without it the
    // owner would hear of the waiting bytes only when more arrive, since the socket has already
    // announced them.
    QMetaObject::invokeMethod(
        transport,
        [transport] {
            if (transport->Connected() && transport->Available() > 0) {
                emit transport->readyRead();
            }
        },
        Qt::QueuedConnection);
}

} // namespace

// Accepts "host", "host:port", "[IPv6]" and "[IPv6]:port". In "[::1]:4000" the bracket ends at
// index 4, which gives the host "::1" and the rest ":4000". The server argument is written only at
// the very end, so a false result leaves it as it was.
bool ParseInviteServer(const QString& text, TInviteServer& server) {
    const QString trimmed = text.trimmed();
    QString host = trimmed;
    QString port;
    if (trimmed.startsWith(QLatin1Char('['))) {
        const qsizetype end = trimmed.indexOf(QLatin1Char(']'));
        if (end < 0) {
            return false;
        }
        host = trimmed.mid(1, end - 1);
        const QString rest = trimmed.mid(end + 1);
        if (!rest.isEmpty()) {
            if (!rest.startsWith(QLatin1Char(':'))) {
                return false;
            }
            port = rest.mid(1);
        }
    } else if (trimmed.count(QLatin1Char(':')) == 1) {
        // Exactly one colon separates a port. Two or more without brackets are read as a bare IPv6
        // address, so "::1" becomes the host as it stands and gets the default port.
        const qsizetype colon = trimmed.indexOf(QLatin1Char(':'));
        host = trimmed.left(colon);
        port = trimmed.mid(colon + 1);
    }
    if (host.isEmpty() || host.contains(QLatin1Char(' '))) {
        return false;
    }
    uint16_t number = invite::kDefaultPort;
    // A null port means that no colon introduced one, and the default holds. Once a colon was
    // there the text after it must be a number from 1 to 65535: "host:0" and "host:70000" are both
    // refused, and the range check comes before the cast that would otherwise wrap 70000 to 4464.
    if (!port.isNull()) {
        bool ok = false;
        const uint value = port.toUInt(&ok);
        if (!ok || value == 0 || value > 65535) {
            return false;
        }
        number = static_cast<uint16_t>(value);
    }
    server.Host = host;
    server.Port = number;
    return true;
}

const char* RouteName(TInviteRoute route) {
    switch (route) {
    case TInviteRoute::Public:
        return "public";
    case TInviteRoute::Mapped:
        return "mapped";
    case TInviteRoute::Relay:
        return "relay";
    case TInviteRoute::None:
        break;
    }
    return "none";
}

// ---- TInviteTransport ----

struct TInviteTransport::TPrivate {
    // The way forward is Idle, Asking, Direct, then Open if a direct route answers, or Splicing
    // and Open through the relay. A redirect stays in Asking. Failed can follow any step from
    // Asking to Splicing, and Closed, set by Close, is final.
    enum class TStep : uint8_t { Idle, Asking, Direct, Splicing, Open, Failed, Closed };

    explicit TPrivate(TInviteTransport& owner) : Q(owner) {
        AnswerTimer.setSingleShot(true);
        DirectTimer.setSingleShot(true);
        DirectTimer.setTimerType(Qt::PreciseTimer);
    }

    TInviteTransport& Q;
    TInviteServer Server;
    TInviteServer Asked; // the server being asked now (another after a redirect)
    std::string Code;
    uint16_t GameVersion = 0;
    // Sent along in the hello and checked when a redirect arrives. It is never reset, since a
    // transport serves one attempt only.
    uint8_t Redirects = 0;
    TStep Step = TStep::Idle;
    QTcpSocket* Control = nullptr;
    // Set when the server's connection ends while direct routes may still be under way; AskRelay
    // then knows that there is nobody left to ask.
    bool ControlLost = false;
    QTcpSocket* Direct = nullptr;
    invite::TRoutes Routes;
    // Index into Routes.Direct of the route to try next. It moves on as an attempt starts, so a
    // route that fails is not tried again.
    std::size_t NextRoute = 0;
    QString TriedRoute;       // for the log
    bool BudgetSpent = false; // an attempt ran out of the direct routes' time
    QElapsedTimer DirectClock;
    QTimer AnswerTimer;
    QTimer DirectTimer;
    TTcpTransport* Inner = nullptr;
    bool Announced = false; // connected has been emitted: the game's bytes are told
    TInviteRoute Route = TInviteRoute::None;
    QString Problem;
    TInviteFailure Failure = TInviteFailure::None;
    // Means something only when Failure is Refused; until then it holds just a starting value.
    invite::TRefusal Refusal = invite::TRefusal::BadFrame;
    int ErrorCode = -1;

    void Begin();
    void AskCoordinator(const TInviteServer& server);
    void ControlReadable();
    void ControlFailed();
    bool Act(invite::TFrameType type, const std::string& payload);
    void TryNextRoute();
    void DirectConnected();
    void DirectFailed(const QString& why);
    void AskRelay();
    void HandOver(QTcpSocket*& socket, TInviteRoute route);
    void Fail(TInviteFailure failure, const QString& problem,
              QAbstractSocket::SocketError error);
    void DropSocket(QTcpSocket*& socket);
};

// Takes the pointer by reference and clears it, so the handlers that compare their socket with the
// member stop acting. Signals are cut before abort, which would otherwise report the close as a
// failure. The deletion is deferred because this often runs inside a signal of the very socket
// being dropped. A null pointer is accepted.
void TInviteTransport::TPrivate::DropSocket(QTcpSocket*& socket) {
    if (!socket) {
        return;
    }
    socket->disconnect(&Q);
    socket->abort();
    socket->deleteLater();
    socket = nullptr;
}

void TInviteTransport::TPrivate::Begin() {
    // Close may have come between ConnectToCode and this queued call; then no connection is
    // opened.
    if (Step != TStep::Asking) {
        return;
    }
    // Checked here and not in ConnectToCode, so a mistyped code is reported by errorOccurred like
    // any other failure, after the caller had time to connect to the signals. From here on Code
    // holds the normalized form, which is the one sent and logged.
    const std::optional<std::string> code = invite::NormalizeCode(Code);
    if (!code) {
        Fail(TInviteFailure::NotACode, QStringLiteral("not an invite code: ") + QString::fromStdString(Code),
             QAbstractSocket::HostNotFoundError);
        return;
    }
    Code = *code;
    AskCoordinator(Server);
}

// Used for the first question and again after a redirect, so it first drops the connection to the
// server asked before. The handlers remember the socket they were made for and do nothing once
// Control points elsewhere.
void TInviteTransport::TPrivate::AskCoordinator(const TInviteServer& server) {
    DropSocket(Control);
    Asked = server;
    ControlLost = false;
    Control = new QTcpSocket(&Q);
    QTcpSocket* socket = Control;
    QObject::connect(socket, &QTcpSocket::connected, &Q, [this, socket] {
        if (socket != Control) {
            return;
        }
        invite::TGuestHello hello;
        hello.GameVersion = GameVersion;
        hello.Redirects = Redirects;
        hello.Code = Code;
        Send(*socket, invite::Encode(hello));
    });
    QObject::connect(socket, &QTcpSocket::readyRead, &Q, [this, socket] {
        if (socket == Control) {
            ControlReadable();
        }
    });
    QObject::connect(socket, &QTcpSocket::errorOccurred, &Q, [this, socket] {
        if (socket == Control) {
            ControlFailed();
        }
    });
    QObject::connect(socket, &QTcpSocket::disconnected, &Q, [this, socket] {
        if (socket == Control) {
            ControlFailed();
        }
    });
    // Runs from before the connection is made, so one limit covers name lookup, connecting and the
    // answer together. After a redirect the next server gets the full time again, because start
    // restarts a running timer.
    AnswerTimer.start(kAnswerTimeoutMs);
    qCDebug(lcInvite).noquote() << "asking" << ServerName(server) << "for code"
                                << QString::fromStdString(Code);
    socket->connectToHost(server.Host, server.Port);
}

void TInviteTransport::TPrivate::ControlReadable() {
    invite::TFrameType type{};
    std::string payload;
    // The conditions are checked anew after each frame because Act can change everything: a
    // failure or a handover clears Control and ends the loop, which keeps the game's bytes after
    // Spliced from being read as frames. After a redirect Control is a new socket with nothing to
    // read yet, so the loop ends at Wait.
    while (Control && (Step == TStep::Asking || Step == TStep::Direct || Step == TStep::Splicing)) {
        const TTake take = TakeFrame(*Control, type, payload);
        if (take == TTake::Wait) {
            return;
        }
        if (take == TTake::Bad || !Act(type, payload)) {
            if (Step != TStep::Failed) {
                Fail(TInviteFailure::ServerUnreadable,
                     QStringLiteral("the server sent what this side cannot read"),
                     QAbstractSocket::UnknownSocketError);
            }
            return;
        }
    }
}

void TInviteTransport::TPrivate::ControlFailed() {
    QTcpSocket* socket = Control;
    // Frames that came with the close are still read.
    ControlReadable();
    // Reading the last frames may have settled the matter already: a refusal or a handover clears
    // Control, and a redirect puts another socket in its place. In these cases the close of the
    // old connection no longer counts.
    if (socket != Control || !Control) {
        return;
    }
    // Both are read before DropSocket, which aborts the socket and clears the pointer. A server
    // that closes before it has answered is reported as NetworkError further down, since no host
    // has been reached yet that could have closed the connection.
    const QString why = Control->errorString();
    const auto error = Control->error();
    DropSocket(Control);
    ControlLost = true;
    if (Step == TStep::Asking || Step == TStep::Splicing) {
        Fail(TInviteFailure::ServerUnreachable,
             QStringLiteral("the invite server at ") + ServerName(Asked) +
                 QStringLiteral(" cannot be reached: ") + why,
             error == QAbstractSocket::RemoteHostClosedError ? QAbstractSocket::NetworkError
                                                             : error);
    }
    // While direct routes are tried the relay is no longer on offer; the routes may still work.
}

// True means that the frame was understood, even when it ended the attempt through Fail; false
// makes ControlReadable fail with ServerUnreadable. What is accepted depends on Step: Redirect and
// Routes only while Asking, Spliced only while Splicing. A refusal is taken at any step, so it
// also ends direct attempts that are still running.
bool TInviteTransport::TPrivate::Act(invite::TFrameType type, const std::string& payload) {
    using invite::TFrameType;
    if (type == TFrameType::Refused) {
        invite::TRefused refused;
        if (!invite::Decode(payload, refused)) {
            return false;
        }
        Refusal = refused.Reason;
        Fail(TInviteFailure::Refused, RefusalText(refused),
             QAbstractSocket::ConnectionRefusedError);
        return true;
    }
    if (Step == TStep::Asking && type == TFrameType::Redirect) {
        invite::TRedirect redirect;
        if (!invite::Decode(payload, redirect) || redirect.Port == 0) {
            return false;
        }
        // One redirect is followed and a second ends the attempt, so two servers that point at
        // each other cannot keep a guest going round.
        if (Redirects >= 1) {
            Fail(TInviteFailure::NoWay, QStringLiteral("sent on more than once"),
                 QAbstractSocket::UnknownSocketError);
            return true;
        }
        ++Redirects;
        const TInviteServer next{QString::fromStdString(redirect.Address), redirect.Port};
        qCInfo(lcInvite).noquote() << "code" << QString::fromStdString(Code) << "is kept at"
                                   << ServerName(next) << ": going there";
        AskCoordinator(next);
        return true;
    }
    if (Step == TStep::Asking && type == TFrameType::Routes) {
        if (!invite::Decode(payload, Routes)) {
            return false;
        }
        // The server has answered, so its time limit ends and the clock of the direct routes
        // starts. The control connection stays open meanwhile, because the request for the relay
        // goes out on it.
        AnswerTimer.stop();
        Step = TStep::Direct;
        NextRoute = 0;
        DirectClock.start();
        TryNextRoute();
        return true;
    }
    if (Step == TStep::Splicing && type == TFrameType::Spliced) {
        AnswerTimer.stop();
        HandOver(Control, TInviteRoute::Relay);
        return true;
    }
    qCWarning(lcInvite).noquote() << "unexpected" << FrameName(type) << "from" << ServerName(Asked);
    return false;
}

void TInviteTransport::TPrivate::TryNextRoute() {
    DropSocket(Direct);
    DirectTimer.stop();
    // The budget is shared by all direct routes, and an attempt may use everything that is left.
    // If the first route is refused after 300 ms, the second gets the budget less 300 ms; if the
    // first never answers, it uses up the budget and the relay is next.
    const int left = invite::kDirectBudgetMs - static_cast<int>(DirectClock.elapsed());
    if (NextRoute >= Routes.Direct.size() || left <= 0 || BudgetSpent) {
        AskRelay();
        return;
    }
    const invite::TRoute& route = Routes.Direct[NextRoute++];
    const TInviteRoute kind =
        route.Kind == invite::TRouteKind::Mapped ? TInviteRoute::Mapped : TInviteRoute::Public;
    Direct = new QTcpSocket(&Q);
    QTcpSocket* socket = Direct;
    QObject::connect(socket, &QTcpSocket::connected, &Q, [this, socket, kind] {
        if (socket == Direct) {
            DirectTimer.stop();
            HandOver(Direct, kind);
        }
    });
    QObject::connect(socket, &QTcpSocket::errorOccurred, &Q, [this, socket] {
        if (socket == Direct) {
            DirectFailed(socket->errorString());
        }
    });
    // The timer outlives the attempts, so the handler of the last one is removed first. Otherwise
    // a connection would be added per attempt, and one timeout would run the handler several
    // times.
    QObject::disconnect(&DirectTimer, nullptr, &Q, nullptr);
    QObject::connect(&DirectTimer, &QTimer::timeout, &Q, [this] {
        // This attempt had what was left of the budget: the relay is next.
        BudgetSpent = true;
        DirectFailed(QStringLiteral("no answer in time"));
    });
    DirectTimer.start(left);
    TriedRoute = QString::fromStdString(route.Address) + QStringLiteral(" port ") +
                 QString::number(route.Port);
    qCDebug(lcInvite).noquote() << "trying" << TriedRoute << "directly";
    socket->connectToHost(QString::fromStdString(route.Address), route.Port);
}

void TInviteTransport::TPrivate::DirectFailed(const QString& why) {
    // One attempt can be reported failed only once: the first report clears Direct, and a timeout
    // that still fires after it finds nothing to do here.
    if (Step != TStep::Direct || !Direct) {
        return;
    }
    qCInfo(lcInvite).noquote() << "direct route" << TriedRoute << "of code"
                               << QString::fromStdString(Code) << "failed:" << why;
    // Not from inside the socket's own signal: the next attempt replaces it.
    DropSocket(Direct);
    QMetaObject::invokeMethod(
        &Q,
        [this] {
            // Checked again because Close or a refusal from the server may have come before this
            // queued call ran.
            if (Step == TStep::Direct) {
                TryNextRoute();
            }
        },
        Qt::QueuedConnection);
}

void TInviteTransport::TPrivate::AskRelay() {
    if (!Routes.RelayOffered || ControlLost || !Control) {
        Fail(TInviteFailure::NoWay,
             QStringLiteral("the host cannot be reached directly, and the relay is not on offer"),
             QAbstractSocket::ConnectionRefusedError);
        return;
    }
    qCDebug(lcInvite).noquote() << "asking for the relay to code" << QString::fromStdString(Code);
    // The relay uses the control connection itself: after UseRelay the server answers on it with
    // Spliced, and from then on that socket carries the game. AnswerTimer is used again, now to
    // limit the wait for the join.
    Step = TStep::Splicing;
    Send(*Control, invite::EncodeEmpty(invite::TFrameType::UseRelay));
    AnswerTimer.start(kSpliceTimeoutMs);
}

// Makes socket, which is Control or Direct, the game's connection. The member is cleared first, so
// the two DropSocket calls below close only the loser and not the chosen socket. The old handlers
// are cut off as well, since from now on only Inner may read from it.
void TInviteTransport::TPrivate::HandOver(QTcpSocket*& socket, TInviteRoute route) {
    QTcpSocket* chosen = socket;
    socket = nullptr;
    chosen->disconnect(&Q);
    DropSocket(Control);
    DropSocket(Direct);
    DirectTimer.stop();
    AnswerTimer.stop();
    Step = TStep::Open;
    Route = route;
    Inner = new TTcpTransport(chosen, &Q);
    QObject::connect(Inner, &TTransport::readyRead, &Q, [this] {
        // Bytes that arrive before connected has been told are held back: nothing is signalled,
        // and Available and Read answer 0. The queued call below makes up for it with one
        // readyRead if anything is waiting.
        if (Announced) {
            emit Q.readyRead();
        }
    });
    QObject::connect(Inner, &TTransport::errorOccurred, &Q,
                     [this](int error) { emit Q.errorOccurred(error); });
    QObject::connect(Inner, &TTransport::disconnected, &Q, [this] { Q.ReportDisconnected(); });
    qCInfo(lcInvite).noquote() << "code" << QString::fromStdString(Code) << "reached by the"
                               << RouteName(route) << "route," << Inner->PeerName();
    // Told from the event loop: a receiver may replace this transport in its handler.
    QMetaObject::invokeMethod(
        &Q,
        [this] {
            // Close may have been called in the meantime or the connection lost again; then
            // connected is not emitted for it.
            if (Step != TStep::Open || !Inner->Connected()) {
                return;
            }
            // Set before the signals, because Connected, Available and Read look at it and the
            // receivers call them from their handlers. routeChosen goes out first, so the route is
            // known when connected arrives. Step is looked at again afterwards, since a handler
            // may have closed the transport.
            Announced = true;
            emit Q.routeChosen(Route);
            emit Q.connected();
            if (Step == TStep::Open && Inner->Available() > 0) {
                emit Q.readyRead();
            }
        },
        Qt::QueuedConnection);
}

void TInviteTransport::TPrivate::Fail(TInviteFailure failure, const QString& problem,
                                     QAbstractSocket::SocketError error) {
    // Only the first outcome counts. A late timeout or socket error after a failure, a close or a
    // successful handover is ignored, so errorOccurred is emitted from here at most once. The
    // fields are filled in before the signal, so a receiver can read Failure, Problem and Error in
    // its handler.
    if (Step == TStep::Failed || Step == TStep::Closed || Step == TStep::Open) {
        return;
    }
    Step = TStep::Failed;
    Failure = failure;
    Problem = problem;
    ErrorCode = static_cast<int>(error);
    AnswerTimer.stop();
    DirectTimer.stop();
    DropSocket(Control);
    DropSocket(Direct);
    qCInfo(lcInvite).noquote() << "code" << QString::fromStdString(Code)
                               << "not reached:" << problem;
    // Last: the receiver may close or replace this transport.
    emit Q.errorOccurred(ErrorCode);
}

TInviteTransport::TInviteTransport(QObject* parent)
    : TTransport(parent), FPrivate(std::make_unique<TPrivate>(*this)) {
    // Connected once for the life of the transport. The same timer limits both the first answer
    // and the wait for the relay, so both end with this failure.
    connect(&FPrivate->AnswerTimer, &QTimer::timeout, this, [this] {
        FPrivate->Fail(TInviteFailure::ServerUnreachable,
                       QStringLiteral("the invite server did not answer in time"),
                       QAbstractSocket::SocketTimeoutError);
    });
}

TInviteTransport::~TInviteTransport() {
    // Nothing is said on the way out.
    if (FPrivate->Inner) {
        FPrivate->Inner->disconnect(this);
    }
    if (FPrivate->Control) {
        FPrivate->Control->disconnect(this);
    }
    if (FPrivate->Direct) {
        FPrivate->Direct->disconnect(this);
    }
}

// A transport can be used for one code only: after the first call Step is never Idle again, and
// further calls do nothing. Trying again takes a new transport.
void TInviteTransport::ConnectToCode(const TInviteServer& server, const QString& code,
                                     uint16_t gameVersion) {
    if (FPrivate->Step != TPrivate::TStep::Idle) {
        return;
    }
    FPrivate->Server = server;
    FPrivate->Code = code.toStdString();
    FPrivate->GameVersion = gameVersion;
    FPrivate->Step = TPrivate::TStep::Asking;
    // Started from the event loop, so that whoever takes this transport hears every outcome.
    QMetaObject::invokeMethod(
        this, [this] { FPrivate->Begin(); }, Qt::QueuedConnection);
}

TInviteRoute TInviteTransport::Route() const {
    return FPrivate->Route;
}

QString TInviteTransport::Problem() const {
    return FPrivate->Problem;
}

TInviteFailure TInviteTransport::Failure() const {
    return FPrivate->Failure;
}

invite::TRefusal TInviteTransport::Refusal() const {
    return FPrivate->Refusal;
}

// Stays false between the handover and the announcement, although the socket underneath is already
// connected, so it agrees with the signals the receiver has seen.
bool TInviteTransport::Connected() const {
    return FPrivate->Step == TPrivate::TStep::Open && FPrivate->Announced &&
           FPrivate->Inner->Connected();
}

// Needs only the Open step, not the announcement. After Close it refuses new data, while reading
// from Inner goes on, because Read does not look at Step.
bool TInviteTransport::Write(const char* data, std::size_t size) {
    return FPrivate->Step == TPrivate::TStep::Open && FPrivate->Inner->Write(data, size);
}

void TInviteTransport::Flush() {
    if (FPrivate->Inner) {
        FPrivate->Inner->Flush();
    }
}

std::size_t TInviteTransport::QueuedBytes() const {
    return FPrivate->Inner ? FPrivate->Inner->QueuedBytes() : 0;
}

int64_t TInviteTransport::Available() const {
    return FPrivate->Inner && FPrivate->Announced ? FPrivate->Inner->Available() : 0;
}

int64_t TInviteTransport::Read(char* data, int64_t maxSize) {
    if (!FPrivate->Inner || !FPrivate->Announced) {
        return 0;
    }
    return FPrivate->Inner->Read(data, maxSize);
}

// Works at every step, also after a failure; a second call does nothing. Step changes first, so
// anything still queued finds the attempt over. Without an open connection there is no inner
// transport to report the end, so the report is scheduled here.
void TInviteTransport::Close() {
    TPrivate& d = *FPrivate;
    if (d.Step == TPrivate::TStep::Closed) {
        return;
    }
    const bool open = d.Step == TPrivate::TStep::Open;
    d.Step = TPrivate::TStep::Closed;
    d.AnswerTimer.stop();
    d.DirectTimer.stop();
    d.DropSocket(d.Control);
    d.DropSocket(d.Direct);
    if (open) {
        // The inner transport lets the last bytes leave and then reports the close.
        d.Inner->Close();
        return;
    }
    ReportDisconnectedLater();
}

// Before a route is found the code is all there is to name. Over the relay the inner name is that
// of the relay and not of the host, so the code is put in front.
QString TInviteTransport::PeerName() const {
    if (FPrivate->Inner) {
        if (FPrivate->Route == TInviteRoute::Relay) {
            return QStringLiteral("code ") + QString::fromStdString(FPrivate->Code) +
                   QStringLiteral(" via the relay at ") + FPrivate->Inner->PeerName();
        }
        return FPrivate->Inner->PeerName();
    }
    return QStringLiteral("code ") + QString::fromStdString(FPrivate->Code);
}

QHostAddress TInviteTransport::PeerAddress() const {
    return FPrivate->Inner ? FPrivate->Inner->PeerAddress() : QHostAddress();
}

// Before the handover this is the value Fail stored, or -1 while nothing has failed; afterwards
// the inner transport answers.
int TInviteTransport::Error() const {
    if (FPrivate->Inner) {
        return FPrivate->Inner->Error();
    }
    return FPrivate->ErrorCode;
}

// ---- TInviteHost ----

struct TInviteHost::TPrivate {
    explicit TPrivate(TInviteHost& owner) : Q(owner) {}

    TInviteHost& Q;
    TInviteServer Server;
    uint16_t ListenPort = 0;
    uint16_t GameVersion = 0;
    bool PortMapping = true;
    TState State = TState::Idle;
    QString Code;
    QString Problem;
    // Arrives with the code and is sent back with it in the next hello as proof for getting the
    // same code again. The two are replaced and cleared together.
    invite::TSecret Secret{};
    // Taken from the last welcome and kept while reconnecting, so it can be older than the present
    // connection.
    uint8_t Reachable = 0;
    QTcpSocket* Control = nullptr;
    bool HelloSent = false;
    QTimer PingTimer;
    QTimer PongTimer;
    QTimer RetryTimer;
    QTimer MappingWait;
    QTimer AnswerTimer;
    int RetryMs = kFirstRetryMs;
    TPortMapper* Mapper = nullptr;
    bool MappingSettled = false; // the mapping is made, failed, or not waited for any more
    // The mapping the hello told the coordinator of; a later one is told by connecting anew.
    uint16_t MappedPortSaid = 0;
    struct TDataConnection {
        QPointer<QTcpSocket> Socket;
        QString Guest;
    };
    // Relay connections still waiting for Spliced. One leaves the list when it is joined, refused,
    // failed or late; a joined guest is no longer touched by DropData or CloseAll.
    std::vector<TDataConnection> Data;

    void SetState(TState state);
    void Connect();
    void SayHello();
    void ControlReadable();
    void ControlLost(const QString& why);
    bool Act(invite::TFrameType type, const std::string& payload);
    void MappingFinished();
    void OpenData(const invite::TOpenData& open);
    void DataReadable(QTcpSocket* socket);
    // False when socket is no data connection waiting for its splice (any more).
    bool DropData(QTcpSocket* socket);
    void DropControl();
    void CloseAll();
};

void TInviteHost::TPrivate::SetState(TState state) {
    if (State == state) {
        return;
    }
    State = state;
    emit Q.stateChanged();
}

// Stops the timers that belong to a connection along with the connection itself. PongTimer in
// particular must not survive into the next one, where it would report a server as silent that was
// never pinged.
void TInviteHost::TPrivate::DropControl() {
    PingTimer.stop();
    PongTimer.stop();
    AnswerTimer.stop();
    HelloSent = false;
    if (!Control) {
        return;
    }
    Control->disconnect(&Q);
    Control->abort();
    Control->deleteLater();
    Control = nullptr;
}

void TInviteHost::TPrivate::CloseAll() {
    DropControl();
    RetryTimer.stop();
    MappingWait.stop();
    for (TDataConnection& data : Data) {
        if (data.Socket) {
            data.Socket->disconnect(&Q);
            data.Socket->abort();
            data.Socket->deleteLater();
        }
    }
    Data.clear();
}

// Also the way to say a new hello on a healthy connection, since a hello goes out only when a
// socket connects. The old connection is dropped first, so there is never more than one.
void TInviteHost::TPrivate::Connect() {
    DropControl();
    RetryTimer.stop();
    Control = new QTcpSocket(&Q);
    QTcpSocket* socket = Control;
    QObject::connect(socket, &QTcpSocket::connected, &Q, [this, socket] {
        if (socket == Control) {
            SayHello();
        }
    });
    QObject::connect(socket, &QTcpSocket::readyRead, &Q, [this, socket] {
        if (socket == Control) {
            ControlReadable();
        }
    });
    QObject::connect(socket, &QTcpSocket::errorOccurred, &Q, [this, socket] {
        if (socket == Control) {
            // Frames that came with the close are read first, so a refusal is acted on and not
            // mistaken for a lost connection. That reading may drop or replace Control, hence the
            // second comparison before the loss is reported.
            ControlReadable();
        }
        if (socket == Control) {
            ControlLost(socket->errorString());
        }
    });
    QObject::connect(socket, &QTcpSocket::disconnected, &Q, [this, socket] {
        if (socket == Control) {
            ControlReadable();
        }
        if (socket == Control) {
            ControlLost(QStringLiteral("the server closed the connection"));
        }
    });
    AnswerTimer.start(kAnswerTimeoutMs);
    qCDebug(lcInvite).noquote() << "connecting to the invite server at" << ServerName(Server);
    socket->connectToHost(Server.Host, Server.Port);
}

void TInviteHost::TPrivate::SayHello() {
    invite::THostHello hello;
    hello.GameVersion = GameVersion;
    hello.ListenPort = ListenPort;
    // The mapper is asked at the moment of the hello, so a reconnect tells of whatever mapping
    // exists by then. Without one the port sent stays at the hello's own default, and that value
    // is remembered for the comparison in MappingFinished.
    const TPortMappingResult* mapping =
        Mapper && Mapper->Result().Mapped ? &Mapper->Result() : nullptr;
    if (mapping) {
        hello.MappedAddress = mapping->ExternalAddress.toStdString();
        hello.MappedPort = mapping->ExternalPort;
    }
    MappedPortSaid = hello.MappedPort;
    // Code and Secret outlive a lost connection and also Stop, so a later Start asks for the same
    // code again. Guests who were given it can then still use it.
    if (!Code.isEmpty()) {
        hello.ResumeCode = Code.toStdString();
        hello.ResumeSecret = Secret;
    }
    HelloSent = true;
    Send(*Control, invite::Encode(hello));
}

void TInviteHost::TPrivate::ControlReadable() {
    invite::TFrameType type{};
    std::string payload;
    // Control is looked at anew after each frame, because a refused resume replaces it inside Act.
    // The new socket has nothing to read yet, so the loop ends there at Wait.
    while (Control) {
        const TTake take = TakeFrame(*Control, type, payload);
        if (take == TTake::Wait) {
            return;
        }
        if (take == TTake::Bad || !Act(type, payload)) {
            ControlLost(QStringLiteral("the server sent what this side cannot read"));
            return;
        }
    }
}

void TInviteHost::TPrivate::ControlLost(const QString& why) {
    // A host that is stopped or has failed must not start trying again, so it only cleans up. In
    // any other state the retry is scheduled and the pause doubled for the next loss.
    if (State == TState::Idle || State == TState::Failed) {
        DropControl();
        return;
    }
    DropControl();
    qCInfo(lcInvite).noquote() << "the connection to the invite server at" << ServerName(Server)
                               << "is lost:" << why << "; trying again in" << RetryMs << "ms";
    Problem = why;
    RetryTimer.start(RetryMs);
    RetryMs = std::min(RetryMs * 2, kLongestRetryMs);
    SetState(TState::Reconnecting);
}

bool TInviteHost::TPrivate::Act(invite::TFrameType type, const std::string& payload) {
    using invite::TFrameType;
    switch (type) {
    case TFrameType::HostWelcome: {
        invite::THostWelcome welcome;
        if (!invite::Decode(payload, welcome) || !invite::IsCode(welcome.Code)) {
            return false;
        }
        AnswerTimer.stop();
        const QString code = QString::fromStdString(welcome.Code);
        // The state changes before codeChanged is emitted, and Code is already set by then, so a
        // handler of either signal reads the new code. When the server gives the old code back,
        // codeChanged stays silent.
        const bool changed = code != Code;
        Code = code;
        Secret = welcome.Secret;
        Reachable = welcome.Reachable;
        Problem.clear();
        RetryMs = kFirstRetryMs;
        PingTimer.start(kPingIntervalMs);
        qCInfo(lcInvite).noquote()
            << "invite code" << Code << "from" << ServerName(Server) << "; guests reach this host"
            << (Reachable != 0 ? "directly" : "through the relay only");
        SetState(TState::Ready);
        if (changed) {
            emit Q.codeChanged(Code);
        }
        return true;
    }
    case TFrameType::Pong:
        PongTimer.stop();
        return true;
    case TFrameType::OpenData: {
        invite::TOpenData open;
        if (!invite::Decode(payload, open)) {
            return false;
        }
        OpenData(open);
        return true;
    }
    case TFrameType::Refused: {
        invite::TRefused refused;
        if (!invite::Decode(payload, refused)) {
            return false;
        }
        const QString text = RefusalText(refused);
        switch (refused.Reason) {
        case invite::TRefusal::ResumeRefused:
            // The old code is gone for good: a new one, at once.
            qCInfo(lcInvite).noquote() << "code" << Code << "cannot be had back:" << text;
            // Cleared before Connect, because SayHello adds the resume fields whenever Code is not
            // empty; the same refusal would otherwise come back without end.
            Code.clear();
            Secret = {};
            Connect();
            return true;
        case invite::TRefusal::BadFrame:
        case invite::TRefusal::Version:
        case invite::TRefusal::TooManyCodes:
            qCWarning(lcInvite).noquote() << "the invite server refused this host:" << text;
            Problem = text;
            // For these reasons no retry is scheduled: the host stays in Failed until Start is
            // called again. Other refusals go through ControlLost and are tried again after a
            // pause.
            DropControl();
            SetState(TState::Failed);
            return true;
        default:
            ControlLost(text);
            return true;
        }
    }
    default:
        qCWarning(lcInvite).noquote()
            << "unexpected" << FrameName(type) << "from" << ServerName(Server);
        return false;
    }
}

void TInviteHost::TPrivate::MappingFinished() {
    if (State == TState::Idle || State == TState::Failed) {
        return;
    }
    // Two cases meet here. If Start is still waiting for the router, this makes the first
    // connection. If the wait has already run out, the hello has gone out without the mapping, and
    // the new port is compared with the one told: 0 said and 40000 mapped leads to a new hello.
    const bool waited = !MappingSettled;
    MappingSettled = true;
    MappingWait.stop();
    if (waited && !Control) {
        Connect();
        return;
    }
    // A mapping that came after the hello is told by a hello anew (the code asked back).
    if (Mapper->Result().Mapped && Mapper->Result().ExternalPort != MappedPortSaid &&
        State == TState::Ready) {
        qCInfo(lcInvite).noquote() << "telling the invite server of the router's mapping";
        Connect();
    }
}

void TInviteHost::TPrivate::OpenData(const invite::TOpenData& open) {
    const QString guest = QString::fromStdString(open.GuestAddress);
    auto* socket = new QTcpSocket(&Q);
    Data.push_back({socket, guest});
    // The token from OpenData is what ties this new connection to the waiting guest, so it is the
    // first thing sent.
    QObject::connect(socket, &QTcpSocket::connected, &Q, [socket, token = open.Token] {
        invite::TDataHello hello;
        hello.Token = token;
        Send(*socket, invite::Encode(hello));
    });
    QObject::connect(socket, &QTcpSocket::readyRead, &Q, [this, socket] { DataReadable(socket); });
    QObject::connect(socket, &QTcpSocket::errorOccurred, &Q, [this, socket, guest] {
        qCInfo(lcInvite).noquote()
            << "the relay's connection for" << guest << "failed:" << socket->errorString();
        DropData(socket);
    });
    // The timer belongs to the socket, not to the host object, and keeps running after a
    // successful join. When it then fires, DropData no longer finds the socket in Data and returns
    // false, so the running game is left alone. If the socket is deleted earlier, the timer goes
    // with it.
    QTimer::singleShot(kSpliceTimeoutMs, socket, [this, socket, guest] {
        if (DropData(socket)) {
            qCInfo(lcInvite).noquote() << "the relay did not join" << guest << "in time";
        }
    });
    qCDebug(lcInvite).noquote() << "opening a relay connection for" << guest;
    socket->connectToHost(Server.Host, Server.Port);
}

void TInviteHost::TPrivate::DataReadable(QTcpSocket* socket) {
    const auto found = std::find_if(Data.begin(), Data.end(), [socket](const TDataConnection& d) {
        return d.Socket == socket;
    });
    if (found == Data.end()) {
        return;
    }
    const QString guest = found->Guest;
    invite::TFrameType type{};
    std::string payload;
    // Only one frame is ever taken here, not a loop of them: behind Spliced the guest's own bytes
    // may already follow, and those are for the session.
    const TTake take = TakeFrame(*socket, type, payload);
    if (take == TTake::Wait) {
        return;
    }
    if (take == TTake::Frame && type == invite::TFrameType::Refused) {
        invite::TRefused refused;
        invite::Decode(payload, refused);
        qCInfo(lcInvite).noquote()
            << "the relay refused the connection for" << guest << ":" << RefusalText(refused);
        DropData(socket);
        return;
    }
    if (take != TTake::Frame || type != invite::TFrameType::Spliced) {
        qCWarning(lcInvite).noquote()
            << "the relay's connection for" << guest << "sent what this side cannot read";
        DropData(socket);
        return;
    }
    // From here the connection is a guest's and no longer the host's business. It leaves the list,
    // loses the handlers and gets no parent, so neither Stop nor the end of this object closes it.
    Data.erase(found);
    socket->disconnect(&Q);
    socket->setParent(nullptr);
    // Whatever the guest said already stays in the socket for the session to read.
    auto* transport = new TRelayedTransport(socket, guest);
    qCInfo(lcInvite).noquote() << transport->PeerName() << "arrived through the relay";
    // The new transport has no parent, so it needs a receiver to own it. With nobody listening it
    // is closed here and deletes itself once the close is reported.
    if (!Q.isSignalConnected(QMetaMethod::fromSignal(&TInviteHost::guestArrived))) {
        qCWarning(lcInvite).noquote() << "nobody takes the relayed guest" << guest;
        transport->Close();
        QObject::connect(transport, &TTransport::disconnected, transport, &QObject::deleteLater);
        return;
    }
    // Only queued at this point, so it runs after the handlers of guestArrived that are called
    // directly have connected to readyRead.
    TellWaitingBytes(transport);
    emit Q.guestArrived(transport);
}

// The result tells the timeout whether the socket was still waiting, so that a late join is logged
// only when there was one to give up.
bool TInviteHost::TPrivate::DropData(QTcpSocket* socket) {
    const auto found = std::find_if(Data.begin(), Data.end(), [socket](const TDataConnection& d) {
        return d.Socket == socket;
    });
    if (found == Data.end()) {
        return false;
    }
    Data.erase(found);
    socket->disconnect(&Q);
    socket->abort();
    socket->deleteLater();
    return true;
}

TInviteHost::TInviteHost(TInviteServer server, uint16_t listenPort, uint16_t gameVersion,
                         QObject* parent)
    : QObject(parent), FPrivate(std::make_unique<TPrivate>(*this)) {
    TPrivate& d = *FPrivate;
    d.Server = std::move(server);
    d.ListenPort = listenPort;
    d.GameVersion = gameVersion;
    d.RetryTimer.setSingleShot(true);
    d.MappingWait.setSingleShot(true);
    d.PongTimer.setSingleShot(true);
    d.AnswerTimer.setSingleShot(true);
    connect(&d.RetryTimer, &QTimer::timeout, this, [this] {
        FPrivate->SetState(TState::Reconnecting);
        FPrivate->Connect();
    });
    connect(&d.MappingWait, &QTimer::timeout, this, [this] {
        qCInfo(lcInvite).noquote() << "the router's port mapping is taking long: asking for"
                                   << "the code without it";
        FPrivate->MappingSettled = true;
        FPrivate->Connect();
    });
    connect(&d.PingTimer, &QTimer::timeout, this, [this] {
        // PingTimer repeats and is started by the welcome. PongTimer is started only when it is
        // not running, so a further ping cannot push back the deadline of one still unanswered.
        if (FPrivate->Control && FPrivate->HelloSent) {
            Send(*FPrivate->Control, invite::EncodeEmpty(invite::TFrameType::Ping));
            if (!FPrivate->PongTimer.isActive()) {
                FPrivate->PongTimer.start(kPongTimeoutMs);
            }
        }
    });
    connect(&d.PongTimer, &QTimer::timeout, this,
            [this] { FPrivate->ControlLost(QStringLiteral("the server stopped answering")); });
    connect(&d.AnswerTimer, &QTimer::timeout, this,
            [this] { FPrivate->ControlLost(QStringLiteral("the server did not answer in time")); });
}

// State is written directly and not through SetState, so no stateChanged goes out from an object
// that is being destroyed.
TInviteHost::~TInviteHost() {
    // Quietly: the router's lease ends a mapping that Stop did not remove.
    FPrivate->State = TState::Idle;
    FPrivate->CloseAll();
}

// Read only by Start, so a change made while the host is running has no effect until it is started
// again.
void TInviteHost::SetPortMapping(bool on) {
    FPrivate->PortMapping = on;
}

void TInviteHost::Start() {
    TPrivate& d = *FPrivate;
    if (d.State != TState::Idle && d.State != TState::Failed) {
        return;
    }
    d.Problem.clear();
    d.RetryMs = kFirstRetryMs;
    // Must come before Map: MappingFinished ignores results while the state is Idle or Failed.
    d.SetState(TState::Connecting);
    if (d.PortMapping && d.ListenPort != 0) {
        if (!d.Mapper) {
            d.Mapper = new TPortMapper(this);
            connect(d.Mapper, &TPortMapper::finished, this,
                    [this] { FPrivate->MappingFinished(); });
            connect(d.Mapper, &TPortMapper::unmapped, this, &TInviteHost::stopped);
        }
        // After a failure the mapping of the earlier start may still stand; then there is nothing
        // to wait for, and the connection is made at once.
        if (!d.Mapper->Result().Mapped) {
            d.MappingSettled = false;
            d.Mapper->Map(d.ListenPort);
            d.MappingWait.start(kMappingWaitMs);
            return;
        }
    }
    d.MappingSettled = true;
    d.Connect();
}

// Waiting relay connections are closed, but guests already handed over keep playing. With a
// mapper, stopped follows from its unmapped signal; without one it is queued, so a caller that
// connects to it right after Stop still hears it.
void TInviteHost::Stop() {
    TPrivate& d = *FPrivate;
    d.CloseAll();
    d.SetState(TState::Idle);
    if (d.Mapper) {
        d.Mapper->Unmap();
    } else {
        QMetaObject::invokeMethod(this, &TInviteHost::stopped, Qt::QueuedConnection);
    }
}

TInviteHost::TState TInviteHost::State() const {
    return FPrivate->State;
}

QString TInviteHost::Code() const {
    return FPrivate->Code;
}

bool TInviteHost::ReachableDirectly() const {
    return FPrivate->Reachable != 0;
}

QString TInviteHost::Problem() const {
    return FPrivate->Problem;
}

bool TInviteHost::PortMapped() const {
    return FPrivate->Mapper && FPrivate->Mapper->Result().Mapped;
}

QString TInviteHost::PortMappingProblem() const {
    return FPrivate->Mapper ? FPrivate->Mapper->Result().Problem : QString();
}

bool TInviteHost::PortMappingSettled() const {
    return !FPrivate->Mapper || !FPrivate->Mapper->Busy();
}
