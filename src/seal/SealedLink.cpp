#include "seal/SealedLink.hpp"

#include "wire/ClockSync.hpp"

#include <algorithm>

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

std::string where(const Endpoint& endpoint) {
    return endpoint.address.toString() + ":" + std::to_string(endpoint.port);
}

} // namespace

void SealedServerLink::sendToPeer(sf::Packet& packet, const Endpoint& to) {
    const auto run = runOf.find({to.address.toInteger(), to.port});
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
        if (section.kind == CodeSection::Kind::Hello) {
            answer(from, datagram.size());
            continue;
        }
        if (section.kind != CodeSection::Kind::Sealed)
            continue; // a stranger's: no answer
        const auto known = runs.find(section.client);
        const LinkKeys keys =
            known != runs.end() ? known->second.keys : linkKeys(stretched, section.client);
        if (!tagHolds(datagram, section, keys.toServer)) {
            // Forged under a proven client's name, it gets nothing; otherwise the code is wrong.
            if (known == runs.end()) {
                if (toldWrongCode.size() < remembered &&
                    toldWrongCode.insert(from.address.toInteger()).second)
                    lines.push_back("A player at " + where(from) + " tried a wrong code");
                answer(from, datagram.size());
            }
            continue;
        }
        if (known == runs.end()) {
            if (runs.size() >= remembered)
                forgetOldest();
            runs[section.client] = ClientRun{keys};
        }
        ClientRun& client = runs.at(section.client);
        if (section.number <= client.lastIn)
            continue; // sent before, or overtaken: read once
        client.lastIn = section.number;
        client.lastHeard = clocks.gameMilliseconds();
        runOf[{from.address.toInteger(), from.port}] = section.client;
        setPacket(packet, datagram, section.start);
        return true;
    }
    return false;
}

void SealedServerLink::answer(const Endpoint& from, std::size_t received) {
    if (received < challengeBytes)
        return;
    const sf::Int32 now = clocks.gameMilliseconds();
    std::vector<sf::Int32>& times = answered[from.address.toInteger()];
    times.erase(std::remove_if(times.begin(), times.end(),
                               [now](sf::Int32 t) { return wrappingDifference(now, t) >= 1000; }),
                times.end());
    if (static_cast<int>(times.size()) >= answersPerSecond)
        return;
    times.push_back(now);
    if (answered.size() > remembered)
        for (auto it = answered.begin(); it != answered.end();)
            it = it->second.empty() ? answered.erase(it) : std::next(it);
    const Bytes challenge = challengeDatagram(salt);
    sf::Packet reply;
    setPacket(reply, challenge, challenge.size());
    inner.sendToPeer(reply, from);
}

void SealedServerLink::forgetOldest() {
    auto oldest = runs.begin();
    for (auto it = runs.begin(); it != runs.end(); ++it)
        if (wrappingDifference(it->second.lastHeard, oldest->second.lastHeard) < 0)
            oldest = it;
    // Its numbers are forgotten, so its key must not be taken again: a new run gets a new key.
    for (auto it = runOf.begin(); it != runOf.end();)
        it = it->second == oldest->first ? runOf.erase(it) : std::next(it);
    runs.erase(oldest);
}

void SealedClientLink::sendToPeer(sf::Packet& packet, const Endpoint& to) {
    Bytes datagram = bytesOf(packet);
    if (keys)
        appendSealed(datagram, nonce, ++out, keys->toServer);
    else
        appendHello(datagram, nonce);
    sf::Packet sealed;
    setPacket(sealed, datagram, datagram.size());
    inner.sendToPeer(sealed, to);
}

bool SealedClientLink::receiveFromPeer(sf::Packet& packet, Endpoint& from) {
    for (int read = 0; read < maxReadsPerFrame && inner.receiveFromPeer(packet, from); ++read) {
        const Bytes datagram = bytesOf(packet);
        const CodeSection section = readCodeSection(datagram);
        const sf::Int32 now = clocks.gameMilliseconds();
        if (section.kind == CodeSection::Kind::Challenge) {
            if (salt != section.salt) {
                takeSalt(section.salt, now);
            } else if (wrappingDifference(now, *saltTakenAt) >= answersAfterMs &&
                       ++refusals >= answersForWrongCode && !toldWrongCode) {
                toldWrongCode = true;
                lines.push_back("The server at " + where(server) + " did not accept the code");
            }
            continue;
        }
        if (!keys || section.kind != CodeSection::Kind::Sealed || section.client != nonce ||
            !tagHolds(datagram, section, keys->toClient) || section.number <= lastIn)
            continue;
        lastIn = section.number;
        setPacket(packet, datagram, section.start);
        return true;
    }
    return false;
}

void SealedClientLink::takeSalt(const Salt& offered, sf::Int32 now) {
    if (saltTakenAt && wrappingDifference(now, *saltTakenAt) < saltEveryMs)
        return;
    Key stretched;
    saltTakenAt = now;
    if (!stretchCode(code, offered, stretched))
        return;
    salt = offered;
    keys = linkKeys(stretched, nonce);
    out = lastIn = 0;
    refusals = 0;
}
