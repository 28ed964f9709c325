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
#include <list>
#include <optional>
#include <string>
#include <unordered_map>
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
// Anybody on the network may send announcements, as many as it likes: the list holds at most
// this many games from one address (an IPv6 /64 counting as one, as one computer may use any
// address of its network's) and this many in all, the games heard from most lately.
inline constexpr std::size_t kMostGamesPerAddress = 4;
inline constexpr std::size_t kMostGames = 64;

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
    // Given when the game is first heard of and never given again: the listener's signals
    // name a game by it, as its address and port may come back as another game later.
    uint64_t Id = 0;
};

// Listens for announcements and keeps the games heard of lately, at most kMostGamesPerAddress
// from one address block and kMostGames in all: a game that would be one too many pushes out
// the game heard of least lately (of its block, else of all). A game is found by its address
// and port in constant time, however many datagrams come.
class TListener : public QObject {
    Q_OBJECT
  public:
    explicit TListener(QObject* parent = nullptr);
    ~TListener() override;
    // Listens on port (kAnnouncePort unless a test says else) of address (any by default);
    // false when the port cannot be had.
    bool Start(const QHostAddress& address = QHostAddress::AnyIPv4, uint16_t port = kAnnouncePort);
    // Stops listening; every game listed goes.
    void Stop();
    // The UDP port listened on (the one picked, when Start was given 0).
    uint16_t Port() const;
    // How long a silent game stays listed: kForgetAfterMs unless a test wants it gone sooner.
    void SetForgetAfter(int milliseconds);
    // Games heard of lately (kForgetAfterMs unless set), in the order first heard.
    std::vector<TLanGame> Games() const;
    std::size_t Count() const { return FGames.size(); }
    // Datagrams that were not announcements.
    int Ignored() const { return FIgnored; }

  signals:
    // A game first heard of, a listed game whose announcement says something new, a game gone
    // (ended, silent too long, pushed out by newer ones, or the listener stopped). Each comes
    // once the list holds what it says; the slots must not change the listener.
    void gameAdded(const lan::TLanGame& game);
    void gameChanged(const lan::TLanGame& game);
    void gameRemoved(const lan::TLanGame& game);
    // After the games of one batch of datagrams, or of one sweep, were added, changed or gone.
    void changed();

  private:
    struct TKey {
        QHostAddress Address; // IPv4 as IPv4, never mapped into IPv6
        uint16_t Port = 0;
        bool operator==(const TKey& other) const = default;
    };
    struct TAddressHash {
        std::size_t operator()(const QHostAddress& address) const;
    };
    struct TKeyHash {
        std::size_t operator()(const TKey& key) const;
    };
    struct TEntry {
        TLanGame Game;
        std::list<TKey>::iterator Age; // its place in FByLastHeard
    };
    using TGames = std::unordered_map<TKey, TEntry, TKeyHash>;

    void ReadPending();
    // Takes in one announcement; true when the list changed.
    bool Take(const QHostAddress& sender, const TAnnouncement& announcement);
    void Add(const TKey& key, const TAnnouncement& announcement);
    void Remove(TGames::iterator found);
    void Forget();

    QUdpSocket* FSocket;
    QTimer FSweep;
    int FForgetAfterMs = kForgetAfterMs;
    TGames FGames;
    // Every listed game, the one heard of least lately first.
    std::list<TKey> FByLastHeard;
    // The listed games of each address block, the one heard of least lately first.
    std::unordered_map<QHostAddress, std::vector<TKey>, TAddressHash> FKeysByBlock;
    uint64_t FLastId = 0;
    int FIgnored = 0;
};

} // namespace lan
