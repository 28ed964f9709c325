/*
 * Keeps invite codes in Redis on a thread of its own: Claim, Find and Refresh each make a job,
 * post queues it under FMutex, and work runs the jobs one at a time in the order they came. A job
 * calls eval, which connects when needed, runs one Lua script and turns the reply into a value for
 * the callback. The connection fields have no lock: only jobs touch them until Stop has joined the
 * thread, so eval must not be called from elsewhere.
 */
#include "RelayCodeStore.h"

#include <hiredis/hiredis.h>

#include <cstdio>

namespace {

constexpr const char* kKeyPrefix = "tintafall:invite:";
// Calls waiting for the thread; more means Redis cannot keep up.
constexpr std::size_t kMaxWaiting = 1000;
// Counted from the start of the last attempt: a job that comes within 200 ms of it fails without
// trying, so a refused connection is not tried again for each queued job.
constexpr std::chrono::milliseconds kReconnectPause{200};

// A key's value is the secret's SHA-1 (40 hex digits), a space and the holder. ARGV: the
// secret, the holder, the expiry in milliseconds, "1" to resume.
constexpr const char* kClaimScript = R"(
local hash = redis.sha1hex(ARGV[1])
local held = redis.call('GET', KEYS[1])
if held and not (ARGV[4] == '1' and string.sub(held, 1, 40) == hash) then
    return 0
end
redis.call('SET', KEYS[1], hash .. ' ' .. ARGV[2], 'PX', ARGV[3])
return 1
)";

// ARGV: the holder, the expiry in milliseconds; only keys the holder holds are touched.
constexpr const char* kRefreshScript = R"(
for _, key in ipairs(KEYS) do
    local held = redis.call('GET', key)
    if held and string.sub(held, 42) == ARGV[1] then
        redis.call('PEXPIRE', key, ARGV[2])
    end
end
return 0
)";

// The holder starts at 42: 40 digits of hash, a space at 41, then the address. A missing key gives
// the integer 0 and a found one a string, which is how Find tells them apart.
constexpr const char* kFindScript = R"(
local held = redis.call('GET', KEYS[1])
if not held then
    return 0
end
return string.sub(held, 42)
)";

} // namespace

// The thread may enter work before the constructor returns; FThread is declared last, so the
// mutex, queue and flags it uses are built by then.
TRelayCodeStore::TRelayCodeStore(TRedisAddress address, std::string holder)
    : FAddress(std::move(address)), FHolder(std::move(holder)), FThread([this] { work(); }) {}

TRelayCodeStore::~TRelayCodeStore() {
    Stop();
    disconnect();
}

// Waits for the job under way, then throws away those still queued, whose callbacks are not
// called. It must not be called from a callback, as the thread would then join itself.
void TRelayCodeStore::Stop() {
    {
        std::lock_guard lock(FMutex);
        FDone = true;
    }
    FWake.notify_one();
    if (FThread.joinable()) {
        FThread.join();
    }
    std::lock_guard lock(FMutex);
    FQueue.clear();
}

void TRelayCodeStore::Claim(std::string code, std::string secret, bool resume,
                            std::chrono::milliseconds ttl, std::function<void(TClaim)> done) {
    post(
        [this, code, secret, resume, ttl, done] {
            const auto reply =
                eval(kClaimScript, {kKeyPrefix + code},
                     {secret, FHolder, std::to_string(ttl.count()), resume ? "1" : "0"});
            // A lost connection and an error from Redis both come out as Unavailable; the script's
            // own 0 is what says that somebody else holds the code.
            done(!reply                ? TClaim::Unavailable
                 : reply->Integer == 1 ? TClaim::Claimed
                                       : TClaim::Held);
        },
        [done] { done(TClaim::Unavailable); });
}

void TRelayCodeStore::Find(std::string code, std::function<void(TLookup)> done) {
    post(
        [this, code, done] {
            const auto reply = eval(kFindScript, {kKeyPrefix + code}, {});
            TLookup lookup;
            lookup.Reached = reply.has_value();
            if (reply && reply->Text) {
                lookup.Holder = reply->Text;
            }
            done(lookup);
        },
        [done] { done(TLookup{}); });
}

void TRelayCodeStore::Refresh(std::vector<std::string> codes, std::chrono::milliseconds ttl) {
    if (codes.empty()) {
        return;
    }
    for (std::string& code : codes) {
        code = kKeyPrefix + code;
    }
    post(
        [this, codes, ttl] {
            eval(kRefreshScript, codes, {FHolder, std::to_string(ttl.count())});
        },
        [] {});
}

// Queues job, or calls refused on the caller's own thread once the lock is let go, so refused may
// itself call the store. With 1000 jobs waiting the next is refused; the one being run has left
// the queue and is not counted.
void TRelayCodeStore::post(std::function<void()> job, std::function<void()> refused) {
    {
        std::lock_guard lock(FMutex);
        if (!FDone && FQueue.size() < kMaxWaiting) {
            FQueue.push_back(std::move(job));
            FWake.notify_one();
            return;
        }
    }
    refused();
}

void TRelayCodeStore::work() {
    std::unique_lock lock(FMutex);
    while (true) {
        FWake.wait(lock, [this] { return FDone || !FQueue.empty(); });
        if (FDone) {
            return;
        }
        auto job = std::move(FQueue.front());
        FQueue.pop_front();
        lock.unlock();
        job();
        lock.lock();
    }
}

void TRelayCodeStore::disconnect() {
    if (FContext != nullptr) {
        redisFree(FContext);
        FContext = nullptr;
    }
}

bool TRelayCodeStore::connected() {
    if (FContext != nullptr) {
        return true;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now < FNextAttempt) {
        return false;
    }
    FNextAttempt = now + kReconnectPause;
    const char* why = nullptr;
    redisContext* context = ConnectRedis(FAddress, &why);
    if (context == nullptr) {
        if (!FLoggedAway) {
            std::fprintf(stderr,
                         "tintafall-server: relay codes: %s Redis at %s:%d; codes of this server "
                         "work here only until it is back\n",
                         why, FAddress.Host.c_str(), FAddress.Port);
            FLoggedAway = true;
        }
        return false;
    }
    FContext = context;
    FLoggedAway = false;
    return true;
}

std::optional<TRelayCodeStore::TReply>
TRelayCodeStore::eval(const char* script, const std::vector<std::string>& keys,
                      const std::vector<std::string>& arguments) {
    if (!connected()) {
        return std::nullopt;
    }
    // For a claim the words are EVAL, the script, 1, the key, then four arguments; the count tells
    // Redis where KEYS ends and ARGV begins.
    std::vector<std::string> words{"EVAL", script, std::to_string(keys.size())};
    words.insert(words.end(), keys.begin(), keys.end());
    words.insert(words.end(), arguments.begin(), arguments.end());
    redisReply* reply = RedisCommand(FContext, words);
    if (reply == nullptr) {
        std::fprintf(stderr, "tintafall-server: relay codes: Redis went away; trying again\n");
        disconnect();
        return std::nullopt;
    }
    std::optional<TReply> result;
    if (reply->type == REDIS_REPLY_INTEGER) {
        result = TReply{reply->integer, std::nullopt};
    } else if (reply->type == REDIS_REPLY_STRING) {
        result = TReply{0, std::string(reply->str, reply->len)};
    } else if (reply->type == REDIS_REPLY_ERROR) {
        std::fprintf(stderr, "tintafall-server: relay codes: Redis: %.*s\n",
                     static_cast<int>(reply->len), reply->str);
    }
    freeReplyObject(reply);
    return result;
}
