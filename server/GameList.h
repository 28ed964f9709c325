#pragma once
// The game server's directory of hosted games in this process: one entry per client key,
// kept in the order of their last add so the oldest is always at the front, for expiry. When
// the list is full, room is made in the address block (IPv4 /24, IPv6 /48) holding the most
// entries, so that a crowd of addresses from a few networks cannot push everybody else off.
// Every operation locks, since the HTTP server answers on several threads.

#include "GameStore.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

class TGameList : public TGameStore {
  public:
    using TClock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr size_t kMaxNameBytes = 255;
    static constexpr size_t kDefaultCapacity = 10000;
    static constexpr std::chrono::seconds kDefaultLifetime{60 * 60};
    // What one list answer carries: the newest entries, at most kListedPerBlock of each
    // address block, kMaxListed in all (a join dialog reads a few dozen kilobytes at most).
    static constexpr size_t kMaxListed = 200;
    static constexpr size_t kListedPerBlock = 4;

    explicit TGameList(TClock clock = std::chrono::steady_clock::now,
                       std::chrono::seconds lifetime = kDefaultLifetime,
                       size_t capacity = kDefaultCapacity);

    // Stores or refreshes the entry of key, listed with address; over capacity the oldest
    // entry of the address block holding the most goes (the oldest of all when every block
    // holds one).
    void Store(const std::string& key, const std::string& address, const std::string& name);
    void Add(const std::string& address, const std::string& name) { Store(address, address, name); }
    // Drops the entry of key; false when there was none.
    bool Remove(const std::string& key);
    // "name|address" lines joined by CR LF, oldest first, without a final CR LF: the newest
    // entries, at most kListedPerBlock of a block and kMaxListed in all.
    std::string ListText() { return *SharedList(); }
    std::shared_ptr<const std::string> SharedList();
    size_t Count();

    // The name as stored: without CR, LF and "|" (so it cannot forge a line or an
    // address) and cut to kMaxNameBytes without splitting a UTF-8 character.
    static std::string CleanName(const std::string& name);

    // The store's side: this one is always reachable.
    TStoreResult Put(const std::string& key, const std::string& address,
                     const std::string& name) override {
        Store(key, address, name);
        return TStoreResult::Done;
    }
    TStoreResult Drop(const std::string& key) override {
        Remove(key);
        return TStoreResult::Done;
    }
    std::shared_ptr<const std::string> List() override { return SharedList(); }

  private:
    using TTime = std::chrono::steady_clock::time_point;
    struct TEntry;
    using TEntries = std::list<TEntry>;
    struct TEntry {
        std::string Key;
        std::string Address;
        std::string Block;
        std::string Name;
        TTime LastAdded;
        std::list<TEntries::iterator>::iterator InBlock;
    };

    void expire(TTime now);
    void erase(TEntries::iterator entry);
    void joinBlock(TEntries::iterator entry);
    void leaveBlock(TEntries::iterator entry);
    void makeRoom();

    TClock FClock;
    std::chrono::seconds FLifetime;
    size_t FCapacity;
    std::mutex FMutex;
    TEntries FEntries; // least recently added first
    std::unordered_map<std::string, TEntries::iterator> FByAddress;
    // Each block's entries, least recently added first, and the blocks by how many they hold.
    std::unordered_map<std::string, std::list<TEntries::iterator>> FBlocks;
    std::set<std::pair<size_t, std::string>> FBlocksBySize;
    // The list is asked for far more often than it changes.
    std::shared_ptr<const std::string> FListText = std::make_shared<const std::string>();
    bool FListStale = false;
};
