#include "session/ClientStep.hpp"

#include "session/ClockEcho.hpp"
#include "session/MatchNumbers.hpp"
#include "session/OtherCopy.hpp"

#include "session/Prediction.hpp"
#include "wire/ClockSync.hpp"
#include "wire/Protocol.hpp"

void ClientState::restartPrediction() {
    clockSynchronised = false;
    serverTimeforClient = 0;
    last2Positions.clear();
    last2BulletPos.clear();
    timeValues.clear();
    timeValuesforBullet.clear();
}

namespace {

// Builds this frame's datagram and sends it when the send interval has run out, or at once.
void sendState(PeerLink& link, NetClocks& clocks, ClientState& state, const Field& field,
               const Endpoint& server, bool atOnce) {
    sf::Packet clientSendPacket;
    writeClientSoldier(clientSendPacket, field.player1.getPosition(),
                       field.player1.sprite.getRotation(), field.player2.health);
    writeClientBulletCount(clientSendPacket, static_cast<sf::Int32>(field.bullets.size()));
    for (const Bullet& bullet : field.bullets)
        writeClientBullet(clientSendPacket, bullet.getPosition(), bullet.sprite.getRotation());
    // A request rides only on a datagram that goes out, so that none is lost unsent.
    if (!atOnce && clocks.sendMilliseconds() < sendIntervalMs)
        return;
    if (static_cast<int>(clocks.timeSyncSeconds()) >= timeRequestIntervalS) {
        writeTimeRequest(clientSendPacket, clocks.gameMilliseconds());
        clocks.restartTimeSync();
    }
    if (state.session.rules.netPlaySection) {
        writeNetPlay(clientSendPacket, netPlayReport(state.session, clocks.gameMilliseconds()));
        if (const std::optional<BulletClockReport> bulletClock = bulletClockReport(state.session))
            writeBulletClock(clientSendPacket, *bulletClock);
    }
    link.sendToPeer(clientSendPacket, server);
    clocks.restartSend();
}

std::optional<sf::Int32> stampOf(const ServerDatagram& datagram) {
    if (datagram.reply)
        return datagram.reply->serverTime;
    if (datagram.soldier)
        return datagram.soldierTime;
    if (datagram.firstBullet)
        return datagram.bulletTime;
    return std::nullopt;
}

void apply(const ServerDatagram& datagram, sf::Int32 now, NetClocks& clocks, ClientState& state,
           Field field) {
    Session& session = state.session;
    if (datagram.reply) {
        const sf::Int32 nowForAge = clocks.gameMilliseconds();
        const sf::Int32 nowForSum = clocks.gameMilliseconds();
        state.serverTimeforClient = serverTimeFromReply(
            datagram.reply->clientTime, datagram.reply->serverTime, nowForAge, nowForSum);
        state.clockSynchronised = true;
    }
    if (datagram.soldier) { // after a reply only when read past it (network play)
        if (placesEveryFrame(session)) {
            session.placement.add(datagram.soldier->position,
                                  session.clock.toLocal(datagram.soldierTime), now);
            field.player2.placed = true;
        } else if (auto predictedPos = predict(
                       state.last2Positions, state.timeValues, datagram.soldier->position,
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
        if (placesEveryFrame(session)) {
            const sf::Int32 sentAt = session.clock.toLocal(datagram.bulletTime);
            const std::optional<OtherFrames> frames = otherFrames(session, datagram.bulletClock);
            session.otherBullet = OtherBullet{datagram.firstBullet->position,
                                              datagram.firstBullet->rotation, sentAt, frames};
            takeLaterBullets(session, datagram.bullets, sentAt, frames);
            field.bullet2Visible = true;
        } else if (auto predictedPos =
                       predict(state.last2BulletPos, state.timeValuesforBullet,
                               datagram.firstBullet->position, datagram.bulletTime,
                               state.clockSynchronised, state.serverTimeforClient)) {
            field.bullet2.sprite.setPosition(*predictedPos);
            field.bullet2Visible = true;
        }
        field.bullet2.sprite.setRotation(datagram.firstBullet->rotation);
    }
}

// Takes a datagram from the server: whether its stamp is on the server's track (a new server's
// when it started again), which match it belongs to, then its state.
void receive(const ServerDatagram& datagram, sf::Int32 now, NetClocks& clocks, ClientState& state,
             Field field) {
    Session& session = state.session;
    const std::optional<sf::Int32> stamp = stampOf(datagram);
    if (!stamp)
        return;
    // The server stamps its section with the time of its datagram: one that does not is not
    // the server's.
    if (session.rules.netPlaySection && datagram.netPlay && datagram.netPlay->sentAt != *stamp)
        return;
    const StampTrack::Verdict verdict = session.stamps.take(*stamp, now);
    if (verdict == StampTrack::Verdict::Off) {
        // Perhaps a new server's first: the old one's bullets are not drawn on.
        if (session.rules.newMatchDropsOldBullets)
            dropOtherBullets(field, session);
        return;
    }
    const bool newServer = verdict == StampTrack::Verdict::NewCopy;
    if (verdict == StampTrack::Verdict::First || newServer)
        session.match = matchWithNewServer(session.match, datagram.netPlay);
    if (newServer) {
        freshField(field, false);
        state.restartPrediction();
        forgetPeer(session);
    }
    // A datagram of an earlier match is still the server's: it is there.
    tell(session, hear(session.presence, newServer ? Arrival::NewCopy : Arrival::SameCopy, now));
    if (!takeMatch(field, session, datagram.netPlay, now))
        return;
    apply(datagram, now, clocks, state, field);
}

// Takes what the server sent (every datagram that waits, in network play), then places the
// other soldier for this frame.
void receiveAll(PeerLink& link, NetClocks& clocks, ClientState& state, Field field) {
    sf::Packet clientReceivePacket;
    Endpoint sender;
    bool received = link.receiveFromPeer(clientReceivePacket, sender);
    sf::Int32 now = clocks.gameMilliseconds();
    for (int read = 1; received; ++read) {
        receive(readServerDatagram(clientReceivePacket, state.session.rules.readsPastReply), now,
                clocks, state, field);
        if (!state.session.rules.readsEveryDatagram || read == maxReadsPerFrame)
            break;
        received = link.receiveFromPeer(clientReceivePacket, sender);
        if (received)
            now = clocks.gameMilliseconds(); // when this one was read, for its clock exchange
    }
    if (lapse(state.session.presence, now))
        leaveField(field, state.session);
    placeOther(field, state.session, now);
}

} // namespace

void clientStep(PeerLink& link, NetClocks& clocks, ClientState& state, Field field,
                const Endpoint& server) {
    state.session.startFrame();
    sendState(link, clocks, state, field, server, false);
    receiveAll(link, clocks, state, field);
}

void clientBeforeShooting(PeerLink& link, NetClocks& clocks, ClientState& state, Field field,
                          const Endpoint& server) {
    if (!state.session.rules.sendsAfterShooting)
        return clientStep(link, clocks, state, field, server);
    state.session.startFrame();
    receiveAll(link, clocks, state, field);
}

void clientAfterShooting(PeerLink& link, NetClocks& clocks, ClientState& state, Field field,
                         const Endpoint& server, bool fired) {
    if (state.session.rules.sendsAfterShooting)
        sendState(link, clocks, state, field, server, fired);
}

void clientBeforeDrawing(PeerLink& link, NetClocks& clocks, ClientState& state, Field field) {
    if (state.session.rules.readsAgainBeforeDrawing)
        receiveAll(link, clocks, state, field);
}
