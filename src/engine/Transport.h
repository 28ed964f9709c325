#pragma once
// A byte stream between two peers, whatever carries it: a TCP socket, or one end of a pair in
// a TMemoryNetwork. A session writes each message in one Write and reads what has arrived;
// what the peer does arrives as the signals. A close asked for here is reported later (from
// the event loop, or from the memory network's pump), never inside the call, so a caller
// walking its connections never has one vanish under it.

#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpSocket>

#include <cstddef>
#include <cstdint>
#include <functional>

class TTransport : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;

    // Open, and not closed from this end.
    virtual bool Connected() const = 0;
    // Hands all bytes over in one write; false when they could not be.
    virtual bool Write(const char* data, std::size_t size) = 0;
    // Pushes written bytes on at once rather than at the next turn of the event loop.
    virtual void Flush() {}
    // Bytes written that have not left yet.
    virtual std::size_t QueuedBytes() const = 0;
    virtual int64_t Available() const = 0;
    // Reads up to maxSize bytes of those that have arrived; -1 when reading failed.
    virtual int64_t Read(char* data, int64_t maxSize) = 0;
    // Ends the stream from this end; bytes already written still go out. disconnected follows
    // later, once, unless it was already reported.
    virtual void Close() = 0;
    // Where the peer is, for the log.
    virtual QString PeerName() const = 0;
    // The peer's address, for the limits kept per address; null where there is none (memory).
    // A connection that a relay carries names the peer behind the relay, not the relay.
    virtual QHostAddress PeerAddress() const { return {}; }
    // The latest error, as a QAbstractSocket::SocketError.
    virtual int Error() const = 0;
    // disconnected has been emitted: this transport says nothing more.
    bool DisconnectReported() const { return FDisconnectReported; }

  signals:
    void connected();
    void readyRead();
    void disconnected();
    // errorCode is a QAbstractSocket::SocketError. An error of an open stream is followed by
    // its close; a failed attempt to connect is reported by this signal alone.
    void errorOccurred(int errorCode);

  protected:
    // Emits disconnected unless it already was.
    void ReportDisconnected();
    // The same, from the event loop: for a close this end asked for.
    void ReportDisconnectedLater();

  private:
    bool FDisconnectReported = false;
    bool FReportPosted = false;
};

// Makes a new transport to a game's host, about to connect (null when no attempt can start):
// for a guest that reaches its host by other means than an address and port.
using TConnector = std::function<TTransport*()>;

// A transport over a QTcpSocket: low delay on, a bounded read buffer, and a close that lets
// the last bytes leave (but not for ever).
class TTcpTransport : public TTransport {
    Q_OBJECT
  public:
    // Takes socket over (connected already, or about to connect).
    explicit TTcpTransport(QTcpSocket* socket, QObject* parent = nullptr);
    ~TTcpTransport() override;

    // Starts the lookup and the connection; connected or errorOccurred tells how it went.
    void ConnectTo(const QString& host, uint16_t port);

    bool Connected() const override;
    bool Write(const char* data, std::size_t size) override;
    void Flush() override;
    std::size_t QueuedBytes() const override;
    int64_t Available() const override;
    int64_t Read(char* data, int64_t maxSize) override;
    void Close() override;
    QString PeerName() const override;
    QHostAddress PeerAddress() const override;
    int Error() const override;

    QTcpSocket* Socket() const { return FSocket; }

  private:
    void SocketConnected();
    void SocketDisconnected();
    void SocketError();
    void NamePeer();

    QPointer<QTcpSocket> FSocket;
    bool FClosing = false;
    QString FPeerName;
};
