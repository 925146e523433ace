#pragma once

#include "wire/NetAddress.hpp"

#include <SFML/Network/Packet.hpp>
#include <SFML/Network/UdpSocket.hpp>

// This copy's UDP socket on one desktop: SFML's IPv4 socket, and the other copy's address,
// 127.0.0.1. (Network play has a socket of its own: wire/NetworkSocket.hpp.)
class UdpConnection {
public:
    UdpConnection(); // not bound yet
    // Bound to the port (sf::Socket::AnyPort: one the system picks) and non-blocking, as a
    // match uses it. A failed bind leaves the socket unbound: localPort() is 0.
    explicit UdpConnection(unsigned short port);

    sf::Socket::Status bind(unsigned short port);
    unsigned short localPort() const { return socket.getLocalPort(); }

    sf::Socket::Status send(sf::Packet& packet, const Endpoint& to);
    // Non-blocking once bound by the port's constructor: NotReady when nothing waits.
    sf::Socket::Status receive(sf::Packet& packet, Endpoint& from);

    sf::UdpSocket socket;
    NetAddress peerAddress;
};
