#pragma once

#include "net/UdpConnection.hpp"

#include <SFML/Network/Packet.hpp>

// How a network step talks to the other copy; tests put a scripted peer behind it.
class PeerLink {
public:
    virtual ~PeerLink() = default;
    virtual void sendToPeer(sf::Packet& packet, unsigned short port) = 0;
    // At most one datagram; true with its source port when one came from the other copy.
    virtual bool receiveFromPeer(sf::Packet& packet, unsigned short& senderPort) = 0;
};

// The link over this copy's socket.
class SocketLink : public PeerLink {
public:
    // peerPort: the only source port accepted, or 0 for any.
    explicit SocketLink(UdpConnection& udp, unsigned short peerPort = 0)
        : udp(udp), peerPort(peerPort) {}
    void sendToPeer(sf::Packet& packet, unsigned short port) override;
    bool receiveFromPeer(sf::Packet& packet, unsigned short& senderPort) override;

private:
    UdpConnection& udp;
    unsigned short peerPort;
};

// Whether a receive brought a datagram from the other copy. Datagrams from other addresses
// are not ours, and neither are our own, should this socket ever send to itself. A client
// knows the server's port, so it takes nothing from any other (peerPort 0: any port, for the
// server, which learns the client's).
bool acceptDatagram(sf::Socket::Status status, const sf::IpAddress& sender,
                    unsigned short senderPort, const sf::IpAddress& peerAddress,
                    unsigned short localPort, unsigned short peerPort = 0);
