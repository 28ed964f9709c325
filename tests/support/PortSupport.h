#pragma once
// Loopback ports for tests that need one nobody listens on, or a listener of their own.

#include <cstdint>

// A plain TCP socket listening on 127.0.0.1 on a port of the system's choosing, which goes in
// port; -1 when none could be had. The caller closes it.
int ListeningSocket(int* port);

// A TCP port on 127.0.0.1 that was free a moment ago and has nothing listening on it now;
// 0 when none could be had.
uint16_t FreeTcpPort();

// A UDP port on 127.0.0.1, picked once for the whole test program, so that every window of
// the program can send to and listen on the same one.
uint16_t TestUdpPort();
