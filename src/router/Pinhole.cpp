#include "router/Pinhole.hpp"

#include "router/PortMapping.hpp"

#include <sstream>

namespace {

// The flags of /proc/net/if_inet6 (linux/if_addr.h).
constexpr unsigned temporaryFlag = 0x01;
constexpr unsigned dadFailedFlag = 0x08;
constexpr unsigned deprecatedFlag = 0x20;
constexpr unsigned tentativeFlag = 0x40;
// ... and of /proc/net/ipv6_route (linux/route.h).
constexpr unsigned long routeUp = 0x0001;
constexpr unsigned long routeReject = 0x0200;

std::optional<NetAddress> fromHex(const std::string& hex) {
    if (hex.size() != 32 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return std::nullopt;
    NetAddress::Bytes bytes;
    for (std::size_t i = 0; i < 16; ++i)
        bytes[i] = static_cast<std::uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
    return NetAddress(bytes);
}

std::string routerName(const sf::IpAddress& router) {
    return router == sf::IpAddress::None ? "The router" : "The router at " + router.toString();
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
        if (!address || flags.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            continue;
        const unsigned bits = static_cast<unsigned>(std::stoul(flags, nullptr, 16));
        InterfaceAddress entry;
        entry.address = *address;
        entry.interface = name;
        entry.temporary = bits & temporaryFlag;
        entry.deprecated = bits & deprecatedFlag;
        entry.tentative = bits & (tentativeFlag | dadFailedFlag);
        out.push_back(entry);
    }
    return out;
}

bool hasDefaultRoute(const std::string& ipv6Routes) {
    std::istringstream lines(ipv6Routes);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string destination, prefix, source, sourcePrefix, next, metric, references, use, flags;
        if (!(fields >> destination >> prefix >> source >> sourcePrefix >> next >> metric >>
              references >> use >> flags))
            continue;
        if (destination != std::string(32, '0') || prefix != "00" ||
            flags.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            continue;
        const unsigned long bits = std::stoul(flags, nullptr, 16);
        if ((bits & routeUp) && !(bits & routeReject))
            return true;
    }
    return false;
}

std::optional<NetAddress> addressToOffer(const std::vector<InterfaceAddress>& addresses) {
    std::optional<NetAddress> temporary;
    for (const InterfaceAddress& entry : addresses) {
        const NetAddress& address = entry.address;
        if (!address.isGlobalIpv6() || address.isUniqueLocal() || address.isLinkLocal() ||
            entry.deprecated || entry.tentative)
            continue;
        if (!entry.temporary)
            return address;
        if (!temporary)
            temporary = address;
    }
    return temporary;
}

PinholeAnswer openPinhole(PinholeCalls& calls, const NetAddress& address, unsigned short port,
                          sf::Uint32 lease) {
    PinholeAnswer answer;
    answer.address = address;
    std::string id;
    const int result = calls.add(address, port, lease, id);
    if (result == 0 && !id.empty()) {
        answer.kind = PinholeAnswer::Kind::Opened;
        answer.id = id;
        return answer;
    }
    answer.kind = result < 0 ? PinholeAnswer::Kind::NoAnswer : PinholeAnswer::Kind::Refused;
    answer.reason = result == 0 ? "no pinhole named in its answer" : errorText(calls, result);
    return answer;
}

PinholeAnswer renewPinhole(PinholeCalls& calls, const PinholeAnswer& open, unsigned short port,
                           sf::Uint32 lease) {
    const int result = calls.update(open.id, lease);
    if (result == 0)
        return open;
    if (result < 0) {
        PinholeAnswer silent = open;
        silent.kind = PinholeAnswer::Kind::NoAnswer;
        return silent;
    }
    // The router does not know it (any more): asked for anew.
    PinholeAnswer again = openPinhole(calls, open.address, port, lease);
    again.router = open.router;
    return again;
}

std::string pinholeLine(const PinholeAnswer& answer, unsigned short port, bool ipv4Works,
                        const std::string& codeOption) {
    const std::string udp = "UDP port " + std::to_string(port);
    std::string start;
    switch (answer.kind) {
    case PinholeAnswer::Kind::Opened:
        return internetJoinLine(answer.address, port, codeOption);
    case PinholeAnswer::Kind::NoRoute:
        start = "This computer has no IPv6 route to the internet";
        break;
    case PinholeAnswer::Kind::NoAddress:
        start = "This computer has no global IPv6 address (only addresses of the home network)";
        break;
    case PinholeAnswer::Kind::NoAnswer:
        start = "No router answered a request to open " + udp + " over IPv6 (UPnP IGD 2)";
        break;
    case PinholeAnswer::Kind::NoService:
        start = routerName(answer.router) +
                " does not open IPv6 pinholes (it offers no UPnP IGD 2 firewall control)";
        break;
    case PinholeAnswer::Kind::Refused:
        start = routerName(answer.router) + " refused to open " + udp +
                " over IPv6 (UPnP: " + answer.reason + ")";
        break;
    }
    if (ipv4Works)
        return start + ", so players on the internet join over IPv4 only";
    return start + ", so players on the internet cannot join over IPv6 either: let the other "
                   "player host (if they can host over IPv6 only, you need IPv6 too)";
}
