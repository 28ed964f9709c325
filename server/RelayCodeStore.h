#pragma once
// Invite codes shared through Redis by several servers: a key per code naming the server
// whose relay holds it and a hash of its secret (Redis hashes it; the secret is never
// stored), with an expiry the holding server refreshes while its host is connected. hiredis
// blocks, so every call runs on a thread of this store's own and its answer is handed to a
// callback there; the caller posts it back to its own thread.

#include "RedisGameStore.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct redisContext;

class TRelayCodeStore {
  public:
    enum class TClaim { Claimed, Held, Unavailable };
    struct TLookup {
        bool Reached = false;              // false: Redis away
        std::optional<std::string> Holder; // the holding relay's public ADDRESS:PORT
    };

    // holder: this server's public relay address, written into the codes it holds.
    TRelayCodeStore(TRedisAddress address, std::string holder);
    ~TRelayCodeStore();
    TRelayCodeStore(const TRelayCodeStore&) = delete;
    TRelayCodeStore& operator=(const TRelayCodeStore&) = delete;

    const std::string& Holder() const { return FHolder; }

    // Each call runs later on the store's thread; done runs there too. A call that finds too
    // many before it is answered Unavailable at once.
    // Takes code for this server for ttl: when nobody holds it, or (resume) when its holder
    // knew the same secret.
    void Claim(std::string code, std::string secret, bool resume, std::chrono::milliseconds ttl,
               std::function<void(TClaim)> done);
    // Who holds code.
    void Find(std::string code, std::function<void(TLookup)> done);
    // Sets the expiry of those of codes this server holds.
    void Refresh(std::vector<std::string> codes, std::chrono::milliseconds ttl);

    void Stop();

  private:
    void post(std::function<void()> job, std::function<void()> refused);
    void work();
    bool connected();
    void disconnect();
    // An EVAL; the integer or string reply, nothing when Redis is away.
    struct TReply {
        long long Integer = 0;
        std::optional<std::string> Text;
    };
    std::optional<TReply> eval(const char* script, const std::vector<std::string>& keys,
                               const std::vector<std::string>& arguments);

    const TRedisAddress FAddress;
    const std::string FHolder;
    redisContext* FContext = nullptr;
    std::chrono::steady_clock::time_point FNextAttempt{};
    bool FLoggedAway = false;

    std::mutex FMutex;
    std::condition_variable FWake;
    std::deque<std::function<void()>> FQueue;
    bool FDone = false;
    std::thread FThread;
};
