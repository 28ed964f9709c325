#include "GameList.h"

#include <algorithm>

TGameList::TGameList(TClock clock, std::chrono::seconds lifetime, size_t capacity)
    : FClock(std::move(clock)), FLifetime(lifetime), FCapacity(capacity == 0 ? 1 : capacity) {}

void TGameList::expire(TTime now) {
    while (!FEntries.empty() && now - FEntries.front().LastAdded >= FLifetime) {
        FByAddress.erase(FEntries.front().Key);
        FEntries.pop_front();
        FListStale = true;
    }
}

void TGameList::Store(const std::string& key, const std::string& address,
                      const std::string& name) {
    std::string cleaned = CleanName(name);
    std::lock_guard lock(FMutex);
    const TTime now = FClock();
    expire(now);
    FListStale = true;
    if (auto found = FByAddress.find(key); found != FByAddress.end()) {
        auto entry = found->second;
        entry->Address = address;
        entry->Name = std::move(cleaned);
        entry->LastAdded = now;
        FEntries.splice(FEntries.end(), FEntries, entry);
        return;
    }
    FEntries.push_back(TEntry{key, address, std::move(cleaned), now});
    FByAddress.emplace(key, std::prev(FEntries.end()));
    while (FEntries.size() > FCapacity) {
        FByAddress.erase(FEntries.front().Key);
        FEntries.pop_front();
    }
}

bool TGameList::Remove(const std::string& key) {
    std::lock_guard lock(FMutex);
    expire(FClock());
    auto found = FByAddress.find(key);
    if (found == FByAddress.end())
        return false;
    FEntries.erase(found->second);
    FByAddress.erase(found);
    FListStale = true;
    return true;
}

std::shared_ptr<const std::string> TGameList::SharedList() {
    std::lock_guard lock(FMutex);
    expire(FClock());
    if (!FListStale)
        return FListText;
    size_t size = 0;
    for (const TEntry& entry : FEntries)
        size += entry.Name.size() + entry.Address.size() + 3;
    // Answers still being sent keep the text they were given; the new one is a new string.
    auto text = std::make_shared<std::string>();
    text->reserve(size);
    bool first = true;
    for (const TEntry& entry : FEntries) {
        if (!first)
            *text += "\r\n";
        first = false;
        *text += entry.Name;
        *text += '|';
        *text += entry.Address;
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
