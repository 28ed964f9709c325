#pragma once
// The host's side of an online game: it listens, admits guests and watchers, relays what each
// guest says for its own seat to the others, holds the seat of a version-201 guest whose
// connection was cut, and tells everybody the game's progress. It changes the game only
// through the game's public operations.

#include "PeerLimits.h"
#include "PeerProtocol.h"
#include "Session.h"

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class TTintafall;
class TServerSocket;
class TPeerConnection;
class TTransport;

enum class THostState : uint8_t {
    Closed,       // not listening (before Listen, after Close, or listening failed)
    Listening,    // taking guests and watchers, the game as its players make it
    HoldingSeats, // a cut guest's seat waits for it (or its player decides): the game waits
};

class THostSession : public QObject {
    Q_OBJECT
  public:
    THostSession(TTintafall& game, const TSessionSettings& settings);
    ~THostSession() override;

    THostState State() const { return FState; }
    // Starts listening as the settings say; false when the port cannot be had.
    bool Listen();
    // Stops listening and drops every connection without telling anybody (the game is over
    // or the session replaced). Saying goodbye first is SayGoodbye.
    void Close();
    // Tells the version-201 guests and watchers that the host ends its game (mcHostEnded, then
    // ccClose), so they do not wait to come back; a version-200 guest hears what it always
    // heard.
    void SayGoodbye();

    // To every seated guest and watcher but except, in connection order; only to those that
    // said hello with version 201 when extendedOnly.
    void Broadcast(const std::string& message, const TPeerConnection* except = nullptr,
                   bool extendedOnly = false);
    // The digest of the drop just made, for the version-201 guests to compare.
    void TellDrop();

    // Takes a connection made elsewhere (a guest a relay brought) as if it had been accepted:
    // the same hello time, limits and seats. The session owns transport from here.
    void AdoptConnection(TTransport* transport);

    int ConnectionCount() const;
    int SeatedGuests() const;
    int WatcherCount() const;
    uint16_t ListeningPort() const;
    TServerSocket& Server() { return *FServer; }

    // The seats waiting for their guests, and whether any seat waits (or is being decided).
    std::vector<TMissingSeat> MissingSeats() const;
    bool HoldsSeats() const { return !FHeldSeats.empty() || !FDecidingSeats.empty(); }
    // The seats whose wait ran out (or whose guests left) and that wait for the host's player
    // to decide; their guests may still come back until then.
    std::vector<int32_t> DecidingSeats() const;
    // The host's player's answer about a seat whose wait ran out (or whose guest left);
    // ignored for a seat that is no longer waiting for one.
    void AnswerSeatTimeout(int32_t seat, TSeatTimeout choice);
    // The host's player ends a seat's wait before its time: choice as at the time-out. False
    // for a seat that is not held.
    bool EndHold(int32_t seat, TSeatTimeout choice);
    // Hold time a seat has left in this game.
    int HoldBudgetMs(int32_t seat) const;

    // The turn clock ran out for a guest's seat. That guest alone is paused; once its program
    // has sent the pause back (it moves no more, and every move it made before is here) or
    // after TurnPauseWaitMs, the turn is taken from it (TTintafall::TimeOutTurn) and the guest
    // goes on.
    void TurnRanOut(int32_t seat);
    // The host made these moves for a guest's seat whose time ran out; they will come back.
    void TurnTaken(int32_t seat, const std::vector<uint8_t>& moves);

    // Runs the host's reader over bytes as if a newly accepted guest had sent them, then
    // closes that connection as a peer would (tests and fuzzing).
    void FeedBytes(const char* data, std::size_t size);

  private:
    void ClientConnect(TPeerConnection& connection);
    void ClientDisconnect(TPeerConnection& connection);
    void ClientError(TPeerConnection& connection, int& errorCode);
    void ClientRead(TPeerConnection& connection);
    // Acting on one whole message; false when the message leaves the stream untrustworthy.
    bool Act(TPeerConnection& connection, uint8_t code, const std::string& payload);
    void Control(TPeerConnection& connection, uint8_t control);
    void Move(TPeerConnection& connection, uint8_t move);
    void PlayerMessage(TPeerConnection& connection, uint8_t code, const std::string& payload);
    void Handshake(TPeerConnection& connection, int32_t version);
    void Rejoin(TPeerConnection& connection, const std::string& payload);
    void Watch(TPeerConnection& connection, const std::string& payload);
    void WatcherAct(TPeerConnection& connection, uint8_t code, const std::string& payload);
    void ReaderFailed(TPeerConnection& connection);
    // Whether seat is on turn, once a drop being shown here has been settled.
    bool OnTurnAfterSettling(int32_t seat);
    void Refuse(TPeerConnection& connection);

    bool HoldSeat(TPeerConnection& connection); // true when the seat is held, not given up
    // A version-201 guest left a game under way on purpose: the seat is decided at once.
    void SeatLeft(TPeerConnection& connection);
    void Decide(int32_t seat); // asks the host's player, or lets the setting decide
    void GiveKey(TPeerConnection& connection);
    void AnswerStateRequest(TPeerConnection& connection, int32_t seat);
    void ChargeHold(int32_t seat, int64_t usedMs); // spends hold time of the seat's budget
    void HoldTick();
    void AskSeatTimeout(int32_t seat);
    bool DecideSeat(int32_t seat, TSeatTimeout choice); // false when it ended the game
    void AfterHoldsChanged();
    TPeerConnection* SeatConnection(int32_t seat) const;
    void TakeTurn(TPeerConnection& connection);
    // A move of the guest's own crossed the moves the host made for its timed-out turn.
    void MoveCrossed(TPeerConnection& connection, uint8_t move);
    // The turn clock's word for a newly seated guest or watcher (nothing without a limit).
    void TellTurnClock(TPeerConnection& connection);
    void ResumeAfterHolds();

    TTintafall& FGame;
    const TSessionSettings& FSettings;
    std::unique_ptr<TServerSocket> FServer;
    THostState FState = THostState::Closed;
    struct THeldSeat {
        int32_t Seat = 0;
        int64_t StartMs = 0;
        int64_t DeadlineMs = 0;
    };
    std::vector<THeldSeat> FHeldSeats;
    std::vector<int32_t> FDecidingSeats;   // waited in vain or left, the player is being asked
    std::vector<int32_t> FLeftSeats;       // their guests left on purpose
    std::vector<peer::TSeatKey> FSeatKeys; // the key of each seat, all zero: none
    std::vector<int64_t> FHoldBudgetMs;    // hold time each seat has left in this game
    // What one address has done: wrong keys, watcher connections and chat lines.
    struct TAddressRecord {
        int WrongKeys = 0;
        int64_t LockedUntilMs = 0;
        peer::TLineAllowance Watches{peer::kWatchBurst, peer::kWatchesPerSecond};
        peer::TLineAllowance WatcherLines;
    };
    std::map<QString, TAddressRecord> FAddresses;
    TAddressRecord& Address(const TPeerConnection& connection);
    std::vector<int> FWrongKeysBySeat;
    bool FPausedForHolds = false; // the holds paused a running game
    QTimer FHoldTimer;            // every tick while seats are held
    QTimer FTurnPauseTimer;       // a timed-out guest's pause has not come back yet
    int32_t FTurnPauseSeat = 0;
};
