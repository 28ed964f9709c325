#pragma once
// The program's side of invite codes. A host keeps one connection to the game server's
// coordinator, which gives it a code, checks whether guests can reach it directly, and asks it
// to open a connection for each guest that can only come through the relay. A guest turns a
// code into a connection to the host: direct when the coordinator names a way that works, the
// relay otherwise. Either way the game's own bytes travel unchanged, so the sessions above
// see an ordinary connection. Nothing here blocks the thread it runs on.

#include "InviteProtocol.h"
#include "Transport.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>

// Where the coordinator is: the game server's host, on its invite port.
struct TInviteServer {
    QString Host;
    uint16_t Port = invite::kDefaultPort;
};

// HOST, HOST:PORT or [IPv6]:PORT, the port kDefaultPort when not given; false for text that
// is none of them.
bool ParseInviteServer(const QString& text, TInviteServer& server);

// How a guest reached its host.
enum class TInviteRoute : uint8_t { None, Public, Mapped, Relay };
// "none", "public", "mapped" or "relay", for logs and tools.
const char* RouteName(TInviteRoute route);

// A host's code. Start it once the host listens; it connects, maps the listening port on the
// router where one offers UPnP (on a worker thread), asks for a code, and keeps it: after a cut
// or a server restart it connects again and asks for the same code back.
class TInviteHost : public QObject {
    Q_OBJECT
  public:
    enum class TState : uint8_t { Idle, Connecting, Ready, Reconnecting, Failed };

    TInviteHost(TInviteServer server, uint16_t listenPort, uint16_t gameVersion,
                QObject* parent = nullptr);
    ~TInviteHost() override;

    // Port mapping by UPnP is tried unless switched off before Start (tests, or a player who
    // does not want it).
    void SetPortMapping(bool on);
    void Start();
    // Removes the router's mapping (on the worker thread) and closes; the code ends with it.
    // stopped follows once the router has been told (at once when nothing was mapped).
    void Stop();

    TState State() const;
    // Empty until the coordinator has given one.
    QString Code() const;
    // What the coordinator found: guests may come straight to this host (by its public
    // address or a mapped port), or only through the relay.
    bool ReachableDirectly() const;
    // Why the latest attempt failed, for the window; empty when it did not.
    QString Problem() const;
    // The router maps the listening port; or why not (empty while trying, or never tried).
    bool PortMapped() const;
    QString PortMappingProblem() const;
    // No port mapping is being made at the moment.
    bool PortMappingSettled() const;

  signals:
    void codeChanged(const QString& code);
    void stateChanged();
    // A relayed guest's connection, already carrying the game; the receiver takes it over
    // (THostSession adopts it as if it had been accepted).
    void guestArrived(TTransport* transport);
    void stopped();

  private:
    struct TPrivate;
    std::unique_ptr<TPrivate> FPrivate;
};

// Why a code led to no host, for the window to word it.
enum class TInviteFailure : uint8_t {
    None,
    NotACode,          // what was typed cannot be a code
    ServerUnreachable, // the coordinator could not be reached, or did not answer in time
    ServerUnreadable,  // the coordinator sent what this side cannot read
    Refused,           // the coordinator said no: Refusal() says why
    NoWay,             // no direct route worked and the relay was not to be had
};

// A connection to a code's host. ConnectToCode asks the coordinator, tries the direct routes
// it names (at most invite::kDirectBudgetMs in all), then the relay; connected is emitted once
// the game's bytes may flow, errorOccurred when no way was found. A session uses it like any
// other transport.
class TInviteTransport : public TTransport {
    Q_OBJECT
  public:
    explicit TInviteTransport(QObject* parent = nullptr);
    ~TInviteTransport() override;

    void ConnectToCode(const TInviteServer& server, const QString& code, uint16_t gameVersion);
    // The route taken (None until connected).
    TInviteRoute Route() const;
    // Why no way was found, for the log: the coordinator's refusal or the last error.
    QString Problem() const;
    TInviteFailure Failure() const;
    // The coordinator's reason, when Failure() is Refused.
    invite::TRefusal Refusal() const;

    bool Connected() const override;
    bool Write(const char* data, std::size_t size) override;
    void Flush() override;
    std::size_t QueuedBytes() const override;
    int64_t Available() const override;
    int64_t Read(char* data, int64_t maxSize) override;
    void Close() override;
    QString PeerName() const override;
    QHostAddress PeerAddress() const override;
    int Error() const override;

  signals:
    void routeChosen(TInviteRoute route);

  private:
    struct TPrivate;
    std::unique_ptr<TPrivate> FPrivate;
};
