#pragma once
// The game engine: board, players, the block on turn, game mode and state, the effect queues
// and the two socket components of online play. The window owns one engine for the whole run
// and reads its fields directly; the engine reports back only through its events.

#include "Match.h"
#include "PeerProtocol.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

class QTimer;
class TServerSocket;
class TClientSocket;
class TPeerConnection;
class TMemoryNetwork;

enum TGameMode : uint8_t { gmLocal = 0, gmHost = 1, gmGuest = 2 };

class TTintafall : public TMatch {
  public:
    using TEvent = std::function<void(TTintafall&)>;
    using TChatEvent =
        std::function<void(TTintafall&, const std::string& name, const std::string& text)>;

    // ---- Fields, in the order of the game's data model ----
    int32_t FVersion = peer::kProtocolVersion;
    TGameMode FGameMode = gmLocal;
    // The position itself (colours, size, grid, players, player on turn, column and block)
    // is the rules' part of the engine.
    int32_t FLocalPlayer = 0;
    std::unique_ptr<TServerSocket> FServer;
    std::unique_ptr<TClientSocket> FClient;
    uint8_t FPending = 0; // kept for the data model; each connection keeps its own pending code

    TEvent OnNetworkError;
    TEvent OnConnected;
    TEvent OnDisconnected;
    TChatEvent OnChat;
    TEvent OnStart;
    TEvent OnStop;
    TEvent OnPause;
    TEvent OnResume;

    TTintafall();
    ~TTintafall();
    TTintafall(const TTintafall&) = delete;
    TTintafall& operator=(const TTintafall&) = delete;

    // ---- Game state ----
    // False, with nothing changed, for a mode other than local or host or a count outside
    // 1..kMaxPlayers, 1..kMaxColors or kMinGridSize..kMaxGridSize; otherwise false only when a
    // host cannot listen.
    bool NewGame(TGameMode mode, int32_t playerCount, int32_t colorCount, int32_t gridSize,
                 const std::vector<std::string>& names);
    void Start();
    void Pause();
    void Resume();
    void Stop();
    void SetReady();
    // Host: open guest connections, including those that have not said hello yet.
    int ConnectionCount() const;
    // A local game's clock waits while the window asks or shows something; a hold on a game
    // that is not running, or not local, changes nothing.
    void HoldClock(bool hold);
    // Host: guests whose hello was accepted, each holding a seat.
    int SeatedGuests() const;

    // ---- Block moves and drop ----
    void MoveLeft();
    void MoveRight();
    void RotateUp();
    void RotateDown();
    void Drop();

    // A guest whose player is on turn waits for the host's block for the next turn; until it
    // arrives the five moves do nothing.
    bool WaitingForBlock() const;

    // ---- Computer seats ----
    // Marks a seat of the current game as played by this computer (or by a person again), at
    // strength 0 easy, 1 normal or 2 hard. Local games: any seat. A host: any seat but its
    // own; its guests see that seat's moves as they see the host's, and no guest is given it.
    // False, with nothing changed, for a seat that cannot be one.
    bool SetComputerSeat(int32_t index, bool computer, uint8_t strength = 1);
    // Whether the player on turn is a computer seat played here.
    bool ComputerOnTurn() const;
    // Seats guests may take: the host's own and the computer seats are not among them.
    int32_t GuestSeats() const;

    // ---- Online play ----
    bool JoinGame(const std::string& playerName, const std::string& address);
    // Joins the game hosted at address as a watcher (protocol version 201): no seat, the whole
    // state on arrival, then every move as the players see it; it may chat and never moves.
    // OnConnected runs once the state has arrived; a host that takes no watcher (full, or one
    // that only knows version 200) closes the connection, reported as OnDisconnected. False,
    // with OnNetworkError, when the connection cannot be opened; false at once with the
    // extensions off.
    bool WatchGame(const std::string& watcherName, const std::string& address);
    // A guest engine that watches: FLocalPlayer is then kWatcherSeat, a seat nobody has.
    bool Watching() const { return FWatching; }
    // A watcher the host has let in: its first whole state has arrived.
    bool WatcherLetIn() const { return FWatching && FWatchIn; }
    const std::string& WatcherName() const { return FWatcherName; }
    // Host: the watchers of its game now.
    int WatcherCount() const;
    // Runs on a host when a watcher comes or goes.
    TEvent OnWatchersChanged;
    // A watcher's chat line (on the host, its guests and other watchers); OnChat when unset.
    TChatEvent OnWatcherChat;
    void SendChat(const std::string& text);
    // The TCP port to listen on (host) or connect to (guest); 2580 unless a test or a tool
    // asks for another. Port 0 lets a host pick a free port, read back with ListeningPort.
    void SetPort(uint16_t port) { FPort = port; }
    uint16_t Port() const { return FPort; }
    // The address a host listens on; all interfaces unless set (tests use loopback).
    void SetListenAddress(const std::string& address) { FListenAddress = address; }
    const std::string& ListenAddress() const { return FListenAddress; }
    uint16_t ListeningPort() const;
    // Hosts listen and guests connect on network instead of TCP from the next NewGame,
    // JoinGame or WatchGame on (null: TCP, the default). Tests drive whole sessions this way.
    void SetNetwork(TMemoryNetwork* network);
    // Host: how long a new connection may take to say a valid hello before it is closed;
    // peer::kHelloTimeoutMs unless a test asks for less.
    void SetHelloTimeout(int milliseconds) { FHelloTimeoutMs = milliseconds; }
    // Protocol version 201 (rejoining, boards that repair themselves): on unless a test or a
    // tool plays a program that only knows version 200. A guest with it says hello with 201 and
    // falls back to 200 when the host refuses; a host with it accepts both.
    void SetExtensions(bool on) { FExtended = on; }
    bool Extensions() const { return FExtended; }
    // The version the guest's current connection said hello with (200 or 201).
    int32_t HelloVersion() const { return FHelloVersion; }
    // How long a host keeps the seat of a version-201 guest whose connection was cut during a
    // game, and how long such a guest keeps trying to come back; kSeatHoldMs unless a test asks
    // for less.
    static constexpr int kSeatHoldMs = 120000;
    void SetSeatHoldTime(int milliseconds) { FSeatHoldMs = milliseconds; }
    // How often a host counts down its held seats (and tells its guests); a second unless a
    // test asks for less.
    void SetHoldTickInterval(int milliseconds);
    int SeatHoldTime() const { return FSeatHoldMs; }
    // What a host does when a held seat's time runs out: end the game as a dropped guest always
    // did, or let a computer player take the seat. OnSeatTimeout, when set, is asked instead
    // (the window asks its player); otherwise the setting decides.
    enum TSeatTimeout : uint8_t { stEndGame = 0, stComputer = 1 };
    void SetSeatTimeoutChoice(TSeatTimeout choice) { FSeatTimeoutChoice = choice; }
    std::function<TSeatTimeout(TTintafall&, int32_t seat)> OnSeatTimeout;
    // A seat waiting for its guest, and the seconds left. On a host: its held seats; on a
    // guest: what the host said, or this guest's own seat while it reconnects.
    struct TMissingSeat {
        int32_t Seat = 0;
        int32_t SecondsLeft = 0;
    };
    std::vector<TMissingSeat> MissingSeats() const;
    // A guest trying to come back to its seat after its connection was cut.
    bool Rejoining() const { return FRejoining; }
    // Runs whenever MissingSeats or Rejoining changes (every second while a seat waits).
    TEvent OnMissingChanged;
    // A guest: whole states taken because its board differed from the host's, or on rejoining.
    int WholeStatesTaken() const { return FWholeStatesTaken; }
    // A guest: nanoseconds from its latest rejoin hello (mcRejoin) to the whole state taken.
    int64_t LastRejoinNs() const { return FLastRejoinNs; }
    // The mcWholeState message a guest on seat would receive now.
    std::string WholeStateMessage(int32_t seat) const;

    // Tests and fuzzing: runs this side's real reader over bytes as if they came from one peer
    // connection kept in memory (a newly accepted guest when hosting, the host when a guest),
    // then closes that connection as a peer would. Sends go nowhere.
    void FeedPeerBytes(const char* data, std::size_t size);

  private:
    // A watcher's engine moves the block only as the players' moves arrive, never by itself.
    bool WatcherHands() const { return FWatching && !FPeerMove; }
    // The notice rule: send message to the peers only when this computer's player is on
    // turn; nothing ever leaves a local game.
    void Notice(const std::string& message);
    // Host: to every guest connection in connection order. Guest: to the host. Local: nothing.
    void SendToPeers(const std::string& message);
    // Online-play parts of construction, destruction and NewGame; local games never open a
    // socket through them.
    void InitNetwork();
    void ShutdownNetwork();
    void CloseServer(); // stops listening and drops every guest connection without events
    bool Listen();      // starts a hosted game's listening socket; false (and OnNetworkError)
                        // when the port cannot be had
    // A match state change this side made, told to the peers and the window.
    void AfterStart();
    void AfterStop();

    // ---- Online play: sending, the host's and the guest's socket handlers ----
    void SendCode(TPeerConnection& connection, const std::string& message);
    void SendControl(uint8_t control, TPeerConnection& connection);
    void ServerClientConnect(TPeerConnection& connection);
    void ServerClientDisconnect(TPeerConnection& connection);
    void ServerClientError(TPeerConnection& connection, int& errorCode);
    void ServerClientRead(TPeerConnection& connection);
    void ClientConnect(TPeerConnection& connection);
    void ClientDisconnect(TPeerConnection& connection);
    void ClientError(TPeerConnection& connection, int& errorCode);
    void ClientRead(TPeerConnection& connection);
    void ReadMessages(TPeerConnection& connection, TGameMode side);
    void StopAndReport(const TEvent& event);
    // Acting on one whole message; false when the message leaves the stream untrustworthy
    // and the connection must close.
    bool HostAct(TPeerConnection& connection, uint8_t code, const std::string& payload);
    void HostControl(TPeerConnection& connection, uint8_t control);
    void HostMove(TPeerConnection& connection, uint8_t move);
    void HostPlayerMessage(TPeerConnection& connection, uint8_t code, const std::string& payload);
    // Whether seat is on turn, once a drop being shown here has been settled.
    bool OnTurnAfterSettling(int32_t seat);
    bool GuestAct(TPeerConnection& connection, uint8_t code, const std::string& payload);
    void Handshake(TPeerConnection& connection, int32_t version);
    void RelayToOthers(TPeerConnection& from, const std::string& message);
    // Host: to every seated guest and watcher but except, in connection order; only to those
    // that said hello with version 201 when extendedOnly.
    void Broadcast(const std::string& message, const TPeerConnection* except, bool extendedOnly);
    void ApplyPeerMove(uint8_t move);
    void HostReaderFailed(TPeerConnection& connection);
    void GuestReaderFailed();
    void StopListening(); // the listening socket and its guests, without events

    // ---- Version 201 (ExtendedSessions.cpp) ----
    void AfterDrop(); // a host sends the drop's digest to its extended guests
    bool TakeWholeState(const std::string& payload);
    void SendToExtended(const std::string& message);
    bool HoldSeat(TPeerConnection& connection); // true when the seat is held, not given up
    void HoldTick();
    // The host's player decides about a seat whose wait ran out; asked from the event loop,
    // never from inside the tick that found it.
    void AskSeatTimeout(int32_t seat);
    // Carries the decision out; false when it ended the game.
    bool DecideSeat(int32_t seat, TSeatTimeout choice);
    void HostRejoin(TPeerConnection& connection, const std::string& payload);
    void ResumeAfterHolds();
    bool HandSeatToComputer(int32_t seat);
    void GuestDigest(TPeerConnection& connection, const std::string& payload);
    bool GuestLostConnection(); // true when the guest reconnects by itself
    void SendRejoin(TPeerConnection& connection);
    void RejoinAttempt();
    void ScheduleRejoin();
    void GiveUpRejoin();
    void FallBackToOldProtocol();
    bool OpenGuestSession(const std::string& name, const std::string& address, bool watch);
    void HostWatch(TPeerConnection& connection, const std::string& payload);
    void HostWatcherAct(TPeerConnection& connection, uint8_t code, const std::string& payload);
    void WatcherChat(const std::string& name, const std::string& text);
    void SayGoodbye(); // a 201 guest leaving on purpose tells the host so
    void HostSaysGoodbye(); // a host ending its game tells its 201 guests so
    static int64_t NowMs();

    uint16_t FPort = 2580;
    std::string FListenAddress;
    // A guest that says it is ready before the host has told it its seat: the notice waits
    // for the seat, or it would name player 0, the host.
    bool FReadyPending = false;
    // A guest's drop was made; the host's block for the next turn has not arrived yet.
    bool FAwaitingBlock = false;
    int FHelloTimeoutMs = 0; // 0: peer::kHelloTimeoutMs

    // Version 201.
    bool FExtended = true;
    int32_t FHelloVersion = peer::kExtendedVersion;
    bool FGuestAccepted = false; // the host accepted this guest's hello
    bool FLeaving = false;       // a guest's goodbye is being sent
    int FWholeStatesTaken = 0;
    int FSeatHoldMs = kSeatHoldMs;
    TSeatTimeout FSeatTimeoutChoice = stEndGame;
    struct THeldSeat {
        int32_t Seat = 0;
        int32_t Key = 0;
        int64_t DeadlineMs = 0;
    };
    std::vector<THeldSeat> FHeldSeats;       // host
    std::vector<int32_t> FDecidingSeats;     // host: waited in vain, the player is being asked
    std::vector<int32_t> FSeatKeys;          // host: the key of each seat, 0 none
    bool FPausedForHolds = false;            // host: the holds paused a running game
    std::unique_ptr<QTimer> FHoldTimer;      // host: every second while seats are held
    std::vector<TMissingSeat> FHostSaysMissing; // guest
    int32_t FRejoinKey = 0;                  // guest: the key of its seat, 0 none
    bool FRejoining = false;
    int64_t FRejoinDeadlineMs = 0;
    int FRejoinPauseMs = 0;
    std::unique_ptr<QTimer> FRejoinTimer;
    int64_t FRejoinSentNs = 0;
    int64_t FLastRejoinNs = 0;
    bool FWatching = false;      // guest: watches instead of playing
    bool FPeerMove = false;      // a peer's move is being played here
    bool FWatchIn = false;       // guest: the watched game's state has arrived
    bool FWatchAgain = false;    // guest: a watcher cut off reconnects to watch on
    std::string FWatcherName;    // guest: the name it watches under
};
