/*
 * Sends the state of a hosted game out as fixed-size UDP datagrams on a timer, and on the other
 * side turns received datagrams into a bounded list of games. BuildAnnouncement and
 * ReadAnnouncement share one byte layout, the reader refusing whatever departs from it. While
 * listening, ReadPending drains the socket, Take adds, refreshes or removes a game, and a sweep
 * timer drops the silent ones. The same games stand in three containers: by address and port, by
 * age, and by address block. Add, Take and Remove keep these in step, so a change to one container
 * must be matched in the others.
 */
#include "LanAnnounce.h"

#include "AddressBlock.h"

#include "PeerMessages.h"
#include "PeerConnection.h"
#include "Game.h"

#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QUdpSocket>

#include <algorithm>

// At this level the qCDebug line about a datagram not sent stays silent unless debug output is
// switched on for the category.
Q_LOGGING_CATEGORY(lcLan, "tintafall.lan", QtInfoMsg)

namespace lan {

namespace {

constexpr char kMagic[4] = {'T', 'F', 'L', 'A'};
constexpr uint8_t kFormat = 1;
constexpr uint8_t kRunningFlag = 0x01;
constexpr uint8_t kEndedFlag = 0x02;
constexpr int kSweepMs = 500;

// Milliseconds since the first call, so the values mean something only against each other within
// one run of the program.
int64_t NowMs() {
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    return clock.elapsed();
}

} // namespace

// The fields go out in the order ReadAnnouncement takes them, and add up to the one size it
// accepts: 4 + 1 + 4 + 2 + 1 + 1 + 1 + 1 + 49 = 64. A field changed here must change there and in
// kAnnouncementSize too.
std::string BuildAnnouncement(const TAnnouncement& announcement) {
    peer::TWireWriter out;
    out.Bytes(std::string_view(kMagic, sizeof kMagic));
    out.Byte(kFormat);
    out.Int32(announcement.Version);
    out.UInt16(announcement.Port);
    out.Byte(announcement.FreeSeats);
    out.Byte(announcement.Players);
    // The bits are independent: the last word about a game still under way carries both, 0x03.
    out.Byte(static_cast<uint8_t>((announcement.Running ? kRunningFlag : 0) |
                                  (announcement.Ended ? kEndedFlag : 0)));
    out.StringField(peer::OneLine(announcement.Name), kNameBytes);
    return out.Take();
}

std::optional<TAnnouncement> ReadAnnouncement(const char* data, std::size_t size) {
    if (size != kAnnouncementSize) {
        return std::nullopt;
    }
    peer::TWireReader in(data, size);
    if (in.Bytes(sizeof kMagic) != std::string_view(kMagic, sizeof kMagic) ||
        in.Byte() != kFormat) {
        return std::nullopt;
    }
    TAnnouncement a;
    a.Version = in.Int32();
    a.Port = in.UInt16();
    a.FreeSeats = in.Byte();
    a.Players = in.Byte();
    const uint8_t flags = in.Byte();
    const uint8_t length = in.Byte();
    // Free seats stay below the number of players, so a game of 4 offers 3 at most. The length is
    // checked before it is subtracted from kNameBytes below: 50 would wrap round to a huge
    // unsigned count.
    if ((a.Version != peer::kProtocolVersion && a.Version != peer::kExtendedVersion) ||
        a.Port == 0 || a.Players < 1 || a.Players > TTintafall::kMaxPlayers ||
        a.FreeSeats >= a.Players || (flags & ~(kRunningFlag | kEndedFlag)) != 0 ||
        length > kNameBytes) {
        return std::nullopt;
    }
    const std::string name = in.Bytes(length);
    // The padding is zero, or the datagram is something else that happens to start alike.
    const std::string padding = in.Bytes(kNameBytes - length);
    if (!in.Ok() || !in.AtEnd() ||
        std::any_of(padding.begin(), padding.end(), [](char byte) { return byte != 0; })) {
        return std::nullopt;
    }
    a.Running = (flags & kRunningFlag) != 0;
    a.Ended = (flags & kEndedFlag) != 0;
    // Done again on arrival, as the sender need not have built its datagram with
    // BuildAnnouncement.
    a.Name = peer::OneLine(name);
    return a;
}

// ---- The host's side ----

TAnnouncer::TAnnouncer(TTintafall& game, QObject* parent)
    : QObject(parent), FGame(game), FSocket(new QUdpSocket(this)) {
    FTimer.setInterval(kAnnounceIntervalMs);
    connect(&FTimer, &QTimer::timeout, this, [this] { Announce(false); });
}

TAnnouncer::~TAnnouncer() = default;

void TAnnouncer::SetTarget(const QHostAddress& address, uint16_t port) {
    FAddress = address;
    FPort = port;
    FTargetSet = true;
}

// At least 1 ms, because a QTimer with interval 0 fires on every pass of the event loop.
void TAnnouncer::SetInterval(int milliseconds) {
    FTimer.setInterval(std::max(1, milliseconds));
}

void TAnnouncer::Start(const std::string& hostName) {
    FName = hostName;
    // The timer starts before the first datagram because Announce stops it again when there is no
    // game to join; the other way round it would be left running.
    FTimer.start();
    Announce(false);
}

// An announcer already stopped, by this call or by Announce itself, does not send the last word
// again.
void TAnnouncer::Stop() {
    if (!FTimer.isActive())
        return;
    FTimer.stop();
    Announce(true);
}

void TAnnouncer::Announce(bool ended) {
    const bool hosting = FGame.FGameMode == gmHost && FGame.ListeningPort() != 0;
    if (!hosting && !ended) {
        // Nothing to join any more: the last word says the game has gone.
        FTimer.stop();
        ended = true;
    }
    // Listeners know a game by address and port, so the last word must carry the port announced
    // before, though the game no longer listens on it. With 0 nothing was ever announced, and
    // there is nothing to take back.
    const uint16_t port = hosting ? FGame.ListeningPort() : FLastPort;
    if (port == 0)
        return;
    FLastPort = port;
    TAnnouncement a;
    a.Version = FGame.Extensions() ? peer::kExtendedVersion : peer::kProtocolVersion;
    a.Port = port;
    a.Players = static_cast<uint8_t>(std::clamp(FGame.FPlayerCount, 1, TTintafall::kMaxPlayers));
    // With GuestSeats 2 and SeatedGuests 1 this gives 1. The clamp keeps the count within what
    // ReadAnnouncement accepts.
    a.FreeSeats = static_cast<uint8_t>(
        std::clamp(FGame.GuestSeats() - FGame.SeatedGuests(), 0, a.Players - 1));
    a.Running = !FGame.IsStopped();
    a.Ended = ended;
    a.Name = FName;
    const std::string bytes = BuildAnnouncement(a);
    const bool loopbackOnly =
        QHostAddress(QString::fromStdString(FGame.ListenAddress())).isLoopback();
    const QHostAddress target =
        FTargetSet || !loopbackOnly ? FAddress : QHostAddress(QHostAddress::LocalHost);
    // A failed send is only logged; while the timer runs, its next tick sends a fresh datagram
    // anyway.
    if (FSocket->writeDatagram(bytes.data(), static_cast<qint64>(bytes.size()), target, FPort) < 0)
        qCDebug(lcLan).noquote() << "announcement not sent:" << FSocket->errorString();
}

// ---- The joining side ----

namespace {

// One address, however the socket reports it: an IPv4 sender may come mapped into IPv6.
QHostAddress Plain(const QHostAddress& address) {
    // Left as reported, one host could appear under two keys and have its games listed twice.
    bool ipv4 = false;
    const quint32 ipv4Address = address.toIPv4Address(&ipv4);
    return ipv4 ? QHostAddress(ipv4Address) : address;
}

// Port and Ended are not compared: the port is part of the key the game was found by, and Take
// deals with an ended game before it gets here.
bool SaysSomethingNew(const TAnnouncement& old, const TAnnouncement& heard) {
    return old.Name != heard.Name || old.FreeSeats != heard.FreeSeats ||
           old.Running != heard.Running || old.Players != heard.Players ||
           old.Version != heard.Version;
}

} // namespace

std::size_t TListener::TAddressHash::operator()(const QHostAddress& address) const {
    return qHash(address);
}

std::size_t TListener::TKeyHash::operator()(const TKey& key) const {
    return qHash(key.Address, key.Port);
}

TListener::TListener(QObject* parent) : QObject(parent), FSocket(new QUdpSocket(this)) {
    connect(FSocket, &QUdpSocket::readyRead, this, &TListener::ReadPending);
    FSweep.setInterval(kSweepMs);
    connect(&FSweep, &QTimer::timeout, this, &TListener::Forget);
    FGames.reserve(kMostGames + 1);
    FKeysByBlock.reserve(kMostGames + 1);
}

TListener::~TListener() = default;

bool TListener::Start(const QHostAddress& address, uint16_t port) {
    // A socket must be closed before it is bound again, and games heard on the old port go with
    // it.
    Stop();
    if (!FSocket->bind(address, port, QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint)) {
        qCInfo(lcLan).noquote() << "cannot listen for games on the local network:"
                                << FSocket->errorString();
        return false;
    }
    FSweep.start();
    return true;
}

void TListener::SetForgetAfter(int milliseconds) {
    FForgetAfterMs = std::max(1, milliseconds);
    // A game goes at most a tenth of its time late, and never later than with the default.
    FSweep.setInterval(std::clamp(FForgetAfterMs / 10, 1, kSweepMs));
}

uint16_t TListener::Port() const {
    return FSocket->localPort();
}

std::vector<TLanGame> TListener::Games() const {
    std::vector<TLanGame> games;
    games.reserve(FGames.size());
    for (const auto& [key, entry] : FGames) {
        games.push_back(entry.Game);
    }
    // The map has no order of its own; Ids only rise, so sorting by them gives the order of first
    // hearing.
    std::sort(games.begin(), games.end(),
              [](const TLanGame& left, const TLanGame& right) { return left.Id < right.Id; });
    return games;
}

void TListener::Stop() {
    FSweep.stop();
    FSocket->close();
    if (FGames.empty()) {
        return;
    }
    while (!FGames.empty()) {
        Remove(FGames.begin());
    }
    emit changed();
}

void TListener::ReadPending() {
    bool changedAny = false;
    // Every waiting datagram must be read, even a useless one: QUdpSocket does not emit readyRead
    // for later ones while some are left unread.
    while (FSocket->hasPendingDatagrams()) {
        // Anything larger than an announcement is cut to one byte more, and so refused.
        char buffer[kAnnouncementSize + 1];
        QHostAddress sender;
        const qint64 size = FSocket->readDatagram(buffer, sizeof buffer, &sender);
        const auto announcement =
            size > 0 ? ReadAnnouncement(buffer, static_cast<std::size_t>(size)) : std::nullopt;
        if (!announcement) {
            ++FIgnored;
            continue;
        }
        // Take stands on the left of the || so that it runs for each datagram; on the right it
        // would be skipped after the first change.
        changedAny = Take(sender, *announcement) || changedAny;
    }
    if (changedAny) {
        emit changed();
    }
}

bool TListener::Take(const QHostAddress& sender, const TAnnouncement& announcement) {
    const TKey key{Plain(sender), announcement.Port};
    const auto found = FGames.find(key);
    if (announcement.Ended) {
        if (found == FGames.end()) {
            return false;
        }
        Remove(found);
        return true;
    }
    if (found == FGames.end()) {
        Add(key, announcement);
        return true;
    }
    TLanGame& game = found->second.Game;
    const bool news = SaysSomethingNew(game.Announcement, announcement);
    game.Announcement = announcement;
    game.LastHeardMs = NowMs();
    // Splicing moves the list node without copying it, so the iterator kept in Age stays valid.
    FByLastHeard.splice(FByLastHeard.end(), FByLastHeard, found->second.Age);
    std::vector<TKey>& keys = FKeysByBlock.at(AddressBlock(key.Address));
    const auto heard = std::find(keys.begin(), keys.end(), key);
    // Moves the key to the end and keeps the order of the rest: A, B, C with B heard becomes A, C,
    // B.
    std::rotate(heard, heard + 1, keys.end());
    if (news) {
        emit gameChanged(game);
    }
    return news;
}

void TListener::Add(const TKey& key, const TAnnouncement& announcement) {
    // Room first: the block's own least lately heard game, else the list's.
    const QHostAddress block = AddressBlock(key.Address);
    const auto sameBlock = FKeysByBlock.find(block);
    // A fifth game from one block replaces the oldest of its own four. That also makes room in the
    // whole list, so the check below then removes nothing more.
    if (sameBlock != FKeysByBlock.end() && sameBlock->second.size() >= kMostGamesPerAddress) {
        Remove(FGames.find(sameBlock->second.front()));
    }
    if (FGames.size() >= kMostGames) {
        Remove(FGames.find(FByLastHeard.front()));
    }
    FByLastHeard.push_back(key);
    TEntry entry{TLanGame{key.Address, announcement, NowMs(), ++FLastId},
                 std::prev(FByLastHeard.end())};
    // Looked up afresh, since making room may have erased this block's entry.
    FKeysByBlock[block].push_back(key);
    const TLanGame& game = FGames.emplace(key, std::move(entry)).first->second.Game;
    emit gameAdded(game);
}

// The game is moved out first because gameRemoved is emitted after the list has let go of it. The
// map entry is erased last: its key and Age are needed to clear the other two containers.
void TListener::Remove(TGames::iterator found) {
    const TLanGame game = std::move(found->second.Game);
    FByLastHeard.erase(found->second.Age);
    const auto sameBlock = FKeysByBlock.find(AddressBlock(found->first.Address));
    std::erase(sameBlock->second, found->first);
    if (sameBlock->second.empty()) {
        FKeysByBlock.erase(sameBlock);
    }
    FGames.erase(found);
    emit gameRemoved(game);
}

void TListener::Forget() {
    // The least lately heard come first: the sweep stops at the first game still fresh.
    const int64_t now = NowMs();
    bool forgotten = false;
    while (!FByLastHeard.empty()) {
        const auto oldest = FGames.find(FByLastHeard.front());
        // Silence of exactly the limit still counts as fresh: with 5000 ms a game stays at 5000
        // and goes at 5001.
        if (now - oldest->second.Game.LastHeardMs <= FForgetAfterMs) {
            break;
        }
        Remove(oldest);
        forgotten = true;
    }
    if (forgotten) {
        emit changed();
    }
}

} // namespace lan
