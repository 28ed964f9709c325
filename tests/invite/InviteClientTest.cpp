// The program's side of invite codes against a coordinator stand-in on loopback: the routes a
// guest takes and in what order, refusals, redirects, the relay's first bytes, the host's code
// kept over a restart, and the router's mapping where there is no router.
#include "InviteClient.h"
#include "CoordinatorStandIn.h"
#include "PeerProtocol.h"
#include "PortMapping.h"
#include "PortSupport.h"
#include "WaitSupport.h"

#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <vector>

namespace {

TInviteServer ServerOf(const TCoordinatorStandIn& coordinator) {
    return {QStringLiteral("127.0.0.1"), coordinator.Port()};
}

// A host by code whose relayed guests land in Arrived.
struct THostByCode {
    std::unique_ptr<TInviteHost> Invite;
    std::vector<TTransport*> Arrived;

    // Returns true once the coordinator has given a code, false after 30 seconds without one.
    // Mapping is switched off before Start so that no result hangs on a router. A listenPort of 0
    // stands for a host that does not listen, which leaves its guests no direct route.
    bool Start(const TInviteServer& server, uint16_t listenPort) {
        Invite = std::make_unique<TInviteHost>(server, listenPort, peer::kExtendedVersion);
        Invite->SetPortMapping(false);
        QObject::connect(Invite.get(), &TInviteHost::guestArrived,
                         [this](TTransport* transport) { Arrived.push_back(transport); });
        Invite->Start();
        return WaitUntil([this] { return !Invite->Code().isEmpty(); }, 30000);
    }
    // The transports handed over by guestArrived are owned here. This body runs before the members
    // are destroyed, so they are deleted while Invite still exists.
    ~THostByCode() {
        for (TTransport* transport : Arrived) {
            delete transport;
        }
    }
};

// What one attempt to reach a code came to.
struct TAttempt {
    std::unique_ptr<TInviteTransport> Transport = std::make_unique<TInviteTransport>();
    bool Connected = false;
    // A count and not a flag, so that a test can tell one report of a failure from a repeated one.
    int Errors = 0;
    // Every routeChosen in order of arrival, which shows whether a route was announced once or
    // several times.
    std::vector<TInviteRoute> Routes;

    // The signals are connected before ConnectToCode, so an outcome reported from within that call
    // is recorded too.
    void Begin(const TInviteServer& server, const QString& code) {
        QObject::connect(Transport.get(), &TTransport::connected, [this] { Connected = true; });
        QObject::connect(Transport.get(), &TTransport::errorOccurred, [this] { ++Errors; });
        QObject::connect(Transport.get(), &TInviteTransport::routeChosen,
                         [this](TInviteRoute route) { Routes.push_back(route); });
        Transport->ConnectToCode(server, code, peer::kExtendedVersion);
    }
    // Settled means finished either way; tests look at Connected afterwards to learn which way it
    // went.
    bool Settled() const { return Connected || Errors > 0; }
};

// Takes what is there now without waiting. The string is cut to the count actually read, and a
// result of zero or below gives an empty string, so a failed read looks the same as no data.
std::string ReadAll(TTransport& transport) {
    std::string bytes(static_cast<std::size_t>(transport.Available()), '\0');
    const int64_t read = transport.Read(bytes.data(), static_cast<int64_t>(bytes.size()));
    bytes.resize(read > 0 ? static_cast<std::size_t>(read) : 0);
    return bytes;
}

// Reads from transport until want has arrived (or the wait gives up).
bool Receive(TTransport& transport, const std::string& want, std::string& got) {
    // The wait is for length, not for equality: wrong bytes end it as soon as there are enough of
    // them, and the comparison then fails, as it does when extra bytes follow. Bytes are appended
    // to got, so a caller that reuses the string must clear it first.
    return WaitUntil(
               [&] {
                   got += ReadAll(transport);
                   return got.size() >= want.size();
               },
               30000) &&
           got == want;
}

// A listener on 127.0.0.1 whose connection attempts are never answered: its backlog is full,
// so further SYNs are dropped and a connect waits until it gives up.
class TDroppingListener {
  public:
    // The zeroed address asks the system for a free port, and getsockname writes the chosen one
    // back into the same structure, which the fillers then connect to. If a step fails, the
    // constructor returns early with no fillers.
    TDroppingListener() {
        FListener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (FListener < 0 ||
            ::bind(FListener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(FListener, 0) != 0 ||
            ::getsockname(FListener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return;
        }
        FPort = ntohs(address.sin_port);
        // Fills the accept queue; none of these is ever accepted.
        for (int i = 0; i < 4; ++i) {
            // Non-blocking, because a blocking connect would hang the constructor once the queue
            // is full. Linux still admits a connection with a backlog of 0, so it takes more than
            // one filler to reach the point where SYNs are dropped.
            const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
            FFillers.push_back(filler);
        }
    }
    ~TDroppingListener() {
        for (const int filler : FFillers) {
            ::close(filler);
        }
        if (FListener >= 0) {
            ::close(FListener);
        }
    }
    uint16_t Port() const { return FPort; }

  private:
    int FListener = -1;
    // Stays 0 when the listener could not be set up; the route test asserts on that before it
    // offers the port.
    uint16_t FPort = 0;
    std::vector<int> FFillers;
};

} // namespace

// ---- Where the coordinator is ----

struct TServerText {
    const char* Text;
    bool Valid;
    // Host and Port are compared only when Valid is true; the rejected cases fill them with
    // placeholders.
    const char* Host;
    uint16_t Port;
};

class InviteServerText : public testing::TestWithParam<TServerText> {};

TEST_P(InviteServerText, ReadsHostAndPort) {
    const TServerText& c = GetParam();
    TInviteServer server;
    // A marker that shows whether a rejected text has altered the caller's server: after a failed
    // parse it must still be there.
    server.Host = QStringLiteral("unchanged");
    ASSERT_EQ(ParseInviteServer(QString::fromLatin1(c.Text), server), c.Valid) << c.Text;
    if (c.Valid) {
        EXPECT_EQ(server.Host.toStdString(), c.Host);
        EXPECT_EQ(server.Port, c.Port);
    } else {
        EXPECT_EQ(server.Host.toStdString(), "unchanged");
    }
}

// Without a port the result is 2582. Brackets separate an IPv6 address from its port, so
// [2001:db8::5]:3000 gives port 3000, while the bare 2001:db8::5 is read as an address throughout
// and its last 5 is not taken for a port. Spaces around the text are ignored. Port 0 is refused,
// and so is 65536, which is one past what uint16_t holds and would wrap to 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, InviteServerText,
    testing::Values(TServerText{"games.example.org", true, "games.example.org", 2582},
                    TServerText{"games.example.org:4000", true, "games.example.org", 4000},
                    TServerText{" 192.0.2.5:2582 ", true, "192.0.2.5", 2582},
                    TServerText{"[2001:db8::5]:3000", true, "2001:db8::5", 3000},
                    TServerText{"[2001:db8::5]", true, "2001:db8::5", 2582},
                    TServerText{"2001:db8::5", true, "2001:db8::5", 2582},
                    TServerText{"", false, "", 0}, TServerText{"host:0", false, "", 0},
                    TServerText{"host:65536", false, "", 0}, TServerText{"host:port", false, "", 0},
                    TServerText{"[2001:db8::5", false, "", 0},
                    TServerText{"[2001:db8::5]x", false, "", 0}),
    [](const testing::TestParamInfo<TServerText>& info) {
        // Named by index because GoogleTest allows only letters, digits and underscores in these
        // names, and the texts hold dots, colons and brackets.
        return "Case" + std::to_string(info.index);
    });

// ---- Which route a guest takes ----

// A direct route's target: a listener, a port nothing listens on, or one that never answers.
enum class TTarget { ListenerA, ListenerB, Closed, Dropping };

struct TRouteCase {
    const char* Name;
    std::vector<std::pair<invite::TRouteKind, TTarget>> Routes;
    TInviteRoute Expected;
    int ReachesA; // connections listener A must see
    int ReachesB;
};

class InviteRoutes : public testing::TestWithParam<TRouteCase> {};

TEST_P(InviteRoutes, TheFirstRouteThatWorksWinsAndTheRelayComesLast) {
    const TRouteCase& c = GetParam();
    QTcpServer listenerA;
    QTcpServer listenerB;
    ASSERT_TRUE(listenerA.listen(QHostAddress::LocalHost));
    ASSERT_TRUE(listenerB.listen(QHostAddress::LocalHost));
    // Keeps accepted sockets open until the test ends. It is declared after the listeners and so
    // destroyed before them: each socket is a child of its listener, and deleting the child first
    // detaches it, so it is not deleted twice.
    std::vector<std::unique_ptr<QTcpSocket>> accepted;
    int reachedA = 0;
    int reachedB = 0;
    QObject::connect(&listenerA, &QTcpServer::newConnection, [&] {
        // Loops until nothing is pending, since several connections may be waiting by the time the
        // slot runs.
        while (QTcpSocket* socket = listenerA.nextPendingConnection()) {
            accepted.emplace_back(socket);
            ++reachedA;
        }
    });
    QObject::connect(&listenerB, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* socket = listenerB.nextPendingConnection()) {
            accepted.emplace_back(socket);
            ++reachedB;
        }
    });
    TDroppingListener dropping;
    const uint16_t closedPort = FreeTcpPort();
    ASSERT_NE(closedPort, 0);
    std::vector<invite::TRoute> routes;
    for (const auto& [kind, target] : c.Routes) {
        uint16_t port = 0;
        switch (target) {
        case TTarget::ListenerA:
            port = listenerA.serverPort();
            break;
        case TTarget::ListenerB:
            port = listenerB.serverPort();
            break;
        case TTarget::Closed:
            port = closedPort;
            break;
        case TTarget::Dropping:
            // Checked only for the cases that use it, so a listener that could not be set up does
            // not fail the others.
            ASSERT_NE(dropping.Port(), 0);
            port = dropping.Port();
            break;
        }
        routes.push_back({kind, "127.0.0.1", port});
    }

    TCoordinatorStandIn coordinator;
    ASSERT_TRUE(coordinator.Listen());
    coordinator.RoutesFor = [&routes](const TCoordinatorStandIn::THostRecord&) { return routes; };
    THostByCode host;
    ASSERT_TRUE(host.Start(ServerOf(coordinator), 1));

    TAttempt guest;
    guest.Begin(ServerOf(coordinator), host.Invite->Code());
    ASSERT_TRUE(WaitUntil([&] { return guest.Settled(); }, 30000));
    ASSERT_TRUE(guest.Connected) << guest.Transport->Problem().toStdString();
    EXPECT_EQ(guest.Errors, 0);
    EXPECT_EQ(guest.Transport->Route(), c.Expected);
    // Exactly one announcement is expected: routes that were tried and failed must not be
    // announced.
    EXPECT_EQ(guest.Routes, std::vector<TInviteRoute>{c.Expected});
    EXPECT_TRUE(guest.Transport->Connected());
    if (c.Expected == TInviteRoute::Relay) {
        // The guest may learn of its connection before the host has reported the arrival, so the
        // host's side needs a wait of its own.
        ASSERT_TRUE(WaitUntil([&] { return host.Arrived.size() == 1; }, 30000));
        EXPECT_EQ(coordinator.PipesMade(), 1);
        // Both ways through the relay.
        const std::string out = "from the guest";
        ASSERT_TRUE(guest.Transport->Write(out.data(), out.size()));
        std::string got;
        EXPECT_TRUE(Receive(*host.Arrived.front(), out, got)) << got;
        const std::string back = "from the host";
        ASSERT_TRUE(host.Arrived.front()->Write(back.data(), back.size()));
        got.clear();
        EXPECT_TRUE(Receive(*guest.Transport, back, got)) << got;
    } else {
        // A direct route that works must leave the relay untouched: no pipe, and no guest handed
        // over by the host's invite object.
        EXPECT_EQ(coordinator.PipesMade(), 0);
        EXPECT_TRUE(host.Arrived.empty());
    }
    // Gives a listener a last chance to report a connection that is already pending, so that an
    // unwanted one shows in the counts.
    QCoreApplication::processEvents();
    EXPECT_EQ(reachedA, c.ReachesA);
    EXPECT_EQ(reachedB, c.ReachesB);
}

using K = invite::TRouteKind;
// Expected names the kind of the winning route, not its place. In TwoRefusedThirdWorks two closed
// ports are refused, then the third route reaches listener B, so the result is Public with 0
// connections at A and 1 at B. In FirstWorks listener B must see 0, because routes after the
// winner are not tried.
INSTANTIATE_TEST_SUITE_P(
    Cases, InviteRoutes,
    testing::Values(
        TRouteCase{"FirstWorks",
                   {{K::Public, TTarget::ListenerA}, {K::Mapped, TTarget::ListenerB}},
                   TInviteRoute::Public,
                   1,
                   0},
        TRouteCase{"FirstRefusedSecondWorks",
                   {{K::Public, TTarget::Closed}, {K::Mapped, TTarget::ListenerA}},
                   TInviteRoute::Mapped,
                   1,
                   0},
        TRouteCase{"TwoRefusedThirdWorks",
                   {{K::Public, TTarget::Closed},
                    {K::Mapped, TTarget::Closed},
                    {K::Public, TTarget::ListenerB}},
                   TInviteRoute::Public,
                   0,
                   1},
        TRouteCase{"AllRefusedTakesTheRelay",
                   {{K::Public, TTarget::Closed}, {K::Mapped, TTarget::Closed}},
                   TInviteRoute::Relay,
                   0,
                   0},
        TRouteCase{"NoDirectRouteTakesTheRelay", {}, TInviteRoute::Relay, 0, 0},
        // A route that never answers uses up the whole budget: the one after it is not tried.
        TRouteCase{"SilentRouteSpendsTheBudgetThenTheRelay",
                   {{K::Public, TTarget::Dropping}, {K::Mapped, TTarget::ListenerA}},
                   TInviteRoute::Relay,
                   0,
                   0}),
    [](const testing::TestParamInfo<TRouteCase>& info) { return std::string(info.param.Name); });

// ---- What cannot be reached ----

TEST(InviteRefusals, UnknownCodeIsTheProblemAndNothingConnects) {
    TCoordinatorStandIn coordinator;
    ASSERT_TRUE(coordinator.Listen());
    TAttempt guest;
    // Lower case, a dash and a space do not stop the text from passing as a code: the hello still
    // goes out, as the count of 1 below shows, and the refusal comes from the coordinator.
    guest.Begin(ServerOf(coordinator), QStringLiteral("ab-cd efg"));
    ASSERT_TRUE(WaitUntil([&] { return guest.Settled(); }, 30000));
    EXPECT_FALSE(guest.Connected);
    EXPECT_EQ(guest.Errors, 1);
    // A result of 0 from rfind with position 0 means that the text begins with these words; more
    // may follow them.
    EXPECT_EQ(guest.Transport->Problem().toStdString().rfind("unknown code", 0), 0u)
        << guest.Transport->Problem().toStdString();
    EXPECT_EQ(guest.Transport->Error(), static_cast<int>(QAbstractSocket::ConnectionRefusedError));
    EXPECT_EQ(guest.Transport->Route(), TInviteRoute::None);
    EXPECT_EQ(coordinator.GuestHellos(), 1);
    EXPECT_FALSE(guest.Transport->Connected());
}

TEST(InviteRefusals, HostAwayIsTheProblem) {
    TCoordinatorStandIn coordinator;
    ASSERT_TRUE(coordinator.Listen());
    QString code;
    {
        THostByCode host;
        ASSERT_TRUE(host.Start(ServerOf(coordinator), 1));
        code = host.Invite->Code();
    }
    // Leaving the block destroyed the host, but the coordinator hears of it only through its
    // socket. Without this wait the guest could ask while the host still counts as connected. The
    // record itself stays, with a null Control, so at() finds the code.
    ASSERT_TRUE(WaitUntil([&] { return !coordinator.Hosts().at(code.toStdString()).Control; }));
    TAttempt guest;
    guest.Begin(ServerOf(coordinator), code);
    ASSERT_TRUE(WaitUntil([&] { return guest.Settled(); }, 30000));
    EXPECT_FALSE(guest.Connected);
    EXPECT_TRUE(guest.Transport->Problem().startsWith("host not connected"))
        << guest.Transport->Problem().toStdString();
}

TEST(InviteRefusals, TextThatIsNoCodeNeverReachesTheServer) {
    TCoordinatorStandIn coordinator;
    ASSERT_TRUE(coordinator.Listen());
    TAttempt guest;
    // As long as ABCDEFG, which other tests send without trouble, so it is the characters that
    // rule it out. The check is made on the guest's side, hence no hello at the coordinator.
    guest.Begin(ServerOf(coordinator), QStringLiteral("OIL0123"));
    ASSERT_TRUE(WaitUntil([&] { return guest.Settled(); }, 30000));
    EXPECT_FALSE(guest.Connected);
    EXPECT_TRUE(guest.Transport->Problem().contains("not an invite code"))
        << guest.Transport->Problem().toStdString();
    EXPECT_EQ(coordinator.GuestHellos(), 0);
}

TEST(InviteRefusals, NoServerIsTheProblem) {
    const uint16_t closed = FreeTcpPort();
    ASSERT_NE(closed, 0);
    TAttempt guest;
    guest.Begin({QStringLiteral("127.0.0.1"), closed}, QStringLiteral("ABCDEFG"));
    ASSERT_TRUE(WaitUntil([&] { return guest.Settled(); }, 30000));
    EXPECT_FALSE(guest.Connected);
    EXPECT_EQ(guest.Errors, 1);
    EXPECT_TRUE(guest.Transport->Problem().contains("cannot be reached"))
        << guest.Transport->Problem().toStdString();
}

TEST(InviteRefusals, NoDirectRouteAndNoRelayIsTheProblem) {
    TCoordinatorStandIn coordinator;
    ASSERT_TRUE(coordinator.Listen());
    // Both ways in have to be shut for this message: the relay is withheld here, and the host
    // below names a port nobody listens on, so the direct route is refused.
    coordinator.OfferRelay = false;
    const uint16_t closed = FreeTcpPort();
    THostByCode host;
    ASSERT_TRUE(host.Start(ServerOf(coordinator), closed));
    TAttempt guest;
    guest.Begin(ServerOf(coordinator), host.Invite->Code());
    ASSERT_TRUE(WaitUntil([&] { return guest.Settled(); }, 30000));
    EXPECT_FALSE(guest.Connected);
    EXPECT_TRUE(guest.Transport->Problem().contains("relay is not on offer"))
        << guest.Transport->Problem().toStdString();
}

// ---- Redirects ----

TEST(InviteRedirects, AGuestToldAnotherServerFollowsOnce) {
    TCoordinatorStandIn home;
    TCoordinatorStandIn told;
    ASSERT_TRUE(home.Listen());
    ASSERT_TRUE(told.Listen());
    THostByCode host;
    ASSERT_TRUE(host.Start(ServerOf(home), 1));
    // Only home has the host; told knows the code through this entry alone. It can be filled in
    // only now, since the code exists once the host has started.
    told.Elsewhere[host.Invite->Code().toStdString()] = {"127.0.0.1", home.Port()};
    TAttempt guest;
    guest.Begin(ServerOf(told), host.Invite->Code());
    ASSERT_TRUE(WaitUntil([&] { return guest.Settled(); }, 30000));
    ASSERT_TRUE(guest.Connected) << guest.Transport->Problem().toStdString();
    EXPECT_EQ(guest.Transport->Route(), TInviteRoute::Relay);
    // One hello at each server shows that the guest introduces itself again after the redirect,
    // and that it does not come back to the first.
    EXPECT_EQ(told.GuestHellos(), 1);
    EXPECT_EQ(home.GuestHellos(), 1);
    EXPECT_EQ(home.PipesMade(), 1);
}

TEST(InviteRedirects, ASecondRedirectIsNotFollowed) {
    TCoordinatorStandIn first;
    TCoordinatorStandIn second;
    ASSERT_TRUE(first.Listen());
    ASSERT_TRUE(second.Listen());
    // The two servers point at each other, so a guest that followed every redirect would go round
    // without end. It must stop after first has sent it to second, with one hello at each.
    first.Elsewhere["ABCDEFG"] = {"127.0.0.1", second.Port()};
    second.Elsewhere["ABCDEFG"] = {"127.0.0.1", first.Port()};
    TAttempt guest;
    guest.Begin(ServerOf(first), QStringLiteral("ABCDEFG"));
    ASSERT_TRUE(WaitUntil([&] { return guest.Settled(); }, 30000));
    EXPECT_FALSE(guest.Connected);
    EXPECT_TRUE(guest.Transport->Problem().contains("more than once"))
        << guest.Transport->Problem().toStdString();
    EXPECT_EQ(first.GuestHellos(), 1);
    EXPECT_EQ(second.GuestHellos(), 1);
}

// ---- The relay's first bytes ----

// The game's bytes that arrive together with Spliced belong to the game on either side.
TEST(InviteRelay, BytesRightAfterTheSpliceReachTheGameOnBothSides) {
    TCoordinatorStandIn coordinator;
    ASSERT_TRUE(coordinator.Listen());

    // A host by code, and a guest written by hand that sends its first game bytes together
    // with its frames, before the relay has answered.
    THostByCode host;
    // With listening port 0 the host offers no direct route, so the relay is the only way in.
    ASSERT_TRUE(host.Start(ServerOf(coordinator), 0));
    QTcpSocket rawGuest;
    rawGuest.connectToHost(QHostAddress::LocalHost, coordinator.Port());
    ASSERT_TRUE(WaitUntil([&] { return rawGuest.state() == QAbstractSocket::ConnectedState; }));
    invite::TGuestHello hello;
    hello.GameVersion = peer::kExtendedVersion;
    hello.Code = host.Invite->Code().toStdString();
    const std::string early = "early guest bytes";
    // A single write puts the game's bytes straight behind the relay request, before a pipe can
    // exist. The coordinator holds them while the guest is waiting, and they must come out at the
    // host complete and with no frame bytes mixed in.
    const std::string frames =
        invite::Encode(hello) + invite::EncodeEmpty(invite::TFrameType::UseRelay) + early;
    rawGuest.write(frames.data(), static_cast<qint64>(frames.size()));
    ASSERT_TRUE(WaitUntil([&] { return host.Arrived.size() == 1; }, 30000));
    std::string got;
    EXPECT_TRUE(Receive(*host.Arrived.front(), early, got)) << got;

    // A host written by hand whose data connection sends game bytes with its hello, and a
    // guest by code.
    QTcpSocket rawControl;
    rawControl.connectToHost(QHostAddress::LocalHost, coordinator.Port());
    ASSERT_TRUE(WaitUntil([&] { return rawControl.state() == QAbstractSocket::ConnectedState; }));
    invite::THostHello hostHello;
    hostHello.GameVersion = peer::kExtendedVersion;
    const std::string hostFrame = invite::Encode(hostHello);
    rawControl.write(hostFrame.data(), static_cast<qint64>(hostFrame.size()));
    // Bytes received but not yet cut into frames. It lives outside nextFrame so that the start of
    // a later frame, read together with an earlier one, is kept for the next call.
    std::string control;
    invite::THostWelcome welcome;
    // Each poll cuts at most one frame. A frame of another type is consumed and dropped and the
    // wait goes on; an incomplete one stays in control until more bytes come. After success
    // payload holds the wanted frame's content.
    auto nextFrame = [&](invite::TFrameType want, std::string& payload) {
        return WaitUntil(
            [&] {
                const QByteArray bytes = rawControl.readAll();
                control.append(bytes.constData(), static_cast<std::size_t>(bytes.size()));
                invite::TFrameType type{};
                std::string_view view;
                std::size_t consumed = 0;
                if (invite::CutFrame(control, type, view, consumed) != invite::TCut::Frame) {
                    return false;
                }
                // The view refers to bytes in control, so they must be copied out before the erase
                // below moves or overwrites them.
                payload.assign(view);
                control.erase(0, consumed);
                return type == want;
            },
            30000);
    };
    std::string payload;
    ASSERT_TRUE(nextFrame(invite::TFrameType::HostWelcome, payload));
    ASSERT_TRUE(invite::Decode(payload, welcome));

    TAttempt guest;
    // Not waited for yet: the guest cannot settle until this test, playing the host, has answered
    // OpenData with a data connection.
    guest.Begin(ServerOf(coordinator), QString::fromStdString(welcome.Code));
    ASSERT_TRUE(nextFrame(invite::TFrameType::OpenData, payload));
    invite::TOpenData open;
    ASSERT_TRUE(invite::Decode(payload, open));
    QTcpSocket rawData;
    rawData.connectToHost(QHostAddress::LocalHost, coordinator.Port());
    ASSERT_TRUE(WaitUntil([&] { return rawData.state() == QAbstractSocket::ConnectedState; }));
    invite::TDataHello dataHello;
    // The token from OpenData is how the coordinator finds the waiting guest that this new
    // connection belongs to.
    dataHello.Token = open.Token;
    const std::string first = "the host's first bytes";
    // The game's bytes directly follow the hello, so the guest may receive them in the same read
    // as the frame that announces the splice. They must be handed on as game data, not lost with
    // the frame.
    const std::string dataFrames = invite::Encode(dataHello) + first;
    rawData.write(dataFrames.data(), static_cast<qint64>(dataFrames.size()));
    ASSERT_TRUE(WaitUntil([&] { return guest.Settled(); }, 30000));
    ASSERT_TRUE(guest.Connected) << guest.Transport->Problem().toStdString();
    got.clear();
    EXPECT_TRUE(Receive(*guest.Transport, first, got)) << got;
}

// The relayed guest is named, and counted, by its own address, not the relay's.
TEST(InviteRelay, ARelayedGuestIsNamedByItsOwnAddress) {
    TCoordinatorStandIn coordinator;
    ASSERT_TRUE(coordinator.Listen());
    coordinator.GuestAddressSaid = "198.51.100.7:40000";
    THostByCode host;
    ASSERT_TRUE(host.Start(ServerOf(coordinator), 0));
    TAttempt guest;
    guest.Begin(ServerOf(coordinator), host.Invite->Code());
    ASSERT_TRUE(WaitUntil([&] { return host.Arrived.size() == 1; }, 30000));
    TTransport& arrived = *host.Arrived.front();
    EXPECT_TRUE(arrived.Connected());
    EXPECT_EQ(arrived.PeerAddress(), QHostAddress(QStringLiteral("198.51.100.7")));
    EXPECT_TRUE(arrived.PeerName().startsWith("198.51.100.7:40000"))
        << arrived.PeerName().toStdString();
}

// ---- The host's code ----

TEST(InviteHostCode, TheCodeComesBackAfterTheServerRestarts) {
    TCoordinatorStandIn coordinator;
    ASSERT_TRUE(coordinator.Listen());
    THostByCode host;
    ASSERT_TRUE(host.Start(ServerOf(coordinator), 0));
    const QString code = host.Invite->Code();
    int codeChanges = 0;
    // Connected after the first code has arrived, so only later changes are counted; getting the
    // same code back must not count as one.
    QObject::connect(host.Invite.get(), &TInviteHost::codeChanged, [&] { ++codeChanges; });
    EXPECT_EQ(host.Invite->State(), TInviteHost::TState::Ready);

    // Saved before Stop, because the restarted server has to be on the port the host was given
    // when it was made.
    const uint16_t port = coordinator.Port();
    coordinator.Stop();
    // The loss must be seen first. The state is still Ready just after Stop, so waiting for Ready
    // straight away would succeed before anything had been reconnected.
    ASSERT_TRUE(WaitUntil([&] { return host.Invite->State() == TInviteHost::TState::Reconnecting; },
                          30000));
    ASSERT_TRUE(coordinator.Listen(port));
    ASSERT_TRUE(
        WaitUntil([&] { return host.Invite->State() == TInviteHost::TState::Ready; }, 60000));
    EXPECT_EQ(host.Invite->Code(), code);
    EXPECT_EQ(codeChanges, 0);
    // Stop made the coordinator forget every code, so this record was created anew when the host
    // came back.
    ASSERT_EQ(coordinator.Hosts().count(code.toStdString()), 1u);
    EXPECT_TRUE(coordinator.Hosts().at(code.toStdString()).Control);

    // A guest reaches it under the same code.
    TAttempt guest;
    guest.Begin(ServerOf(coordinator), code);
    ASSERT_TRUE(WaitUntil([&] { return guest.Settled(); }, 30000));
    EXPECT_TRUE(guest.Connected) << guest.Transport->Problem().toStdString();
}

TEST(InviteHostCode, AStoppedHostGivesItsCodeUp) {
    TCoordinatorStandIn coordinator;
    ASSERT_TRUE(coordinator.Listen());
    THostByCode host;
    ASSERT_TRUE(host.Start(ServerOf(coordinator), 0));
    const std::string code = host.Invite->Code().toStdString();
    bool stopped = false;
    QObject::connect(host.Invite.get(), &TInviteHost::stopped, [&] { stopped = true; });
    host.Invite->Stop();
    EXPECT_EQ(host.Invite->State(), TInviteHost::TState::Idle);
    ASSERT_TRUE(WaitUntil([&] { return stopped && !coordinator.Hosts().at(code).Control; }));
}

// ---- The router's mapping, where there is no router ----

TEST(InvitePortMapping, WithoutARouterTheMapperSaysSoAndTheHostStillGetsItsCode) {
    TPortMapper mapper;
    bool finished = false;
    QObject::connect(&mapper, &TPortMapper::finished, [&] { finished = true; });
    mapper.Map(40000);
    // Busy directly after Map: the search goes on in the background and its end is told by
    // finished, which is why the signal was connected beforehand.
    EXPECT_TRUE(mapper.Busy());
    ASSERT_TRUE(WaitUntil([&] { return finished; }, 60000));
    EXPECT_FALSE(mapper.Busy());
    EXPECT_FALSE(mapper.Result().Mapped);
    EXPECT_FALSE(mapper.Result().Problem.isEmpty());

    TCoordinatorStandIn coordinator;
    ASSERT_TRUE(coordinator.Listen());
    // Made directly and not through THostByCode, which would turn port mapping off, the very thing
    // under test here.
    TInviteHost host(ServerOf(coordinator), 40000, peer::kExtendedVersion);
    host.Start();
    ASSERT_TRUE(WaitUntil([&] { return !host.Code().isEmpty(); }, 60000));
    // The code and the mapping are waited for separately, because a host gets its code whether or
    // not a mapping comes about.
    ASSERT_TRUE(WaitUntil([&] { return host.PortMappingSettled(); }, 60000));
    EXPECT_FALSE(host.PortMapped());
    EXPECT_FALSE(host.PortMappingProblem().isEmpty());
    const auto& record = coordinator.Hosts().at(host.Code().toStdString());
    // A mapped port of 0 tells the coordinator that there is no mapping, while the listening port
    // is still passed on, so a direct route can be offered.
    EXPECT_EQ(record.MappedPort, 0);
    EXPECT_EQ(record.ListenPort, 40000);
}
