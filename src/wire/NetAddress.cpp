/*
 * Holds IPv4 and IPv6 addresses in one 16-byte form, highest byte first, and converts text and
 * resolver results to it and back. The kind of an address is not stored: isIpv4 reads it from the
 * first twelve bytes, and the range tests, the printing and the house key pick their rule by it.
 * For typed text, splitHostAndPort only cuts the string; lookUpHost and parsePort decide whether
 * the pieces mean anything.
 */
#include "wire/NetAddress.hpp"

#include <cstdlib>
#include <ostream>

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

namespace {

constexpr std::uint8_t mappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

} // namespace

NetAddress::NetAddress(const sf::IpAddress& ipv4) {
    const std::uint32_t bits = ipv4.toInteger();
    for (std::size_t i = 0; i < 12; ++i)
        raw[i] = mappedPrefix[i];
    for (std::size_t i = 0; i < 4; ++i)
        raw[12 + i] = static_cast<std::uint8_t>(bits >> (24 - 8 * i));
}

std::optional<NetAddress> NetAddress::parse(const std::string& text) {
    in_addr four{};
    // Every IPv6 text has a colon and no IPv4 text does, so this picks the parser.
    if (text.find(':') == std::string::npos) {
        if (inet_pton(AF_INET, text.c_str(), &four) != 1)
            return std::nullopt;
        // inet_pton writes network byte order, while sf::IpAddress takes its integer in host
        // order.
        return NetAddress(sf::IpAddress(ntohl(four.s_addr)));
    }
    in6_addr six{};
    if (inet_pton(AF_INET6, text.c_str(), &six) != 1)
        return std::nullopt;
    Bytes bytes;
    for (std::size_t i = 0; i < 16; ++i)
        bytes[i] = six.s6_addr[i];
    return NetAddress(bytes);
}

bool NetAddress::isIpv4() const {
    for (std::size_t i = 0; i < 12; ++i)
        if (raw[i] != mappedPrefix[i])
            return false;
    return true;
}

sf::IpAddress NetAddress::ipv4() const {
    if (!isIpv4())
        return sf::IpAddress::None;
    return sf::IpAddress(raw[12], raw[13], raw[14], raw[15]);
}

bool NetAddress::isUnspecified() const {
    // Both forms end in four zero bytes; the first twelve must then be the mapped prefix or all
    // zero, so ::1:0:0 does not count.
    const bool zeroTail = raw[12] == 0 && raw[13] == 0 && raw[14] == 0 && raw[15] == 0;
    return zeroTail && (isIpv4() || raw == Bytes{});
}

bool NetAddress::isLoopback() const {
    if (isIpv4())
        return raw[12] == 127;
    Bytes one{};
    one[15] = 1;
    return raw == one;
}

bool NetAddress::isLinkLocal() const {
    // The second mask keeps two bits, which makes the prefix ten bits long: fe80 to febf match.
    return !isIpv4() && raw[0] == 0xFE && (raw[1] & 0xC0) == 0x80;
}

bool NetAddress::isUniqueLocal() const {
    return !isIpv4() && (raw[0] & 0xFE) == 0xFC;
}

bool NetAddress::isMulticast() const {
    if (isIpv4())
        return (raw[12] & 0xF0) == 0xE0 ||
               (raw[12] == 255 && raw[13] == 255 && raw[14] == 255 && raw[15] == 255);
    return raw[0] == 0xFF;
}

bool NetAddress::isGlobalIpv6() const {
    return !isIpv4() && (raw[0] & 0xE0) == 0x20;
}

std::string NetAddress::toString() const {
    if (isIpv4())
        return ipv4().toString();
    in6_addr six{};
    for (std::size_t i = 0; i < 16; ++i)
        six.s6_addr[i] = raw[i];
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(AF_INET6, &six, text, sizeof text);
    return text;
}

std::string NetAddress::withPort(unsigned short port) const {
    const std::string address = isIpv4() ? toString() : "[" + toString() + "]";
    return address + ":" + std::to_string(port);
}

std::uint64_t NetAddress::house() const {
    std::uint64_t key = 0;
    const std::size_t from = isIpv4() ? 8 : 0; // an IPv4 house: its 32 bits after ::ffff
    for (std::size_t i = from; i < from + 8; ++i)
        key = key << 8 | raw[i];
    return key;
}

std::ostream& operator<<(std::ostream& out, const NetAddress& address) {
    return out << address.toString();
}

std::optional<NetAddress> lookUpHost(const std::string& host, bool ipv4Only) {
    // A numeric address needs no resolver and is returned whatever ipv4Only says; the flag narrows
    // only the lookup of names.
    if (const std::optional<NetAddress> numeric = NetAddress::parse(host))
        return numeric;
    addrinfo hints{};
    hints.ai_family = ipv4Only ? AF_INET : AF_UNSPEC;
    // One socket type keeps the resolver from listing each address once per type.
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    if (host.empty() || getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0)
        return std::nullopt;
    std::optional<NetAddress> address;
    // Stops at the first usable entry, which keeps the resolver's order of preference.
    for (const addrinfo* entry = found; entry && !address; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET) {
            const auto* four = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
            address = NetAddress(sf::IpAddress(ntohl(four->sin_addr.s_addr)));
        } else if (entry->ai_family == AF_INET6) {
            const auto* six = reinterpret_cast<const sockaddr_in6*>(entry->ai_addr);
            NetAddress::Bytes bytes;
            for (std::size_t i = 0; i < 16; ++i)
                bytes[i] = six->sin6_addr.s6_addr[i];
            address = NetAddress(bytes);
        }
    }
    freeaddrinfo(found);
    return address;
}

std::optional<unsigned short> parsePort(const std::string& text) {
    // Checked before strtoul, which would accept leading blanks, a sign or trailing text. Five
    // digits at most also keep the value far from overflow; "00080" passes as 80.
    if (text.empty() || text.size() > 5 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const unsigned long value = std::strtoul(text.c_str(), nullptr, 10);
    if (value < 1 || value > 65535)
        return std::nullopt;
    return static_cast<unsigned short>(value);
}

HostAndPort splitHostAndPort(const std::string& text) {
    HostAndPort split;
    if (!text.empty() && text.front() == '[') {
        split.bracketed = true;
        const std::size_t close = text.find(']');
        if (close == std::string::npos) {
            split.host = text.substr(1);
            split.closed = false;
            return split;
        }
        // For "[::1]:4444" the bracket closes at 4, so the host is "::1" and the rest ":4444".
        split.host = text.substr(1, close - 1);
        const std::string rest = text.substr(close + 1);
        if (!rest.empty() && rest.front() != ':')
            split.closed = false;
        else if (!rest.empty())
            split.port = rest.substr(1);
        return split;
    }
    const std::size_t colon = text.find(':');
    // With two colons the last group of a bare IPv6 address could not be told from a port, so
    // nothing is cut off.
    if (colon != std::string::npos && text.find(':', colon + 1) != std::string::npos) {
        split.host = text; // a bare IPv6 address, or meant as one
        return split;
    }
    // Without a colon the position is npos and substr takes the whole text. "HOST:" gives an empty
    // port rather than none, which parsePort turns down.
    split.host = text.substr(0, colon);
    if (colon != std::string::npos)
        split.port = text.substr(colon + 1);
    return split;
}
