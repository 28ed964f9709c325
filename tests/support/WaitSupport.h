#pragma once
// Waiting for something that the Qt event loop brings about: sockets, timers, processes.

#include <functional>

// Generous: loopback is quick, but the machine is shared and runs sanitizers. The bound only
// stops a hung test.
inline constexpr int kTestWaitMs = 120000;

// Runs the event loop until condition holds; false when timeoutMs passed first.
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = kTestWaitMs);
