#include "Transport.h"

#include <QHostAddress>
#include <QMetaObject>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

namespace {

// Every message is at most 261 bytes and the reader drains the socket on each notification,
// so Qt never needs to hold much; the cap only stops a flooding peer from growing it.
constexpr qint64 kReadBufferSize = 64 * 1024;
// A closing socket waits for its last bytes to leave, but not for ever.
constexpr int kLingerMs = 10000;

void TuneSocket(QTcpSocket* socket) {
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    socket->setReadBufferSize(kReadBufferSize);
}

} // namespace

// ---- TTransport ----

void TTransport::ReportDisconnected() {
    if (FDisconnectReported) {
        return;
    }
    FDisconnectReported = true;
    emit disconnected();
}

void TTransport::ReportDisconnectedLater() {
    if (FDisconnectReported || FReportPosted) {
        return;
    }
    FReportPosted = true;
    QMetaObject::invokeMethod(
        this, [this] { ReportDisconnected(); }, Qt::QueuedConnection);
}

// ---- TTcpTransport ----

TTcpTransport::TTcpTransport(QTcpSocket* socket, QObject* parent)
    : TTransport(parent), FSocket(socket) {
    socket->setParent(this);
    TuneSocket(socket);
    if (socket->state() == QAbstractSocket::ConnectedState) {
        NamePeer();
    }
    connect(socket, &QTcpSocket::connected, this, &TTcpTransport::SocketConnected);
    connect(socket, &QTcpSocket::disconnected, this, &TTcpTransport::SocketDisconnected);
    connect(socket, &QTcpSocket::errorOccurred, this, &TTcpTransport::SocketError);
    connect(socket, &QTcpSocket::readyRead, this, [this] {
        if (!FClosing) {
            emit readyRead();
        }
    });
}

TTcpTransport::~TTcpTransport() {
    // The socket dies with this object; it says nothing more on the way.
    if (FSocket) {
        FSocket->disconnect(this);
    }
}

void TTcpTransport::ConnectTo(const QString& host, uint16_t port) {
    FSocket->connectToHost(host, port);
}

bool TTcpTransport::Connected() const {
    return !FClosing && FSocket && FSocket->state() == QAbstractSocket::ConnectedState;
}

bool TTcpTransport::Write(const char* data, std::size_t size) {
    if (!FSocket) {
        return false;
    }
    return FSocket->write(data, static_cast<qint64>(size)) == static_cast<qint64>(size);
}

void TTcpTransport::Flush() {
    if (FSocket) {
        FSocket->flush();
    }
}

std::size_t TTcpTransport::QueuedBytes() const {
    if (!FSocket) {
        return 0;
    }
    return static_cast<std::size_t>(std::max<qint64>(FSocket->bytesToWrite(), 0));
}

int64_t TTcpTransport::Available() const {
    return FSocket ? FSocket->bytesAvailable() : 0;
}

int64_t TTcpTransport::Read(char* data, int64_t maxSize) {
    return FSocket ? FSocket->read(data, maxSize) : -1;
}

void TTcpTransport::Close() {
    if (FClosing) {
        return;
    }
    FClosing = true;
    if (DisconnectReported() || !FSocket) {
        return;
    }
    if (FSocket->state() != QAbstractSocket::UnconnectedState) {
        FSocket->disconnectFromHost();
    }
    if (FSocket->state() == QAbstractSocket::UnconnectedState) {
        ReportDisconnectedLater();
        return;
    }
    QTimer::singleShot(kLingerMs, this, [this] {
        if (FSocket) {
            FSocket->abort();
        }
    });
}

QString TTcpTransport::PeerName() const {
    return FPeerName.isEmpty() ? QStringLiteral("unconnected") : FPeerName;
}

QHostAddress TTcpTransport::PeerAddress() const {
    return FSocket ? FSocket->peerAddress() : QHostAddress();
}

int TTcpTransport::Error() const {
    return FSocket ? static_cast<int>(FSocket->error()) : -1;
}

void TTcpTransport::SocketConnected() {
    if (FClosing) {
        return;
    }
    NamePeer();
    // Set again once connected: an option set before the connection stood may not stick.
    TuneSocket(FSocket);
    emit connected();
}

void TTcpTransport::SocketDisconnected() {
    // A close asked for here may finish inside disconnectFromHost; its report waits.
    if (FClosing) {
        ReportDisconnectedLater();
    } else {
        ReportDisconnected();
    }
}

void TTcpTransport::SocketError() {
    if (FClosing || !FSocket) {
        return;
    }
    emit errorOccurred(static_cast<int>(FSocket->error()));
}

void TTcpTransport::NamePeer() {
    const QHostAddress address = FSocket->peerAddress();
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                             ? QLatin1Char('[') + address.toString() + QLatin1Char(']')
                             : address.toString();
    FPeerName = host + QLatin1Char(':') + QString::number(FSocket->peerPort());
}
