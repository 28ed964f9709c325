#pragma once
// Where the game server keeps its directory of hosted games: in this process (TGameList) or
// in Redis, shared by several server processes (TRedisGameStore). Entries are kept under the
// client's key (one per IPv4 address or IPv6 /64) and list the address the game was added
// from.

#include <memory>
#include <string>

// What became of a change: made (or nothing to make), the store cannot be reached (the
// request answers 503), or the client changed too often (429; a store shared by several
// servers counts each client's changes across all of them).
enum class TStoreResult { Done, Unavailable, TooMany };

class TGameStore {
  public:
    virtual ~TGameStore() = default;

    // Stores or refreshes the entry of key.
    virtual TStoreResult Put(const std::string& key, const std::string& address,
                             const std::string& name) = 0;
    // Drops the entry of key if there is one.
    virtual TStoreResult Drop(const std::string& key) = 0;
    // "name|address" lines joined by CR LF, oldest first; nullptr when unreachable.
    virtual std::shared_ptr<const std::string> List() = 0;

    // A store that may block (on the network) is called from a thread of its own, never
    // from one that serves connections; the list as recently read can be had without
    // waiting (nullptr when there is none recent enough).
    virtual bool MayBlock() const { return false; }
    virtual std::shared_ptr<const std::string> RecentList() { return nullptr; }
};
