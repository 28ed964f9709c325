/*
 * Builds the URLs that list and unlist a game, sends them one at a time, and reads names and
 * entries of the published list. Register and Unregister put their URL into the single slot
 * FWaiting; SendWaiting moves it to the HTTP client, and the reply callback sends whatever has
 * landed in the slot meanwhile. The timer runs only while the game is listed and repeats the
 * stored add through the same slot.
 */
#include "GameDirectory.h"

#include "TextUtils.h"

#include <algorithm>

namespace {

bool isUnreserved(unsigned char byte) {
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
           (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~';
}

} // namespace

std::string EncodeQueryValue(const std::string& value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(value.size() * 3);
    for (const char c : value) {
        // Unsigned, so that the shift and the table index cannot go negative: byte 0xC3 becomes
        // "%C3".
        const auto byte = static_cast<unsigned char>(c);
        if (isUnreserved(byte)) {
            encoded += c;
        } else {
            encoded += '%';
            encoded += kHex[byte >> 4];
            encoded += kHex[byte & 0x0F];
        }
    }
    return encoded;
}

std::string RegisterGameUrl(const std::string& baseUrl, const std::string& name) {
    return baseUrl + "/tintafall.php?action=add&name=" + EncodeQueryValue(name);
}

std::string UnregisterGameUrl(const std::string& baseUrl) {
    return baseUrl + "/tintafall.php?action=remove";
}

TGameDirectory::TGameDirectory() {
    FRefreshTimer.setInterval(kRefreshInterval);
    FRefreshTimer.callOnTimeout([this] { Refresh(); });
}

void TGameDirectory::SetRefreshInterval(std::chrono::milliseconds interval) {
    FRefreshTimer.setInterval(interval);
}

void TGameDirectory::Register(const std::string& baseUrl, const std::string& name) {
    FListedUrl = RegisterGameUrl(baseUrl, name);
    // Starting a running timer begins its interval anew, so the next repeat comes a full interval
    // after this add.
    FRefreshTimer.start();
    Ask(FListedUrl);
}

void TGameDirectory::Unregister(const std::string& baseUrl) {
    // With the URL empty, Refresh does nothing, so the game cannot be listed again behind the
    // removal.
    FListedUrl.clear();
    FRefreshTimer.stop();
    Ask(UnregisterGameUrl(baseUrl));
}

void TGameDirectory::Refresh() {
    // A wish out or waiting says the same or newer.
    if (FListedUrl.empty() || Busy()) {
        return;
    }
    FWaiting = FListedUrl;
    FWaitingIsRefresh = true;
    SendWaiting();
}

bool TGameDirectory::Busy() const {
    return FSending || FWaiting.has_value();
}

void TGameDirectory::Ask(const std::string& url) {
    // One out at a time: two on separate connections could reach the server in either order.
    FWaiting = url;
    FWaitingIsRefresh = false;
    if (!FSending) {
        SendWaiting();
    }
}

void TGameDirectory::SendWaiting() {
    if (!FWaiting) {
        return;
    }
    const std::string url = std::move(*FWaiting);
    const bool refresh = FWaitingIsRefresh;
    // A moved-from optional still holds a value, so without the reset Busy would stay true and the
    // callback would send again.
    FWaiting.reset();
    FWaitingIsRefresh = false;
    FSending = true;
    // Only whether the server answered counts: the client hangs up once the answer begins.
    FClient.Get(
        url,
        [this, refresh](const THttpReply& reply) {
            // Cleared before a handler runs, so one that calls Register gets its wish sent at
            // once.
            FSending = false;
            if (FWaiting) {
                SendWaiting();
                return;
            }
            if (refresh) {
                return;
            }
            const std::function<void()>& report = reply.Ok ? OnAnswered : OnFailed;
            if (report) {
                report();
            }
        },
        TCachePolicy::Reload, THttpWait::AnswerBegun);
}

std::string RunningGameName(const std::string& name) {
    const std::string mark = kRunningMark;
    // The mark takes 10 bytes, so names of up to 245 bytes are kept whole.
    std::size_t keep = std::min(name.size(), kListedNameBytes - mark.size());
    if (keep < name.size()) {
        // Back to the first byte of the character the cut would split (at most three steps:
        // bytes that are not UTF-8 are cut where the limit falls).
        std::size_t start = keep;
        // Bytes of the form 10xxxxxx continue a character. If the cut at 245 falls in a character
        // that began at 244, start steps back to 244, finds the lead byte there, and keep becomes
        // 244.
        while (start > 0 && keep - start < 3 &&
               (static_cast<unsigned char>(name[start]) & 0xC0) == 0x80) {
            --start;
        }
        if ((static_cast<unsigned char>(name[start]) & 0xC0) == 0xC0) {
            keep = start;
        }
    }
    return name.substr(0, keep) + mark;
}

bool ReadRunningMark(const std::string& listed, std::string& name) {
    const std::string mark = kRunningMark;
    // The size test comes first because the subtraction would wrap on a name shorter than the
    // mark.
    if (listed.size() < mark.size() ||
        listed.compare(listed.size() - mark.size(), mark.size(), mark) != 0) {
        name = listed;
        return false;
    }
    name = listed.substr(0, listed.size() - mark.size());
    return true;
}

std::vector<THostedGame> ParseGameList(const std::string& text) {
    std::vector<std::string> lines;
    SplitLines(text, &lines);
    std::vector<THostedGame> games;
    games.reserve(lines.size());
    for (const std::string& line : lines) {
        THostedGame game;
        // Only the first bar splits: "a|b|c" gives the name "a" and the address "b|c".
        const size_t bar = line.find('|');
        if (bar == std::string::npos) {
            game.Address = line;
        } else {
            game.Name = line.substr(0, bar);
            game.Address = line.substr(bar + 1);
        }
        games.push_back(std::move(game));
    }
    return games;
}
