// The socket layer on its own: accept order, callbacks, closes from either end, refusals.
#include "NetworkTestSupport.h"
#include "PeerConnection.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

namespace {

// Each callback adds one word to a single list, so one comparison checks the order, the number and
// the absence of other events. The handlers hold a pointer to this log, so it must stay in place
// once attached; a copy would not receive the events.
struct TServerLog {
    std::vector<std::string> Events;
    void Attach(TServerSocket& server) {
        server.OnClientConnect = [this, &server](TPeerConnection& c) {
            // The new connection is already the last one of the list.
            const bool listed = server.Connection(server.Count() - 1) == &c;
            // A connection that is not yet last in the list gets a different word, so the
            // comparison in the test body fails without an assertion inside the handler.
            Events.push_back(listed ? "connect" : "connect-unlisted");
        };
        server.OnClientDisconnect = [this](TPeerConnection&) { Events.push_back("disconnect"); };
        server.OnClientError = [this](TPeerConnection&, int&) { Events.push_back("error"); };
    }
};

} // namespace

TEST(SocketLayer, ServerKeepsConnectionsInAcceptOrder) {
    TServerSocket server;
    TServerLog log;
    log.Attach(server);
    // Port 0 lets the system pick a free port, which Port() then reports, so the test needs no
    // fixed number.
    ASSERT_TRUE(server.Listen("127.0.0.1", 0));
    std::vector<std::unique_ptr<TRawPeer>> peers;
    for (int i = 0; i < 3; ++i) {
        peers.push_back(std::make_unique<TRawPeer>(server.Port()));
        // Each peer is accepted before the next one connects, which ties index i to peer i. The
        // bytes 'a', 'b' and 'c' then prove the order: connection 1 must deliver 'b'.
        ASSERT_TRUE(WaitUntil([&] { return server.Count() == i + 1; }));
        peers.back()->Write(std::string(1, static_cast<char>('a' + i)));
    }
    EXPECT_EQ(log.Events, std::vector<std::string>(3, "connect"));
    for (int i = 0; i < 3; ++i) {
        TPeerConnection* connection = server.Connection(i);
        ASSERT_TRUE(connection);
        ASSERT_TRUE(WaitUntil([&] { return connection->Available() == 1; }));
        char byte = 0;
        EXPECT_EQ(connection->Receive(&byte, 1), 1);
        EXPECT_EQ(byte, 'a' + i);
        EXPECT_TRUE(connection->Connected());
        // LowDelayOption set to 1 turns off Nagle's algorithm, so small messages are not held back
        // to be joined with later ones.
        EXPECT_EQ(connection->Socket()->socketOption(QAbstractSocket::LowDelayOption).toInt(), 1);
    }
    // With three connections the valid indexes are 0 to 2; one past the end and a negative index
    // both give null.
    EXPECT_EQ(server.Connection(3), nullptr);
    EXPECT_EQ(server.Connection(-1), nullptr);
}

TEST(SocketLayer, CloseFromEitherEndReportsOnceOnThisSide) {
    for (const bool closeHere : {true, false}) {
        SCOPED_TRACE(closeHere ? "closed here" : "closed by the peer");
        TServerSocket server;
        TServerLog log;
        log.Attach(server);
        ASSERT_TRUE(server.Listen("127.0.0.1", 0));
        TRawPeer peer(server.Port());
        ASSERT_TRUE(WaitUntil([&] { return server.Count() == 1; }));
        TPeerConnection* connection = server.Connection(0);
        // Bytes sent just before a close still arrive.
        EXPECT_TRUE(connection->Send("bye"));
        // The wait belongs only to the case where the peer closes, as it must hold the three bytes
        // before it does. When this side closes, Close follows Send directly, so the later check
        // on "bye" shows that closing does not discard queued bytes.
        if (!closeHere)
            ASSERT_TRUE(peer.WaitBytes(3));
        if (closeHere)
            connection->Close();
        else
            peer.Close();
        // The two ends learn of the close separately, so both conditions are needed before the
        // results are compared.
        ASSERT_TRUE(WaitUntil([&] { return server.Count() == 0 && peer.Closed(); }));
        EXPECT_EQ(peer.Received(), "bye");
        EXPECT_EQ(log.Events, std::vector<std::string>({"connect", "disconnect"}));
    }
}

TEST(SocketLayer, ClosingTheServerDropsConnectionsSilently) {
    TServerSocket server;
    TServerLog log;
    log.Attach(server);
    ASSERT_TRUE(server.Listen("127.0.0.1", 0));
    // The port has to be read while the server listens, because Port() gives 0 after Close.
    const uint16_t port = server.Port();
    TRawPeer first(port), second(port);
    ASSERT_TRUE(WaitUntil([&] { return server.Count() == 2; }));
    server.Close();
    EXPECT_FALSE(server.Listening());
    EXPECT_EQ(server.Port(), 0);
    EXPECT_EQ(server.Count(), 0);
    ASSERT_TRUE(first.WaitClosed());
    ASSERT_TRUE(second.WaitClosed());
    // Two connects and no disconnect: connections ended by the server's own Close are not reported
    // to its handlers.
    EXPECT_EQ(log.Events, std::vector<std::string>({"connect", "connect"}));
    // The port is free again for a new listen.
    EXPECT_TRUE(server.Listen("127.0.0.1", port));
}

TEST(SocketLayer, ClientReportsARefusedConnectionAsErrorOnly) {
    const uint16_t port = FreeTcpPort();
    ASSERT_NE(port, 0);
    TClientSocket client;
    std::vector<std::string> events;
    client.OnConnect = [&](TPeerConnection&) { events.push_back("connect"); };
    client.OnDisconnect = [&](TPeerConnection&) { events.push_back("disconnect"); };
    client.OnError = [&](TPeerConnection&, int& code) {
        events.push_back("error");
        code = 0;
    };
    client.Host = "127.0.0.1";
    client.Port = port;
    // Open succeeds even though the connection will be refused: it only starts the attempt, and
    // the refusal arrives later through OnError.
    ASSERT_TRUE(client.Open());
    // Nothing can be sent before the connection stands, and that is not an error.
    ASSERT_TRUE(client.Connection());
    EXPECT_FALSE(client.Connection()->Send("x"));
    ASSERT_TRUE(WaitUntil([&] { return !events.empty(); }));
    EXPECT_EQ(events, std::vector<std::string>({"error"}));
    // The failed connection is gone by now, so a pointer taken from Connection() before the
    // failure must not be kept.
    EXPECT_EQ(client.Connection(), nullptr);
}

TEST(SocketLayer, ClientConnectsSendsAndClosesFromEitherEnd) {
    for (const bool closeHere : {true, false}) {
        SCOPED_TRACE(closeHere ? "closed here" : "closed by the peer");
        QTcpServer listener;
        ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
        TClientSocket client;
        std::vector<std::string> events;
        // Sending from inside the connect handler works, since the connection already stands when
        // it is called. Before that point Send returns false, as the refused case shows.
        client.OnConnect = [&](TPeerConnection& c) {
            events.push_back("connect");
            c.Send("hello");
        };
        client.OnDisconnect = [&](TPeerConnection&) { events.push_back("disconnect"); };
        client.OnError = [&](TPeerConnection&, int&) { events.push_back("error"); };
        client.Host = "127.0.0.1";
        client.Port = listener.serverPort();
        ASSERT_TRUE(client.Open());
        ASSERT_TRUE(WaitUntil([&] { return listener.hasPendingConnections(); }));
        TRawPeer peer(listener.nextPendingConnection());
        ASSERT_TRUE(peer.WaitBytes(5));
        EXPECT_EQ(peer.Received(), "hello");
        // The greeting is sent by the connect handler, so its arrival at the peer means that the
        // client has already seen the connection succeed.
        ASSERT_TRUE(client.Connected());
        EXPECT_EQ(
            client.Connection()->Socket()->socketOption(QAbstractSocket::LowDelayOption).toInt(),
            1);
        if (closeHere)
            client.Close();
        else
            peer.Close();
        ASSERT_TRUE(WaitUntil([&] { return events.size() == 2 && peer.Closed(); }));
        EXPECT_EQ(events, std::vector<std::string>({"connect", "disconnect"}));
        EXPECT_FALSE(client.Connected());
    }
}

TEST(SocketLayer, ListenFailsOnATakenPortOrABadAddress) {
    TServerSocket first, second;
    ASSERT_TRUE(first.Listen("127.0.0.1", 0));
    EXPECT_FALSE(second.Listen("127.0.0.1", first.Port()));
    // Port 0 would be acceptable by itself, so this failure comes from the address alone.
    EXPECT_FALSE(second.Listen("not an address", 0));
    EXPECT_FALSE(second.Listening());
}

// A close or a failure takes effect at once but is told from the event loop, exactly once, so
// no handler runs inside the code that closed; a drop before the loop tells nothing at all.
TEST(SocketLayer, ACloseIsToldFromTheEventLoopOnceAndADropSilencesIt) {
    int closes = 0;
    // A connection built with nullptr counts as connected until it is closed, so these steps need
    // no listener or peer.
    TPeerConnection closed(nullptr);
    closed.OnDisconnect = [&](TPeerConnection&) { ++closes; };
    ASSERT_TRUE(closed.Connected());
    closed.Close();
    EXPECT_FALSE(closed.Connected());
    EXPECT_FALSE(closed.Send("x")) << "nothing is sent once closed";
    EXPECT_EQ(closes, 0) << "the close was told inside the call";
    // This second Close comes while the first report is still pending and must not add another;
    // the count below stays at 1.
    closed.Close();
    // Delivers the queued calls of all objects at once, without running the whole event loop. It
    // works only while the report is posted as a queued call.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    EXPECT_EQ(closes, 1);

    int dropped = 0;
    TPeerConnection silenced(nullptr);
    silenced.OnDisconnect = [&](TPeerConnection&) { ++dropped; };
    silenced.Close();
    // Drop comes after Close but before delivery, so it has to cancel a report that is already
    // waiting.
    silenced.Drop();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    EXPECT_EQ(dropped, 0);
}

// A guest whose peer stops reading fails when its queue passes the cap: the failure and the
// close come later, in that order, and the connection is already shut when the send returns.
TEST(SocketLayer, AFailedSendIsToldAfterItReturnsErrorFirstThenTheClose) {
    TServerSocket server;
    ASSERT_TRUE(server.Listen("127.0.0.1", 0));
    TRawPeer peer(server.Port());
    ASSERT_TRUE(WaitUntil([&] { return server.Count() == 1; }));
    TPeerConnection* connection = server.Connection(0);
    std::vector<std::string> events;
    // No connect handler is set, so the list starts empty and its two entries can only come from
    // the failure.
    server.OnClientError = [&](TPeerConnection&, int&) { events.push_back("error"); };
    server.OnClientDisconnect = [&](TPeerConnection&) { events.push_back("disconnect"); };
    // The peer never reads: one send beyond the cap fails the connection.
    const std::string tooMuch(peer::kWriteQueueLimit + 1, 'x');
    // The text is one byte longer than the limit, so a single call is enough to pass the cap.
    EXPECT_FALSE(connection->Send(tooMuch));
    EXPECT_FALSE(connection->Connected());
    // Code that calls Send can finish its own work before any handler runs, even when the send
    // fails.
    EXPECT_TRUE(events.empty());
    ASSERT_TRUE(WaitUntil([&] { return events.size() == 2; }));
    EXPECT_EQ(events, std::vector<std::string>({"error", "disconnect"}));
    // The server has removed the failed connection from its list, so the pointer taken earlier is
    // not used after the wait.
    EXPECT_EQ(server.Count(), 0);
}
