#pragma once

#include <SFML/Network/IpAddress.hpp>

#include <array>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

// The address of one machine in network play, IPv4 or IPv6. An IPv4 address is kept as the
// IPv6 socket names it, mapped (::ffff:a.b.c.d), so that one socket and one table hold both;
// it is shown as IPv4 all the same. Made from an sf::IpAddress as such.
class NetAddress {
public:
    using Bytes = std::array<std::uint8_t, 16>;

    NetAddress() = default;                // :: (no address: "any" in a filter)
    NetAddress(const sf::IpAddress& ipv4); // NOLINT: an IPv4 address is one of ours
    explicit NetAddress(const Bytes& bytes) : raw(bytes) {}
    NetAddress(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) // IPv4
        : NetAddress(sf::IpAddress(a, b, c, d)) {}

    // A numeric address only, never looked up: "203.0.113.7" or "2001:db8::5" (no brackets).
    static std::optional<NetAddress> parse(const std::string& text);

    bool isIpv4() const;
    sf::IpAddress ipv4() const; // the IPv4 address, or sf::IpAddress::None for an IPv6 one
    // :: or 0.0.0.0
    bool isUnspecified() const;
    // 127.0.0.0/8 or ::1
    bool isLoopback() const;
    // fe80::/10
    bool isLinkLocal() const;
    // fc00::/7: a unique local address, never reachable from the internet
    bool isUniqueLocal() const;
    // IPv6 multicast (ff00::/8), or an IPv4 multicast or broadcast address
    bool isMulticast() const;
    // 2000::/3, not the part of it that stands for IPv4 (6to4 is kept: it is global)
    bool isGlobalIpv6() const;

    // "203.0.113.7" or "2001:db8::5"
    std::string toString() const;
    // "203.0.113.7:4444" or "[2001:db8::5]:4444", as a player types it after --join
    std::string withPort(unsigned short port) const;
    // The house the address belongs to, for limits per house: an IPv4 address, or the first
    // 64 bits of an IPv6 one (a home gets at least a /64, every machine in it any address of it).
    std::uint64_t house() const;

    const Bytes& bytes() const { return raw; }

    friend bool operator==(const NetAddress& a, const NetAddress& b) { return a.raw == b.raw; }
    friend bool operator!=(const NetAddress& a, const NetAddress& b) { return a.raw != b.raw; }
    friend bool operator<(const NetAddress& a, const NetAddress& b) { return a.raw < b.raw; }

private:
    Bytes raw{};
};

std::ostream& operator<<(std::ostream& out, const NetAddress& address);

// The address of `host`: numeric (IPv4, or IPv6 without brackets) as it is, a name looked up
// (IPv4 or IPv6, in the order the system prefers; IPv4 first where `ipv4Only`). Nothing when
// the name is not found.
std::optional<NetAddress> lookUpHost(const std::string& host, bool ipv4Only = false);

// A port as a player types it: 1 to 65535 in decimal digits, nothing else.
std::optional<unsigned short> parsePort(const std::string& text);

// A host and perhaps its port as a player types them, split the one way that the command line,
// a pasted line and a link all read them: "[IPV6]" or "[IPV6]:PORT" by the brackets; text with
// two colons or more whole, as a bare IPv6 address; else "HOST" or "HOST:PORT" at the colon.
// Nothing is read yet: the host may be a name or nothing, the port anything.
struct HostAndPort {
    std::string host;                // without the brackets
    std::optional<std::string> port; // what follows the port's colon, when there is one
    bool bracketed = false;
    bool closed = true; // false: a '[' without its ']', or a ']' followed by other than ':'
};
HostAndPort splitHostAndPort(const std::string& text);

// Where a datagram comes from or goes to.
struct Endpoint {
    NetAddress address;
    unsigned short port = 0;
};

inline bool operator==(const Endpoint& a, const Endpoint& b) {
    return a.address == b.address && a.port == b.port;
}
inline bool operator!=(const Endpoint& a, const Endpoint& b) {
    return !(a == b);
}
