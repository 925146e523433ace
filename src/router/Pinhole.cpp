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
