#include "GameList.h"

#include "ClientAddress.h"

#include <algorithm>
#include <string_view>
#include <vector>

TGameList::TGameList(TClock clock, std::chrono::seconds lifetime, size_t capacity)
    : FClock(std::move(clock)), FLifetime(lifetime), FCapacity(capacity == 0 ? 1 : capacity) {}

void TGameList::joinBlock(TEntries::iterator entry) {
    auto& members = FBlocks[entry->Block];
    if (!members.empty()) {
        FBlocksBySize.erase({members.size(), entry->Block});
    }
    members.push_back(entry);
    entry->InBlock = std::prev(members.end());
    FBlocksBySize.emplace(members.size(), entry->Block);
}

void TGameList::leaveBlock(TEntries::iterator entry) {
    auto found = FBlocks.find(entry->Block);
    auto& members = found->second;
    FBlocksBySize.erase({members.size(), entry->Block});
    members.erase(entry->InBlock);
    if (members.empty()) {
        FBlocks.erase(found);
    } else {
        FBlocksBySize.emplace(members.size(), entry->Block);
    }
}

void TGameList::erase(TEntries::iterator entry) {
    leaveBlock(entry);
    FByAddress.erase(entry->Key);
    FEntries.erase(entry);
    FListStale = true;
}

void TGameList::expire(TTime now) {
    while (!FEntries.empty() && now - FEntries.front().LastAdded >= FLifetime) {
        erase(FEntries.begin());
    }
}

void TGameList::makeRoom() {
    while (FEntries.size() > FCapacity) {
        // Blocks of one entry each are all alike: then the oldest of all goes.
        const auto& [size, block] = *FBlocksBySize.rbegin();
        erase(size > 1 ? FBlocks.at(block).front() : FEntries.begin());
    }
}

void TGameList::Store(const std::string& key, const std::string& address, const std::string& name) {
    std::string cleaned = CleanName(name);
    std::string block = AddressBlock(address);
    std::lock_guard lock(FMutex);
    const TTime now = FClock();
    expire(now);
    FListStale = true;
    if (auto found = FByAddress.find(key); found != FByAddress.end()) {
        auto entry = found->second;
        leaveBlock(entry);
        entry->Address = address;
        entry->Block = std::move(block);
        entry->Name = std::move(cleaned);
        entry->LastAdded = now;
        FEntries.splice(FEntries.end(), FEntries, entry);
        joinBlock(entry);
        return;
    }
    FEntries.push_back(TEntry{key, address, std::move(block), std::move(cleaned), now, {}});
    const auto entry = std::prev(FEntries.end());
    FByAddress.emplace(key, entry);
    joinBlock(entry);
    makeRoom();
}

bool TGameList::Remove(const std::string& key) {
    std::lock_guard lock(FMutex);
    expire(FClock());
    auto found = FByAddress.find(key);
    if (found == FByAddress.end()) {
        return false;
    }
    erase(found->second);
    return true;
}

std::shared_ptr<const std::string> TGameList::SharedList() {
    std::lock_guard lock(FMutex);
    expire(FClock());
    if (!FListStale) {
        return FListText;
    }
    // The newest entries are looked at until the answer is full; it lists them oldest first,
    // as the list has always been read.
    std::vector<const TEntry*> listed;
    std::unordered_map<std::string_view, size_t> perBlock;
    for (auto entry = FEntries.rbegin(); entry != FEntries.rend() && listed.size() < kMaxListed;
         ++entry) {
        size_t& taken = perBlock[entry->Block];
        if (taken < kListedPerBlock) {
            ++taken;
            listed.push_back(&*entry);
        }
    }
    size_t size = 0;
    for (const TEntry* entry : listed) {
        size += entry->Name.size() + entry->Address.size() + 3;
    }
    // Answers still being sent keep the text they were given; the new one is a new string.
    auto text = std::make_shared<std::string>();
    text->reserve(size);
    for (auto entry = listed.rbegin(); entry != listed.rend(); ++entry) {
        if (entry != listed.rbegin()) {
            *text += "\r\n";
        }
        *text += (*entry)->Name;
        *text += '|';
        *text += (*entry)->Address;
    }
    FListText = std::move(text);
    FListStale = false;
    return FListText;
}

size_t TGameList::Count() {
    std::lock_guard lock(FMutex);
    expire(FClock());
    return FEntries.size();
}

std::string TGameList::CleanName(const std::string& name) {
    std::string cleaned;
    cleaned.reserve(std::min(name.size(), kMaxNameBytes));
    for (const char c : name) {
        if (c == '\r' || c == '\n' || c == '|')
            continue;
        cleaned += c;
        if (cleaned.size() > kMaxNameBytes)
            break;
    }
    if (cleaned.size() <= kMaxNameBytes)
        return cleaned;
    // Cut before a continuation byte only for as long as a UTF-8 character can reach back;
    // bytes that are no UTF-8 (Latin-1, say) are cut where the limit falls.
    size_t cut = kMaxNameBytes;
    for (int back = 0; back < 3 && cut > 0; ++back) {
        const auto byte = static_cast<unsigned char>(cleaned[cut]);
        if ((byte & 0xC0) != 0x80)
            break;
        --cut;
    }
    if ((static_cast<unsigned char>(cleaned[cut]) & 0xC0) == 0x80)
        cut = kMaxNameBytes; // no character starts near the limit: not UTF-8 here
    cleaned.resize(cut);
    return cleaned;
}
