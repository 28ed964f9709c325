#pragma once
// Games on the local network without a game server: a host announces its game in a small UDP
// datagram every 1.5 seconds, and the join dialog listens for them.
//
// The datagram is exactly kAnnouncementSize (64) bytes; any other size is not an announcement:
//    0 4 bytes "TFLA"
//    4 uint8   format of the datagram, 1
//    5 int32   the protocol version the host speaks best (little-endian; 201 or 200)
//    9 uint16  the TCP port its game listens on (little-endian, never 0)
//   11 uint8   free seats (0-3)
//   12 uint8   players of the game (1-4)
//   13 uint8   flags: bit 0 the game is running, bit 1 the game has ended (last datagram);
//              the other bits are 0
//   14 uint8   length L of the host's name (0-49)
//   15 49 bytes the name, L bytes of it, the rest zero
// By default the datagrams go to the broadcast address on UDP port kAnnouncePort; a test sends
// them to 127.0.0.1 and a port of its own.

#include <QHostAddress>
#include <QLoggingCategory>
#include <QObject>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QUdpSocket;
class TTintafall;

// The announcer's and the listener's own words: datagrams not sent, ports not had.
Q_DECLARE_LOGGING_CATEGORY(lcLan)

namespace lan {

inline constexpr uint16_t kAnnouncePort = 2581;
inline constexpr std::size_t kAnnouncementSize = 64;
inline constexpr std::size_t kNameBytes = 49;
inline constexpr int kAnnounceIntervalMs = 1500;
// A game not heard of for this long is gone from the list.
inline constexpr int kForgetAfterMs = 5000;

struct TAnnouncement {
    int32_t Version = 0;
    uint16_t Port = 0;
    uint8_t FreeSeats = 0;
    uint8_t Players = 0;
    bool Running = false;
    bool Ended = false;
    std::string Name;
};

std::string BuildAnnouncement(const TAnnouncement& announcement);
// The announcement in bytes, or nothing for bytes that are not one exactly.
std::optional<TAnnouncement> ReadAnnouncement(const char* data, std::size_t size);

// Announces the hosted game of an engine while it is hosting and listening.
class TAnnouncer : public QObject {
    Q_OBJECT
  public:
    explicit TAnnouncer(TTintafall& game, QObject* parent = nullptr);
    ~TAnnouncer() override;
    // Where the datagrams go: the broadcast address and kAnnouncePort unless a test says else.
    // A game that listens on a loopback address only can be joined from this computer alone:
    // its announcements go to 127.0.0.1 unless a target was set.
    void SetTarget(const QHostAddress& address, uint16_t port);
    // How often a datagram goes out: kAnnounceIntervalMs unless a test wants them sooner.
    void SetInterval(int milliseconds);
    // Starts announcing under the host's name; each datagram reads the game afresh.
    void Start(const std::string& hostName);
    // Stops, telling listeners that the game has ended.
    void Stop();
    bool Active() const { return FTimer.isActive(); }

  private:
    void Announce(bool ended);

    TTintafall& FGame;
    QUdpSocket* FSocket;
    QTimer FTimer;
    bool FTargetSet = false;
    QHostAddress FAddress = QHostAddress::Broadcast;
    uint16_t FPort = kAnnouncePort;
    std::string FName;
    uint16_t FLastPort = 0; // of the latest datagram, for the last word of a game gone
};

// A game heard of on the local network.
struct TLanGame {
    QHostAddress Address;
    TAnnouncement Announcement;
    int64_t LastHeardMs = 0;
};

// Listens for announcements and keeps the games heard of lately.
class TListener : public QObject {
    Q_OBJECT
  public:
    explicit TListener(QObject* parent = nullptr);
    ~TListener() override;
    // Listens on port (kAnnouncePort unless a test says else) of address (any by default);
    // false when the port cannot be had.
    bool Start(const QHostAddress& address = QHostAddress::AnyIPv4, uint16_t port = kAnnouncePort);
    void Stop();
    // The UDP port listened on (the one picked, when Start was given 0).
    uint16_t Port() const;
    // How long a silent game stays listed: kForgetAfterMs unless a test wants it gone sooner.
    void SetForgetAfter(int milliseconds);
    // Games heard of lately (kForgetAfterMs unless set), in the order first heard.
    const std::vector<TLanGame>& Games() const { return FGames; }
    // Datagrams that were not announcements.
    int Ignored() const { return FIgnored; }
    // Runs whenever a game appears, changes or goes.
    std::function<void()> OnChanged;

  private:
    void ReadPending();
    void Forget();

    QUdpSocket* FSocket;
    QTimer FSweep;
    int FForgetAfterMs = kForgetAfterMs;
    std::vector<TLanGame> FGames;
    int FIgnored = 0;
};

} // namespace lan
