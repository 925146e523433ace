#include "seal/SealedLink.hpp"

#include "seal/Words.hpp"
#include "wire/ClockSync.hpp"
#include "wire/Protocol.hpp"

#include <chrono>

namespace {

Bytes bytesOf(const sf::Packet& packet) {
    const auto* data = static_cast<const unsigned char*>(packet.getData());
    return Bytes(data, data + packet.getDataSize());
}

void setPacket(sf::Packet& packet, const Bytes& bytes, std::size_t size) {
    packet.clear();
    if (size > 0)
        packet.append(bytes.data(), size);
}

// Whether a datagram without a code section reads as a game client's: a copy joining without
// the code, rather than noise.
bool readsAsClientDatagram(const Bytes& datagram) {
    sf::Packet packet;
    setPacket(packet, datagram, datagram.size());
    return readClientDatagram(packet).soldier.has_value();
}

} // namespace

bool CodeNews::serverAnsweredWithin(sf::Int32 now, sf::Int32 ms) const {
    return serverAnsweredAt && wrappingDifference(now, *serverAnsweredAt) < ms;
}

void AddressLimit::age(sf::Int32 now) {
    while (!order.empty() && wrappingDifference(now, order.front().second) >= periodMs) {
        const auto entry = entries.find(order.front().first);
        if (entry != entries.end() && entry->second.since == order.front().second)
            entries.erase(entry);
        order.pop_front();
    }
}

bool AddressLimit::take(std::uint64_t address, sf::Int32 now) {
    age(now);
    auto entry = entries.find(address);
    if (entry == entries.end()) {
        if (entries.size() >= capacity) {
            if (!evict)
                return false;
            // The oldest still counted gives way; its stale place in `order` is skipped later.
            while (entries.size() >= capacity && !order.empty()) {
                const auto oldest = entries.find(order.front().first);
                if (oldest != entries.end() && oldest->second.since == order.front().second)
                    entries.erase(oldest);
                order.pop_front();
            }
        }
        entry = entries.emplace(address, Entry{now, 0}).first;
        order.emplace_back(address, now);
    }
    if (entry->second.count >= perPeriod)
        return false;
    ++entry->second.count;
    return true;
}

void TryNotices::age(sf::Int32 now) {
    for (std::size_t left = order.size(); left > 0; --left) { // each record looked at once
        const auto [address, heardAt] = order.front();
        if (wrappingDifference(now, heardAt) < forgetMs)
            return;
        order.pop_front();
        const auto entry = entries.find(address);
        if (wrappingDifference(now, entry->second.heardAt) >= forgetMs)
            entries.erase(entry);
        else
            order.emplace_back(address, entry->second.heardAt); // heard since: it stays
    }
}

bool TryNotices::say(std::uint64_t address, unsigned short port, sf::Int32 now) {
    age(now);
    const auto entry = entries.find(address);
    if (entry == entries.end()) {
        if (entries.size() >= capacity)
            return false;
        entries.emplace(address, Entry{port, now, now});
        order.emplace_back(address, now);
        return true;
    }
    Entry& known = entry->second;
    known.heardAt = now;
    if (known.port == port || wrappingDifference(now, known.saidAt) < everyMs)
        return false;
    known.port = port;
    known.saidAt = now;
    return true;
}

SealedServerLink::SealedServerLink(PeerLink& inner, NetClocks& clocks, const Key& stretched,
                                   const Salt& salt)
    : inner(inner), clocks(clocks), stretched(stretched), salt(salt) {
    randomBytes(ticketSecret.data(), ticketSecret.size());
}

void SealedServerLink::sendToPeer(sf::Packet& packet, const Endpoint& to) {
    const auto run = runOf.find({to.address, to.port});
    if (run == runOf.end())
        return; // nobody there has proved the code
    ClientRun& client = runs.at(run->second);
    Bytes datagram = bytesOf(packet);
    appendSealed(datagram, run->second, ++client.out, client.keys.toClient);
    sf::Packet sealed;
    setPacket(sealed, datagram, datagram.size());
    inner.sendToPeer(sealed, to);
}

bool SealedServerLink::receiveFromPeer(sf::Packet& packet, Endpoint& from) {
    for (int read = 0; read < maxReadsPerFrame && inner.receiveFromPeer(packet, from); ++read) {
        const Bytes datagram = bytesOf(packet);
        const CodeSection section = readCodeSection(datagram);
        const sf::Int32 now = clocks.gameMilliseconds();
        if (section.kind == CodeSection::Kind::Hello) {
            answer(from, datagram.size(), challengeAt(now), now);
            continue;
        }
        if (section.kind == CodeSection::Kind::None) {
            // A proven client has the code: whatever comes from its address without any is
            // not its own.
            if (!runOf.count({from.address, from.port}) && readsAsClientDatagram(datagram)) {
                notice(from, triedWithoutCodeLine(from), now);
                answer(from, datagram.size(), codeNeededDatagram(), now);
            }
            continue; // anything else is a stranger's: no answer
        }
        if (section.kind != CodeSection::Kind::Sealed)
            continue;
        const auto known = runs.find(section.client);
        if (known == runs.end()) {
            // A run we do not know is taken only under a fresh ticket of ours: a run we have
            // forgotten, or one of another start of this server, gets the salt again.
            if (!ticketFresh(ticketOf(section.client), now)) {
                answer(from, datagram.size(), challengeAt(now), now);
                continue;
            }
            const LinkKeys keys = linkKeys(stretched, section.client);
            if (!tagHolds(datagram, section, keys.toServer)) {
                notice(from, triedWrongCodeLine(from), now);
                answer(from, datagram.size(), challengeAt(now), now);
                continue;
            }
            if (!makeRoom(now))
                continue;
            runs[section.client] = ClientRun{keys, {}, 0, 0, now, now};
        } else if (!tagHolds(datagram, section, known->second.keys.toServer)) {
            continue; // forged under a proven client's name: it gets nothing
        }
        ClientRun& client = runs.at(section.client);
        if (section.number <= client.lastIn)
            continue; // sent before, or overtaken: read once
        client.lastIn = section.number;
        client.lastHeard = now;
        // The server answers each address and port under the run that started there last:
        // an earlier run's datagram still on the way does not take it back.
        const Address at{from.address, from.port};
        const auto there = runOf.find(at);
        if (there == runOf.end() || there->second == section.client ||
            wrappingDifference(client.startedAt, runs.at(there->second).startedAt) >= 0) {
            if (client.at != at) {
                const auto before = runOf.find(client.at);
                if (before != runOf.end() && before->second == section.client)
                    runOf.erase(before);
                client.at = at;
            }
            runOf[at] = section.client;
        }
        setPacket(packet, datagram, section.start);
        return true;
    }
    return false;
}

void SealedServerLink::answer(const Endpoint& from, std::size_t received, const Bytes& answer,
                              sf::Int32 now) {
    if (received < answer.size())
        return;
    if (!answeredSecond || wrappingDifference(now, *answeredSecond) >= 1000) {
        answeredSecond = now;
        answeredInAll = 0;
    }
    if (answeredInAll >= answersPerSecondInAll || !answered.take(from.address.house(), now))
        return;
    ++answeredInAll;
    sf::Packet reply;
    setPacket(reply, answer, answer.size());
    inner.sendToPeer(reply, from);
}

void SealedServerLink::notice(const Endpoint& from, const std::string& what, sf::Int32 now) {
    if (noticed.say(from.address.house(), from.port, now))
        lines.push_back(what);
}

Bytes SealedServerLink::challengeAt(sf::Int32 now) const {
    return challengeDatagram(salt, makeTicket(ticketSecret, windowAt(now)));
}

sf::Uint32 SealedServerLink::windowAt(sf::Int32 now) {
    return static_cast<sf::Uint32>(now) / ticketWindowMs;
}

bool SealedServerLink::ticketFresh(const Ticket& ticket, sf::Int32 now) const {
    const sf::Uint32 age = windowAt(now) - ticketWindow(ticket);
    return age <= 1 && ticketHolds(ticketSecret, ticket);
}

bool SealedServerLink::makeRoom(sf::Int32 now) {
    for (auto it = runs.begin(); it != runs.end();) {
        const auto next = std::next(it);
        if (wrappingDifference(now, it->second.lastHeard) >= forgetRunMs)
            forget(it);
        it = next;
    }
    if (runs.size() < remembered)
        return true;
    auto oldest = runs.end();
    for (auto it = runs.begin(); it != runs.end(); ++it)
        if (!ticketFresh(ticketOf(it->first), now) &&
            (oldest == runs.end() ||
             wrappingDifference(it->second.lastHeard, oldest->second.lastHeard) < 0))
            oldest = it;
    if (oldest == runs.end())
        return false;
    forget(oldest);
    return true;
}

void SealedServerLink::forget(std::map<Nonce, ClientRun>::iterator run) {
    const auto at = runOf.find(run->second.at);
    if (at != runOf.end() && at->second == run->first)
        runOf.erase(at);
    runs.erase(run);
}

SealedClientLink::SealedClientLink(PeerLink& inner, NetClocks& clocks, std::string code,
                                   const Endpoint& server, std::launch stretching, Stretch stretch)
    : inner(inner), clocks(clocks), code(std::move(code)), server(server), stretching(stretching),
      stretch(stretch) {
    randomBytes(helloNonce.data(), helloNonce.size());
}

void SealedClientLink::sendToPeer(sf::Packet& packet, const Endpoint& to) {
    Bytes datagram = bytesOf(packet);
    if (run)
        appendSealed(datagram, run->nonce, ++run->out, run->keys.toServer);
    else
        appendHello(datagram, helloNonce);
    sf::Packet sealed;
    setPacket(sealed, datagram, datagram.size());
    inner.sendToPeer(sealed, to);
}

bool SealedClientLink::receiveFromPeer(sf::Packet& packet, Endpoint& from) {
    collectStretch(clocks.gameMilliseconds());
    for (int read = 0; read < maxReadsPerFrame && inner.receiveFromPeer(packet, from); ++read) {
        const Bytes datagram = bytesOf(packet);
        const CodeSection section = readCodeSection(datagram);
        const sf::Int32 now = clocks.gameMilliseconds();
        if (section.kind == CodeSection::Kind::Challenge) {
            // Weighed once everything waiting is read: a proof behind it in the same queue
            // (a backlog after a stall) shows the server there, whatever came before it.
            if (answers.size() == answersKept)
                answers.erase(answers.begin());
            answers.push_back(section);
            continue;
        }
        if (!run || section.kind != CodeSection::Kind::Sealed || section.client != run->nonce ||
            !tagHolds(datagram, section, run->keys.toClient) || section.number <= run->lastIn)
            continue;
        run->lastIn = section.number;
        run->proven = true;
        provenSalt = run->salt;
        lastProofAt = now;
        setPacket(packet, datagram, section.start);
        return true;
    }
    const sf::Int32 now = clocks.gameMilliseconds();
    for (const CodeSection& answer : answers)
        takeChallenge(answer, now);
    answers.clear();
    return false;
}

void SealedClientLink::takeChallenge(const CodeSection& challenge, sf::Int32 now) {
    // While the server proves the code, no answer undoes the link, whatever its salt: only a
    // forger sends one then. After a silence it may be a server started again.
    if (lastProofAt && wrappingDifference(now, *lastProofAt) < silentServerMs)
        return;
    serverAnsweredAt = now;
    if (pending.valid())
        return; // a salt is being stretched
    if (stretched && stretched->salt == challenge.salt) {
        const bool stale = run && run->salt == challenge.salt &&
                           ticketWindow(challenge.ticket) - ticketWindow(run->ticket) >= 2;
        if (!run || run->salt != challenge.salt || run->proven || stale) {
            // A fresh run under a salt stretched before: a new nonce, its numbers from zero,
            // so that nothing of an earlier run counts in it.
            startRun(challenge.salt, challenge.ticket, now);
        } else if (wrappingDifference(now, run->startedAt) >= answersAfterMs &&
                   ++run->refusals >= answersForWrongCode) {
            refused();
        }
        return;
    }
    if (stretchStartedAt && wrappingDifference(now, *stretchStartedAt) < saltEveryMs)
        return;
    stretchStartedAt = now;
    pendingSalt = challenge.salt;
    pendingTicket = challenge.ticket;
    pending = std::async(stretching, [code = code, salt = challenge.salt, stretch = stretch]() {
        Key key;
        return stretch(code, salt, key) ? std::optional<Key>(key) : std::nullopt;
    });
    collectStretch(now); // at once where it is stretched in this frame
}

void SealedClientLink::collectStretch(sf::Int32 now) {
    if (!pending.valid())
        return;
    if (stretching != std::launch::deferred &&
        pending.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        return;
    const std::optional<Key> key = pending.get();
    if (!key)
        return;
    stretched = Stretched{pendingSalt, *key};
    startRun(pendingSalt, pendingTicket, now);
}

void SealedClientLink::startRun(const Salt& salt, const Ticket& ticket, sf::Int32 now) {
    Run next;
    next.salt = salt;
    next.ticket = ticket;
    next.nonce = runNonce(ticket);
    next.keys = linkKeys(stretched->key, next.nonce);
    next.startedAt = now;
    run = next;
}

void SealedClientLink::refused() {
    if (toldRefusalOf == run->salt || provenSalt == run->salt)
        return; // said already; or this server run took the code before
    toldRefusalOf = run->salt;
    lines.push_back(provenSalt ? restartedLine(server) : wrongCodeLine(server));
}

bool CodelessClientLink::receiveFromPeer(sf::Packet& packet, Endpoint& from) {
    for (int read = 0; read < maxReadsPerFrame && inner.receiveFromPeer(packet, from); ++read) {
        if (packet.getDataSize() == codeNeededBytes &&
            readCodeSection(bytesOf(packet)).kind == CodeSection::Kind::CodeNeeded) {
            if (heardMatch)
                continue; // the match goes on: only a forger would send it now
            serverAnsweredAt = clocks.gameMilliseconds();
            if (!told) {
                told = true;
                lines.push_back(codeNeededLine(server));
            }
            continue;
        }
        heardMatch = true;
        return true;
    }
    return false;
}
