#pragma once

#include "wire/UdpConnection.hpp"

#include <SFML/Network/Packet.hpp>

// The most datagrams a step reads in one frame while it looks past those that are not the
// other copy's. A socket's queue holds a few hundred small datagrams, so this drains it; the
// bound keeps a flood faster than we can read from stalling the frame.
constexpr int maxReadsPerFrame = 256;

// Who a link listens to: one address, or any (an unspecified one, sf::IpAddress::Any, a server
// open to the network); one port, or any (0, a server, which learns its client's).
struct PeerFilter {
    NetAddress address;
    unsigned short port = 0;
};

// How a network step talks to the other copy; tests put a scripted peer behind it.
class PeerLink {
public:
    virtual ~PeerLink() = default;
    virtual void sendToPeer(sf::Packet& packet, const Endpoint& to) = 0;
    // The next waiting datagram that the link lets through, with its source; false once
    // nothing more is waiting. Datagrams turned away on the way are dropped.
    virtual bool receiveFromPeer(sf::Packet& packet, Endpoint& from) = 0;
};

// The link over this copy's socket.
class SocketLink : public PeerLink {
public:
    SocketLink(UdpConnection& udp, PeerFilter filter) : udp(udp), filter(filter) {}
    void sendToPeer(sf::Packet& packet, const Endpoint& to) override;
    bool receiveFromPeer(sf::Packet& packet, Endpoint& from) override;

private:
    UdpConnection& udp;
    PeerFilter filter;
};

// Whether a receive brought a datagram that may be the other copy's: from the filter's address
// and port, and not our own coming back (our port on a loopback address).
bool acceptDatagram(sf::Socket::Status status, const Endpoint& from, const PeerFilter& filter,
                    unsigned short localPort);

// A link that notes whether anything was sent or let through, for the console's
// "no answer" line; it passes everything on unchanged.
class WatchedLink : public PeerLink {
public:
    explicit WatchedLink(PeerLink& inner) : inner(inner) {}
    void sendToPeer(sf::Packet& packet, const Endpoint& to) override {
        inner.sendToPeer(packet, to);
        sent = true;
    }
    bool receiveFromPeer(sf::Packet& packet, Endpoint& from) override {
        const bool got = inner.receiveFromPeer(packet, from);
        heard = heard || got;
        return got;
    }

    bool sent = false;  // since the last reset
    bool heard = false; // since the last reset
    void reset() { sent = heard = false; }

private:
    PeerLink& inner;
};
