#pragma once

#include "Conditions.hpp"
#include "net/PeerLink.hpp"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <queue>
#include <random>
#include <vector>

// Datagrams between endpoints on virtual time, impaired by a condition: each one sent is lost,
// or arrives once or twice, each arrival after its own delay with jitter. An arrival waits in
// its endpoint's inbox, as in a socket's queue, until a step reads it. While `clean(now)` says
// so, datagrams sent go straight through, arriving the moment they are sent.
class SimulatedNetwork {
public:
    struct Datagram {
        std::vector<unsigned char> bytes;
        Endpoint from;
        std::int64_t arrival = 0; // when it reached its endpoint's inbox
    };

    SimulatedNetwork(const Condition& condition, std::mt19937_64& rng, const std::int64_t& now,
                     std::function<bool(std::int64_t)> clean)
        : condition(condition), rng(rng), now(now), clean(std::move(clean)) {}

    void send(const sf::Packet& packet, const Endpoint& from, const Endpoint& to);
    // Moves every datagram due by now into its endpoint's inbox, in order of arrival.
    void deliverDue();
    std::deque<Datagram>& inbox(const Endpoint& at) { return inboxes[key(at)]; }

    std::size_t inFlight() const { return flying.size(); }
    std::size_t largestInbox() const;
    std::uint64_t sent = 0, lost = 0, duplicated = 0, delivered = 0;

private:
    struct Flight {
        std::int64_t arrival;
        std::uint64_t order; // sending order, so that equal arrivals keep it
        Endpoint to;
        Datagram datagram;
        bool operator>(const Flight& other) const {
            return arrival != other.arrival ? arrival > other.arrival : order > other.order;
        }
    };
    static std::uint64_t key(const Endpoint& e) {
        return (std::uint64_t(e.address.toInteger()) << 16) | e.port;
    }
    std::int64_t delayMicroseconds();

    const Condition& condition;
    std::mt19937_64& rng;
    const std::int64_t& now;
    std::function<bool(std::int64_t)> clean;
    std::priority_queue<Flight, std::vector<Flight>, std::greater<Flight>> flying;
    std::map<std::uint64_t, std::deque<Datagram>> inboxes;
    std::uint64_t orders = 0;
};

// One copy's end of the network: it sends from `self`, and reads its inbox, turning away what
// `filter` does not let through (a client hears only its server) as SocketLink does.
class SimulatedLink : public PeerLink {
public:
    SimulatedLink(SimulatedNetwork& network, Endpoint self, PeerFilter filter)
        : network(network), self(self), filter(filter) {}

    void sendToPeer(sf::Packet& packet, const Endpoint& to) override;
    bool receiveFromPeer(sf::Packet& packet, Endpoint& from) override;

    std::int64_t lastArrival = 0; // of the datagram last let through

private:
    SimulatedNetwork& network;
    Endpoint self;
    PeerFilter filter;
};
