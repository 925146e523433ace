#pragma once

#include "wire/UdpConnection.hpp"

#include <SFML/Network/Packet.hpp>

#include <cstdint>
#include <optional>

// The most datagrams a step takes in one frame from its link, and on one desktop the most
// that the socket link reads while it looks past those that are not the other copy's: the
// bound keeps a flood faster than we can read from stalling the frame.
constexpr int maxReadsPerFrame = 256;
// In network play the socket link reads for at most this long in a frame, however many
// datagrams a flood brings (what is left waits, or the system drops it; the server's client
// has a socket of its own, read first).
constexpr std::int64_t readBudgetMicros = 4000;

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
    // The server's word of whom it plays with, before it sends them a datagram; a socket link
    // keeps what comes from there apart from everyone else's (UdpConnection::favour).
    virtual void favour(const Endpoint& peer) { (void)peer; }
};

// The link over this copy's socket.
class SocketLink : public PeerLink {
public:
    // `micros`: a steady clock, which tests may give themselves.
    using Clock = std::int64_t (*)();
    SocketLink(UdpConnection& udp, PeerFilter filter, Clock micros = steadyMicros)
        : udp(udp), filter(filter), micros(micros) {}
    void sendToPeer(sf::Packet& packet, const Endpoint& to) override;
    bool receiveFromPeer(sf::Packet& packet, Endpoint& from) override;
    void favour(const Endpoint& peer) override { udp.favour(peer); }

    static std::int64_t steadyMicros();

private:
    UdpConnection& udp;
    PeerFilter filter;
    Clock micros;
    // A frame's reading: the calls that follow each other closely; a new one starts after a
    // pause (the rest of the frame) or once the link said that nothing more is to be read.
    std::optional<std::int64_t> readingSince;
    std::int64_t lastCall = 0;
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
    void favour(const Endpoint& peer) override { inner.favour(peer); }

    bool sent = false;  // since the last reset
    bool heard = false; // since the last reset
    void reset() { sent = heard = false; }

private:
    PeerLink& inner;
};
