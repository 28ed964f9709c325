// Who a request comes from as the server's rules see it, the per-client rate of changes, and
// the Redis address on the command line.

#include "ClientAddress.h"
#include "RateLimiter.h"
#include "RedisGameStore.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

TEST(ClientAddress, IPv6CountsByItsSlashSixtyFour) {
    struct TCase {
        std::string Address;
        std::string Key;
    };
    const TCase cases[] = {
        {"192.0.2.7", "192.0.2.7"},
        {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
        {"2001:db8:1:2:ffff:ffff:ffff:ffff", "2001:db8:1:2::/64"},
        {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
        {"::1", "::/64"},
        {"fe80::1:2:3:4", "fe80::/64"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Address);
        EXPECT_EQ(ClientKey(c.Address), c.Key);
    }
    EXPECT_EQ(CanonicalAddress("::ffff:192.0.2.1"), "192.0.2.1");
    EXPECT_EQ(CanonicalAddress("2001:DB8:0:0::0:1"), "2001:db8::1");
    EXPECT_EQ(CanonicalAddress("192.0.2.1 "), std::nullopt);
}

TEST(ClientAddress, BlocksAreIPv4SlashTwentyFourAndIPv6SlashFortyEight) {
    struct TCase {
        std::string Address;
        std::string Block;
    };
    const TCase cases[] = {
        {"192.0.2.7", "192.0.2.0/24"},
        {"192.0.2.255", "192.0.2.0/24"},
        {"192.0.3.1", "192.0.3.0/24"},
        {"2001:db8:1:2::1", "2001:db8:1::/48"},
        {"2001:db8:1:ffff:1:2:3:4", "2001:db8:1::/48"},
        {"2001:db8:2::1", "2001:db8:2::/48"},
        {"not an address", "not an address"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Address);
        EXPECT_EQ(AddressBlock(c.Address), c.Block);
    }
}

TEST(ClientAddress, ForwardedAddressIsTheOneTheTrustedProxiesAppended) {
    struct TCase {
        const char* Name;
        std::vector<std::string_view> Headers;
        int Hops;
        std::optional<std::string> Address;
    };
    const TCase cases[] = {
        {"one entry", {"192.0.2.1"}, 1, "192.0.2.1"},
        {"rightmost", {"10.0.0.1, 192.0.2.1"}, 1, "192.0.2.1"},
        {"spaces and tabs", {" 10.0.0.1 ,\t192.0.2.1 "}, 1, "192.0.2.1"},
        {"two proxies", {"10.0.0.1, 192.0.2.1, 198.51.100.2"}, 2, "192.0.2.1"},
        {"across headers", {"10.0.0.1, 192.0.2.1", "198.51.100.2"}, 2, "192.0.2.1"},
        {"last header first", {"10.0.0.1", "192.0.2.1"}, 1, "192.0.2.1"},
        {"chain too short", {"192.0.2.1"}, 2, std::nullopt},
        {"no header", {}, 1, std::nullopt},
        {"empty last entry", {"192.0.2.1,"}, 1, std::nullopt},
        {"not an address", {"192.0.2.1, unknown"}, 1, std::nullopt},
        {"with a port", {"192.0.2.1:4711"}, 1, std::nullopt},
        {"mapped IPv4", {"::ffff:192.0.2.9"}, 1, "192.0.2.9"},
        {"IPv6", {"2001:db8::5"}, 1, "2001:db8::5"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(ForwardedAddress(c.Headers, c.Hops), c.Address);
    }
}

TEST(RateLimiter, BurstThenSteadyRatePerKey) {
    TRateLimiter limiter(2.0, 3.0);
    auto now = TRateLimiter::TClock::time_point(1000s);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(limiter.Allow("a", now)) << i;
    }
    EXPECT_FALSE(limiter.Allow("a", now));
    EXPECT_TRUE(limiter.Allow("b", now)); // another client has its own bucket
    now += 499ms;
    EXPECT_FALSE(limiter.Allow("a", now)); // refused attempts take nothing
    now += 1ms;
    EXPECT_TRUE(limiter.Allow("a", now));
    EXPECT_FALSE(limiter.Allow("a", now));
    now += 10s; // a long pause fills the bucket, not beyond the burst
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(limiter.Allow("a", now)) << i;
    }
    EXPECT_FALSE(limiter.Allow("a", now));
}

TEST(RateLimiter, TidyingUpKeepsClientsThatMustStillWait) {
    TRateLimiter limiter(1.0, 2.0);
    auto now = TRateLimiter::TClock::time_point(1000s);
    limiter.Allow("busy", now);
    limiter.Allow("busy", now);
    // Many clients at once (enough to make the table tidy itself): the busy one still waits.
    for (int i = 0; i < 10000; ++i) {
        limiter.Allow("client" + std::to_string(i), now + 100ms);
    }
    EXPECT_FALSE(limiter.Allow("busy", now + 200ms));
    EXPECT_TRUE(limiter.Allow("busy", now + 1s));
}

TEST(RedisAddress, ParsesTheUrlForms) {
    struct TCase {
        std::string Url;
        bool Valid;
        std::string Host;
        int Port;
        int Database;
        std::string Password;
    };
    const TCase cases[] = {
        {"redis://127.0.0.1:6380", true, "127.0.0.1", 6380, 0, ""},
        {"redis://cache.internal", true, "cache.internal", 6379, 0, ""},
        {"redis://:secret@10.0.0.5:7000/2", true, "10.0.0.5", 7000, 2, "secret"},
        {"redis://user:secret@10.0.0.5/", true, "10.0.0.5", 6379, 0, "secret"},
        {"redis://[::1]:6381", true, "::1", 6381, 0, ""},
        {"redis://", true, "127.0.0.1", 6379, 0, ""},
        {"http://127.0.0.1:6379", false, "", 0, 0, ""},
        {"redis://h:99999", false, "", 0, 0, ""},
        {"redis://h:0", false, "", 0, 0, ""},
        {"redis://h:p", false, "", 0, 0, ""},
        {"redis://h/x", false, "", 0, 0, ""},
        {"redis://[::1", false, "", 0, 0, ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Url);
        const auto address = TRedisAddress::Parse(c.Url);
        ASSERT_EQ(address.has_value(), c.Valid);
        if (address) {
            EXPECT_EQ(address->Host, c.Host);
            EXPECT_EQ(address->Port, c.Port);
            EXPECT_EQ(address->Database, c.Database);
            EXPECT_EQ(address->Password, c.Password);
        }
    }
}

} // namespace
