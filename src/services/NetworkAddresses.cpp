/*
 * Finds the IPv4 addresses at which this computer may be reached: GetLocalIP asks the operating
 * system's interface list, while RequestPublicIP asks the game server and hands its reply to
 * ReadPublicIP before calling done.
 */
#include "NetworkAddresses.h"

#include "TextUtils.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <memory>

std::string GetLocalIP() {
    const std::string none = "0.0.0.0";
    try {
        ifaddrs* list = nullptr;
        if (getifaddrs(&list) != 0) {
            return none;
        }
        // The list belongs to this function from here on, so the early return inside the loop
        // frees it too.
        std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> owner(list, freeifaddrs);
        for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
            // An interface without an address has a null ifa_addr, so that test must come before
            // the family is read.
            if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) {
                continue;
            }
            if ((entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_LOOPBACK) != 0) {
                continue;
            }
            const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
            // 127.0.0.0/8 is loopback whatever interface carries it.
            if ((ntohl(address->sin_addr.s_addr) >> 24) == 127) {
                continue;
            }
            char text[INET_ADDRSTRLEN] = {};
            if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) != nullptr) {
                return text;
            }
        }
    } catch (...) {
    }
    return none;
}

std::string ReadPublicIP(const THttpReply& reply) {
    if (!reply.Ok || reply.Body.empty()) {
        return "0.0.0.0";
    }
    return ReadKeyValue(reply.Body, "IP address", "\r\n");
}

THttpClient::TTicket RequestPublicIP(THttpClient& client, const std::string& baseUrl,
                                     std::function<void(const std::string&)> done) {
    return client.Get(baseUrl + "/ipaddress.php",
                      [done = std::move(done)](const THttpReply& reply) {
                          if (done) {
                              done(ReadPublicIP(reply));
                          }
                      });
}
