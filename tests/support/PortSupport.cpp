/*
 * Binds loopback sockets to port 0, so that the system picks the number, and reads that number
 * back; FreeTcpPort opens such a listener only to learn its port.
 */
#include "PortSupport.h"

#include <QHostAddress>
#include <QUdpSocket>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// Plain sockets: the services tests run without a Qt application.
int ListeningSocket(int* port) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) {
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    // getsockname comes after bind because it overwrites address with the port really given; on
    // failure *port stays untouched.
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 16) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(listener);
        return -1;
    }
    *port = ntohs(address.sin_port);
    return listener;
}

uint16_t FreeTcpPort() {
    int port = 0;
    const int listener = ListeningSocket(&port);
    if (listener < 0) {
        return 0;
    }
    ::close(listener);
    return static_cast<uint16_t>(port);
}

uint16_t TestUdpPort() {
    // Runs on the first call only; probe closes as the lambda returns, leaving the port unbound
    // for callers.
    static const uint16_t port = [] {
        QUdpSocket probe;
        probe.bind(QHostAddress(QHostAddress::LocalHost), 0);
        return probe.localPort();
    }();
    return port;
}
