/*
 * Builds engines and raw sockets that talk over loopback, for tests that watch a network game from
 * outside. MakeHost, JoinHost and WatchHost return null on failure, and the latter two return an
 * engine only once its own state shows that it was let in. TRawPeer gathers incoming bytes in one
 * string through socket signals, and its Wait methods look at that string or at the closed flag.
 * RawHandshake joins the byte builders and the raw peer into a complete entry to a game.
 */
#include "NetworkTestSupport.h"

#include <QCoreApplication>
#include <QTest>

void TEventLog::Attach(TTintafall& engine) {
    // Makes a slot without parameters, which Qt accepts for signals that carry some. The slot
    // keeps the address of this log, so the log must not move while the engine can still emit.
    const auto record = [this](const char* event) {
        return [this, event] { Events.push_back(event); };
    };
    QObject::connect(&engine, &TTintafall::gameStarted, record("start"));
    QObject::connect(&engine, &TTintafall::gameStopped, record("stop"));
    QObject::connect(&engine, &TTintafall::gamePaused, record("pause"));
    QObject::connect(&engine, &TTintafall::gameResumed, record("resume"));
    QObject::connect(&engine, &TTintafall::connected, record("connected"));
    QObject::connect(&engine, &TTintafall::disconnected, record("disconnected"));
    QObject::connect(&engine, &TTintafall::hostEnded, record("hostEnded"));
    QObject::connect(&engine, &TTintafall::networkError, record("error"));
    QObject::connect(&engine, &TTintafall::chatReceived,
                     [this](const std::string& name, const std::string& text) {
                         Events.push_back("chat");
                         Chats.emplace_back(name, text);
                     });
    // A watcher's line is a chat line too, for a log that does not tell them apart.
    QObject::connect(&engine, &TTintafall::watcherChatReceived,
                     [this](const std::string& name, const std::string& text) {
                         Events.push_back("chat");
                         Chats.emplace_back(name, text);
                     });
}

int TEventLog::Count(const std::string& event) const {
    return static_cast<int>(std::count(Events.begin(), Events.end(), event));
}

std::unique_ptr<TTintafall> MakeHost(int32_t players, int32_t size, int32_t colors,
                                     const std::string& name, uint32_t seed) {
    auto host = std::make_unique<TTintafall>();
    host->SetListenAddress("127.0.0.1");
    host->SetPort(0);
    host->SetRandomSeed(seed);
    if (!host->NewGame(gmHost, players, colors, size, {name}))
        return nullptr;
    return host;
}

std::unique_ptr<TTintafall> JoinHost(const TTintafall& host, const std::string& name,
                                     TEventLog* log, bool extended) {
    auto guest = std::make_unique<TTintafall>();
    guest->SetExtensions(extended);
    // Attached before joining, so events raised during the join are recorded too.
    if (log)
        log->Attach(*guest);
    guest->SetPort(host.ListeningPort());
    if (!guest->JoinGame(name, "127.0.0.1"))
        return nullptr;
    TTintafall* raw = guest.get();
    if (!WaitUntil([raw] { return raw->FLocalPlayer != 0 && raw->FSize > 0; }))
        return nullptr;
    return guest;
}

std::unique_ptr<TTintafall> WatchHost(const TTintafall& host, const std::string& name,
                                      TEventLog* log) {
    auto watcher = std::make_unique<TTintafall>();
    if (log)
        log->Attach(*watcher);
    watcher->SetPort(host.ListeningPort());
    if (!watcher->WatchGame(name, "127.0.0.1"))
        return nullptr;
    TTintafall* raw = watcher.get();
    bool closed = false;
    // Lets a refusal end the wait at once instead of running into its time limit.
    const QMetaObject::Connection watchClosed =
        QObject::connect(raw, &TTintafall::disconnected, [&closed] { closed = true; });
    const bool in = WaitUntil([raw, &closed] { return raw->WholeStatesTaken() > 0 || closed; });
    // The slot refers to the local variable closed, so it must be gone before this function
    // returns.
    QObject::disconnect(watchClosed);
    // The wait also succeeds on a close, hence the second test.
    if (!in || closed)
        return nullptr;
    return watcher;
}

TRawPeer::TRawPeer(uint16_t port) : FSocket(std::make_unique<QTcpSocket>()) {
    // Hooked up before connecting, so no signal of the connection is missed.
    Hook();
    FSocket->connectToHost("127.0.0.1", port);
}

TRawPeer::TRawPeer(uint16_t port, const QString& fromAddress)
    : FSocket(std::make_unique<QTcpSocket>()) {
    Hook();
    // Binding before connecting fixes the source address that the host will see, such as
    // 127.0.0.2.
    FSocket->bind(QHostAddress(fromAddress));
    FSocket->connectToHost("127.0.0.1", port);
}

TRawPeer::TRawPeer(QTcpSocket* accepted) : FSocket(accepted) {
    // An accepted socket is a child of its QTcpServer, which would delete it a second time;
    // FSocket has to be the only owner.
    FSocket->setParent(nullptr);
    Hook();
    // Bytes that came in before Hook() have already been signalled, so they are fetched here by
    // hand.
    FReceived.append(FSocket->readAll().toStdString());
}

TRawPeer::~TRawPeer() {
    // This is QObject's disconnect(), which removes the slots and leaves the connection alone. It
    // comes first because abort() emits disconnected, and the slot would then write to a peer
    // being destroyed.
    FSocket->disconnect();
    FSocket->abort();
}

void TRawPeer::Hook() {
    QObject::connect(FSocket.get(), &QTcpSocket::readyRead, [this] {
        const QByteArray data = FSocket->readAll();
        FReceived.append(data.constData(), static_cast<std::size_t>(data.size()));
    });
    QObject::connect(FSocket.get(), &QTcpSocket::disconnected, [this] { FClosed = true; });
}

bool TRawPeer::WaitConnected() {
    return WaitUntil([this] { return FSocket->state() == QAbstractSocket::ConnectedState; });
}

void TRawPeer::Write(const std::string& bytes) {
    FSocket->write(bytes.data(), static_cast<qint64>(bytes.size()));
    FSocket->flush();
}

bool TRawPeer::WaitBytes(std::size_t count) {
    // A close ends the wait too, so the size is tested again to tell enough bytes from an early
    // end.
    return WaitUntil([this, count] { return FReceived.size() >= count || FClosed; }) &&
           FReceived.size() >= count;
}

bool TRawPeer::WaitClosed() {
    return WaitUntil([this] { return FClosed; });
}

bool TRawPeer::WaitTail(const std::string& tail) {
    return WaitUntil([this, &tail] {
        // The size is compared first, because the unsigned subtraction below would wrap around for
        // a shorter string.
        return FReceived.size() >= tail.size() &&
               FReceived.compare(FReceived.size() - tail.size(), tail.size(), tail) == 0;
    });
}

void TRawPeer::Close() {
    // Unlike abort(), this sends what is still waiting to be written before it closes.
    FSocket->disconnectFromHost();
}

std::string Int32Bytes(int32_t value) {
    // Lowest byte first: 200 becomes C8 00 00 00. The unsigned copy keeps the shifts well defined
    // for negative values, so -1 gives four FF bytes.
    const auto bits = static_cast<uint32_t>(value);
    return std::string{static_cast<char>(bits & 0xFF), static_cast<char>((bits >> 8) & 0xFF),
                       static_cast<char>((bits >> 16) & 0xFF),
                       static_cast<char>((bits >> 24) & 0xFF)};
}

std::string IntMessageBytes(uint8_t code, int32_t value) {
    return static_cast<char>(code) + Int32Bytes(value);
}

std::string PlayerStringBytes(uint8_t code, int32_t index, const std::string& text) {
    // A length byte and up to 255 bytes of text, padded with zeros. With the code and the index
    // the message takes 1 + 4 + 256 = 261 bytes; text must not exceed 255 bytes.
    std::string field(256, '\0');
    field[0] = static_cast<char>(text.size());
    field.replace(1, text.size(), text);
    return static_cast<char>(code) + Int32Bytes(index) + field;
}

std::string Bytes(std::initializer_list<int> values) {
    std::string bytes;
    for (int value : values)
        bytes.push_back(static_cast<char>(value));
    return bytes;
}

int32_t RawHandshake(TRawPeer& peer, int32_t players) {
    if (!peer.WaitConnected())
        return -1;
    peer.Write(IntMessageBytes(2, 200));
    // ccAccepted, grid size, player count, your index, names of the others, next block.
    const std::size_t size = 2 + 5 + 5 + 5 + static_cast<std::size_t>(players - 1) * 261 + 4;
    // For three players the size is 2 + 15 + 2 * 261 + 4 = 543 bytes.
    if (!peer.WaitBytes(size))
        return -1;
    const std::string bytes = peer.Received();
    // The first three parts take 2 + 5 + 5 = 12 bytes, so the index message has its code at 12 and
    // its lowest byte at 13.
    const auto seat = static_cast<int32_t>(static_cast<uint8_t>(bytes[13]));
    // Only the handshake is removed; bytes that arrived after it stay for the caller.
    peer.Forget(size);
    return seat;
}
