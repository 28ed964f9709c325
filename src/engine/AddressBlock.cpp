/*
 * Tries IPv4 first, then clears the lower half of an IPv6 address.
 */
#include "AddressBlock.h"

#include <algorithm>
#include <iterator>

QHostAddress AddressBlock(const QHostAddress& address) {
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    if (mapped) {
        return QHostAddress(v4);
    }
    if (address.protocol() != QAbstractSocket::IPv6Protocol) {
        return address;
    }
    Q_IPV6ADDR bytes = address.toIPv6Address();
    // Bytes 0 to 7 are the /64 prefix and stay.
    std::fill(std::begin(bytes.c) + 8, std::end(bytes.c), 0);
    return QHostAddress(bytes);
}
