#pragma once

#include "Conditions.hpp"
#include "wire/PeerLink.hpp"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <queue>
#include <random>
#include <vector>

// Datagrams between endpoints on virtual time, impaired by a condition: each one sent is lost,
// or arrives once or twice, each arrival after its own delay with jitter. An arrival waits in
// its endpoint's inbox, as in a socket's queue, until a step reads it; a full inbox (a
// loopback socket's queue holds about 256 small datagrams) drops what arrives, and so does an
// endpoint whose machine sleeps. While `clean(now)` says so, datagrams sent go straight
// through, arriving the moment they are sent.
class SimulatedNetwork {
public:
    struct Datagram {
        std::vector<unsigned char> bytes;
        Endpoint from;
        std::int64_t arrival = 0; // when it reached its endpoint's inbox
        bool late = false;        // a copy sent again by sendLate
    };

    SimulatedNetwork(const Condition& link, std::mt19937_64& random, const std::int64_t& virtualNow,
                     std::function<bool(std::int64_t)> isClean)
        : condition(link), rng(random), now(virtualNow), clean(std::move(isClean)) {}

    static constexpr std::size_t inboxCapacity = 256;

    void send(const sf::Packet& packet, const Endpoint& from, const Endpoint& to);
    // Sends again a datagram that went to `to` about `lateUs` ago, as a late copy; false when
    // there is none.
    bool sendLate(const Endpoint& to, std::int64_t lateUs);
    // The machine of `at` sleeps until `until`: nothing reaches it.
    void sleep(const Endpoint& at, std::int64_t until) { asleepUntil[key(at)] = until; }
    // Moves every datagram due by now into its endpoint's inbox, in order of arrival.
    void deliverDue();
    std::deque<Datagram>& inbox(const Endpoint& at) { return inboxes[key(at)]; }

    // Where datagrams end unread (a sprayer's addresses): true takes a datagram to `to` off the
    // network as it is sent.
    std::function<bool(const Endpoint& from, const Endpoint& to)> sink;

    std::size_t inFlight() const { return flying.size(); }
    std::size_t largestInbox() const;
    std::uint64_t sent = 0, lost = 0, duplicated = 0, delivered = 0, late = 0, dropped = 0;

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
        return (std::uint64_t(e.address.ipv4().toInteger()) << 16) | e.port;
    }
    std::int64_t delayMicroseconds();

    const Condition& condition;
    std::mt19937_64& rng;
    const std::int64_t& now;
    std::function<bool(std::int64_t)> clean;
    std::priority_queue<Flight, std::vector<Flight>, std::greater<Flight>> flying;
    std::map<std::uint64_t, std::deque<Datagram>> inboxes;
    std::map<std::uint64_t, std::int64_t> asleepUntil;
    struct Sent {
        std::int64_t at;
        Endpoint to;
        Datagram datagram;
    };
    std::deque<Sent> recent; // the last two seconds' datagrams, for late copies
    std::uint64_t orders = 0;
};

// One copy's end of the network: it sends from `self`, and reads its inbox, turning away what
// `filter` does not let through (a client hears only its server) as SocketLink does.
class SimulatedLink : public PeerLink {
public:
    SimulatedLink(SimulatedNetwork& on, Endpoint at, PeerFilter heard)
        : network(on), self(at), filter(heard) {}

    void sendToPeer(sf::Packet& packet, const Endpoint& to) override;
    bool receiveFromPeer(sf::Packet& packet, Endpoint& from) override;

    std::int64_t lastArrival = 0; // of the datagram last let through
    bool lastLate = false;        // ... and whether it was a late copy

private:
    SimulatedNetwork& network;
    Endpoint self;
    PeerFilter filter;
};
