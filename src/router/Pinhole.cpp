/*
 * Works out from the text of Linux's IPv6 tables which address to offer and which router to ask,
 * then opens or renews a pinhole. The table readers and choosers depend on their arguments alone.
 * openPinhole and renewPinhole act through PinholeCalls, tell success, refusal and silence apart
 * by the sign of its result, and record the outcome in Holdings; a renewal that the router rejects
 * becomes a new opening.
 */
#include "router/Pinhole.hpp"

#include "router/Discovery.hpp"
#include "router/PortMapping.hpp"
#include "router/Words.hpp"

#include <sstream>

namespace {

// The flags of /proc/net/if_inet6 (linux/if_addr.h).
constexpr unsigned temporaryFlag = 0x01;
constexpr unsigned dadFailedFlag = 0x08;
constexpr unsigned deprecatedFlag = 0x20;
constexpr unsigned tentativeFlag = 0x40;
// ... and of /proc/net/ipv6_route (linux/route.h).
constexpr std::uint32_t routeUp = 0x0001;
constexpr std::uint32_t routeReject = 0x0200;

// Both tables write an address as 32 hex digits without colons, two to a byte. The digits are
// checked first because hexNumber's result is dereferenced below without a test.
std::optional<NetAddress> fromHex(const std::string& hex) {
    if (hex.size() != 32 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return std::nullopt;
    NetAddress::Bytes bytes;
    for (std::size_t i = 0; i < 16; ++i)
        bytes[i] = static_cast<std::uint8_t>(*hexNumber(hex.substr(2 * i, 2)));
    return NetAddress(bytes);
}

std::string errorText(PinholeCalls& calls, int error) {
    const std::string words = calls.words(error);
    return std::to_string(error) + (words.empty() ? "" : " " + words);
}

} // namespace

std::vector<InterfaceAddress> readInterfaceAddresses(const std::string& text) {
    std::vector<InterfaceAddress> out;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string hex, index, prefix, scope, flags, name;
        if (!(fields >> hex >> index >> prefix >> scope >> flags >> name))
            continue;
        const std::optional<NetAddress> address = fromHex(hex);
        const std::optional<std::uint32_t> bits = hexNumber(flags);
        if (!address || !bits)
            continue;
        InterfaceAddress entry;
        entry.address = *address;
        entry.interface = name;
        // Flags 21 (0x20 | 0x01) mean temporary and deprecated; 80 sets none of the three.
        entry.temporary = *bits & temporaryFlag;
        entry.deprecated = *bits & deprecatedFlag;
        entry.tentative = *bits & (tentativeFlag | dadFailedFlag);
        out.push_back(entry);
    }
    return out;
}

namespace {

// The default routes of /proc/net/ipv6_route's text that are up and not a rejection: their
// next hop (:: for none) and interface.
std::vector<Ipv6Router> defaultRoutes(const std::string& ipv6Routes) {
    std::vector<Ipv6Router> routes;
    std::istringstream lines(ipv6Routes);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string destination, prefix, source, sourcePrefix, next, metric, references, use, flags,
            interface;
        if (!(fields >> destination >> prefix >> source >> sourcePrefix >> next >> metric >>
              references >> use >> flags >> interface))
            continue;
        const std::optional<std::uint32_t> bits = hexNumber(flags);
        const std::optional<NetAddress> via = fromHex(next);
        // Only ::/0 is a default route: 32 zeros with prefix length 00. Zeros with a longer prefix
        // are a narrower route.
        if (destination != std::string(32, '0') || prefix != "00" || !bits || !via)
            continue;
        // Linux can list a ::/0 entry that rejects traffic, so finding one is no proof of a way
        // out.
        if ((*bits & routeUp) && !(*bits & routeReject))
            routes.push_back({*via, interface});
    }
    return routes;
}

} // namespace

bool hasDefaultRoute(const std::string& ipv6Routes) {
    return !defaultRoutes(ipv6Routes).empty();
}

std::optional<Ipv6Router> defaultRouter6(const std::string& ipv6Routes) {
    // A route straight onto a link, as on a point-to-point connection, has :: as next hop: it
    // counts for hasDefaultRoute but names no router to ask.
    for (const Ipv6Router& route : defaultRoutes(ipv6Routes))
        if (!route.address.isUnspecified())
            return route;
    return std::nullopt;
}

std::optional<NetAddress> addressToOffer(const std::vector<InterfaceAddress>& addresses) {
    std::optional<NetAddress> temporary;
    for (const InterfaceAddress& entry : addresses) {
        const NetAddress& address = entry.address;
        if (!address.isGlobalIpv6() || address.isUniqueLocal() || address.isLinkLocal() ||
            entry.deprecated || entry.tentative)
            continue;
        // A stable address ends the search, while the first temporary one only waits in case no
        // stable one follows: T1, S, T2 gives S, and T1, T2 gives T1.
        if (!entry.temporary)
            return address;
        if (!temporary)
            temporary = address;
    }
    return temporary;
}

PinholeAnswer openPinhole(PinholeCalls& calls, const NetAddress& address, unsigned short port,
                          sf::Uint32 lease, Holdings& held) {
    PinholeAnswer answer;
    answer.address = address;
    std::string id;
    held.asked(Held::Kind::Pinhole, port, lease);
    const int result = calls.add(address, port, lease, id);
    if (result == 0 && !id.empty()) {
        held.granted(Held::Kind::Pinhole, port, port, lease, id);
        answer.kind = PinholeAnswer::Kind::Opened;
        answer.id = id;
        return answer;
    }
    // Below 0 the entry stays Asked, since the router may have acted on a request whose answer was
    // lost.
    if (result > 0)
        held.refused(Held::Kind::Pinhole, port); // (one granted without a name may be there)
    // Success without an id also ends as Refused: renewal and removal both need the id.
    answer.kind = result < 0 ? PinholeAnswer::Kind::NoAnswer : PinholeAnswer::Kind::Refused;
    answer.reason = result == 0 ? unnamedPinholeReason : errorText(calls, result);
    return answer;
}

PinholeAnswer renewPinhole(PinholeCalls& calls, const PinholeAnswer& open, unsigned short port,
                           sf::Uint32 lease, Holdings& held) {
    const int result = calls.update(open.id, lease);
    if (result == 0) {
        held.granted(Held::Kind::Pinhole, port, port, lease, open.id);
        return open;
    }
    // Silence is not a refusal: the entry in `held` is left as it was, and the answer keeps the id
    // and address.
    if (result < 0) {
        PinholeAnswer silent = open;
        silent.kind = PinholeAnswer::Kind::NoAnswer;
        return silent;
    }
    // The router does not know it (any more): asked for anew.
    held.gone(Held::Kind::Pinhole, port);
    // The old entry has to be gone by now, or asked() would take this for a renewal and a refusal
    // would leave it standing as Granted.
    PinholeAnswer again = openPinhole(calls, open.address, port, lease, held);
    // openPinhole does not fill in who answered, so that is carried over.
    again.router = open.router;
    return again;
}
