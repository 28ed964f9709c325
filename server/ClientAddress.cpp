/*
 * Turns the text of an IP address into one fixed spelling and into coarser keys that group
 * neighbouring addresses. ForwardedAddress picks one entry from a list of header values and passes
 * it through CanonicalAddress. ClientKey and AddressBlock expect that canonical form and return
 * text they cannot parse unchanged.
 */
#include "ClientAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

// Parses and prints again, so that different spellings of one address compare equal. Text that is
// no bare address, such as an empty string or one with a port, gives nullopt.
std::optional<std::string> CanonicalAddress(const std::string& text) {
    char buffer[INET6_ADDRSTRLEN] = {};
    in_addr v4{};
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        if (inet_ntop(AF_INET, &v4, buffer, sizeof buffer) != nullptr) {
            return std::string(buffer);
        }
        return std::nullopt;
    }
    in6_addr v6{};
    if (inet_pton(AF_INET6, text.c_str(), &v6) != 1) {
        return std::nullopt;
    }
    // An IPv4 client seen through an IPv6 socket must get the same text as over IPv4; its four
    // bytes are the last of the sixteen.
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
        std::memcpy(&v4, &v6.s6_addr[12], sizeof v4);
        if (inet_ntop(AF_INET, &v4, buffer, sizeof buffer) != nullptr) {
            return std::string(buffer);
        }
        return std::nullopt;
    }
    if (inet_ntop(AF_INET6, &v6, buffer, sizeof buffer) != nullptr) {
        return std::string(buffer);
    }
    return std::nullopt;
}

// IPv4 stays whole. A mapped IPv4 address must be canonical already, or zeroing the lower half
// would give all such clients one key.
std::string ClientKey(const std::string& canonicalAddress) {
    in6_addr v6{};
    if (canonicalAddress.find(':') == std::string::npos ||
        inet_pton(AF_INET6, canonicalAddress.c_str(), &v6) != 1) {
        return canonicalAddress;
    }
    std::memset(&v6.s6_addr[8], 0, 8);
    char buffer[INET6_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET6, &v6, buffer, sizeof buffer) == nullptr) {
        return canonicalAddress;
    }
    return std::string(buffer) + "/64";
}

std::string AddressBlock(const std::string& canonicalAddress) {
    char buffer[INET6_ADDRSTRLEN] = {};
    in_addr v4{};
    if (inet_pton(AF_INET, canonicalAddress.c_str(), &v4) == 1) {
        // The bytes are in network order, so index 3 is the last number: a final 77 becomes 0.
        reinterpret_cast<unsigned char*>(&v4.s_addr)[3] = 0;
        if (inet_ntop(AF_INET, &v4, buffer, sizeof buffer) != nullptr) {
            return std::string(buffer) + "/24";
        }
        return canonicalAddress;
    }
    in6_addr v6{};
    if (inet_pton(AF_INET6, canonicalAddress.c_str(), &v6) != 1) {
        return canonicalAddress;
    }
    // Keeps 6 bytes, 48 bits, matching the suffix.
    std::memset(&v6.s6_addr[6], 0, 10);
    if (inet_ntop(AF_INET6, &v6, buffer, sizeof buffer) == nullptr) {
        return canonicalAddress;
    }
    return std::string(buffer) + "/48";
}

namespace {

std::string_view trimmed(std::string_view text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    const size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

} // namespace

std::optional<std::string> ForwardedAddress(const std::vector<std::string_view>& forwarded,
                                            int hops) {
    if (hops < 1) {
        return std::nullopt;
    }
    // Walk the entries from the right: the nearest proxy appended the last one.
    int seen = 0;
    for (auto header = forwarded.rbegin(); header != forwarded.rend(); ++header) {
        std::string_view rest = *header;
        while (true) {
            const size_t comma = rest.rfind(',');
            const std::string_view entry =
                trimmed(comma == std::string_view::npos ? rest : rest.substr(comma + 1));
            // Empty entries count as hops too. With values "a, b" and "c", hops 2 picks b; hops 4
            // runs out and gives nullopt.
            if (++seen == hops) {
                return CanonicalAddress(std::string(entry));
            }
            if (comma == std::string_view::npos) {
                break;
            }
            rest = rest.substr(0, comma);
        }
    }
    return std::nullopt;
}
