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

namespace {

bool someoneFell(const Player& player1, const Player& player2) {
    return player1.dead || player2.dead;
}

} // namespace

sf::Vector2f reachOf(const sf::Sprite& sprite) {
    const sf::FloatRect bounds = sprite.getGlobalBounds();
    const sf::Vector2f at = sprite.getPosition();
    return {std::max(at.x - bounds.left, bounds.left + bounds.width - at.x),
            std::max(at.y - bounds.top, bounds.top + bounds.height - at.y)};
}

sf::Vector2f keepOnField(sf::Vector2f position, sf::Vector2f reach, sf::Vector2u fieldSize) {
    auto keep = [](float at, float reach, float size) {
        if (2 * reach >= size)
            return size / 2;
        return std::clamp(at, reach, size - reach);
    };
    return {keep(position.x, reach.x, static_cast<float>(fieldSize.x)),
            keep(position.y, reach.y, static_cast<float>(fieldSize.y))};
}

sf::Vector2f spawnPlace(bool isClient, sf::Vector2u fieldSize) {
    const float quarter = static_cast<float>(fieldSize.x) / 4;
    return {isClient ? 3 * quarter : quarter, static_cast<float>(fieldSize.y) / 2};
}

float spawnRotation(bool isClient) {
    return isClient ? 180.0f : 0.0f; // the art's gun points along +x at rotation 0
}

void standAtSpawn(Player& soldier, bool isClient, sf::Vector2u fieldSize) {
    soldier.sprite.setPosition(spawnPlace(isClient, fieldSize));
    soldier.sprite.setRotation(spawnRotation(isClient));
    soldier.rotation = soldier.sprite.getRotation();
}

bool newMatchWanted(const FrameInput& input, const Player& player1, const Player& player2,
                    const Session& session) {
    return input.restart && insideField(input.mouse, input.fieldSize) &&
           showsNextMatchHint(player1, player2, session);
}

bool showsNextMatchHint(const Player& player1, const Player& player2, const Session& session) {
    return session.rules.newMatchOnR && session.peerSpeaksNetPlay && session.presence.present() &&
           someoneFell(player1, player2);
}

bool showsScore(const Session& session) {
    return session.rules.showsResult && session.peerSpeaksNetPlay;
}

bool RoundTripReadout::update(const Session& session, sf::Int32 now) {
    const bool shows = session.rules.showsRoundTrip && session.presence.present() &&
                       session.peerSpeaksNetPlay && session.clock.known();
    std::string text;
    if (shows) {
        if (refreshedAt && wrappingDifference(now, *refreshedAt) < refreshMs && !shown.empty())
            return false;
        refreshedAt = now;
        text = roundTripString(session.clock.roundTrip());
    } else {
        refreshedAt.reset();
    }
    if (text == shown)
        return false;
    shown = text;
    return true;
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
