#include "WinUtils.h"

#include "StrUtils2.h"

#include <curl/curl.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string_view>

namespace {

// No answer of the game server comes anywhere near this; a larger one is hostile or broken
// and is refused rather than held in memory.
constexpr size_t kMaxBodyBytes = 16u * 1024u * 1024u;
constexpr long kMaxRedirects = 10;

std::atomic<long> gConnectSeconds{THttpTimeouts{}.ConnectSeconds};
std::atomic<long> gTotalSeconds{THttpTimeouts{}.TotalSeconds};

bool curlReady() {
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] { ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    return ready;
}

struct TCurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using TCurlHandle = std::unique_ptr<CURL, TCurlDeleter>;
using THeaderList = std::unique_ptr<curl_slist, TCurlDeleter>;

struct TTransfer {
    CURL* handle = nullptr;
    std::string* body = nullptr; // null: hang up once the answer's headers are complete
    bool answered = false;       // the headers of the final answer have arrived
    bool redirecting = false;    // the header block being read carries a Location
    long status = 0;             // the HTTP status of the final answer
};

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char a = text[i];
        if (a >= 'A' && a <= 'Z')
            a = static_cast<char>(a - 'A' + 'a');
        if (a != prefix[i])
            return false;
    }
    return true;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<TTransfer*>(user);
    const size_t bytes = size * count;
    const std::string_view line(data, bytes);
    if (startsWithNoCase(line, "http/")) {
        transfer->redirecting = false;
    } else if (startsWithNoCase(line, "location:")) {
        transfer->redirecting = true;
    } else if (line == "\r\n" || line == "\n") {
        long status = 0;
        curl_easy_getinfo(transfer->handle, CURLINFO_RESPONSE_CODE, &status);
        // An interim answer (100 Continue) or a redirect that will be followed is not yet
        // the answer to our request.
        const bool followed = status >= 300 && status < 400 && transfer->redirecting;
        if (status >= 200 && !followed) {
            transfer->answered = true;
            transfer->status = status;
            if (transfer->body == nullptr)
                return 0; // the answer has begun: that is all CheckUrl wants
        }
    }
    return bytes;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<TTransfer*>(user);
    const size_t bytes = size * count;
    if (transfer->body == nullptr || transfer->body->size() + bytes > kMaxBodyBytes)
        return 0;
    try {
        transfer->body->append(data, bytes);
    } catch (...) {
        return 0; // never let an exception cross the C library
    }
    return bytes;
}

// One GET of url. body null: stop after the headers. Returns whether an answer arrived
// (for a body: whole).
bool fetch(const std::string& agent, const std::string& url, std::string* body,
           TCachePolicy cache, long* status = nullptr) {
    if (!curlReady())
        return false;
    TCurlHandle handle(curl_easy_init());
    if (!handle)
        return false;
    CURL* curl = handle.get();

    THeaderList headers;
    if (cache == TCachePolicy::Reload) {
        curl_slist* list = curl_slist_append(nullptr, "Cache-Control: no-cache");
        headers.reset(list);
        if (list == nullptr)
            return false;
        list = curl_slist_append(list, "Pragma: no-cache");
        if (list == nullptr)
            return false;
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    }

    TTransfer transfer;
    transfer.handle = curl;
    transfer.body = body;

    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_USERAGENT, agent.c_str());
    // The game server is a web server: never let a setting or a redirect reach a file or
    // another protocol.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, gConnectSeconds.load());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, gTotalSeconds.load());
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);

    const CURLcode result = curl_easy_perform(curl);
    if (status != nullptr) {
        *status = transfer.status;
    }
    if (body == nullptr)
        return transfer.answered; // hanging up early shows as a write error
    return result == CURLE_OK && transfer.answered;
}

} // namespace

THttpTimeouts HttpTimeouts() {
    THttpTimeouts timeouts;
    timeouts.ConnectSeconds = gConnectSeconds.load();
    timeouts.TotalSeconds = gTotalSeconds.load();
    return timeouts;
}

THttpTimeouts SetHttpTimeouts(const THttpTimeouts& timeouts) {
    const THttpTimeouts previous = HttpTimeouts();
    gConnectSeconds = timeouts.ConnectSeconds;
    gTotalSeconds = timeouts.TotalSeconds;
    return previous;
}

bool DownloadText(const std::string& agent, const std::string& url, std::string& text,
                  TCachePolicy cache, long* status) {
    try {
        std::string body;
        if (!fetch(agent, url, &body, cache, status))
            return false;
        text = std::move(body);
        return true;
    } catch (...) {
        return false;
    }
}

bool CheckUrl(const std::string& agent, const std::string& url) {
    try {
        return fetch(agent, url, nullptr, TCachePolicy::Reload);
    } catch (...) {
        return false;
    }
}

std::string GetLocalIP() {
    const std::string none = "0.0.0.0";
    try {
        ifaddrs* list = nullptr;
        if (getifaddrs(&list) != 0)
            return none;
        std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> owner(list, freeifaddrs);
        for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
            if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET)
                continue;
            if ((entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_LOOPBACK) != 0)
                continue;
            const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
            // 127.0.0.0/8 is loopback whatever interface carries it.
            if ((ntohl(address->sin_addr.s_addr) >> 24) == 127)
                continue;
            char text[INET_ADDRSTRLEN] = {};
            if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) != nullptr)
                return text;
        }
    } catch (...) {
    }
    return none;
}

std::string GetPublicIP(const std::string& baseUrl) {
    try {
        std::string text;
        if (!DownloadText(kApplicationTitle, baseUrl + "/ipaddress.php", text) || text.empty())
            return "0.0.0.0";
        return ReadKeyValue(text, "IP address", "\r\n");
    } catch (...) {
        return "0.0.0.0";
    }
}
