#include "net/ClientStep.hpp"

#include "net/ClockSync.hpp"
#include "net/Prediction.hpp"
#include "net/Protocol.hpp"

void clientStep(PeerLink& link, NetClocks& clocks, ClientState& state, Field field,
                const Endpoint& server) {
    sf::Packet clientSendPacket;
    writeClientSoldier(clientSendPacket, field.player1.getPosition(),
                       field.player1.sprite.getRotation(), field.player2.health);
    writeClientBulletCount(clientSendPacket, static_cast<sf::Int32>(field.bullets.size()));
    for (const Bullet& bullet : field.bullets)
        writeClientBullet(clientSendPacket, bullet.getPosition(), bullet.sprite.getRotation());
    // A request rides only on a datagram that goes out, so that none is lost unsent.
    if (clocks.sendMilliseconds() >= sendIntervalMs) {
        if (static_cast<int>(clocks.timeSyncSeconds()) >= timeRequestIntervalS) {
            writeTimeRequest(clientSendPacket, clocks.gameMilliseconds());
            clocks.restartTimeSync();
        }
        link.sendToPeer(clientSendPacket, server);
        clocks.restartSend();
    }

    sf::Packet clientReceivePacket;
    Endpoint sender;
    if (!link.receiveFromPeer(clientReceivePacket, sender))
        return;

    const ServerDatagram datagram = readServerDatagram(clientReceivePacket);
    if (datagram.reply) {
        const sf::Int32 nowForAge = clocks.gameMilliseconds();
        const sf::Int32 nowForSum = clocks.gameMilliseconds();
        state.serverTimeforClient = serverTimeFromReply(
            datagram.reply->clientTime, datagram.reply->serverTime, nowForAge, nowForSum);
        state.clockSynchronised = true;
    } else if (datagram.soldier) {
        if (auto predictedPos =
                predict(state.last2Positions, state.timeValues, datagram.soldier->position,
                        datagram.soldierTime, state.clockSynchronised, state.serverTimeforClient)) {
            field.player2.sprite.setPosition(*predictedPos);
            field.player2.placed = true;
        }
        field.player2.sprite.setRotation(datagram.soldier->rotation);
        field.player1.health = datagram.soldier->health;
        if (!datagram.firstBullet)
            field.bullet2Visible = false; // the server has no bullet in flight
    }
    if (datagram.firstBullet) {
        if (auto predictedPos = predict(state.last2BulletPos, state.timeValuesforBullet,
                                        datagram.firstBullet->position, datagram.bulletTime,
                                        state.clockSynchronised, state.serverTimeforClient)) {
            field.bullet2.sprite.setPosition(*predictedPos);
            field.bullet2Visible = true;
        }
        field.bullet2.sprite.setRotation(datagram.firstBullet->rotation);
    }
}
