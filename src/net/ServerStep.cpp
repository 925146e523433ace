#include "net/ServerStep.hpp"

#include "net/Protocol.hpp"

void serverStep(PeerLink& link, NetClocks& clocks, ServerState& state, Field field) {
    sf::Packet serverRecievePacket;
    sf::Packet serverSendPacket;
    const sf::Int32 serverTime = clocks.gameMilliseconds();

    unsigned short port = 0;
    if (link.receiveFromPeer(serverRecievePacket, port)) {
        const ClientDatagram datagram = readClientDatagram(serverRecievePacket);
        if (datagram.soldier) {
            // Only a datagram that opens like the client's own redirects our sending.
            state.senderPort = port;
            field.player2.sprite.setPosition(datagram.soldier->position);
            field.player2.sprite.setRotation(datagram.soldier->rotation);
            field.player1.health = datagram.soldier->health;
        }
        if (datagram.firstBullet) {
            field.bullet2.sprite.setPosition(datagram.firstBullet->position);
            field.bullet2.sprite.setRotation(datagram.firstBullet->rotation);
        }
        if (datagram.requestTime)
            writeTimeReply(serverSendPacket, *datagram.requestTime, serverTime);
    }

    writeServerSoldier(serverSendPacket, serverTime, field.player1.getPosition(),
                       field.player1.sprite.getRotation(), field.player2.health);
    for (const Bullet& bullet : field.bullets)
        writeServerBullet(serverSendPacket, serverTime, bullet.getPosition(),
                          bullet.sprite.getRotation());

    if (clocks.sendMilliseconds() >= sendIntervalMs) {
        if (state.senderPort != 0)
            link.sendToPeer(serverSendPacket, state.senderPort);
        clocks.restartSend();
    }
}
