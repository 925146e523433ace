#include "app/NetworkPlay.hpp"

#include "app/JoinLine.hpp"
#include "app/Words.hpp"
#include "router/PortMapping.hpp"
#include "seal/JoinCode.hpp"
#include "wire/ClockSync.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

PeerFilter listenFilter(bool isClient, const Rules& rules, const NetworkPlay& network) {
    if (isClient)
        return {network.serverAddress, network.port};
    return {rules.hearsAnyAddress ? sf::IpAddress::Any : sf::IpAddress::LocalHost, 0};
}

std::vector<sf::IpAddress> networkAddresses() {
    std::vector<sf::IpAddress> addresses;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return addresses;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET ||
            !(entry->ifa_flags & IFF_UP) || (entry->ifa_flags & IFF_LOOPBACK))
            continue;
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        const sf::IpAddress ip(ntohl(address->sin_addr.s_addr));
        if ((ip.toInteger() >> 24) != 127)
            addresses.push_back(ip);
    }
    freeifaddrs(list);
    return addresses;
}

std::string codeOptionFor(const std::string& code) {
    return code.empty() ? "" : " --code " + shownCode(code);
}

std::string homeJoinCommand(const sf::IpAddress& address, unsigned short port,
                            const std::string& codeOption) {
    const std::string portOption = port == 4444 ? "" : " --port " + std::to_string(port);
    return "gravelock --join " + address.toString() + portOption + codeOption;
}

int portBindError(unsigned short port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return errno;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    int error = 0;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        error = errno;
    ::close(fd);
    return error;
}

bool AnswerWatch::update(sf::Int32 now, bool sent, bool heard) {
    if (heard) {
        since = now;
        said = false;
        return false;
    }
    if (sent && !since)
        since = now;
    if (!since || said || wrappingDifference(now, *since) < noAnswerMs)
        return false;
    said = true;
    return true;
}
