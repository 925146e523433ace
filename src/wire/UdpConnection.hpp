#pragma once

#include "wire/NetAddress.hpp"

#include <SFML/Network/Packet.hpp>
#include <SFML/Network/UdpSocket.hpp>

// This copy's one network endpoint. On one desktop it is SFML's IPv4 socket on 127.0.0.1, as
// the game always had; network play (`network`) has a socket of its own that speaks IPv6 and
// IPv4 alike (IPv4 peers as mapped addresses), or IPv4 only where the system has no IPv6.
class UdpConnection {
public:
    UdpConnection(); // on one desktop, not bound yet
    // Bound to the port (sf::Socket::AnyPort: one the system picks) and non-blocking, as a
    // match uses it. A failed bind leaves the socket open but unbound: localPort() is 0.
    explicit UdpConnection(unsigned short port, bool network = false);
    ~UdpConnection();
    UdpConnection(const UdpConnection&) = delete;
    UdpConnection& operator=(const UdpConnection&) = delete;

    sf::Socket::Status bind(unsigned short port);
    unsigned short localPort() const;
    bool isNetwork() const { return network; }

    sf::Socket::Status send(sf::Packet& packet, const Endpoint& to);
    // Non-blocking once bound by the port's constructor: NotReady when nothing waits. What
    // the favoured peer sent comes first.
    sf::Socket::Status receive(sf::Packet& packet, Endpoint& from);

    // Network play: the datagrams of `peer` (the server's client) arrive on a socket of their
    // own, bound to the same port and connected to it, so that nobody else's fill its queue.
    // Another peer takes the place of the one before.
    void favour(const Endpoint& peer);
    bool favours(const Endpoint& peer) const { return favoured >= 0 && favouredPeer == peer; }
    // The bytes the system lets the socket hold before it drops what comes (SO_RCVBUF).
    int receiveBuffer() const;
    // What network play asks the system for: room for a frame of a flood of small datagrams
    // (the system's limit, net.core.rmem_max, may give less).
    static constexpr int receiveBufferWanted = 1 << 20;

    sf::UdpSocket socket; // on one desktop
    NetAddress peerAddress;

private:
    bool network = false;
    int descriptor = -1; // network play
    bool ipv6 = false;   // ... and it is an IPv6 socket that also speaks IPv4
    int favoured = -1;   // ... and the favoured peer's own socket
    Endpoint favouredPeer;
    bool sharesPort = false; // the port may be bound again by this user's sockets
};

// Opens the socket network play binds: IPv6 with IPv4 mapped into it, or IPv4 where the system
// has no IPv6. -1 on failure (errno tells why); `ipv6` says which it is.
int openNetworkSocket(bool& ipv6);
// Binds it to `port` on every address of its kind; the errno, or 0.
int bindNetworkSocket(int descriptor, bool ipv6, unsigned short port);
