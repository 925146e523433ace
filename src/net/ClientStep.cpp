/*
 * Runs one network frame of the client: sends our soldier and bullets, reads at most one datagram
 * from the server, and updates the field from it. A datagram passes the stamp check and then the
 * match check before its state is applied. Positions are either stored in the session and drawn by
 * placeOther at the end of the frame, or predicted from recent samples while placesEveryFrame is
 * false.
 */
#include "net/ClientStep.hpp"

#include "net/ClockSync.hpp"
#include "net/Prediction.hpp"
#include "net/Protocol.hpp"

// The samples carry the former server's stamps, so positions and their times are dropped together
// with the clock estimate.
void ClientState::restartPrediction() {
    clockSynchronised = false;
    serverTimeforClient = 0;
    last2Positions.clear();
    last2BulletPos.clear();
    timeValues.clear();
    timeValuesforBullet.clear();
}

namespace {

void sendState(PeerLink& link, NetClocks& clocks, ClientState& state, const Field& field,
               const Endpoint& server) {
    sf::Packet clientSendPacket;
    writeClientSoldier(clientSendPacket, field.player1.getPosition(),
                       field.player1.sprite.getRotation(), field.player2.health);
    writeClientBulletCount(clientSendPacket, static_cast<sf::Int32>(field.bullets.size()));
    for (const Bullet& bullet : field.bullets)
        writeClientBullet(clientSendPacket, bullet.getPosition(), bullet.sprite.getRotation());
    // A request rides only on a datagram that goes out, so that none is lost unsent.
    if (clocks.sendMilliseconds() < sendIntervalMs)
        return;
    // The cast drops the fraction, so 2.9 seconds counts as 2.
    if (static_cast<int>(clocks.timeSyncSeconds()) >= timeRequestIntervalS) {
        writeTimeRequest(clientSendPacket, clocks.gameMilliseconds());
        clocks.restartTimeSync();
    }
    if (state.session.netPlay)
        writeNetPlay(clientSendPacket, netPlayReport(state.session, clocks.gameMilliseconds()));
    link.sendToPeer(clientSendPacket, server);
    clocks.restartSend();
}

// The server's time on the datagram, from the first part that is there. With none of the three it
// is empty, and receive drops the datagram before it counts as heard.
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
    } else if (datagram.soldier) {
        // The stamp is turned into our clock's time here, because placeOther later asks for the
        // place at our own time.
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
            session.otherBullet =
                OtherBullet{datagram.firstBullet->position, datagram.firstBullet->rotation,
                            session.clock.toLocal(datagram.bulletTime)};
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

// Takes a datagram from the server: who sent it, which match it belongs to, then its state.
void receive(const ServerDatagram& datagram, sf::Int32 now, NetClocks& clocks, ClientState& state,
             Field field) {
    Session& session = state.session;
    const std::optional<sf::Int32> stamp = stampOf(datagram);
    if (!stamp)
        return;
    const StampVerdict verdict = takeStamp(session, *stamp, now);
    // A refused stamp must not count as a sign of life, so this comes before hear.
    if (verdict == StampVerdict::Stale)
        return;
    session.news = hear(session, now);
    // Done before takeMatch, which compares the report with this number. Own 3 and a report of 1
    // give 4, so in network play the server's datagrams are refused until it reports 4 or later.
    if (verdict == StampVerdict::First || verdict == StampVerdict::NewServer)
        session.match = matchWithNewServer(session.match, datagram.netPlay);
    if (verdict == StampVerdict::NewServer) {
        // Replaces what hear returned; takeMatch then leaves it, as it only fills in empty news.
        session.news = PeerNews::NewPeer;
        freshField(field, false);
        state.restartPrediction();
        // Must come before takeMatch, which first feeds this report to the clock; done afterwards,
        // it would wipe the new server's first exchange.
        forgetPeer(session);
    }
    if (!takeMatch(field, session, datagram.netPlay, now))
        return;
    apply(datagram, now, clocks, state, field);
}

} // namespace

void clientStep(PeerLink& link, NetClocks& clocks, ClientState& state, Field field,
                const Endpoint& server) {
    // news and left describe one frame, so they are cleared before anything below can set them.
    state.session.news = PeerNews::None;
    state.session.left = false;
    sendState(link, clocks, state, field, server);

    sf::Packet clientReceivePacket;
    Endpoint sender;
    const bool received = link.receiveFromPeer(clientReceivePacket, sender);
    const sf::Int32 now = clocks.gameMilliseconds();
    if (received)
        receive(readServerDatagram(clientReceivePacket), now, clocks, state, field);
    // Checked after the read, so that a datagram taken in this frame keeps the server present.
    if (presenceLapsed(state.session, now))
        leaveField(field, state.session);
    placeOther(field, state.session, now);
}
