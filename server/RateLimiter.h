#pragma once
// A token bucket per client key: at most Burst actions at once, refilled at PerSecond.
// Buckets that have filled up again carry no information and are dropped now and then, so
// the table holds only the clients of the last few seconds.

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>

class TRateLimiter {
  public:
    using TClock = std::chrono::steady_clock;

    TRateLimiter(double perSecond, double burst) : FPerSecond(perSecond), FBurst(burst) {}

    // true (and one action taken from the bucket) when key may act now.
    bool Allow(const std::string& key, TClock::time_point now = TClock::now()) {
        std::lock_guard lock(FMutex);
        if (FBuckets.size() >= FPruneAt) {
            prune(now);
        }
        auto [found, fresh] = FBuckets.try_emplace(key, TBucket{FBurst, now});
        TBucket& bucket = found->second;
        if (!fresh) {
            const double elapsed = std::chrono::duration<double>(now - bucket.Last).count();
            bucket.Tokens = std::min(FBurst, bucket.Tokens + elapsed * FPerSecond);
            bucket.Last = now;
        }
        if (bucket.Tokens < 1.0) {
            return false;
        }
        bucket.Tokens -= 1.0;
        return true;
    }

  private:
    struct TBucket {
        double Tokens;
        TClock::time_point Last;
    };

    void prune(TClock::time_point now) {
        for (auto it = FBuckets.begin(); it != FBuckets.end();) {
            const double elapsed = std::chrono::duration<double>(now - it->second.Last).count();
            if (it->second.Tokens + elapsed * FPerSecond >= FBurst) {
                it = FBuckets.erase(it);
            } else {
                ++it;
            }
        }
        FPruneAt = std::max<size_t>(kMinPruneAt, FBuckets.size() * 2);
    }

    static constexpr size_t kMinPruneAt = 4096;
    const double FPerSecond;
    const double FBurst;
    std::mutex FMutex;
    std::unordered_map<std::string, TBucket> FBuckets;
    size_t FPruneAt = kMinPruneAt;
};
