#include "net/ServerStep.hpp"

#include "net/ClockSync.hpp"
#include "net/Protocol.hpp"

namespace {

// A datagram from another local port than the adopted client's is taken only once that
// client has gone quiet, so that a stray program cannot steer or hurt our soldier meanwhile.
bool fromOurClient(const ServerState& state, unsigned short port, sf::Int32 now) {
    return state.senderPort == 0 || port == state.senderPort ||
           wrappingDifference(now, state.lastHeardMs) >= clientSilenceMs;
}

void apply(const ClientDatagram& datagram, ServerState& state, Field field, unsigned short port,
           sf::Int32 now) {
    if (datagram.soldier) {
        // Only a datagram that opens like the client's own redirects our sending.
        state.senderPort = port;
        field.player2.sprite.setPosition(datagram.soldier->position);
        field.player2.placed = true;
        field.player2.sprite.setRotation(datagram.soldier->rotation);
        field.player1.health = datagram.soldier->health;
    }
    if (port == state.senderPort)
        state.lastHeardMs = now;
    if (datagram.firstBullet) {
        field.bullet2.sprite.setPosition(datagram.firstBullet->position);
        field.bullet2.sprite.setRotation(datagram.firstBullet->rotation);
        field.bullet2Visible = true;
    } else if (datagram.bulletCount == 0) {
        field.bullet2Visible = false;
    }
    if (datagram.requestTime)
        state.pendingRequest = datagram.requestTime;
}

} // namespace

void serverStep(PeerLink& link, NetClocks& clocks, ServerState& state, Field field) {
    sf::Packet serverRecievePacket;
    sf::Packet serverSendPacket;
    const sf::Int32 serverTime = clocks.gameMilliseconds();

    unsigned short port = 0;
    if (link.receiveFromPeer(serverRecievePacket, port) && fromOurClient(state, port, serverTime))
        apply(readClientDatagram(serverRecievePacket), state, field, port, serverTime);

    const bool sendDue = clocks.sendMilliseconds() >= sendIntervalMs;
    const bool sends = sendDue && state.senderPort != 0;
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
            link.sendToPeer(serverSendPacket, state.senderPort);
        clocks.restartSend();
    }
}
