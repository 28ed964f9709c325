#pragma once
// A coordinator and relay on loopback that speaks the invite protocol as the program expects
// it, written from the protocol's frames alone: it lets the program's side be tested without the
// game server, and lets a test choose what the coordinator says (its routes, a redirect, a cut).

#include "InviteProtocol.h"

#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>
#include <map>
#include <string>
#include <vector>

class TCoordinatorStandIn : public QObject {
    Q_OBJECT
  public:
    struct THostRecord {
        std::string Code;
        invite::TSecret Secret{};
        QPointer<QTcpSocket> Control; // null while the host is away
        QHostAddress Address;
        uint16_t ListenPort = 0;
        uint16_t MappedPort = 0;
        std::string MappedAddress;
        int Hellos = 0;
    };

    explicit TCoordinatorStandIn(QObject* parent = nullptr);
    ~TCoordinatorStandIn() override;

    // Listens on 127.0.0.1:port (0: a free port).
    bool Listen(uint16_t port = 0);
    uint16_t Port() const { return FPort; }
    // Closes the listener and every connection, and forgets every code: a server restarted.
    void Stop();
    // Closes every relayed pipe, both ends.
    void CutPipes();

    // The direct routes a guest is told for a host; by default its public address and
    // listening port, when it listens.
    std::function<std::vector<invite::TRoute>(const THostRecord&)> RoutesFor;
    bool OfferRelay = true;
    // Codes kept at another coordinator: their guests are redirected there.
    std::map<std::string, std::pair<std::string, uint16_t>> Elsewhere;
    // The guest address OpenData names; the guest's own address when empty.
    std::string GuestAddressSaid;

    const std::map<std::string, THostRecord>& Hosts() const { return FHosts; }
    int PipesMade() const { return FPipesMade; }
    int GuestHellos() const { return FGuestHellos; }
    int HostHellos() const { return FHostHellos; }
    int PingsAnswered() const { return FPings; }

  private:
    // Waiting: a guest that asked for the relay; what it sends from then on is held for the pipe.
    enum class TKind { Unknown, Host, Guest, Waiting, Pipe };
    struct TConnection {
        TKind Kind = TKind::Unknown;
        std::string In;
        std::string Code;
        QPointer<QTcpSocket> Peer;
    };

    void Accept();
    void Read(QTcpSocket* socket);
    void Gone(QTcpSocket* socket);
    void Handle(QTcpSocket* socket, TConnection& connection, invite::TFrameType type,
                const std::string& payload);
    void Refuse(QTcpSocket* socket, invite::TRefusal reason);
    void Splice(QTcpSocket* guest, QTcpSocket* data);
    std::string NewCode();

    QTcpServer FServer;
    uint16_t FPort = 0;
    std::map<QTcpSocket*, TConnection> FConnections;
    std::map<std::string, THostRecord> FHosts;
    std::map<invite::TToken, QPointer<QTcpSocket>> FWaitingGuests;
    int FPipesMade = 0;
    int FGuestHellos = 0;
    int FHostHellos = 0;
    int FPings = 0;
};
