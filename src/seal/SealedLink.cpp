#include "seal/SealedLink.hpp"

#include "seal/Words.hpp"
#include "wire/ClockSync.hpp"
#include "wire/Protocol.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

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

std::uint64_t mixed(std::uint64_t x) { // SplitMix64's finaliser
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

std::uint64_t randomKey() {
    std::uint64_t key = 0;
    randomBytes(reinterpret_cast<unsigned char*>(&key), sizeof key);
    return key;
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

bool AddressLimit::allows(std::uint64_t address, sf::Int32 now) {
    age(now);
    const auto entry = entries.find(address);
    return entry == entries.end() ? entries.size() < capacity || evict
                                  : entry->second.count < perPeriod;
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

void NoticeLimit::roll(sf::Int32 now) {
    if (!since || wrappingDifference(now, *since) < periodMs)
        return;
    if (held > 0)
        due = held;
    since.reset();
    said = held = 0;
}

bool NoticeLimit::admit(sf::Int32 now) {
    roll(now);
    if (!since)
        since = now;
    if (said < lines) {
        ++said;
        return true;
    }
    ++held;
    return false;
}

std::optional<int> NoticeLimit::summary(sf::Int32 now) {
    roll(now);
    return std::exchange(due, std::nullopt);
}

int AskCounts::ask(std::uint64_t house, sf::Int32 now) {
    if (!second || wrappingDifference(now, *second) >= 1000 ||
        wrappingDifference(now, *second) < 0) {
        second = now;
        for (auto& row : counts)
            row.fill(0);
    }
    std::array<std::size_t, rows> at{};
    int least = 255;
    for (std::size_t row = 0; row < rows; ++row) {
        at[row] =
            static_cast<std::size_t>(mixed(house ^ (key + row * 0x9E3779B97F4A7C15ull)) % width);
        least = std::min<int>(least, counts[row][at[row]]);
    }
    if (least < 255)
        ++least;
    // Only the counts below the new least grow (a conservative update): fewer made-up asks
    // where other houses share a count.
    for (std::size_t row = 0; row < rows; ++row)
        if (counts[row][at[row]] < least)
            counts[row][at[row]] = static_cast<std::uint8_t>(least);
    return least;
}

bool AnswerBudget::take(const Endpoint& from, sf::Int32 now) {
    const std::uint64_t house = from.address.house();
    std::uint64_t low = from.port;
    for (std::size_t i = 8; i < 16; ++i)
        low = (low << 8) ^ from.address.bytes()[i];
    const std::uint64_t endpoint = mixed(house) ^ mixed(low + from.port);
    const int asked = asks.ask(endpoint, now);
    if (filledAt) {
        const sf::Int32 since = std::clamp<sf::Int32>(wrappingDifference(now, *filledAt), 0, 1000);
        credit = std::min(credit + since * inAll, bucketSize * 1000);
    }
    filledAt = now;
    const bool offered = asked >= asksFirst && (asked - asksFirst) % asksBetween == 0;
    if (!offered || credit < 1000 || !houses.allows(house, now) || !endpoints.take(endpoint, now))
        return false;
    houses.take(house, now);
    credit -= 1000;
    return true;
}

SealedServerLink::SealedServerLink(PeerLink& link, NetClocks& clock, const Key& stretchedCode,
                                   const Salt& runSalt)
    : inner(link), clocks(clock), stretched(stretchedCode), salt(runSalt),
      answers(randomKey(), answersPerSecondInAll, answersPerSecond, answersPerSecondPerHouse,
              answeredAddresses) {
    randomBytes(ticketSecret.data(), ticketSecret.size());
}

void SealedServerLink::sendToPeer(sf::Packet& packet, const Endpoint& to) {
    const auto run = runOf.find({to.address, to.port});
    if (run == runOf.end())
        return; // nobody there has proved the code
    ClientRun& client = runs.at(run->second);
    sendSealed(client, run->second, bytesOf(packet), client.at);
}

void SealedServerLink::favour(const Endpoint& peer) {
    const auto run = runOf.find({peer.address, peer.port});
    if (run != runOf.end()) {
        const Address& at = runs.at(run->second).at;
        inner.favour({at.first, at.second});
    }
}

void SealedServerLink::sendSealed(ClientRun& client, const Nonce& nonce, const Bytes& datagram,
                                  const Address& to) {
    Bytes sealed = datagram;
    appendSealed(sealed, nonce, ++client.out, client.keys.toClient);
    sf::Packet packet;
    setPacket(packet, sealed, sealed.size());
    inner.sendToPeer(packet, {to.first, to.second});
}

bool SealedServerLink::provenAt(const Address& at) const {
    for (const auto& [nonce, run] : runs)
        if (run.at == at)
            return true;
    return false;
}

bool SealedServerLink::receiveFromPeer(sf::Packet& packet, Endpoint& from) {
    if (const std::optional<int> held = noticeLimit.summary(clocks.gameMilliseconds()))
        news.tell({LinkNews::Kind::MoreTries, {}, *held, noticeForgetMs / 1000});
    while (inner.receiveFromPeer(packet, from)) {
        const Bytes datagram = bytesOf(packet);
        const CodeSection section = readCodeSection(datagram);
        const sf::Int32 now = clocks.gameMilliseconds();
        if (section.kind == CodeSection::Kind::Hello) {
            answer(from, datagram.size(), challengeAt(now, section.client), now);
            continue;
        }
        if (section.kind == CodeSection::Kind::None) {
            // A proven client has the code: whatever comes from its address without any is
            // not its own.
            if (!provenAt({from.address, from.port}) && readsAsClientDatagram(datagram)) {
                notice(from, LinkNews::Kind::TriedWithoutCode, now);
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
                staleRun(from, datagram, section, now);
                continue;
            }
            const LinkKeys keys = linkKeys(stretched, section.client);
            if (!tagHolds(datagram, section, keys.toServer)) {
                // Sealed under our salt, it is a wrong code; under another, a salt that
                // somebody else gave the player, who then has nothing to answer for.
                if (sealedUnderSalt(section.client, salt))
                    notice(from, LinkNews::Kind::TriedWrongCode, now);
                answer(from, datagram.size(), challengeAt(now, section.client), now);
                continue;
            }
            if (!makeRoom(now))
                continue;
            ClientRun run;
            run.keys = keys;
            run.at = {from.address, from.port};
            run.lastHeard = run.startedAt = run.heardAtProven = now;
            runs[section.client] = run;
        } else if (!tagHolds(datagram, section, known->second.keys.toServer)) {
            continue; // forged under a proven client's name: it gets nothing
        }
        ClientRun& client = runs.at(section.client);
        const Address at{from.address, from.port};
        const std::optional<PathSection> path = readPathSection(datagram, section.start);
        // A late copy of an answer counts too: someone on the path may have copied it ahead
        // from elsewhere, where it proves nothing.
        if (path && path->kind == PathSection::Kind::Answer)
            answered(client, at, path->token, now);
        if (section.number <= client.lastIn) {
            // Sent before, or overtaken: read once. A late copy from the proven address still
            // shows the player there; before any address is proven, the real path may be the
            // late one, and is challenged too.
            const bool recent = client.lastIn - section.number < lateCopies;
            if (recent && at == client.at)
                client.heardAtProven = now;
            else if (recent && !client.proven)
                challenge(client, section.client, at, now);
            continue;
        }
        client.lastIn = section.number;
        client.lastHeard = now;
        followPath(client, section.client, at, now);
        // The links' own datagrams stay here, and so does the match until an address of the
        // run has answered its path challenge: the first datagram may be a copy from
        // elsewhere.
        if (path || !client.name)
            continue;
        // The server answers each name under the run that started there last: an earlier
        // run's datagram still on the way does not take it back.
        const auto there = runOf.find(*client.name);
        if (there == runOf.end() || there->second == section.client ||
            wrappingDifference(client.startedAt, runs.at(there->second).startedAt) >= 0)
            runOf[*client.name] = section.client;
        setPacket(packet, datagram, section.start);
        from = {client.name->first, client.name->second};
        return true;
    }
    return false;
}

void SealedServerLink::followPath(ClientRun& client, const Nonce& nonce, const Address& at,
                                  sf::Int32 now) {
    PathTried* tried = triedAt(client, at);
    if (at == client.at) {
        client.heardAtProven = now;
    } else {
        const sf::Int32 quiet = wrappingDifference(now, client.heardAtProven);
        if (quiet >= silentPathMs || (client.proven && tried->answered && quiet >= pathQuietMs)) {
            moveTo(client, at, now);
            return;
        }
    }
    // Until an address of the run answered, the first is challenged too: the first datagram
    // of the run may be a copy from elsewhere.
    if (tried)
        challenge(client, nonce, at, now);
}

void SealedServerLink::challenge(ClientRun& client, const Nonce& nonce, const Address& at,
                                 sf::Int32 now) {
    PathTried* tried = triedAt(client, at);
    if (!tried || tried->answered ||
        (tried->challengedAt && wrappingDifference(now, *tried->challengedAt) < challengeEveryMs))
        return;
    tried->challengedAt = now;
    sendSealed(client, nonce, pathDatagram({PathSection::Kind::Challenge, tried->token}), at);
}

SealedServerLink::PathTried* SealedServerLink::triedAt(ClientRun& client, const Address& at) {
    if (at == client.at && client.proven)
        return nullptr; // nothing to prove there
    const auto tried = std::find_if(client.tried.begin(), client.tried.end(),
                                    [&](const PathTried& t) { return t.at == at; });
    if (tried != client.tried.end())
        return &*tried;
    if (client.tried.size() == pathsTried)
        client.tried.erase(client.tried.begin());
    PathTried fresh;
    fresh.at = at;
    randomBytes(fresh.token.data(), fresh.token.size());
    client.tried.push_back(fresh);
    return &client.tried.back();
}

void SealedServerLink::answered(ClientRun& client, const Address& at, const Token& token,
                                sf::Int32 now) {
    const auto tried = std::find_if(client.tried.begin(), client.tried.end(),
                                    [&](const PathTried& t) { return t.at == at; });
    if (tried == client.tried.end() || tried->token != token)
        return;
    tried->answered = true;
    // The run's first proof of where it is; later, a move waits until the proven address is
    // quiet (followPath).
    if (!client.proven)
        moveTo(client, at, now);
}

void SealedServerLink::moveTo(ClientRun& client, const Address& at, sf::Int32 now) {
    client.proven = client.proven || client.at == at ||
                    std::any_of(client.tried.begin(), client.tried.end(),
                                [&](const PathTried& t) { return t.at == at && t.answered; });
    client.at = at;
    client.heardAtProven = now;
    client.tried.clear();
    if (client.proven && !client.name)
        client.name = at;
}

void SealedServerLink::staleRun(const Endpoint& from, const Bytes& datagram,
                                const CodeSection& section, sf::Int32 now) {
    const sf::Uint32 window = windowAt(now);
    if (datagram.size() < pathBytes + sealedBytes || !answers.take(from, now))
        return;
    // A run that proves the code under a ticket that is not fresh (a forger's, or one that
    // went stale while the player's copy stretched the code) is sent a fresh ticket under its
    // own keys, which no forger can give it; any other gets the salt again.
    const LinkKeys keys = linkKeys(stretched, section.client);
    Bytes reply;
    if (tagHolds(datagram, section, keys.toServer)) {
        const Ticket ticket = makeTicket(ticketSecret, window);
        Token token;
        std::copy(ticket.begin(), ticket.end(), token.begin());
        reply = pathDatagram({PathSection::Kind::FreshTicket, token});
        // The last number the run can read: it takes the ticket once, whatever it read before,
        // and then plays a new run.
        appendSealed(reply, section.client, ~sf::Uint64(0), keys.toClient);
    } else {
        reply = challengeAt(now, section.client);
    }
    sf::Packet packet;
    setPacket(packet, reply, reply.size());
    inner.sendToPeer(packet, from);
}

void SealedServerLink::answer(const Endpoint& from, std::size_t received, const Bytes& answer,
                              sf::Int32 now) {
    if (received < answer.size() || !answers.take(from, now))
        return;
    sf::Packet reply;
    setPacket(reply, answer, answer.size());
    inner.sendToPeer(reply, from);
}

void SealedServerLink::notice(const Endpoint& from, LinkNews::Kind what, sf::Int32 now) {
    if (noticed.say(from.address.house(), from.port, now) && noticeLimit.admit(now))
        news.tell({what, from});
}

Bytes SealedServerLink::challengeAt(sf::Int32 now, const Nonce& echo) const {
    return challengeDatagram(salt, makeTicket(ticketSecret, windowAt(now)), echo);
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
    const auto name = run->second.name ? runOf.find(*run->second.name) : runOf.end();
    if (name != runOf.end() && name->second == run->first)
        runOf.erase(name);
    runs.erase(run);
}

SealedClientLink::SealedClientLink(PeerLink& link, NetClocks& clock, std::string typed,
                                   const Endpoint& serverAt, std::launch stretchPolicy,
                                   Stretch stretcher)
    : inner(link), clocks(clock), code(std::move(typed)), server(serverAt),
      stretching(stretchPolicy), stretch(stretcher) {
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
    while (inner.receiveFromPeer(packet, from)) {
        const Bytes datagram = bytesOf(packet);
        const CodeSection section = readCodeSection(datagram);
        const sf::Int32 now = clocks.gameMilliseconds();
        if (section.kind == CodeSection::Kind::Challenge) {
            // Only an answer to us echoes our hello's nonce or our run's.
            if (section.echo != helloNonce && !(run && section.echo == run->nonce))
                continue;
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
        lastProofAt = now;
        if (const std::optional<PathSection> path = readPathSection(datagram, section.start)) {
            takePath(*path, from, now);
            continue;
        }
        run->proven = true;
        provenSalt = run->salt;
        setPacket(packet, datagram, section.start);
        return true;
    }
    const sf::Int32 now = clocks.gameMilliseconds();
    for (const CodeSection& answer : answers)
        takeChallenge(answer, now);
    answers.clear();
    return false;
}

void SealedClientLink::takePath(const PathSection& path, const Endpoint& from, sf::Int32 now) {
    if (path.kind == PathSection::Kind::FreshTicket) {
        // The server has the code and our salt, and hands this run a fresh ticket.
        Ticket ticket;
        std::copy(path.token.begin(), path.token.end(), ticket.begin());
        startRun(run->salt, ticket, now);
        return;
    }
    if (path.kind != PathSection::Kind::Challenge)
        return;
    run->proven = true;
    provenSalt = run->salt;
    Bytes datagram = pathDatagram({PathSection::Kind::Answer, path.token});
    appendSealed(datagram, run->nonce, ++run->out, run->keys.toServer);
    sf::Packet answer;
    setPacket(answer, datagram, datagram.size());
    inner.sendToPeer(answer, from);
}

void SealedClientLink::takeChallenge(const CodeSection& challenge, sf::Int32 now) {
    // While the server proves the code, no answer undoes the link, whatever its salt: only a
    // forger sends one then. After a silence it may be a server started again.
    if (lastProofAt && wrappingDifference(now, *lastProofAt) < silentServerMs)
        return;
    serverAnsweredAt = now;
    if (pending.valid())
        return; // a salt is being stretched
    const bool waiting = run && !run->proven;
    if (stretched && stretched->salt == challenge.salt) {
        if (waiting && run->salt == challenge.salt) {
            // Our run keeps its ticket (a stale one gets a fresh one sealed, which no forger
            // can send): the server's answers to it say that it did not take the code.
            if (challenge.echo == run->nonce &&
                wrappingDifference(now, run->startedAt) >= answersAfterMs &&
                ++run->refusals >= answersForWrongCode)
                refused();
            return;
        }
        // A fresh run under a salt stretched before: a new nonce, its numbers from zero, so
        // that nothing of an earlier run counts in it.
        startRun(challenge.salt, challenge.ticket, now);
        return;
    }
    // Another salt: a forger's, or that of a server started again. It is stretched at most
    // every saltEveryMs, so a run waits that long for the server before another takes over.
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
    next.nonce = runNonce(ticket, salt);
    next.keys = linkKeys(stretched->key, next.nonce);
    next.startedAt = now;
    run = next;
}

void SealedClientLink::refused() {
    if (toldRefusalOf == run->salt || provenSalt == run->salt)
        return; // said already; or this server run took the code before
    toldRefusalOf = run->salt;
    news.tell(
        {provenSalt ? LinkNews::Kind::HostStartedAgain : LinkNews::Kind::CodeRefused, server});
}

bool CodelessClientLink::receiveFromPeer(sf::Packet& packet, Endpoint& from) {
    while (inner.receiveFromPeer(packet, from)) {
        if (packet.getDataSize() == codeNeededBytes &&
            readCodeSection(bytesOf(packet)).kind == CodeSection::Kind::CodeNeeded) {
            if (heardMatch)
                continue; // the match goes on: only a forger would send it now
            serverAnsweredAt = clocks.gameMilliseconds();
            if (!told) {
                told = true;
                news.tell({LinkNews::Kind::CodeNeeded, server});
            }
            continue;
        }
        heardMatch = true;
        return true;
    }
    return false;
}
