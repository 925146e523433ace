/*
 * Opens the one socket a copy plays on and stacks links over it, with topLink at the uppermost.
 * The constructor makes either the network pair or the desktop pair, and seal() may then lay one
 * more link over it and move topLink up.
 */
#include "app/Links.hpp"

PeerFilter listenFilter(Role role, Play play, const Endpoint& server) {
    if (role == Role::Client)
        return {server.address, server.port};
    // Port 0 leaves the port open, since a client binds to any free one and the server cannot know
    // it beforehand.
    return {play == Play::Network ? sf::IpAddress::Any : sf::IpAddress::LocalHost, 0};
}

Links::Links(Role role, Play play, const Endpoint& server) {
    const unsigned short port =
        role == Role::Client ? static_cast<unsigned short>(sf::Socket::AnyPort) : server.port;
    const PeerFilter filter = listenFilter(role, play, server);
    if (play == Play::Network) {
        socket.emplace(port);
        networkLink.emplace(*socket, filter);
        topLink = &*networkLink;
    } else {
        udp.emplace(port);
        udp->peerAddress = server.address;
        desktopLink.emplace(*udp, filter);
        topLink = &*desktopLink;
    }
}

PeerLink& Links::seal(PlayMode::Link kind, NetClocks& clocks,
                      const std::optional<HostCode>& hostCode, const std::string& code,
                      const Endpoint& server) {
    PeerLink& under = *topLink;
    switch (kind) {
    case PlayMode::Link::Plain:
        break;
    case PlayMode::Link::Host:
        // This kind needs hostCode to hold a value.
        host.emplace(under, clocks, hostCode->stretched, hostCode->salt);
        topLink = &*host;
        break;
    case PlayMode::Link::Join:
        if (!code.empty()) {
            sealedJoin.emplace(under, clocks, code, server);
            topLink = &*sealedJoin;
        } else {
            codelessJoin.emplace(under, clocks, server);
            topLink = &*codelessJoin;
        }
        break;
    }
    return *topLink;
}

unsigned short Links::localPort() const {
    // The constructor fills just one of the two sockets.
    return udp ? udp->localPort() : socket->localPort();
}
