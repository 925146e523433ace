#include "app/NetworkPlay.hpp"

#include "wire/ClockSync.hpp"

#include <algorithm>

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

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

std::string waitingLine(const std::vector<sf::IpAddress>& addresses, unsigned short port,
                        const std::string& codeOption) {
    if (addresses.empty())
        return "Waiting for a player, but this machine has no network address other than "
               "loopback, so another machine cannot join it yet";
    const std::string portOption = port == 4444 ? "" : " --port " + std::to_string(port);
    std::string line = "Waiting for a player: they can join with";
    for (std::size_t i = 0; i < addresses.size(); ++i)
        line += std::string(i == 0 ? " " : ", or ") + "gravelock --join " +
                addresses[i].toString() + portOption + codeOption;
    return line;
}

std::string joinedLine(const Endpoint& client) {
    return "A player joined from " + client.address.toString() + ":" + std::to_string(client.port);
}

namespace {

std::string where(const Endpoint& endpoint) {
    return endpoint.address.toString() + ":" + std::to_string(endpoint.port);
}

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
    return session.rules.newMatchOnR && session.peerSpeaksNetPlay && session.present &&
           someoneFell(player1, player2);
}

bool showsScore(const Session& session) {
    return session.rules.showsResult && session.peerSpeaksNetPlay;
}

std::string roundTripString(sf::Int32 ms) {
    return "Round trip " + std::to_string(ms) + " ms";
}

bool RoundTripReadout::update(const Session& session, sf::Int32 now) {
    const bool shows = session.rules.showsRoundTrip && session.present &&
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

std::string peerLine(bool isClient, PeerNews news, const Endpoint& peer) {
    switch (news) {
    case PeerNews::None:
        return "";
    case PeerNews::Joined:
        return isClient ? "Reached the server at " + where(peer) : joinedLine(peer);
    case PeerNews::Back:
        return isClient ? "Reached the server at " + where(peer) + " again"
                        : "The player at " + where(peer) + " is back";
    case PeerNews::NewPeer:
        return isClient ? "The server at " + where(peer) + " is a new one: a new match starts"
                        : joinedLine(peer) + ": a new match starts";
    case PeerNews::NewMatch:
        return "The other player started a new match";
    }
    return "";
}

std::string leftLine(bool isClient) {
    return isClient ? "The other player has left"
                    : "The other player has left; waiting for a player";
}

std::string noAnswerLine(const Endpoint& server) {
    return "No answer from " + where(server) +
           " yet: is the server started there, and can UDP port " + std::to_string(server.port) +
           " reach it?";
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
