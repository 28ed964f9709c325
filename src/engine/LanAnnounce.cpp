#include "LanAnnounce.h"

#include "PeerMessages.h"
#include "PeerConnection.h"
#include "Game.h"

#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QUdpSocket>

#include <algorithm>

Q_LOGGING_CATEGORY(lcLan, "tintafall.lan", QtInfoMsg)

namespace lan {

namespace {

constexpr char kMagic[4] = {'T', 'F', 'L', 'A'};
constexpr uint8_t kFormat = 1;
constexpr uint8_t kRunningFlag = 0x01;
constexpr uint8_t kEndedFlag = 0x02;
constexpr int kSweepMs = 500;

int64_t NowMs() {
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    return clock.elapsed();
}

} // namespace

std::string BuildAnnouncement(const TAnnouncement& announcement) {
    peer::TWireWriter out;
    out.Bytes(std::string_view(kMagic, sizeof kMagic));
    out.Byte(kFormat);
    out.Int32(announcement.Version);
    out.UInt16(announcement.Port);
    out.Byte(announcement.FreeSeats);
    out.Byte(announcement.Players);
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

void TAnnouncer::SetInterval(int milliseconds) {
    FTimer.setInterval(std::max(1, milliseconds));
}

void TAnnouncer::Start(const std::string& hostName) {
    FName = hostName;
    FTimer.start();
    Announce(false);
}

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
    const uint16_t port = hosting ? FGame.ListeningPort() : FLastPort;
    if (port == 0)
        return;
    FLastPort = port;
    TAnnouncement a;
    a.Version = FGame.Extensions() ? peer::kExtendedVersion : peer::kProtocolVersion;
    a.Port = port;
    a.Players = static_cast<uint8_t>(std::clamp(FGame.FPlayerCount, 1, TTintafall::kMaxPlayers));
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
    if (FSocket->writeDatagram(bytes.data(), static_cast<qint64>(bytes.size()), target, FPort) < 0)
        qCDebug(lcLan).noquote() << "announcement not sent:" << FSocket->errorString();
}

// ---- The joining side ----

TListener::TListener(QObject* parent) : QObject(parent), FSocket(new QUdpSocket(this)) {
    connect(FSocket, &QUdpSocket::readyRead, this, &TListener::ReadPending);
    FSweep.setInterval(kSweepMs);
    connect(&FSweep, &QTimer::timeout, this, &TListener::Forget);
}

TListener::~TListener() = default;

bool TListener::Start(const QHostAddress& address, uint16_t port) {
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

void TListener::Stop() {
    FSweep.stop();
    FSocket->close();
    if (!FGames.empty()) {
        FGames.clear();
        if (OnChanged)
            OnChanged();
    }
}

void TListener::ReadPending() {
    bool changed = false;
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
        const auto same = [&](const TLanGame& game) {
            return game.Address.isEqual(sender, QHostAddress::TolerantConversion) &&
                   game.Announcement.Port == announcement->Port;
        };
        const auto found = std::find_if(FGames.begin(), FGames.end(), same);
        if (announcement->Ended) {
            if (found != FGames.end()) {
                FGames.erase(found);
                changed = true;
            }
            continue;
        }
        if (found == FGames.end()) {
            FGames.push_back({sender, *announcement, NowMs()});
            changed = true;
            continue;
        }
        const TAnnouncement& old = found->Announcement;
        changed = changed || old.Name != announcement->Name ||
                  old.FreeSeats != announcement->FreeSeats || old.Running != announcement->Running ||
                  old.Players != announcement->Players || old.Version != announcement->Version;
        found->Announcement = *announcement;
        found->LastHeardMs = NowMs();
    }
    if (changed && OnChanged)
        OnChanged();
}

void TListener::Forget() {
    const int64_t now = NowMs();
    const auto before = FGames.size();
    std::erase_if(FGames, [this, now](const TLanGame& game) {
        return now - game.LastHeardMs > FForgetAfterMs;
    });
    if (FGames.size() != before && OnChanged)
        OnChanged();
}

} // namespace lan
