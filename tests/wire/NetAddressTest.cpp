/*
 * Checks how addresses are read, printed and sorted into kinds, and the steps around that:
 * grouping them by house, looking up a host, splitting typed text and reading a port. An IPv4
 * address and its ::ffff: form count as one value. splitHostAndPort judges neither half: it passes
 * on "99999" as a port, which parsePort would refuse for being above 65535, and leaves a host name
 * as typed.
 */
#include "wire/NetAddress.hpp"

#include <gtest/gtest.h>

namespace {

// Printing gives the short lower-case form, so "2001:DB8:0::5" comes back as "2001:db8::5". With a
// port, an IPv6 address needs brackets, or its last group and the port would run together.
TEST(NetAddress, ReadsShowsAndSortsIpv4AndIpv6) {
    struct Case {
        const char* text;
        const char* shown; // nullptr: not an address
        const char* withPort = "";
        bool ipv4 = false, loopback = false, linkLocal = false, uniqueLocal = false,
             globalIpv6 = false, unspecified = false;
    } cases[] = {
        {"203.0.113.7", "203.0.113.7", "203.0.113.7:4444", true, false, false, false, false, false},
        {"127.0.0.1", "127.0.0.1", "127.0.0.1:4444", true, true, false, false, false, false},
        {"0.0.0.0", "0.0.0.0", "0.0.0.0:4444", true, false, false, false, false, true},
        {"::ffff:10.1.2.3", "10.1.2.3", "10.1.2.3:4444", true, false, false, false, false, false},
        {"2001:DB8:0::5", "2001:db8::5", "[2001:db8::5]:4444", false, false, false, false, true,
         false},
        {"::1", "::1", "[::1]:4444", false, true, false, false, false, false},
        {"::", "::", "[::]:4444", false, false, false, false, false, true},
        {"fe80::1", "fe80::1", "[fe80::1]:4444", false, false, true, false, false, false},
        {"fd12:3456::7", "fd12:3456::7", "[fd12:3456::7]:4444", false, false, false, true, false,
         false},
        {"3fff::1", "3fff::1", "[3fff::1]:4444", false, false, false, false, true, false},
        {"ff02::1", "ff02::1", "[ff02::1]:4444", false, false, false, false, false, false},
        {"[::1]", nullptr},
        {"fe80::1%eth0", nullptr},
        {"2001:db8:::5", nullptr},
        {"game.example.org", nullptr},
        {"1.2.3", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<NetAddress> address = NetAddress::parse(c.text);
        ASSERT_EQ(address.has_value(), c.shown != nullptr);
        // Refused text ends its row here, since the checks below read the address.
        if (!address)
            continue;
        EXPECT_EQ(address->toString(), c.shown);
        EXPECT_EQ(address->withPort(4444), c.withPort);
        EXPECT_EQ(address->isIpv4(), c.ipv4);
        EXPECT_EQ(address->isLoopback(), c.loopback);
        EXPECT_EQ(address->isLinkLocal(), c.linkLocal);
        EXPECT_EQ(address->isUniqueLocal(), c.uniqueLocal);
        // The multicast address ff02::1 has none of these kinds, so it must not pass for a global
        // one.
        EXPECT_EQ(address->isGlobalIpv6(), c.globalIpv6);
        EXPECT_EQ(address->isUnspecified(), c.unspecified);
    }
    EXPECT_EQ(NetAddress(sf::IpAddress(10, 1, 2, 3)), *NetAddress::parse("::ffff:10.1.2.3"));
    EXPECT_EQ(NetAddress(sf::IpAddress(10, 1, 2, 3)).ipv4(), sf::IpAddress(10, 1, 2, 3));
    // A real IPv6 address has no IPv4 form, and ipv4() answers None for it.
    EXPECT_EQ(NetAddress::parse("::1")->ipv4(), sf::IpAddress::None);
    EXPECT_TRUE(NetAddress(sf::IpAddress::Any).isUnspecified());
    EXPECT_TRUE(NetAddress(sf::IpAddress::Broadcast).isMulticast());
}

// Limits per house: a home's IPv6 machines share one /64 (and may take any address of it), an
// IPv4 home is one address.
TEST(NetAddress, OneHouseIsAnIpv4AddressOrAnIpv6Slash64) {
    // The result of parse is used without a check, so only valid addresses may be passed in.
    auto house = [](const char* text) { return NetAddress::parse(text)->house(); };
    // The first four groups, 2001:db8:7:1, are the 64 bits that count; the next pair differs in
    // the fourth group and so in the house.
    EXPECT_EQ(house("2001:db8:7:1::2"), house("2001:db8:7:1:ffff:1:2:3"));
    EXPECT_NE(house("2001:db8:7:1::2"), house("2001:db8:7:2::2"));
    EXPECT_NE(house("11.26.1.1"), house("11.26.1.2"));
    EXPECT_NE(house("11.26.1.1"), house("::b1a:101")); // the same 32 bits, not the same house
    EXPECT_EQ(house("11.26.1.1"), house("::ffff:11.26.1.1"));
}

// Numbers only: a test asks no name server.
TEST(NetAddress, LooksUpNumbersAsThemselves) {
    EXPECT_EQ(lookUpHost("2001:db8::5"), NetAddress::parse("2001:db8::5"));
    EXPECT_EQ(lookUpHost("10.1.2.3"), NetAddress(sf::IpAddress(10, 1, 2, 3)));
    EXPECT_EQ(lookUpHost(""), std::nullopt);
}

} // namespace

namespace {

// The one way a typed host and port are split, for the command line, pasted lines and links.
TEST(NetAddress, SplitsAHostAndItsPortAsAPlayerTypesThem) {
    struct Case {
        const char* text;
        const char* host;
        const char* port; // nullptr: none
        bool bracketed, closed;
    } cases[] = {
        {"203.0.113.7", "203.0.113.7", nullptr, false, true},
        {"203.0.113.7:4445", "203.0.113.7", "4445", false, true},
        {"game.example.org:99999", "game.example.org", "99999", false, true},
        {":4444", "", "4444", false, true},
        {"2001:db8::5", "2001:db8::5", nullptr, false, true},
        {"fe80::1%eth0", "fe80::1%eth0", nullptr, false, true},
        {"[2001:db8::5]", "2001:db8::5", nullptr, true, true},
        {"[2001:db8::5]:4445", "2001:db8::5", "4445", true, true},
        {"[2001:db8::5]:", "2001:db8::5", "", true, true},
        {"[2001:db8::5]4445", "2001:db8::5", nullptr, true, false},
        {"[2001:db8::5", "2001:db8::5", nullptr, true, false},
        {"", "", nullptr, false, true},
    };
    // Without brackets, a single colon splits host from port, while two or more make the whole
    // text an IPv6 host. An IPv6 port therefore needs brackets. The closed flag is false when the
    // closing bracket is missing or is followed by something other than a colon, as in
    // "[2001:db8::5]4445"; text without brackets counts as closed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const HostAndPort split = splitHostAndPort(c.text);
        EXPECT_EQ(split.host, c.host);
        // A missing port and an empty one differ: "[2001:db8::5]:" yields a port that is present
        // but empty.
        EXPECT_EQ(split.port.has_value(), c.port != nullptr);
        if (c.port && split.port) {
            EXPECT_EQ(*split.port, c.port);
        }
        EXPECT_EQ(split.bracketed, c.bracketed);
        EXPECT_EQ(split.closed, c.closed);
    }
}

// The range must be checked before narrowing to unsigned short, where 65536 would wrap to 0.
// Leading zeros are accepted, but a sign or trailing letter refuses the whole text.
TEST(NetAddress, ReadsAPortOnlyInDecimalDigitsFromOneTo65535) {
    struct Case {
        const char* text;
        int port; // 0: not a port
    } cases[] = {{"4444", 4444}, {"1", 1}, {"65535", 65535}, {"00080", 80}, {"0", 0},
                 {"65536", 0},   {"", 0},  {"+80", 0},       {"80x", 0},    {"123456", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<unsigned short> port = parsePort(c.text);
        EXPECT_EQ(port ? *port : 0, c.port);
    }
}

} // namespace
