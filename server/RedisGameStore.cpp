/*
 * Keeps the shared game list in Redis so that several server processes can serve the same one.
 * Each add, removal or read is a single Lua script, which Redis runs without interleaving others;
 * it first reaps entries past their lifetime, by Redis's own clock, then does its work. FMutex
 * covers the one connection and is held while a script runs, and FListMutex covers the cached list
 * text, its version and the time it was checked. The connection is opened on first need, dropped
 * when a command gets no reply, and opened again by a later call.
 */
#include "RedisGameStore.h"

#include "ClientAddress.h"
#include "GameList.h"

#include <hiredis/hiredis.h>

#include <cstdio>
#include <vector>

namespace {

using std::chrono::steady_clock;

// A change made by another process shows here at most this much later.
constexpr std::chrono::milliseconds kListFreshness{100};
// After Redis was found away, requests fail at once for this long before it is tried again.
constexpr std::chrono::milliseconds kReconnectPause{200};
// A Redis that hangs holds one call this long at most (the longest script, a list of 10,000
// games, takes a few milliseconds), well within the server's time to stop.
constexpr timeval kConnectTimeout{0, 250 * 1000};
// Applies to each wait on the socket, so a call that has to connect first may add up the waits for
// the login, the database choice and the script.
constexpr timeval kCommandTimeout{0, 500 * 1000};

// KEYS[1]: the sorted set of client keys by time of their last add (microseconds);
// KEYS[2]: a counter that moves whenever the list changes. Each entry is the key
// "tintafall:game:<client key>" holding its list line "name|address". For the fair shares,
// "tintafall:blockof" maps each client key to its address block, "tintafall:block:<block>"
// orders a block's client keys by their last add, and "tintafall:blocks" counts the entries
// of each block.
constexpr const char* kOrderKey = "tintafall:order";
// Reaping expired entries moves it as well as adds and removals do, so a list that only lost old
// entries also counts as changed. While the key is absent the list script reads it as '0'; the
// first INCR makes it 1.
constexpr const char* kVersionKey = "tintafall:version";

// Drops what Redis has expired from the order as well.
#define TINTAFALL_REAP                                                                             \
    "local function now_us()\n"                                                                    \
    "  local t = redis.call('TIME')\n"                                                             \
    "  return tonumber(t[1]) * 1000000 + tonumber(t[2])\n"                                         \
    "end\n"                                                                                        \
    "local function leave(k, b)\n"                                                                 \
    "  redis.call('ZREM', 'tintafall:block:' .. b, k)\n"                                           \
    "  if tonumber(redis.call('ZINCRBY', 'tintafall:blocks', -1, b)) <= 0 then\n"                  \
    "    redis.call('ZREM', 'tintafall:blocks', b)\n"                                              \
    "  end\n"                                                                                      \
    "end\n"                                                                                        \
    "local function forget(keys)\n"                                                                \
    "  for _, k in ipairs(keys) do\n"                                                              \
    "    redis.call('DEL', 'tintafall:game:' .. k)\n"                                              \
    "    local b = redis.call('HGET', 'tintafall:blockof', k)\n"                                   \
    "    if b then\n"                                                                              \
    "      leave(k, b)\n"                                                                          \
    "      redis.call('HDEL', 'tintafall:blockof', k)\n"                                           \
    "    end\n"                                                                                    \
    "  end\n"                                                                                      \
    "end\n"                                                                                        \
    "local now = now_us()\n"                                                                       \
    "local limit = now - tonumber(ARGV[1]) * 1000\n"                                               \
    "local gone = redis.call('ZRANGEBYSCORE', KEYS[1], '-inf', limit)\n"                           \
    "if #gone > 0 then\n"                                                                          \
    "  forget(gone)\n"                                                                             \
    "  redis.call('ZREMRANGEBYSCORE', KEYS[1], '-inf', limit)\n"                                   \
    "  redis.call('INCR', KEYS[2])\n"                                                              \
    "end\n"

// A token bucket per client, "tintafall:rate:<client key>", that Redis drops once it would
// be full again. ARGV[3]: changes a second; ARGV[4]: burst.
#define TINTAFALL_RATE                                                                             \
    "local function allowed()\n"                                                                   \
    "  local bucket = 'tintafall:rate:' .. ARGV[2]\n"                                              \
    "  local rate, burst = tonumber(ARGV[3]), tonumber(ARGV[4])\n"                                 \
    "  local held = redis.call('HMGET', bucket, 'tokens', 'at')\n"                                 \
    "  local tokens = tonumber(held[1]) or burst\n"                                                \
    "  local at = tonumber(held[2]) or now\n"                                                      \
    "  tokens = math.min(burst, tokens + math.max(0, now - at) / 1000000 * rate)\n"                \
    "  if tokens < 1 then return false end\n"                                                      \
    "  redis.call('HSET', bucket, 'tokens', tokens - 1, 'at', now)\n"                              \
    "  redis.call('PEXPIRE', bucket, math.ceil(burst / rate * 1000) + 1000)\n"                     \
    "  return true\n"                                                                              \
    "end\n"                                                                                        \
    "if not allowed() then return -1 end\n"

// ARGV: lifetime in ms, client key, rate, burst, list line, capacity, address block. -1: too
// many changes. Over capacity the oldest entry of the block holding the most goes (the oldest
// of all when every block holds one).
constexpr const char* kAddScript = TINTAFALL_REAP TINTAFALL_RATE
    "local before = redis.call('HGET', 'tintafall:blockof', ARGV[2])\n"
    "if before ~= ARGV[7] then\n"
    "  if before then leave(ARGV[2], before) end\n"
    "  redis.call('HSET', 'tintafall:blockof', ARGV[2], ARGV[7])\n"
    "  redis.call('ZINCRBY', 'tintafall:blocks', 1, ARGV[7])\n"
    "end\n"
    "redis.call('ZADD', 'tintafall:block:' .. ARGV[7], now, ARGV[2])\n"
    "redis.call('SET', 'tintafall:game:' .. ARGV[2], ARGV[5], 'PX', ARGV[1])\n"
    "redis.call('ZADD', KEYS[1], now, ARGV[2])\n"
    "local over = redis.call('ZCARD', KEYS[1]) - tonumber(ARGV[6])\n"
    "while over > 0 do\n"
    "  local top = redis.call('ZREVRANGE', 'tintafall:blocks', 0, 0, 'WITHSCORES')\n"
    "  local victim\n"
    "  if #top == 2 and tonumber(top[2]) > 1 then\n"
    "    victim = redis.call('ZRANGE', 'tintafall:block:' .. top[1], 0, 0)[1]\n"
    "  else\n"
    "    victim = redis.call('ZRANGE', KEYS[1], 0, 0)[1]\n"
    "  end\n"
    "  forget({victim})\n"
    "  redis.call('ZREM', KEYS[1], victim)\n"
    "  over = over - 1\n"
    "end\n"
    "redis.call('INCR', KEYS[2])\n"
    "return 1\n";

// ARGV: lifetime in ms, client key, rate, burst. -1: too many changes.
constexpr const char* kRemoveScript = TINTAFALL_REAP TINTAFALL_RATE
    "local removed = redis.call('EXISTS', 'tintafall:game:' .. ARGV[2])\n"
    "forget({ARGV[2]})\n"
    "redis.call('ZREM', KEYS[1], ARGV[2])\n"
    "if removed > 0 then redis.call('INCR', KEYS[2]) end\n"
    "return removed\n";

// ARGV: lifetime in ms, the version the caller holds, most entries listed, most listed of one
// block. Answers {version} when that is still the list, else {version, text}: the newest
// entries as chosen by those limits, listed oldest first.
constexpr const char* kListScript =
    TINTAFALL_REAP "local version = redis.call('GET', KEYS[2]) or '0'\n"
                   "if version == ARGV[2] then return {version} end\n"
                   "local most, perBlock = tonumber(ARGV[3]), tonumber(ARGV[4])\n"
                   "local chosen, taken = {}, {}\n"
                   "local from = 0\n"
                   "while #chosen < most do\n"
                   "  local keys = redis.call('ZREVRANGE', KEYS[1], from, from + 499)\n"
                   "  if #keys == 0 then break end\n"
                   "  local blocks = redis.call('HMGET', 'tintafall:blockof', unpack(keys))\n"
                   "  for i = 1, #keys do\n"
                   "    local block = blocks[i] or keys[i]\n"
                   "    local n = taken[block] or 0\n"
                   "    if n < perBlock and #chosen < most then\n"
                   "      taken[block] = n + 1\n"
                   "      chosen[#chosen + 1] = 'tintafall:game:' .. keys[i]\n"
                   "    end\n"
                   "  end\n"
                   "  from = from + 500\n"
                   "end\n"
                   "local lines = {}\n"
                   "if #chosen > 0 then\n"
                   "  local values = redis.call('MGET', unpack(chosen))\n"
                   "  for i = #chosen, 1, -1 do\n"
                   "    if values[i] then lines[#lines + 1] = values[i] end\n"
                   "  end\n"
                   "end\n"
                   "return {version, table.concat(lines, '\\r\\n')}\n";

#undef TINTAFALL_REAP
#undef TINTAFALL_RATE

} // namespace

// A script's answer copied out of the hiredis reply, so that the reply can be freed before the
// caller looks at it. A number fills Integer and an array fills Strings.
struct TRedisGameStore::TReply {
    // Below 0 means the client's token bucket refused the change; stays 0 for array answers.
    long long Integer = 0;
    // Array elements in order, numbers turned into text. For the list script one element means the
    // caller's version still holds, two are the new version and the text.
    std::vector<std::string> Strings;
};

std::optional<TRedisAddress> TRedisAddress::Parse(const std::string& url) {
    static const std::string kScheme = "redis://";
    if (url.compare(0, kScheme.size(), kScheme) != 0) {
        return std::nullopt;
    }
    TRedisAddress address;
    std::string rest = url.substr(kScheme.size());
    // The last '@' ends the credentials, and they are cut off before the search for '/', so a
    // password may itself contain either character.
    if (const size_t at = rest.rfind('@'); at != std::string::npos) {
        std::string credentials = rest.substr(0, at);
        rest = rest.substr(at + 1);
        const size_t colon = credentials.find(':');
        // Only the first colon separates, so the password may hold more of them. Text without a
        // colon is taken whole as the password.
        address.Password = colon == std::string::npos ? credentials : credentials.substr(colon + 1);
    }
    if (const size_t slash = rest.find('/'); slash != std::string::npos) {
        const std::string database = rest.substr(slash + 1);
        rest = rest.substr(0, slash);
        if (!database.empty()) {
            // At most four digits and nothing else, so std::stoi below can neither throw nor
            // overflow; a sign is refused too.
            if (database.size() > 4 ||
                database.find_first_not_of("0123456789") != std::string::npos) {
                return std::nullopt;
            }
            address.Database = std::stoi(database);
        }
    }
    std::string host = rest;
    // An IPv6 address must stand in brackets, as its own colons would otherwise be taken for the
    // one before the port.
    if (!rest.empty() && rest.front() == '[') {
        const size_t close = rest.find(']');
        if (close == std::string::npos) {
            return std::nullopt;
        }
        host = rest.substr(1, close - 1);
        rest = rest.substr(close + 1);
        // After the bracket only a port or nothing may follow: "[::1]x" is refused.
        if (!rest.empty() && rest.front() != ':') {
            return std::nullopt;
        }
        rest = rest.empty() ? rest : rest.substr(1);
    } else if (const size_t colon = rest.find(':'); colon != std::string::npos) {
        // An unbracketed "::1" splits here into an empty host and ":1", which the digit check
        // below then refuses.
        host = rest.substr(0, colon);
        rest = rest.substr(colon + 1);
    } else {
        // There is no port; without this the host name left in rest would be parsed as one.
        rest.clear();
    }
    if (!rest.empty()) {
        // Five digits keep std::stoi in range; values such as 70000 pass here and fall to the
        // range check.
        if (rest.size() > 5 || rest.find_first_not_of("0123456789") != std::string::npos) {
            return std::nullopt;
        }
        address.Port = std::stoi(rest);
        if (address.Port < 1 || address.Port > 65535) {
            return std::nullopt;
        }
    }
    if (!host.empty()) {
        address.Host = host;
    }
    return address;
}

// Does not touch the network. A capacity of 0 becomes 1, since otherwise the add script would
// evict the very entry it had just stored.
TRedisGameStore::TRedisGameStore(TRedisAddress address, std::chrono::seconds lifetime,
                                 size_t capacity, double changesPerSecond, double burst)
    : FAddress(std::move(address)), FLifetime(lifetime), FCapacity(capacity == 0 ? 1 : capacity),
      FChangesPerSecond(changesPerSecond), FBurst(burst) {}

// Takes no lock, so no other call may still be running on the store.
TRedisGameStore::~TRedisGameStore() {
    disconnect();
}

// Call with FMutex held, except from the destructor. The null pointer is what makes connected()
// open a new connection.
void TRedisGameStore::disconnect() {
    if (FContext != nullptr) {
        redisFree(FContext);
        FContext = nullptr;
    }
}

// Tries at once even during the reconnect pause, by clearing the time of the next attempt. An
// existing connection counts as success without being tested.
bool TRedisGameStore::Connect(std::string* error) {
    std::lock_guard lock(FMutex);
    FNextAttempt = {};
    if (connected()) {
        return true;
    }
    if (error != nullptr) {
        *error = "cannot reach Redis at " + FAddress.Host + ":" + std::to_string(FAddress.Port);
    }
    return false;
}

// Passes each word with its length, so spaces, percent signs and zero bytes in names or passwords
// arrive unchanged. The caller frees the reply with freeReplyObject; null means the connection
// failed and the context cannot be used again.
redisReply* RedisCommand(redisContext* context, const std::vector<std::string>& words) {
    std::vector<const char*> argv;
    std::vector<size_t> lengths;
    for (const std::string& word : words) {
        argv.push_back(word.data());
        lengths.push_back(word.size());
    }
    return static_cast<redisReply*>(
        redisCommandArgv(context, static_cast<int>(argv.size()), argv.data(), lengths.data()));
}

// The caller owns the returned context. On failure the result is null and why, if given, points to
// a literal that reads as the start of a phrase, to be followed by the address.
redisContext* ConnectRedis(const TRedisAddress& address, const char** why) {
    redisContext* context =
        redisConnectWithTimeout(address.Host.c_str(), address.Port, kConnectTimeout);
    // hiredis reports a failed connect through a context with err set, which still has to be
    // freed; the pointer is null only when none could be allocated.
    auto failed = [&](const char* reason) -> redisContext* {
        if (why != nullptr) {
            *why = reason;
        }
        if (context != nullptr) {
            redisFree(context);
        }
        return nullptr;
    };
    if (context == nullptr || context->err != 0) {
        return failed("cannot reach");
    }
    // Set before the login, so that AUTH and SELECT cannot wait without limit either.
    redisSetTimeout(context, kCommandTimeout);
    auto command = [context](const std::vector<std::string>& words) {
        redisReply* reply = RedisCommand(context, words);
        const bool ok = reply != nullptr && reply->type != REDIS_REPLY_ERROR;
        if (reply != nullptr) {
            freeReplyObject(reply);
        }
        return ok;
    };
    // AUTH comes first because a server that demands a password refuses SELECT until then.
    // Database 0 needs no SELECT, as new connections start there.
    if ((!address.Password.empty() && !command({"AUTH", address.Password})) ||
        (address.Database != 0 && !command({"SELECT", std::to_string(address.Database)}))) {
        return failed("cannot log in to");
    }
    return context;
}

// With the lock held: true when a connection is (or could now be made) ready.
bool TRedisGameStore::connected() {
    // No ping is sent: a connection that has died meanwhile is noticed by the next run(), which
    // drops it.
    if (FContext != nullptr) {
        return true;
    }
    const auto now = steady_clock::now();
    if (now < FNextAttempt) {
        return false;
    }
    // Set before the attempt, so a failed one starts the pause as well. It also holds after a
    // success: if a connection opened at 0 ms breaks at 50 ms, calls fail without trying until 200
    // ms.
    FNextAttempt = now + kReconnectPause;
    redisContext* context = ConnectRedis(FAddress);
    if (context == nullptr) {
        return false;
    }
    // FListMutex is taken below while FMutex is held. Code that needs both must keep this order,
    // or two threads can deadlock.
    FContext = context;
    // What was read before may have changed while away.
    std::lock_guard cached(FListMutex);
    FList.reset();
    return true;
}

// Call with FMutex held. Gives nullopt when there is no connection, when it breaks, or when Redis
// answers with an error.
std::optional<TRedisGameStore::TReply>
TRedisGameStore::run(const char* script, const std::vector<std::string>& arguments) {
    if (!connected()) {
        return std::nullopt;
    }
    // The "2" tells EVAL that the next two words are KEYS. The lifetime becomes ARGV[1], which the
    // scripts read as milliseconds, so the caller's own arguments start at ARGV[2].
    std::vector<std::string> words{"EVAL",    script,      "2",
                                   kOrderKey, kVersionKey, std::to_string(FLifetime.count())};
    words.insert(words.end(), arguments.begin(), arguments.end());
    redisReply* reply = RedisCommand(FContext, words);
    // A timeout does not tell whether the script ran: a change reported as Unavailable may still
    // appear in the list.
    if (reply == nullptr) {
        // The connection broke or timed out: drop it and come back later.
        disconnect();
        return std::nullopt;
    }
    std::optional<TReply> result;
    if (reply->type == REDIS_REPLY_INTEGER) {
        result = TReply{reply->integer, {}};
    } else if (reply->type == REDIS_REPLY_ARRAY) {
        result = TReply{};
        for (size_t i = 0; i < reply->elements; ++i) {
            const redisReply* element = reply->element[i];
            if (element->type == REDIS_REPLY_STRING || element->type == REDIS_REPLY_STATUS) {
                result->Strings.emplace_back(element->str, element->len);
            } else if (element->type == REDIS_REPLY_INTEGER) {
                result->Strings.push_back(std::to_string(element->integer));
            }
        }
    } else if (reply->type == REDIS_REPLY_ERROR) {
        // An error reply leaves the connection usable, so it is kept; the empty result makes
        // callers act as if Redis were away.
        std::fprintf(stderr, "tintafall-server: Redis: %.*s\n", static_cast<int>(reply->len),
                     reply->str);
    }
    freeReplyObject(reply);
    return result;
}

// Clears only the time. Text and version stay, so if the list turns out unchanged the next List()
// need not fetch the text again.
void TRedisGameStore::forgetListTime() {
    std::lock_guard cached(FListMutex);
    FListCheckedAt = {};
}

// Runs an add or removal. The client key must be the first argument, since rate and burst go in
// right behind it: for Put, ARGV[2] is the key, 3 and 4 the rate and burst, 5 the list line, 6 the
// capacity and 7 the block.
TStoreResult TRedisGameStore::change(const char* script, std::vector<std::string> arguments) {
    char rate[32];
    char burst[32];
    // The script also derives the bucket's expiry from these: a rate of 0.5 and a burst of 10
    // refill in 20 s, so an untouched bucket goes after 21 s.
    std::snprintf(rate, sizeof rate, "%.6g", FChangesPerSecond);
    std::snprintf(burst, sizeof burst, "%.6g", FBurst);
    arguments.insert(arguments.begin() + 1, {rate, burst});
    std::lock_guard lock(FMutex);
    // List() needs FMutex too, so it cannot stamp the old list as fresh between this line and the
    // change.
    forgetListTime(); // this process's own change shows at once
    const auto reply = run(script, arguments);
    if (!reply) {
        return TStoreResult::Unavailable;
    }
    // Only the rate limit answers below 0. Dropping a game that is not listed answers 0 and so
    // counts as Done.
    return reply->Integer < 0 ? TStoreResult::TooMany : TStoreResult::Done;
}

// A second Put with the same key replaces its line, renews its lifetime and makes it the newest.
// With capacity 100, if the new entry makes 101 and block A holds 60 of them, A's oldest goes,
// even when the new entry belongs to another block.
TStoreResult TRedisGameStore::Put(const std::string& key, const std::string& address,
                                  const std::string& name) {
    return change(kAddScript, {key, TGameList::CleanName(name) + "|" + address,
                               std::to_string(FCapacity), AddressBlock(address)});
}

// Spends from the same token bucket as Put. If nothing was listed under the key, the removal
// itself leaves the version alone and cached lists stay valid.
TStoreResult TRedisGameStore::Drop(const std::string& key) {
    return change(kRemoveScript, {key});
}

// Takes only FListMutex, which is never held during a Redis call, so it does not wait for the
// network. Null means there is no fresh copy and List() has to be asked, which may block.
std::shared_ptr<const std::string> TRedisGameStore::RecentList() {
    std::lock_guard cached(FListMutex);
    if (FList && steady_clock::now() - FListCheckedAt < kListFreshness) {
        return FList;
    }
    return nullptr;
}

// Returns the cached text while fresh, else asks Redis whether it still holds. When Redis cannot
// answer the result is null, not the outdated copy.
std::shared_ptr<const std::string> TRedisGameStore::List() {
    std::lock_guard lock(FMutex);
    const auto now = steady_clock::now();
    std::string version;
    {
        std::lock_guard cached(FListMutex);
        // Checked after the wait for FMutex, as another thread may have refreshed the list
        // meanwhile; a crowd of waiting callers then costs one script run.
        if (FList && now - FListCheckedAt < kListFreshness) {
            return FList;
        }
        // Versions are numbers, so "-" matches none and the full text comes back.
        version = FList ? FListVersion : std::string("-");
    }
    // The script walks from the newest entry back, skipping those beyond a block's share, then
    // reverses its choice. With two per block, a3, a2, b1, a1 from newest to oldest are listed as
    // b1, a2, a3.
    const auto reply = run(kListScript, {version, std::to_string(TGameList::kMaxListed),
                                         std::to_string(TGameList::kListedPerBlock)});
    if (!reply || reply->Strings.empty()) {
        return nullptr;
    }
    std::lock_guard cached(FListMutex);
    // Uses the time taken before the script ran, so the wait for Redis counts towards the list's
    // age.
    FListCheckedAt = now;
    if (reply->Strings.size() >= 2) {
        // A new string replaces the old one instead of changing it, so callers still holding the
        // earlier pointer keep intact text.
        FList = std::make_shared<const std::string>(reply->Strings[1]);
        FListVersion = reply->Strings[0];
    }
    return FList;
}
