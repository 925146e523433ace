#pragma once

#include <SFML/Network/IpAddress.hpp>
#include <SFML/Network/UdpSocket.hpp>

// This copy's one network endpoint. The other copy always runs on the same machine.
class UdpConnection {
public:
    UdpConnection();
    // Bound to the port (sf::Socket::AnyPort: one the system picks) and non-blocking, as a
    // match uses it. A failed bind leaves the socket open but unbound: getLocalPort() is 0.
    explicit UdpConnection(unsigned short port);
    UdpConnection(const UdpConnection&) = delete;
    UdpConnection& operator=(const UdpConnection&) = delete;

    sf::Socket::Status bind(unsigned short port);

    sf::UdpSocket socket;
    sf::IpAddress peerAddress;
};
