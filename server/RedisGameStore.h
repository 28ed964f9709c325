#pragma once
// The directory of hosted games kept in Redis, so that several server processes behind one
// load balancer serve one list. Each entry is a key of its own that Redis itself expires;
// sorted sets by time of the last add (of all entries and of each address block) keep the
// order, the cap and the fair shares of TGameList. Every change runs as one
// Lua script, so the rules hold across processes. When Redis cannot be reached, calls fail
// at once and the store connects again by itself a moment later.

#include "GameStore.h"

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct redisContext;

struct TRedisAddress {
    std::string Host = "127.0.0.1";
    int Port = 6379;
    int Database = 0;
    std::string Password;

    // "redis://[:password@]host[:port][/database]"; nothing when malformed.
    static std::optional<TRedisAddress> Parse(const std::string& url);
};

// Connects to Redis at address and logs in (password, database), with short time-outs for the
// connection and for every command on it. The connection, or null with why saying what failed
// ("cannot reach" or "cannot log in to").
redisContext* ConnectRedis(const TRedisAddress& address, const char** why = nullptr);

// Sends one command, its words taken as they are (binary-safe). The reply, to be freed with
// freeReplyObject, or null when the connection broke or timed out.
struct redisReply;
redisReply* RedisCommand(redisContext* context, const std::vector<std::string>& words);

class TRedisGameStore : public TGameStore {
  public:
    // Each client may make burst changes at once and changesPerSecond after that, counted
    // in Redis across every server that shares it.
    TRedisGameStore(TRedisAddress address, std::chrono::seconds lifetime, size_t capacity,
                    double changesPerSecond, double burst);
    ~TRedisGameStore() override;
    TRedisGameStore(const TRedisGameStore&) = delete;
    TRedisGameStore& operator=(const TRedisGameStore&) = delete;

    TStoreResult Put(const std::string& key, const std::string& address,
                     const std::string& name) override;
    TStoreResult Drop(const std::string& key) override;
    std::shared_ptr<const std::string> List() override;
    bool MayBlock() const override { return true; }
    std::shared_ptr<const std::string> RecentList() override;

    // Connects now; false (and why) when Redis cannot be reached.
    bool Connect(std::string* error);

  private:
    struct TReply;
    // Runs a script; the reply, or nothing when Redis is away (the connection is dropped).
    std::optional<TReply> run(const char* script, const std::vector<std::string>& arguments);
    TStoreResult change(const char* script, std::vector<std::string> arguments);
    bool connected();
    void disconnect();
    void forgetListTime();

    TRedisAddress FAddress;
    std::chrono::milliseconds FLifetime;
    size_t FCapacity;
    double FChangesPerSecond;
    double FBurst;
    // Held while talking to Redis.
    std::mutex FMutex;
    redisContext* FContext = nullptr;
    std::chrono::steady_clock::time_point FNextAttempt{};
    // The list as last read, under the version counter it was read at; asked again at most
    // every kListFreshness, however many requests come in between.
    std::mutex FListMutex;
    std::string FListVersion;
    std::shared_ptr<const std::string> FList;
    std::chrono::steady_clock::time_point FListCheckedAt{};
};
