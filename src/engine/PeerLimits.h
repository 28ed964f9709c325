#pragma once
// What a host grants each connection: time to say hello, bytes waiting to be written, lines of
// text a second. Nothing here changes a byte on the wire; a guest that keeps within the limits
// never notices them.

#include <QLoggingCategory>

#include <algorithm>
#include <cstddef>
#include <cstdint>

// Everything the peer sessions and their sockets have to say: each refusal and each close,
// with the reason.
Q_DECLARE_LOGGING_CATEGORY(lcPeer)

namespace peer {

// A connection that has not said a valid hello by then is closed.
inline constexpr int kHelloTimeoutMs = 10000;
// Connections that may wait for their hello at once; a newer one closes the oldest, so
// strangers cannot keep a guest out by holding connections open.
inline constexpr int kWaitingConnections = 8;
// Bytes that may wait to be written to one connection; a peer that stops reading is dropped
// before more would wait.
inline constexpr std::size_t kWriteQueueLimit = 256 * 1024;
// Watchers a host takes at once, besides its players, and from one address (an IPv6 /64
// counting as one address).
inline constexpr int kMaxWatchers = 8;
inline constexpr int kWatchersPerAddress = 2;
// New watcher connections one address may open: a burst, then so many a second.
inline constexpr int kWatchBurst = 4;
inline constexpr int kWatchesPerSecond = 1;
// Wrong seat keys one address may show; then its rejoins are refused for a while.
inline constexpr int kWrongKeysPerAddress = 5;
inline constexpr int kWrongKeyLockoutMs = 60000;
// A connection gets the whole state on request at most once per drop made, or once in this
// long when no drop was made.
inline constexpr int kStateRequestSpacingMs = 2000;
// A guest whose turn ran out is paused alone and has this long to send its pause back (the
// sign that its program has stopped moving) before the host takes the turn anyway.
inline constexpr int kTurnPauseWaitMs = 3000;
// Lines of text (chat and names) a guest may send: a burst, then so many a second.
inline constexpr int kTextBurst = 10;
inline constexpr int kTextLinesPerSecond = 5;

// A token bucket: starts full with a burst of lines (kTextBurst unless given) and refills at
// so many a second (kTextLinesPerSecond).
class TLineAllowance {
  public:
    TLineAllowance() = default;
    TLineAllowance(int burst, int perSecond)
        : FBurst(burst), FPerSecond(perSecond), FMilliLines(burst * 1000LL) {}
    // True, using up one line, when a line may pass at nowMs (a steady clock in milliseconds).
    bool Take(int64_t nowMs) {
        if (FStampMs < 0) {
            FStampMs = nowMs;
        } else if (nowMs > FStampMs) {
            // Kept in thousandths of a line so a slow trickle still earns its lines.
            FMilliLines =
                std::min<int64_t>(FBurst * 1000LL, FMilliLines + (nowMs - FStampMs) * FPerSecond);
            FStampMs = nowMs;
        }
        if (FMilliLines < 1000)
            return false;
        FMilliLines -= 1000;
        return true;
    }

  private:
    int FBurst = kTextBurst;
    int FPerSecond = kTextLinesPerSecond;
    int64_t FMilliLines = kTextBurst * 1000LL;
    int64_t FStampMs = -1;
};

} // namespace peer
