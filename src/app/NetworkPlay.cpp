/*
 * Lists the addresses a server can be joined at from home, writes the join command for one of
 * them, and tests whether a UDP port can be bound. It asks the system directly, through its
 * interface list and a short-lived socket, and reports failure only by an empty list or an errno.
 */
#include "app/NetworkPlay.hpp"

#include "app/JoinLine.hpp"
#include "app/Words.hpp"
#include "router/PortMapping.hpp"
#include "seal/JoinCode.hpp"
#include "wire/NetworkSocket.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

std::vector<NetAddress> networkAddresses() {
    std::vector<NetAddress> ipv4, ipv6;
    ifaddrs* list = nullptr;
    // On failure there is no list to free, and ipv4 is still empty.
    if (getifaddrs(&list) != 0)
        return ipv4;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        // An interface may come without an address, so the null test must precede the reading of
        // sa_family below.
        if (!entry->ifa_addr || !(entry->ifa_flags & IFF_UP) || (entry->ifa_flags & IFF_LOOPBACK))
            continue;
        if (entry->ifa_addr->sa_family == AF_INET) {
            const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
            // The system gives the address in network byte order, while sf::IpAddress takes a
            // number in host order.
            const NetAddress ip(sf::IpAddress(ntohl(address->sin_addr.s_addr)));
            if (!ip.isLoopback())
                ipv4.push_back(ip);
        } else if (entry->ifa_addr->sa_family == AF_INET6) {
            const auto* address = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
            NetAddress::Bytes bytes;
            std::copy(address->sin6_addr.s6_addr, address->sin6_addr.s6_addr + 16, bytes.begin());
            const NetAddress ip(bytes);
            // The search keeps an address that is already listed from being offered twice.
            if (!ip.isLoopback() && !ip.isLinkLocal() && !ip.isIpv4() &&
                std::find(ipv6.begin(), ipv6.end(), ip) == ipv6.end())
                ipv6.push_back(ip);
        }
    }
    freeifaddrs(list);
    // A machine with IPv4 is joined over it at home, as always; IPv6 only where it has nothing
    // else (a link-local address needs the interface's name, so it is never offered).
    return ipv4.empty() ? ipv6 : ipv4;
}

std::string codeOptionFor(const std::string& code) {
    return code.empty() ? "" : " --code " + shownCode(code);
}

std::string homeJoinCommand(const NetAddress& address, unsigned short port,
                            const std::string& codeOption) {
    // An IPv6 address carries its port with it, even 4444, instead of a --port option.
    if (!address.isIpv4())
        return "gravelock --join " + address.withPort(port) + codeOption;
    // 4444 is what JoinTarget starts with, so it can be left out; 5000 gives " --port 5000".
    const std::string portOption = port == 4444 ? "" : " --port " + std::to_string(port);
    return "gravelock --join " + address.toString() + portOption + codeOption;
}

int portBindError(unsigned short port) {
    bool ipv6 = false;
    const int fd = openNetworkSocket(ipv6);
    if (fd < 0)
        return errno;
    const int error = bindNetworkSocket(fd, ipv6, port);
    ::close(fd);
    return error;
}
