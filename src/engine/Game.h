#pragma once
// The game as the window, the bot and the tests play it: the match (rules, state, clock) and,
// online, the session that connects it to the other computers (a THostSession, a
// TGuestSession or a TWatcherSession). The game applies the notice rule (what this computer's
// player does goes to the peers), the sessions apply what the peers do through the game's
// public operations, and whoever shows the game listens to its signals.

#include "Match.h"
#include "PeerProtocol.h"
#include "Session.h"
#include "Transport.h"

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class THostSession;
class TGuestSession;
class TWatcherSession;
class TServerSocket;
class TClientSocket;
class TMemoryNetwork;

enum TGameMode : uint8_t { gmLocal = 0, gmHost = 1, gmGuest = 2 };

class TTintafall : public TMatch {
    Q_OBJECT
  public:
    using TSeatTimeout = ::TSeatTimeout;
    static constexpr TSeatTimeout stEndGame = ::stEndGame;
    static constexpr TSeatTimeout stComputer = ::stComputer;
    using TMissingSeat = ::TMissingSeat;

    // ---- Fields, in the order of the game's data model ----
    int32_t FVersion = peer::kProtocolVersion;
    TGameMode FGameMode = gmLocal;
    // The position itself (colours, size, grid, players, player on turn, column and block)
    // is the rules' part of the engine.
    int32_t FLocalPlayer = 0;
    uint8_t FPending = 0; // kept for the data model; each connection keeps its own pending code

    TTintafall();
    ~TTintafall() override;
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

    // ---- The solo challenge ----
    // A local game of one player is a challenge: this many drops, and the score to beat.
    static constexpr int32_t kSoloDrops = 100;
    // A local game of one seat (the challenge of a fixed number of drops).
    bool SoloChallenge() const { return FGameMode == gmLocal && FPlayerCount == 1; }

    // ---- Aids: hints and undo ----
    // A local game whose seats are all computer players but one offers its player aids: a
    // hint (the window asks a computer player) and undo. Online games have neither. Each aid
    // used is kept with the game's result.
    enum TAid : uint8_t { aidHint = 0x01, aidUndo = 0x02 };
    bool AidsAllowed() const;
    uint8_t AidsUsed() const { return FAidsUsed; }
    // The window has shown a hint for the position on turn; nothing where aids are not allowed.
    void NoteHintShown();
    // The turns that can be taken back: one per drop of the player's seat, taken just before
    // that drop (its block where the player had it).
    int UndoDepth() const { return static_cast<int>(FUndo.size()); }
    // Whether Undo would take a turn back now: aids allowed, a turn to take back, the game
    // running (not paused, not over) and no drop being shown.
    bool CanUndo() const;
    // Takes back the player's latest drop and every computer drop after it: board, scores,
    // clocks, the player on turn, the block and its column are as they were just before it.
    bool Undo();
    // Undo keeps at most this many turns.
    static constexpr std::size_t kUndoTurns = 1000;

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
    // The same through connector, which makes the connection to the host (and each one after
    // a cut): a host reached by an invite code. label names the host in the log.
    bool JoinGameThrough(const std::string& playerName, TConnector connector,
                         const std::string& label);
    // Takes seat back in the game hosted at address with the seat's key, as a guest whose
    // connection was cut does, for a guest that was another run of the program (it crashed,
    // or was ended without leaving). The host answers as to a rejoin: the seat and the whole
    // state, or a close when it holds no such seat (reported as disconnected once the hold
    // time is over or the host refused). False, with networkError, when the connection cannot
    // be opened; false at once without the extensions, a key or a guest's seat.
    bool RejoinGame(const std::string& playerName, const std::string& address, int32_t seat,
                    const peer::TSeatKey& key);
    // A guest: the key that takes its seat back, as the host gave it last (all zero: none).
    // seatKeyChanged says when it changes.
    peer::TSeatKey SeatKey() const;
    // This computer leaves the online game on purpose: a guest says goodbye to its host, a
    // host tells its version-201 guests and watchers that it ended the game (a game under
    // way ends with its standings, TMatchEnd::HostEnded), and the session is dropped without
    // further events. Nothing for a local game.
    void LeaveOnline();
    // A guest or watcher whose host ended the game (mcHostEnded).
    bool EndedByHostSaid() const;
    // Joins the game hosted at address as a watcher (protocol version 201): no seat, the whole
    // state on arrival, then every move as the players see it; it may chat and never moves.
    // connected is emitted once the state has arrived; a host that takes no watcher (full, or
    // one that only knows version 200) closes the connection, reported as disconnected. False,
    // with networkError, when the connection cannot be opened; false at once with the
    // extensions off.
    bool WatchGame(const std::string& watcherName, const std::string& address);
    // The same through connector, as JoinGameThrough.
    bool WatchGameThrough(const std::string& watcherName, TConnector connector,
                          const std::string& label);
    // Host: a guest's connection made elsewhere (one a relay brought) is treated as if it had
    // been accepted; the game owns transport from here. False, with transport closed, when
    // this computer is not hosting.
    bool AdoptConnection(TTransport* transport);
    // A guest engine that watches: FLocalPlayer is then kWatcherSeat, a seat nobody has.
    bool Watching() const;
    // A watcher the host has let in: its first whole state has arrived.
    bool WatcherLetIn() const;
    std::string WatcherName() const;
    // Host: the watchers of its game now.
    int WatcherCount() const;
    void SendChat(const std::string& text);
    // The TCP port to listen on (host) or connect to (guest); 2580 unless a test or a tool
    // asks for another. Port 0 lets a host pick a free port, read back with ListeningPort.
    void SetPort(uint16_t port) { FSettings.Port = port; }
    uint16_t Port() const { return FSettings.Port; }
    // The address a host listens on; all interfaces unless set (tests use loopback).
    void SetListenAddress(const std::string& address) { FSettings.ListenAddress = address; }
    // The local address a guest or watcher connects from; the system's choice unless a test
    // or a tool asks for one (a peer at another address, on loopback).
    void SetLocalAddress(const std::string& address) { FSettings.LocalAddress = address; }
    const std::string& ListenAddress() const { return FSettings.ListenAddress; }
    uint16_t ListeningPort() const;
    // Hosts listen and guests connect on network instead of TCP from the next NewGame,
    // JoinGame or WatchGame on (null: TCP, the default). Tests drive whole sessions this way.
    void SetNetwork(TMemoryNetwork* network);
    // Host: how long a new connection may take to say a valid hello before it is closed;
    // peer::kHelloTimeoutMs unless a test asks for less.
    void SetHelloTimeout(int milliseconds) { FSettings.HelloTimeoutMs = milliseconds; }
    // Protocol version 201 (rejoining, boards that repair themselves): on unless a test or a
    // tool plays a program that only knows version 200. A guest with it says hello with 201 and
    // falls back to 200 when the host refuses; a host with it accepts both.
    void SetExtensions(bool on) { FSettings.Extended = on; }
    bool Extensions() const { return FSettings.Extended; }
    // The version the guest's current connection said hello with (200 or 201).
    int32_t HelloVersion() const;
    // How long a host keeps the seat of a version-201 guest whose connection was cut during a
    // game, and how long such a guest keeps trying to come back; kSeatHoldMs unless a test asks
    // for less.
    static constexpr int kSeatHoldMs = 120000;
    void SetSeatHoldTime(int milliseconds) { FSettings.SeatHoldMs = milliseconds; }
    // How often a host counts down its held seats (and tells its guests); a second unless a
    // test asks for less.
    void SetHoldTickInterval(int milliseconds) { FSettings.HoldTickMs = milliseconds; }
    int SeatHoldTime() const { return FSettings.SeatHoldMs; }
    // What a host does when a held seat's time runs out, when nobody listens to seatTimedOut:
    // end the game as a dropped guest always did, or let a computer player take the seat.
    void SetSeatTimeoutChoice(TSeatTimeout choice) { FSettings.SeatTimeoutChoice = choice; }
    // The host's player's answer to seatTimedOut; the seat (and the game) waits for it.
    void AnswerSeatTimeout(int32_t seat, TSeatTimeout choice);
    // Whether anybody listens to seatTimedOut (otherwise the setting decides at once).
    bool SeatTimeoutAsked() const;
    // The host's player ends a held seat's wait before its time, choosing as at the time-out.
    // False when the seat is not held.
    bool EndHold(int32_t seat, TSeatTimeout choice);
    // Host: the seats whose wait ran out (or whose guests left) and that wait for
    // AnswerSeatTimeout; their guests may still come back meanwhile.
    std::vector<int32_t> SeatsToDecide() const;
    // A seat waiting for its guest, and the seconds left. On a host: its held seats; on a
    // guest: what the host said, or this guest's own seat while it reconnects.
    std::vector<TMissingSeat> MissingSeats() const;
    // A guest trying to come back to its seat after its connection was cut.
    bool Rejoining() const;
    // A guest: whole states taken because its board differed from the host's, or on rejoining.
    int WholeStatesTaken() const;
    // A guest: nanoseconds from its latest rejoin hello (mcRejoin) to the whole state taken.
    int64_t LastRejoinNs() const;
    // The mcWholeState message a guest on seat would receive now.
    std::string WholeStateMessage(int32_t seat) const;

    // The session of an online game (null for a local game, or the other side's kind).
    THostSession* HostSession() const { return FHost.get(); }
    TGuestSession* GuestSession() const { return FGuest.get(); }
    // The host's listening socket and its connections, and a guest's connection (tests).
    TServerSocket* Server() const;
    TClientSocket* Client() const;

    // Tests and fuzzing: runs this side's real reader over bytes as if they came from one peer
    // connection kept in memory (a newly accepted guest when hosting, the host when a guest),
    // then closes that connection as a peer would. Sends go nowhere.
    void FeedPeerBytes(const char* data, std::size_t size);

    // ---- The turn clock ----
    // (TMatch::SetTurnLimit sets it; a new game starts without one, a guest takes its host's.)
    // When the player on turn runs out of time, a computer player makes that seat's move:
    // turnTimedOut asks for it, and its receiver plays the move through PlayTurnFor. A local
    // game and a host's own player are played for at once; a guest's seat once its program has
    // stopped moving (the host pauses that guest alone and waits for its word, so no move of
    // the guest's can cross the host's on the way). Whatever was not played by the receiver
    // (nobody listening, or no move found) becomes a drop where the block is, or in the
    // nearest column with room.
    // The moves (peer::MoveCode) of the seat on turn, played here and sent to every peer as
    // the seat's own; only while turnTimedOut is being answered. False when that is not so
    // or no drop came of them.
    bool PlayTurnFor(int32_t seat, const std::vector<uint8_t>& moves);
    // Host: how long a guest whose time ran out has to send its pause back before its turn
    // is taken anyway; peer::kTurnPauseWaitMs unless a test asks for less.
    void SetTurnPauseWait(int milliseconds) { FSettings.TurnPauseWaitMs = milliseconds; }
    // Sessions: the seat's turn is taken from it now (nothing when it is not on turn).
    void TimeOutTurn(int32_t seat);

    // ---- What the sessions do to the game ----
    // A peer's move, made by the player on turn at another computer, played here at once.
    void PlayPeerMove(uint8_t move);
    // A running game waits for a missing player (its clock stands); tellPeers sends the pause
    // to the peers. False when the game was not running.
    bool PauseForMissing(bool tellPeers);
    // The game that waited for missing players goes on, and the peers hear of it.
    void ResumeAfterMissing();
    // A host's game starts once every seat said it is ready.
    void StartWhenAllReady();
    // A guest: the host's grid size, player count, this guest's seat and the next block.
    bool TakeGridSize(int32_t size);
    bool TakePlayerCount(int32_t count);
    void TakeSeat(int32_t seat);
    void TakeBlock(const std::array<uint8_t, 3>& colors);
    // A guest: puts the host's whole state in place, after checking all of it; the state the
    // match was in before, or nothing (and nothing changed) when the state does not hold
    // together. AnnounceTakenState then says what changed.
    std::optional<TMatchState> TakeWholeState(const std::string& payload, bool watcher);
    void AnnounceTakenState(TMatchState before);
    // The game stops, then the window hears why.
    enum class TReport : uint8_t { Disconnected, NetworkError };
    void StopAndReport(TReport report);
    // A guest or watcher: the host ended the game; it stops with the standings so far and
    // hostEnded is emitted.
    void EndedByHost();

  signals:
    // Undo put an earlier position in place.
    void undone();
    // The match's state changed here and the peers have been told (the match's own started,
    // paused, resumed and stopped come before the peers are told, and not for a state taken
    // from the host).
    void gameStarted();
    void gamePaused();
    void gameResumed();
    void gameStopped();
    // A host accepted a guest, a guest was accepted (or is back), a watcher was let in.
    void connected();
    // The connection to a peer that mattered closed, or failed.
    void disconnected();
    void networkError();
    // A player's chat line, and a watcher's.
    void chatReceived(const std::string& name, const std::string& text);
    void watcherChatReceived(const std::string& name, const std::string& text);
    // A host: a watcher came or went.
    void watchersChanged();
    // A guest left a game under way on purpose (on the host, and on its 201 guests and
    // watchers); the host's player is then asked what becomes of the seat (seatTimedOut).
    void playerLeft(int32_t seat);
    // MissingSeats or Rejoining changed (every tick while a seat waits).
    void missingChanged();
    // A host: a held seat's wait ran out; the game waits for AnswerSeatTimeout. Emitted from
    // the event loop, never from inside another engine call. Without a receiver the setting
    // decides at once.
    void seatTimedOut(int32_t seat);
    // The player on seat ran out of time; the receiver plays the seat's move now, through
    // PlayTurnFor, before returning.
    void turnTimedOut(int32_t seat);
    // A guest: the host gave its seat a new key (on joining and after every rejoin).
    void seatKeyChanged();
    // A guest or watcher: the host ended the game on purpose; the game has stopped, the
    // standings so far are its result.
    void hostEnded();
    // A guest or watcher put its host's whole state in place (a recording keeps it).
    void positionTaken();
    // This computer's player (or watcher) sent a chat line.
    void chatSent(const std::string& text);

  private:
    void OnTurnRanOut(int32_t seat);
    // One move code through this computer's own controls (the notice rule applies).
    void PlayMove(uint8_t move);
    // A watcher's engine moves the block only as the players' moves arrive, never by itself.
    bool WatcherHands() const { return Watching() && !FPeerMove; }
    // The notice rule: send message to the peers only when this computer's player is on
    // turn; nothing ever leaves a local game.
    void Notice(const std::string& message);
    // Host: to every seated guest and watcher. Guest: to the host. Local: nothing.
    void SendToPeers(const std::string& message);
    // Ends whatever session there is: a guest says goodbye to its host, a host to its
    // version-201 guests, the game stops; the session is then dropped without events and
    // deleted from the event loop, so a session's own handler may end it.
    void EndSession();
    // Resets the match for a game joined or watched.
    void ResetForGuest(const std::string& name, bool watch);
    bool OpenGuestSession(std::unique_ptr<TGuestSession> session, const std::string& address);
    bool OpenGuestSessionThrough(std::unique_ptr<TGuestSession> session, TConnector connector,
                                 const std::string& label);
    void AfterStop();

    TSessionSettings FSettings;
    std::unique_ptr<THostSession> FHost;
    std::unique_ptr<TGuestSession> FGuest;
    // A guest that says it is ready before the host has told it its seat: the notice waits
    // for the seat, or it would name player 0, the host.
    bool FReadyPending = false;
    // A guest's drop was made; the host's block for the next turn has not arrived yet.
    bool FAwaitingBlock = false;
    bool FPeerMove = false; // a peer's move is being played here
    // The seat whose timed-out turn is being played here, and the moves sent for it so far.
    int32_t FTakingTurnOf = -1;
    std::vector<uint8_t> FMovesTaken;
    // Aids of a local game: the snapshots undo goes back to, and the aids used.
    std::deque<TSnapshot> FUndo;
    uint8_t FAidsUsed = 0;
};
