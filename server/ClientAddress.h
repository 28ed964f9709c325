#pragma once
// Who a request comes from, as the game server's rules see it: the canonical text of an
// address, the key under which the per-client rules count it (an IPv6 client by its /64,
// since one client usually holds a whole /64), and the address a trusted proxy vouches for.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The canonical text of an IP address (an IPv4 address mapped into IPv6 as plain IPv4), or
// nothing when text is no address.
std::optional<std::string> CanonicalAddress(const std::string& text);

// The key of a canonical address for the per-client rules: an IPv4 address itself, an IPv6
// address its /64 written as "2001:db8:1:2::/64".
std::string ClientKey(const std::string& canonicalAddress);

// The address block a canonical address belongs to, as the fair-share rules count them: an
// IPv4 /24 ("192.0.2.0/24") or an IPv6 /48 ("2001:db8:1::/48"), about what one network's
// owner holds. Text that is no address is its own block.
std::string AddressBlock(const std::string& canonicalAddress);

// The address the trusted proxies appended to X-Forwarded-For: with hops trusted proxies in
// a row, the hops-th entry from the right. forwarded holds the values of every
// X-Forwarded-For header in the order received. Nothing when the chain is too short or that
// entry is no address.
std::optional<std::string> ForwardedAddress(const std::vector<std::string_view>& forwarded,
                                            int hops);
