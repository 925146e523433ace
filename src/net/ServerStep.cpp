/*
 * Runs one network frame of the server: takes the first datagram that fromOurClient accepts,
 * applies it to the field, then builds our own and sends it when the interval has run out. A
 * client is adopted by storing its address and port in ServerState, and sending and later
 * acceptance go by that pair.
 */
#include "net/ServerStep.hpp"

#include "net/ClockSync.hpp"
#include "net/Protocol.hpp"

namespace {

bool silent(const ServerState& state, sf::Int32 now) {
    return wrappingDifference(now, state.lastHeardMs) >= clientSilenceMs;
}

void apply(const ClientDatagram& datagram, ServerState& state, Field field, const Endpoint& from,
           sf::Int32 now) {
    if (datagram.soldier) {
        // Only a datagram that opens like the client's own redirects our sending.
        state.senderAddress = from.address;
        state.senderPort = from.port;
        field.player2.sprite.setPosition(datagram.soldier->position);
        field.player2.placed = true;
        field.player2.sprite.setRotation(datagram.soldier->rotation);
        field.player1.health = datagram.soldier->health;
    }
    // Compared after the address may have changed above, so a newly adopted client's first
    // datagram starts its silence count.
    if (from == state.client())
        state.lastHeardMs = now;
    if (datagram.firstBullet) {
        field.bullet2.sprite.setPosition(datagram.firstBullet->position);
        field.bullet2.sprite.setRotation(datagram.firstBullet->rotation);
        field.bullet2Visible = true;
    } else if (datagram.bulletCount == 0) {
        field.bullet2Visible = false;
    }
    // A newer request replaces one still waiting for its answer.
    if (datagram.requestTime)
        state.pendingRequest = datagram.requestTime;
}

} // namespace

bool fromOurClient(const ServerState& state, const Endpoint& from, bool opensWithSoldier,
                   sf::Int32 now) {
    const bool hasClient = state.senderPort != 0;
    if (hasClient && from == state.client())
        return true;
    // With the last datagram heard at 1000 and a limit of 1500 ms, a newcomer is refused at 2499
    // and taken from 2500 on.
    return opensWithSoldier && (!hasClient || silent(state, now));
}

bool sendsTo(const ServerState& state, sf::Int32 now) {
    return state.senderPort != 0 && !(state.sendOnlyWhileHeard && silent(state, now));
}

void serverStep(PeerLink& link, NetClocks& clocks, ServerState& state, Field field) {
    sf::Packet serverRecievePacket;
    sf::Packet serverSendPacket;
    const sf::Int32 serverTime = clocks.gameMilliseconds();

    Endpoint sender;
    // Datagrams from strangers use up reads too, so that many of them cannot hold up the frame.
    for (int read = 0; read < maxReadsPerFrame && link.receiveFromPeer(serverRecievePacket, sender);
         ++read) {
        const ClientDatagram datagram = readClientDatagram(serverRecievePacket);
        if (fromOurClient(state, sender, datagram.soldier.has_value(), serverTime)) {
            apply(datagram, state, field, sender, serverTime);
            break;
        }
    }

    const bool sendDue = clocks.sendMilliseconds() >= sendIntervalMs;
    const bool sends = sendDue && sendsTo(state, serverTime);
    // The request is cleared only when this packet goes out; otherwise it waits for a later frame.
    if (sends && state.pendingRequest) {
        writeTimeReply(serverSendPacket, *state.pendingRequest, serverTime);
        state.pendingRequest.reset();
    }
    writeServerSoldier(serverSendPacket, serverTime, field.player1.getPosition(),
                       field.player1.sprite.getRotation(), field.player2.health);
    for (const Bullet& bullet : field.bullets)
        writeServerBullet(serverSendPacket, serverTime, bullet.getPosition(),
                          bullet.sprite.getRotation());

    if (sendDue) {
        if (sends)
            link.sendToPeer(serverSendPacket, state.client());
        // Restarted even with nobody to send to, which keeps the pace.
        clocks.restartSend();
    }
}
