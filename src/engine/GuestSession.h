#pragma once
// A guest's side of an online game: it connects to the host, says hello (version 201 first,
// 200 when the host does not know 201), mirrors everything the host sends onto its own game,
// repairs its board from the host's whole state, and comes back to its seat by itself after a
// cut. A watcher is a guest that holds no seat and never moves. Both change the game only
// through the game's public operations.

#include "PeerProtocol.h"
#include "Session.h"
#include "Transport.h"

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TTintafall;
class TClientSocket;
class TPeerConnection;

enum class TGuestState : uint8_t {
    Connecting, // the connection to the host is being opened
    Greeting,   // the hello (or a watcher's) is sent, the host's answer awaited
    Joined,     // the host accepted: playing the seat, or watching
    Rejoining,  // the connection was cut during the game: coming back by itself
    Closed,     // left, refused, given up, or the host has gone
};

class TGuestSession : public QObject {
    Q_OBJECT
  public:
    TGuestSession(TTintafall& game, const TSessionSettings& settings, std::string name);
    ~TGuestSession() override;

    TGuestState State() const { return FState; }
    // Starts connecting to the host at address; false when the attempt cannot even start.
    bool Open(const std::string& address);
    // Starts connecting to the host through connector, which also makes each connection after
    // a cut; label names the host in the log. False when the attempt cannot even start.
    bool OpenThrough(TConnector connector, const std::string& label);
    // Starts connecting to the host at address to take seat back with key (mcRejoin instead
    // of a hello), as after a cut: it keeps trying for the hold time. The seat's guest was
    // another run of the program; false when the attempt cannot even start.
    bool OpenRejoin(const std::string& address, int32_t seat, const peer::TSeatKey& key);
    // The key this guest shows to have its seat back (all zero: none).
    const peer::TSeatKey& SeatKey() const { return FRejoinKey; }
    // The host said it ended the game (mcHostEnded).
    bool HostEnded() const { return FHostEnded; }
    // Forgets the connection without telling anybody (the session is being replaced).
    void Close();
    // A version-201 guest leaving on purpose tells the host, so its seat is not held.
    void SayGoodbye();
    // To the host, if connected.
    void Send(const std::string& message);

    virtual bool Watching() const { return false; }
    // The version this connection said hello with (200 or 201).
    int32_t HelloVersion() const { return FHelloVersion; }
    bool Rejoining() const { return FState == TGuestState::Rejoining; }
    // This seat while it reconnects, otherwise the seats the host says are missing.
    std::vector<TMissingSeat> MissingSeats() const;
    int WholeStatesTaken() const { return FWholeStatesTaken; }
    int64_t LastRejoinNs() const { return FLastRejoinNs; }
    TClientSocket& Client() { return *FClient; }

    // Runs the guest's reader over bytes as if the host had sent them, then closes that
    // connection as a host would (tests and fuzzing).
    void FeedBytes(const char* data, std::size_t size);

  protected:
    // The first words on a new connection, and on one that comes back after a cut.
    virtual void SayHello(TPeerConnection& connection);
    virtual void SayHelloAgain(TPeerConnection& connection);
    // Whether a cut during the game is worth coming back from.
    virtual bool MayComeBack() const { return FRejoinKey != peer::TSeatKey{}; }
    // The host's whole state has been taken; arrived says it was the first after a rejoin.
    virtual void WholeStateTaken(bool rejoined);
    // The host said goodbye: nothing to come back to.
    virtual void HostLeft() { FRejoinKey = {}; }

    TTintafall& FGame;
    const TSessionSettings& FSettings;
    std::unique_ptr<TClientSocket> FClient;
    TGuestState FState = TGuestState::Closed;
    int64_t FRejoinSentNs = 0;

  private:
    void Connected(TPeerConnection& connection);
    void Disconnected(TPeerConnection& connection);
    void Failed(TPeerConnection& connection, int& errorCode);
    void Read(TPeerConnection& connection);
    bool Act(TPeerConnection& connection, uint8_t code, const std::string& payload);
    bool Control(TPeerConnection& connection, uint8_t control);
    void Digest(TPeerConnection& connection, const std::string& payload);
    void ReaderFailed();
    bool LostConnection(); // true when the guest reconnects by itself
    void ScheduleRejoin();
    void RejoinAttempt();
    void GiveUpRejoin();
    void FallBackToOldProtocol();
    // The host as the log names it: its address and port, or the connector's label.
    QString HostName() const;

    std::string FName;
    int32_t FHelloVersion = 0;
    peer::TSeatKey FRejoinKey{}; // all zero: none
    int64_t FRejoinDeadlineMs = 0;
    int FRejoinPauseMs = 0;
    QTimer FRejoinTimer;
    int64_t FLastRejoinNs = 0;
    int FWholeStatesTaken = 0;
    std::vector<TMissingSeat> FHostSaysMissing;
    bool FHostEnded = false;
};

class TWatcherSession : public TGuestSession {
    Q_OBJECT
  public:
    TWatcherSession(TTintafall& game, const TSessionSettings& settings, std::string name);

    bool Watching() const override { return true; }
    // The host has let this watcher in: its first whole state has arrived.
    bool LetIn() const { return FLetIn; }
    const std::string& Name() const { return FWatcherName; }

  protected:
    void SayHello(TPeerConnection& connection) override;
    void SayHelloAgain(TPeerConnection& connection) override;
    bool MayComeBack() const override { return FWatchAgain; }
    void WholeStateTaken(bool rejoined) override;
    void HostLeft() override { FWatchAgain = false; }

  private:
    std::string FWatcherName;
    bool FLetIn = false;
    bool FWatchAgain = false; // cut off after being let in: reconnects to watch on
};
