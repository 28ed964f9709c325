#pragma once
// Where limits that are kept per address count a peer: one computer may hold any address of
// its IPv6 network, so an IPv6 address counts as its /64; an IPv4 address (also one mapped into
// IPv6) counts as itself.

#include <QHostAddress>

QHostAddress AddressBlock(const QHostAddress& address);
