// The real tintafall-server's second port: invite codes for hosts, routes for guests, the
// relay's pipe, its limits and what it refuses.

#include "InviteFrames.h"
#include "PortSupport.h"
#include "ServerProcess.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>
#include <thread>
#include <tuple>

namespace {

using namespace std::chrono_literals;
using invite::TFrameType;
using invite::TRefusal;

// gtest builds a new fixture for each test, so each has a server process of its own and no codes,
// tokens or counts carry over. StartServer has to come first, as the other helpers connect to
// Server.RelayPort().
class RelayServer : public testing::Test {
  protected:
    // May be called again after Server.Stop(), which is how a restart is tested.
    void StartServer(const QStringList& arguments = {}) {
        QString error;
        ASSERT_TRUE(Server.Start(arguments, &error)) << error.toStdString();
        // The port is 0 when the server runs without a relay.
        ASSERT_GT(Server.RelayPort(), 0);
    }

    // A host's control connection that has its welcome; listenPort and mapped as HostHello
    // carries them.
    struct THost {
        TInviteConnection Control;
        invite::THostWelcome Welcome;
    };
    // Says hello as a host and waits for the welcome; callers check the optional, which is empty
    // when the connection failed or no welcome came. The control connection has to stay open while
    // the host is meant to be present: OpenData arrives on it, and closing it leaves the code in
    // its grace time. An empty resumeCode asks for a new code.
    std::optional<invite::THostWelcome>
    Host(TInviteConnection& control, uint16_t listenPort = 0, const std::string& source = {},
         const std::string& mappedAddress = {}, uint16_t mappedPort = 0,
         const std::string& resumeCode = {}, const invite::TSecret& resumeSecret = {}) {
        // The source matters because the server counts codes and connections by client address.
        // Left empty, the system picks it, and the server sees 127.0.0.1.
        if (!control.Connect(Server.RelayPort(), source)) {
            return std::nullopt;
        }
        invite::THostHello hello;
        hello.GameVersion = 201;
        hello.ListenPort = listenPort;
        hello.MappedAddress = mappedAddress;
        hello.MappedPort = mappedPort;
        hello.ResumeCode = resumeCode;
        hello.ResumeSecret = resumeSecret;
        control.Send(invite::Encode(hello));
        return control.ReadAs<invite::THostWelcome>(TFrameType::HostWelcome);
    }

    // Only sends. The caller reads the answer, which is Routes or a refusal depending on the code
    // and the source.
    void GuestHello(TInviteConnection& guest, const std::string& code,
                    const std::string& source = {}) {
        ASSERT_TRUE(guest.Connect(Server.RelayPort(), source));
        invite::TGuestHello hello;
        hello.GameVersion = 201;
        hello.Code = code;
        ASSERT_TRUE(guest.Send(invite::Encode(hello)));
    }

    // Joins a guest to a host through the relay: the guest asks for it, the host opens the
    // data connection the server names, and both hear Spliced.
    void Splice(TInviteConnection& control, const std::string& code, TInviteConnection& guest,
                TInviteConnection& data) {
        GuestHello(guest, code);
        ASSERT_TRUE(guest.ReadAs<invite::TRoutes>(TFrameType::Routes));
        ASSERT_TRUE(guest.Send(invite::EncodeEmpty(TFrameType::UseRelay)));
        // OpenData comes on the host's control connection and only after UseRelay, so the guest
        // has to ask before this read.
        const auto open = control.ReadAs<invite::TOpenData>(TFrameType::OpenData);
        ASSERT_TRUE(open);
        EXPECT_EQ(open->GuestAddress, "127.0.0.1");
        ASSERT_TRUE(data.Connect(Server.RelayPort()));
        // DataHello carries no invite code, only the version and the token, so the token alone
        // tells the server which waiting guest this connection belongs to.
        ASSERT_TRUE(
            data.Send(invite::Encode(invite::TDataHello{invite::kProtocolVersion, open->Token})));
        // Both Spliced frames are taken here. What a test reads from guest or data afterwards is
        // the raw bytes of the pipe, no longer frames.
        const auto spliced = data.Read();
        ASSERT_TRUE(spliced);
        EXPECT_EQ(spliced->Type, TFrameType::Spliced);
        const auto guestSpliced = guest.Read();
        ASSERT_TRUE(guestSpliced);
        EXPECT_EQ(guestSpliced->Type, TFrameType::Spliced);
    }

    TServerProcess Server;
};

// A fixed seed gives the same bytes on each run, so a failure can be repeated. Different seeds for
// the two directions would show up data sent back to its own sender.
std::string randomBytes(std::size_t count, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(count, '\0');
    for (char& byte : bytes) {
        // The mask keeps the low eight bits, so zero bytes and values above 127 occur too.
        byte = static_cast<char>(random() & 0xff);
    }
    return bytes;
}

// A TCP socket listening on address (a loopback address) on a port of the system's
// choosing; -1 when none could be had.
int listenOn(const std::string& address, uint16_t& port) {
    // The caller owns the socket and closes it. Nobody accepts on it: the kernel completes
    // connections into the backlog by itself, which is enough for the server's check to find the
    // port open.
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The braces leave sin_port at 0, which asks bind for a free port; getsockname then tells
    // which one it was.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    socklen_t length = sizeof local;
    // The steps run from left to right and stop at the first failure. The socket may therefore be
    // -1 or open in the branch, and only an open one is closed.
    if (socket < 0 || inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1 ||
        ::bind(socket, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::listen(socket, 8) != 0 ||
        getsockname(socket, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        if (socket >= 0) {
            ::close(socket);
        }
        return -1;
    }
    port = ntohs(local.sin_port);
    return socket;
}

TEST_F(RelayServer, IssuesCodesAndChecksWhichRoutesAnswer) {
    StartServer();
    // Each case's host comes from an address of its own (one client may hold four codes)
    // and listens there; the closed port is one nothing listens on.
    // The mapped port: closed, a second open port, or the listening port itself (a router
    // that maps the same port number, where the public check would find only the mapping).
    enum class TMapped { Closed, Open, ListenPort };
    struct TCase {
        bool ListenOpen;
        bool ListenGiven;
        std::string MappedAddress; // "host": the host's own address
        TMapped Mapped;
        // The bits the welcome must carry, one for each route that answered the server's check.
        uint8_t Reachable;
    };
    // In the third row a socket does listen, but the hello gives port 0, so there is nothing to
    // check. The last row names an open port under a text that is no address: the mapping is
    // ignored and the host is welcomed all the same.
    const TCase cases[] = {
        {true, true, "", TMapped::Closed, invite::kReachablePublic},
        {false, true, "", TMapped::Closed, 0},
        {true, false, "", TMapped::Closed, 0},
        {false, true, "host", TMapped::Open, invite::kReachableMapped},
        {true, true, "host", TMapped::Open, invite::kReachablePublic | invite::kReachableMapped},
        {true, true, "host", TMapped::ListenPort, invite::kReachableMapped},
        {true, true, "host", TMapped::Closed, invite::kReachablePublic},
        {false, true, "not an address", TMapped::Open, 0},
    };
    const uint16_t closed = FreeTcpPort();
    ASSERT_NE(closed, 0);
    std::vector<std::string> codes;
    for (const TCase& test : cases) {
        const std::string source = "127.0.1." + std::to_string(codes.size() + 1);
        SCOPED_TRACE(source);
        uint16_t open = 0;
        const int listening = listenOn(source, open);
        ASSERT_GE(listening, 0);
        uint16_t otherOpen = 0;
        // A second socket on the same address gets another port, so the mapped route can be told
        // from the public one by its port.
        const int otherListening = listenOn(source, otherOpen);
        ASSERT_GE(otherListening, 0);
        // The fourth row, for example, sends the closed port as its listening port and otherOpen
        // as the mapped one, so only the mapped route can answer.
        const uint16_t listenPort = !test.ListenGiven ? 0 : test.ListenOpen ? open : closed;
        const uint16_t mappedPort = test.Mapped == TMapped::Closed ? closed
                                    : test.Mapped == TMapped::Open ? otherOpen
                                                                   : listenPort;
        const std::string mappedAddress =
            test.MappedAddress == "host" ? source : test.MappedAddress;
        TInviteConnection control;
        const auto welcome = Host(control, listenPort, source, mappedAddress,
                                  mappedAddress.empty() ? 0 : mappedPort);
        ASSERT_TRUE(welcome);
        EXPECT_TRUE(invite::IsCode(welcome->Code)) << welcome->Code;
        EXPECT_EQ(welcome->Reachable, test.Reachable);
        EXPECT_EQ(welcome->PublicAddress, source);
        // The value for a server started without --relay-idle.
        EXPECT_EQ(welcome->RelayIdleSeconds, 300);
        codes.push_back(welcome->Code);

        // A guest hears exactly the routes that answered, public first.
        TInviteConnection guest;
        GuestHello(guest, welcome->Code);
        const auto routes = guest.ReadAs<invite::TRoutes>(TFrameType::Routes);
        ::close(listening);
        ::close(otherListening);
        // Both sockets are closed before this line because a failing ASSERT leaves the test at
        // once.
        ASSERT_TRUE(routes);
        // The relay is offered in each case, also where a direct route answered.
        EXPECT_TRUE(routes->RelayOffered);
        // Comparing whole lists catches a missing route, one too many and a wrong order alike. The
        // fifth row expects Public with listenPort, then Mapped with otherOpen, both at the host's
        // own address.
        std::vector<std::tuple<invite::TRouteKind, std::string, uint16_t>> expected;
        if (test.Reachable & invite::kReachablePublic) {
            expected.emplace_back(invite::TRouteKind::Public, source, listenPort);
        }
        if (test.Reachable & invite::kReachableMapped) {
            expected.emplace_back(invite::TRouteKind::Mapped, source, mappedPort);
        }
        std::vector<std::tuple<invite::TRouteKind, std::string, uint16_t>> got;
        for (const invite::TRoute& route : routes->Direct) {
            got.emplace_back(route.Kind, route.Address, route.Port);
        }
        EXPECT_EQ(got, expected);
    }
    // std::unique only notices equal neighbours, hence the sort. It returns the end of the list
    // when nothing was dropped.
    std::sort(codes.begin(), codes.end());
    EXPECT_EQ(std::unique(codes.begin(), codes.end()), codes.end()) << "a code given twice";
}

TEST_F(RelayServer, PipeCarriesBytesBothWaysUnchanged) {
    StartServer();
    TInviteConnection control;
    const auto welcome = Host(control);
    ASSERT_TRUE(welcome);
    TInviteConnection guest;
    TInviteConnection data;
    Splice(control, welcome->Code, guest, data);

    // 1 << 20 is 1,048,576 bytes, so each direction takes many reads and writes and not a single
    // one.
    const std::string toGuest = randomBytes(1 << 20, 1);
    const std::string toHost = randomBytes(1 << 20, 2);
    // Both directions at once: a pipe that serves one side at a time would stall here.
    std::thread hostSide([&] { data.Send(toGuest); });
    guest.Send(toHost);
    const std::string atGuest = guest.ReadBytes(toGuest.size());
    const std::string atHost = data.ReadBytes(toHost.size());
    // The thread uses data and toGuest by reference, so it has to end before they do. The join
    // follows the reads because reading is what lets a blocked Send finish.
    hostSide.join();
    // Compared inside EXPECT_TRUE so that a failure prints a size and not a megabyte of random
    // bytes.
    EXPECT_TRUE(atGuest == toGuest) << atGuest.size() << " bytes came";
    EXPECT_TRUE(atHost == toHost) << atHost.size() << " bytes came";

    // One end leaving ends the other.
    guest.Close();
    EXPECT_TRUE(data.Ended());
    // The control connection still answers pings.
    ASSERT_TRUE(control.Send(invite::EncodeEmpty(TFrameType::Ping)));
    const auto pong = control.Read();
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->Type, TFrameType::Pong);
    EXPECT_TRUE(Server.Stop());
}

TEST_F(RelayServer, BytesSentBeforeSplicedReachTheOtherSide) {
    StartServer();
    TInviteConnection control;
    const auto welcome = Host(control);
    ASSERT_TRUE(welcome);
    TInviteConnection guest;
    GuestHello(guest, welcome->Code);
    ASSERT_TRUE(guest.ReadAs<invite::TRoutes>(TFrameType::Routes));
    // The guest's first game bytes right behind UseRelay, the host's behind DataHello.
    ASSERT_TRUE(guest.Send(invite::EncodeEmpty(TFrameType::UseRelay) + "early guest"));
    const auto open = control.ReadAs<invite::TOpenData>(TFrameType::OpenData);
    ASSERT_TRUE(open);
    TInviteConnection data;
    ASSERT_TRUE(data.Connect(Server.RelayPort()));
    // Frame and text leave in one Send, so the server may receive them in one read. It has to keep
    // what follows the frame and pass it on, not take it for another frame.
    ASSERT_TRUE(data.Send(
        invite::Encode(invite::TDataHello{invite::kProtocolVersion, open->Token}) + "early host"));
    // These two reads take the Spliced frames. Without them ReadBytes would count the bytes of the
    // frame as text.
    ASSERT_TRUE(data.Read());
    ASSERT_TRUE(guest.Read());
    // The counts are the lengths of the texts: 11 for "early guest", 10 for "early host".
    EXPECT_EQ(data.ReadBytes(11), "early guest");
    EXPECT_EQ(guest.ReadBytes(10), "early host");
}

TEST_F(RelayServer, RefusesUnknownCodesTokensAndGuessing) {
    StartServer();
    TInviteConnection control;
    const auto welcome = Host(control);
    ASSERT_TRUE(welcome);

    // A token nobody handed out.
    TInviteConnection data;
    ASSERT_TRUE(data.Connect(Server.RelayPort()));
    invite::TDataHello made;
    made.Token.fill(7);
    ASSERT_TRUE(data.Send(invite::Encode(made)));
    // An invented token gets the same refusal as a used one, so the answer does not tell the two
    // apart.
    EXPECT_EQ(data.ReadRefusal(), TRefusal::Expired);
    EXPECT_TRUE(data.Ended());

    // A token used once is gone.
    TInviteConnection guest;
    TInviteConnection first;
    Splice(control, welcome->Code, guest, first);
    // (Splice read the OpenData; ask again for a token to use twice.)
    TInviteConnection second;
    GuestHello(second, welcome->Code);
    ASSERT_TRUE(second.ReadAs<invite::TRoutes>(TFrameType::Routes));
    ASSERT_TRUE(second.Send(invite::EncodeEmpty(TFrameType::UseRelay)));
    // The first pipe is still open here, so one code and one control connection serve several
    // guests at once.
    const auto open = control.ReadAs<invite::TOpenData>(TFrameType::OpenData);
    ASSERT_TRUE(open);
    const std::string hello =
        invite::Encode(invite::TDataHello{invite::kProtocolVersion, open->Token});
    TInviteConnection once;
    ASSERT_TRUE(once.Connect(Server.RelayPort()));
    ASSERT_TRUE(once.Send(hello));
    // Waiting for an answer makes sure that the token is used up before the second connection
    // shows it. Otherwise the server could take the two in either order.
    ASSERT_TRUE(once.Read());
    TInviteConnection twice;
    ASSERT_TRUE(twice.Connect(Server.RelayPort()));
    ASSERT_TRUE(twice.Send(hello));
    EXPECT_EQ(twice.ReadRefusal(), TRefusal::Expired);

    // Guessing: ten unknown codes a minute are answered, then even the right code is not.
    const std::string guesser = "127.0.2.1";
    for (int guess = 0; guess < 10; ++guess) {
        TInviteConnection wrong;
        // Five guesses are ZZZZZZZ and five are no code at all; both kinds get the same answer and
        // both count towards the ten.
        GuestHello(wrong, guess % 2 == 0 ? "ZZZZZZZ" : "not a code", guesser);
        EXPECT_EQ(wrong.ReadRefusal(), TRefusal::UnknownCode) << guess;
    }
    TInviteConnection right;
    GuestHello(right, welcome->Code, guesser);
    // The code is valid, so this refusal shows that the limit comes before the lookup: an address
    // held back learns nothing about a code.
    EXPECT_EQ(right.ReadRefusal(), TRefusal::SlowDown);
    // Another address is not held back, and a code is read as typed.
    TInviteConnection other;
    // A code ABCDEFG would become "ABC-DEFG" here and "abc-defg" on the next line. The server has
    // to drop the hyphen and ignore the case.
    std::string typed = welcome->Code.substr(0, 3) + "-" + welcome->Code.substr(3);
    std::transform(typed.begin(), typed.end(), typed.begin(), ::tolower);
    GuestHello(other, typed, "127.0.2.2");
    EXPECT_TRUE(other.ReadAs<invite::TRoutes>(TFrameType::Routes));
}

TEST_F(RelayServer, LimitsCodesAndConnectionsPerClient) {
    StartServer();
    // Keeps the connections open until the test ends, as the limits are about what is held at the
    // same time.
    std::vector<std::unique_ptr<TInviteConnection>> hosts;
    for (int i = 0; i < 4; ++i) {
        hosts.push_back(std::make_unique<TInviteConnection>());
        ASSERT_TRUE(Host(*hosts.back(), 0, "127.0.3.1")) << i;
    }
    TInviteConnection fifth;
    ASSERT_TRUE(fifth.Connect(Server.RelayPort(), "127.0.3.1"));
    // Sent by hand and not through Host, which waits for a welcome; here the refusal and its
    // reason are wanted.
    ASSERT_TRUE(fifth.Send(invite::Encode(invite::THostHello{})));
    EXPECT_EQ(fifth.ReadRefusal(), TRefusal::TooManyCodes);
    TInviteConnection elsewhere;
    EXPECT_TRUE(Host(elsewhere, 0, "127.0.3.2"));
    // A host that leaves keeps its code through the grace time, so its place stays taken.
    hosts.front()->Close();
    TInviteConnection sixth;
    ASSERT_TRUE(sixth.Connect(Server.RelayPort(), "127.0.3.1"));
    ASSERT_TRUE(sixth.Send(invite::Encode(invite::THostHello{})));
    // Only three of the four hosts are still connected, yet the answer is the same: the limit
    // counts codes, not control connections.
    EXPECT_EQ(sixth.ReadRefusal(), TRefusal::TooManyCodes);

    // Sixteen connections of one address are held; the seventeenth is refused.
    std::vector<std::unique_ptr<TInviteConnection>> held;
    for (int i = 0; i < 16; ++i) {
        held.push_back(std::make_unique<TInviteConnection>());
        ASSERT_TRUE(held.back()->Connect(Server.RelayPort(), "127.0.4.1"));
    }
    TInviteConnection extra;
    ASSERT_TRUE(extra.Connect(Server.RelayPort(), "127.0.4.1"));
    // No hello was sent: the refusal comes on connecting.
    EXPECT_EQ(extra.ReadRefusal(), TRefusal::TooManyConnections);
    EXPECT_TRUE(extra.Ended());
    // The held ones still work, and so does another address.
    held.front()->Send(invite::Encode(invite::THostHello{}));
    EXPECT_TRUE(held.front()->ReadAs<invite::THostWelcome>(TFrameType::HostWelcome));
    TInviteConnection another;
    EXPECT_TRUE(Host(another, 0, "127.0.4.2"));
}

TEST_F(RelayServer, HoldsNoMoreConnectionsInAllThanAllowed) {
    StartServer({QStringLiteral("--relay-max-connections"), QStringLiteral("10")});
    std::vector<std::unique_ptr<TInviteConnection>> held;
    for (int i = 0; i < 10; ++i) {
        held.push_back(std::make_unique<TInviteConnection>());
        ASSERT_TRUE(held.back()->Connect(Server.RelayPort(), "127.0.7." + std::to_string(i + 1)));
    }
    // The server has taken the ten once one of them has its welcome.
    ASSERT_TRUE(held.back()->Send(invite::Encode(invite::THostHello{})));
    // It is the last one that is asked: connections are accepted in the order they came, so its
    // welcome shows that the nine before it are in as well.
    ASSERT_TRUE(held.back()->ReadAs<invite::THostWelcome>(TFrameType::HostWelcome));
    TInviteConnection eleventh;
    ASSERT_TRUE(eleventh.Connect(Server.RelayPort(), "127.0.7.100"));
    EXPECT_EQ(eleventh.ReadRefusal(), TRefusal::TooManyConnections);
    // A place freed is taken again.
    held.front()->Close();
    held.erase(held.begin());
    bool admitted = false;
    // The server notices the close in its own time, so the first tries may still be refused. Each
    // round uses a new connection, because a refused one is ended by the server.
    for (int attempt = 0; attempt < 100 && !admitted; ++attempt) {
        TInviteConnection again;
        ASSERT_TRUE(again.Connect(Server.RelayPort(), "127.0.7.101"));
        ASSERT_TRUE(again.Send(invite::Encode(invite::THostHello{})));
        const auto frame = again.Read();
        // A refusal or no frame at all just means another round.
        admitted = frame && frame->Type == TFrameType::HostWelcome;
    }
    EXPECT_TRUE(admitted);
}

TEST_F(RelayServer, PipeEndsAtItsByteLimitAndWhenIdle) {
    // Both limits are small enough to be reached within the test: 100,000 bytes, or one second
    // without traffic.
    StartServer({QStringLiteral("--relay-pipe-bytes"), QStringLiteral("100000"),
                 QStringLiteral("--relay-idle"), QStringLiteral("1")});
    TInviteConnection control;
    const auto welcome = Host(control);
    ASSERT_TRUE(welcome);
    // The host is told the limit this server was started with, not a fixed one.
    EXPECT_EQ(welcome->RelayIdleSeconds, 1);

    {
        TInviteConnection guest;
        TInviteConnection data;
        Splice(control, welcome->Code, guest, data);
        // Fed in small steps so the pipe stays busy; it is cut once 100,000 bytes went by.
        std::thread feeder([&] {
            const std::string chunk(1000, 'x');
            // Offers 300 * 1000 = 300,000 bytes, three times the limit. The loop ends early when
            // Send fails, which happens once the pipe has been cut. The pause of a millisecond
            // stays far below the idle time of a second.
            for (int i = 0; i < 300 && data.Send(chunk); ++i) {
                std::this_thread::sleep_for(1ms);
            }
        });
        // Asks for more than the relay lets through, so it comes back with what had arrived when
        // the pipe ended.
        const std::string arrived = guest.ReadBytes(300000);
        feeder.join();
        EXPECT_LE(arrived.size(), 100000u);
        // The upper bound is exact, the lower one leaves 16 * 1024 = 16,384 bytes of room: at
        // least 83,616 have to arrive.
        EXPECT_GE(arrived.size(), 100000u - 16 * 1024);
        EXPECT_TRUE(guest.Ended());
        // The log tells this cut from an idle one, which would look the same to the guest.
        EXPECT_TRUE(Server.LogText().contains(QStringLiteral("byte limit reached")));
    }
    {
        TInviteConnection guest;
        TInviteConnection data;
        // The same code serves a second pipe. Its bytes are counted from zero, otherwise "move"
        // would not get through after the first pipe used up the limit.
        Splice(control, welcome->Code, guest, data);
        ASSERT_TRUE(guest.Send("move"));
        EXPECT_EQ(data.ReadBytes(4), "move");
        // Then nothing: the relay closes both ends.
        EXPECT_TRUE(guest.Ended(20s));
        EXPECT_TRUE(data.Ended(20s));
        EXPECT_TRUE(Server.LogText().contains(QStringLiteral("closed: idle")));
    }
}

TEST_F(RelayServer, HostGetsItsCodeBackAfterACut) {
    StartServer();
    TInviteConnection control;
    const auto welcome = Host(control);
    ASSERT_TRUE(welcome);
    control.Close();

    // In grace: the code is known, but nobody is there to take a guest.
    TInviteConnection early;
    GuestHello(early, welcome->Code);
    // HostGone and not UnknownCode: the code is still reserved for its host.
    EXPECT_EQ(early.ReadRefusal(), TRefusal::HostGone);

    // The wrong secret gets a fresh code, the right one the old code.
    invite::TSecret wrong = welcome->Secret;
    // Flips a single bit, so a secret that is almost right has to fail as well.
    wrong[0] ^= 1;
    TInviteConnection thief;
    // A wrong secret is not refused but treated as a new host. The attempt must leave the old code
    // as it was, or the resume below could not get it back.
    const auto stolen = Host(thief, 0, "127.0.5.1", {}, 0, welcome->Code, wrong);
    ASSERT_TRUE(stolen);
    EXPECT_NE(stolen->Code, welcome->Code);
    TInviteConnection again;
    const auto back = Host(again, 0, {}, {}, 0, welcome->Code, welcome->Secret);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Code, welcome->Code);
    // The secret stays the same too, so the host can resume again with what it already holds.
    EXPECT_EQ(back->Secret, welcome->Secret);

    TInviteConnection guest;
    TInviteConnection data;
    // Shows that the code now leads to the new control connection: Splice waits for OpenData on
    // it.
    Splice(again, welcome->Code, guest, data);

    // After a restart the server knows nothing, and gives a free code back as asked.
    ASSERT_TRUE(Server.Stop());
    StartServer();
    TInviteConnection restarted;
    const auto kept = Host(restarted, 0, {}, {}, 0, welcome->Code, welcome->Secret);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->Code, welcome->Code);
}

TEST_F(RelayServer, RefusesFramesOutOfPlace) {
    StartServer();
    const std::string hostHello = invite::Encode(invite::THostHello{});
    std::string badText = hostHello;
    // The 3 skips the frame's type and length, the 23 the payload's fields before the mapped
    // address. The offset has to follow when the layout of THostHello changes.
    badText[3 + 23] = 5; // the mapped address's length points past the payload
    invite::TGuestHello otherVersion;
    // The code is unknown as well, yet the expected reason is Version, so the version has to be
    // checked before the code.
    otherVersion.Version = 9;
    otherVersion.Code = "ZZZZZZZ";
    struct TCase {
        const char* Name;
        std::string Bytes;
        TRefusal Reason;
    };
    // The lengths 3 and 4 are spelled out because the bytes contain zeros, where a plain C string
    // would end. The two rows that begin with hostHello open with a valid frame, so their refusal
    // answers the second one.
    const TCase cases[] = {
        {"no frame type", std::string("\x7f\x00\x00", 3), TRefusal::BadFrame},
        {"payload too long", std::string("\x04\x01\x00x", 4), TRefusal::BadFrame},
        {"ping first", invite::EncodeEmpty(TFrameType::Ping), TRefusal::BadFrame},
        {"use relay first", invite::EncodeEmpty(TFrameType::UseRelay), TRefusal::BadFrame},
        {"server's frame", invite::EncodeEmpty(TFrameType::Pong), TRefusal::BadFrame},
        {"text past the end", badText, TRefusal::BadFrame},
        {"hello twice", hostHello + hostHello, TRefusal::BadFrame},
        {"use relay from a host", hostHello + invite::EncodeEmpty(TFrameType::UseRelay),
         TRefusal::BadFrame},
        {"another version", invite::Encode(otherVersion), TRefusal::Version},
        {"http", "GET / HTTP/1.1\r\n\r\n", TRefusal::BadFrame},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.Name);
        TInviteConnection connection;
        ASSERT_TRUE(connection.Connect(Server.RelayPort(), "127.0.6.1"));
        ASSERT_TRUE(connection.Send(test.Bytes));
        // Not const, since the rows that begin with a good hello get a welcome first and the
        // refusal in the frame after it.
        auto frame = connection.Read();
        if (frame && frame->Type == TFrameType::HostWelcome) {
            frame = connection.Read(); // the first hello was fine
        }
        ASSERT_TRUE(frame);
        ASSERT_EQ(frame->Type, TFrameType::Refused);
        invite::TRefused refused;
        ASSERT_TRUE(invite::Decode(frame->Payload, refused));
        EXPECT_EQ(refused.Reason, test.Reason);
        // The refusal is the last thing the server sends on a connection.
        EXPECT_TRUE(connection.Ended());
    }
    // Silence after connecting is ended too.
    TInviteConnection silent;
    ASSERT_TRUE(silent.Connect(Server.RelayPort()));
    EXPECT_EQ(silent.ReadRefusal(), TRefusal::Idle);
}

TEST_F(RelayServer, HttpPathsAnswerAsBeforeWithTheRelayOn) {
    QTemporaryDir folder;
    const QString versions = folder.filePath(QStringLiteral("versions.inf"));
    {
        // Leaving the block closes the file, which writes its buffer out before the server is
        // given the path.
        QFile file(versions);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("TintafallVersion=100\r\n");
    }
    StartServer({QStringLiteral("--versions"), versions});
    TInviteConnection control;
    ASSERT_TRUE(Host(control)); // the relay is busy meanwhile
    // Goes to the HTTP port, while the host above holds a connection on the relay port of the same
    // process.
    httplib::Client client("127.0.0.1", Server.Port());
    struct TCase {
        const char* Target;
        int Status;
        std::string Body;
    };
    const TCase cases[] = {
        {"/tintafall.inf", 200, ""},
        {"/tintafall.php?action=add&name=Ann", 200, "OK"},
        {"/tintafall.inf", 200, "Ann|127.0.0.1"},
        {"/ipaddress.php", 200, "IP address=127.0.0.1\r\n"},
        {"/versions.inf", 200, "TintafallVersion=100\r\n"},
        {"/tintafall.php?action=remove", 200, "OK"},
        {"/tintafall.php?action=other", 400, "Unknown action"},
        {"/elsewhere", 404, "Not found"},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.Target);
        const auto result = client.Get(test.Target);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, test.Status);
        EXPECT_EQ(result->body, test.Body);
    }
}

TEST_F(RelayServer, StopsOnSigtermWithAPipeOpen) {
    StartServer();
    TInviteConnection control;
    const auto welcome = Host(control);
    ASSERT_TRUE(welcome);
    TInviteConnection guest;
    TInviteConnection data;
    Splice(control, welcome->Code, guest, data);
    // Has to succeed while host, guest and data connection are still open: the server may not wait
    // for its clients to leave.
    EXPECT_TRUE(Server.Stop());
    EXPECT_TRUE(guest.Ended());
    EXPECT_TRUE(control.Ended());
}

TEST(RelayServerCommandLine, RelayCanBeOffAndBadValuesAreRefused) {
    TServerProcess off;
    QString error;
    ASSERT_TRUE(off.Start({QStringLiteral("--no-relay")}, &error)) << error.toStdString();
    EXPECT_EQ(off.RelayPort(), 0);
    EXPECT_FALSE(off.LogText().contains(QStringLiteral("relay listening")));
    EXPECT_TRUE(off.Stop());
    // The equals sign only marks the value to try. The loop starts the program with "--relay-port
    // x", "--relay-idle 0" and "--relay-pipe-bytes 0", name and value as separate arguments.
    for (const char* bad : {"--relay-port=x", "--relay-idle", "--relay-pipe-bytes"}) {
        QProcess process;
        QStringList arguments{QString::fromLatin1(bad).split('=').first()};
        arguments << (QString::fromLatin1(bad).contains('=') ? QStringLiteral("x")
                                                             : QStringLiteral("0"));
        process.start(TServerProcess::Program(), arguments);
        // A server that accepted the value would keep running, so the wait would end after 30
        // seconds and fail the test.
        ASSERT_TRUE(process.waitForFinished(30000));
        EXPECT_EQ(process.exitCode(), 1) << bad;
    }
}

} // namespace
