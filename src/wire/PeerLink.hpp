#pragma once

#include "wire/LinkNews.hpp"
#include "wire/NetworkSocket.hpp"
#include "wire/UdpConnection.hpp"

#include <SFML/Network/Packet.hpp>

#include <cstdint>
#include <optional>
#include <vector>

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
    // keeps what comes from there apart from everyone else's (NetworkSocket::favour).
    virtual void favour(const Endpoint& peer) { (void)peer; }
    // What the link has to tell since it was last asked (wire/LinkNews.hpp), this one's and
    // the links' under it.
    virtual void takeNews(std::vector<LinkNews>& into) { (void)into; }
    // When the other side last answered in the link's own words (the join code's salt, the
    // word that a code is needed): it is there, whatever the steps hear. Nothing where a link
    // has no words of its own.
    virtual std::optional<sf::Int32> answeredAt() const { return std::nullopt; }
};

// The link over this copy's socket on one desktop: every status passed over, as the desktop
// game has always done.
class SocketLink : public PeerLink {
public:
    SocketLink(UdpConnection& connection, PeerFilter heard) : udp(connection), filter(heard) {}
    void sendToPeer(sf::Packet& packet, const Endpoint& to) override;
    bool receiveFromPeer(sf::Packet& packet, Endpoint& from) override;

private:
    UdpConnection& udp;
    PeerFilter filter;
};

// The link over network play's socket: it reads for a time budget of the frame, keeps the
// server's client apart, and tells when the system would not send (SendFailed).
class NetworkLink : public PeerLink {
public:
    // `micros`: a steady clock, which tests may give themselves.
    using Clock = std::int64_t (*)();
    NetworkLink(NetworkSocket& own, PeerFilter heard, Clock clock = steadyMicros)
        : socket(own), filter(heard), micros(clock) {}
    void sendToPeer(sf::Packet& packet, const Endpoint& to) override;
    bool receiveFromPeer(sf::Packet& packet, Endpoint& from) override;
    void favour(const Endpoint& peer) override { socket.favour(peer); }
    void takeNews(std::vector<LinkNews>& into) override;

    static std::int64_t steadyMicros();

private:
    NetworkSocket& socket;
    PeerFilter filter;
    Clock micros;
    // A frame's reading: the calls that follow each other closely; a new one starts after a
    // pause (the rest of the frame) or once the link said that nothing more is to be read.
    std::optional<std::int64_t> readingSince;
    std::int64_t lastCall = 0;
    // A send the system refused, told once until a send to there goes again.
    std::optional<LinkNews> refused;
    LinkNewsQueue news;
};

// Whether a send's errno means that the datagram could not go where it was sent at all (no
// route, no such kind of address on this computer, refused by the system), rather than that
// it was lost on the way as datagrams may be (the queue full for a moment).
bool cannotReach(int error);

// Whether a receive brought a datagram that may be the other copy's: from the filter's address
// and port, and not our own coming back (our port on a loopback address).
bool acceptDatagram(sf::Socket::Status status, const Endpoint& from, const PeerFilter& filter,
                    unsigned short localPort);

// A link that notes whether anything was sent or let through, for the console's
// "no answer" line; it passes everything on unchanged.
class WatchedLink : public PeerLink {
public:
    explicit WatchedLink(PeerLink& under) : inner(under) {}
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
    void takeNews(std::vector<LinkNews>& into) override { inner.takeNews(into); }
    std::optional<sf::Int32> answeredAt() const override { return inner.answeredAt(); }

    bool sent = false;  // since the last reset
    bool heard = false; // since the last reset
    void reset() { sent = heard = false; }

private:
    PeerLink& inner;
};
