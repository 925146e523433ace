/*
 * Sending turns a packet into flights queued by arrival time, and nothing reaches a reader until
 * deliverDue moves the due ones into inboxes, so it has to run each time the clock advances. The
 * clock and the random generator belong to the caller, so the order of random draws here is part
 * of what a seed replays. SimulatedLink then empties one endpoint's inbox, a datagram per call.
 */
#include "SimulatedNetwork.hpp"

#include <algorithm>

std::int64_t SimulatedNetwork::delayMicroseconds() {
    std::uniform_real_distribution<double> jitter(-condition.jitterMs, condition.jitterMs);
    // With delay 50 and jitter 20 this gives 30000 to 70000 microseconds; jitter above the delay
    // is cut off at zero, so nothing arrives before it was sent.
    const double ms = condition.delayMs + (condition.jitterMs > 0 ? jitter(rng) : 0.0);
    return static_cast<std::int64_t>(std::max(0.0, ms) * 1000.0);
}

void SimulatedNetwork::send(const sf::Packet& packet, const Endpoint& from, const Endpoint& to) {
    if (sink && sink(from, to))
        return;
    ++sent;
    const auto* data = static_cast<const unsigned char*>(packet.getData());
    Datagram datagram{std::vector<unsigned char>(data, data + packet.getDataSize()), from};
    // Recorded before the loss draw, so sendLate may deliver a datagram whose first sending was
    // lost.
    recent.push_back({now, to, datagram});
    // The entry just added is stamped now, which stops this loop before the deque empties.
    while (recent.front().at < now - 2000000)
        recent.pop_front();
    if (clean(now)) {
        flying.push({now, orders++, to, std::move(datagram)});
        return;
    }
    std::uniform_real_distribution<double> percent(0.0, 100.0);
    if (percent(rng) < condition.lossPct) {
        ++lost;
        return;
    }
    const int copies = percent(rng) < condition.dupPct ? 2 : 1;
    duplicated += static_cast<std::uint64_t>(copies - 1);
    for (int copy = 0; copy < copies; ++copy)
        flying.push({now + delayMicroseconds(), orders++, to, datagram});
}

bool SimulatedNetwork::sendLate(const Endpoint& to, std::int64_t lateUs) {
    // Newest first, so the match is the youngest datagram at least lateUs old.
    for (auto it = recent.rbegin(); it != recent.rend(); ++it)
        if (it->at <= now - lateUs && it->to == to) {
            ++late;
            Datagram copy = it->datagram;
            copy.late = true;
            flying.push({now + delayMicroseconds(), orders++, to, std::move(copy)});
            return true;
        }
    return false;
}

void SimulatedNetwork::deliverDue() {
    while (!flying.empty() && flying.top().arrival <= now) {
        const Flight& flight = flying.top();
        std::deque<Datagram>& inbox = inboxes[key(flight.to)];
        const auto sleeping = asleepUntil.find(key(flight.to));
        if (inbox.size() >= inboxCapacity ||
            (sleeping != asleepUntil.end() && flight.arrival < sleeping->second)) {
            ++dropped;
        } else {
            inbox.push_back(flight.datagram);
            // Stamped with the due time, not now, so a reader can tell how long it waited.
            inbox.back().arrival = flight.arrival;
            ++delivered;
        }
        flying.pop();
    }
}

std::size_t SimulatedNetwork::largestInbox() const {
    std::size_t largest = 0;
    for (const auto& entry : inboxes)
        largest = std::max(largest, entry.second.size());
    return largest;
}

void SimulatedLink::sendToPeer(sf::Packet& packet, const Endpoint& to) {
    network.send(packet, self, to);
}

bool SimulatedLink::receiveFromPeer(sf::Packet& packet, Endpoint& from) {
    std::deque<SimulatedNetwork::Datagram>& inbox = network.inbox(self);
    // Refused datagrams are used up here, so false means the inbox is empty.
    while (!inbox.empty()) {
        SimulatedNetwork::Datagram datagram = std::move(inbox.front());
        inbox.pop_front();
        if (!acceptDatagram(sf::Socket::Done, datagram.from, filter, self.port))
            continue;
        packet.clear();
        if (!datagram.bytes.empty())
            packet.append(datagram.bytes.data(), datagram.bytes.size());
        from = datagram.from;
        lastArrival = datagram.arrival;
        lastLate = datagram.late;
        return true;
    }
    return false;
}
