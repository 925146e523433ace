#pragma once

#include "wire/NetAddress.hpp"

#include <SFML/Network/Packet.hpp>
#include <SFML/Network/Socket.hpp>

// Network play's socket, the game's own (SFML 2.5 speaks IPv4 only): one IPv6 socket that also
// speaks IPv4 (IPv4 peers as mapped addresses), or IPv4 only where the system has no IPv6;
// non-blocking, with room for a frame of a flood.
class NetworkSocket {
public:
    // Bound to `port` (sf::Socket::AnyPort: one the system picks). A failed bind leaves the
    // socket open but unbound: localPort() is 0.
    explicit NetworkSocket(unsigned short port);
    ~NetworkSocket();
    NetworkSocket(const NetworkSocket&) = delete;
    NetworkSocket& operator=(const NetworkSocket&) = delete;

    unsigned short localPort() const;

    // How a send went, and the system's errno when it did not.
    struct Sent {
        sf::Socket::Status status = sf::Socket::Done;
        int error = 0;
    };
    Sent send(sf::Packet& packet, const Endpoint& to);
    // NotReady when nothing waits. What the favoured peer sent comes first.
    sf::Socket::Status receive(sf::Packet& packet, Endpoint& from);

    // The datagrams of `peer` (the server's client) arrive on a socket of their own, bound to
    // the same port and connected to it, so that nobody else's fill its queue. Another peer
    // takes the place of the one before.
    void favour(const Endpoint& peer);
    bool favours(const Endpoint& peer) const { return favoured >= 0 && favouredPeer == peer; }
    // The bytes the system lets the socket hold before it drops what comes (SO_RCVBUF).
    int receiveBuffer() const;
    // What network play asks the system for: room for a frame of a flood of small datagrams
    // (the system's limit, net.core.rmem_max, may give less).
    static constexpr int receiveBufferWanted = 1 << 20;

private:
    int descriptor = -1;
    bool ipv6 = false; // an IPv6 socket that also speaks IPv4
    int favoured = -1; // the favoured peer's own socket
    Endpoint favouredPeer;
    bool sharesPort = false; // the port may be bound again by this user's sockets
};

// Opens the socket network play binds: IPv6 with IPv4 mapped into it, or IPv4 where the system
// has no IPv6. -1 on failure (errno tells why); `ipv6` says which it is.
int openNetworkSocket(bool& ipv6);
// Binds it to `port` on every address of its kind; the errno, or 0.
int bindNetworkSocket(int descriptor, bool ipv6, unsigned short port);
