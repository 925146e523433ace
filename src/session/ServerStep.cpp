#include "session/ServerStep.hpp"

#include "session/ClockEcho.hpp"
#include "session/MatchNumbers.hpp"
#include "session/OtherCopy.hpp"

#include "wire/ClockSync.hpp"
#include "wire/Protocol.hpp"

namespace {

bool silent(const ServerState& state, sf::Int32 now) {
    return state.session.presence.silentAt(now);
}

void apply(const ClientDatagram& datagram, sf::Int32 now, ServerState& state, Field field) {
    Session& session = state.session;
    // A client that speaks network play stamps its samples in its NetPlay section.
    const bool everyFrame = placesEveryFrame(session) && datagram.netPlay;
    const sf::Int32 sentAt = everyFrame ? session.clock.toLocal(datagram.netPlay->sentAt) : now;
    if (datagram.soldier) {
        if (everyFrame)
            session.placement.add(datagram.soldier->position, sentAt, now);
        else
            field.player2.sprite.setPosition(datagram.soldier->position);
        field.player2.placed = true;
        field.player2.sprite.setRotation(datagram.soldier->rotation);
        if (takeHealth(session.presence, datagram.soldier->health, now))
            field.player1.health = datagram.soldier->health;
    }
    if (datagram.firstBullet) {
        if (everyFrame) {
            const std::optional<OtherFrames> frames = otherFrames(session, datagram.bulletClock);
            session.otherBullet = OtherBullet{datagram.firstBullet->position,
                                              datagram.firstBullet->rotation, sentAt, frames};
            takeLaterBullets(session, datagram.bullets, sentAt, frames);
        } else
            field.bullet2.sprite.setPosition(datagram.firstBullet->position);
        field.bullet2.sprite.setRotation(datagram.firstBullet->rotation);
        field.bullet2Visible = true;
    } else if (datagram.bulletCount == 0) {
        field.bullet2Visible = false;
    }
    if (datagram.requestTime)
        state.pendingRequest = datagram.requestTime;
}

// Takes a datagram from the client: whether it is a new copy (a new address or port, or a
// network-play client whose clock started again), which match it belongs to, then its state.
void receive(const ClientDatagram& datagram, const Endpoint& from, sf::Int32 now,
             ServerState& state, Field field) {
    Session& session = state.session;
    const bool newEndpoint = state.senderPort == 0 || from != state.client();
    // A network-play client stamps its datagrams; one off its track is not read.
    const bool stamped = session.rules.netPlaySection && datagram.netPlay;
    StampTrack::Verdict verdict = StampTrack::Verdict::First;
    if (stamped && !newEndpoint)
        verdict = session.stamps.take(datagram.netPlay->sentAt, now);
    if (verdict == StampTrack::Verdict::Off) {
        // Perhaps the client started again: its old bullets are not drawn on.
        if (session.rules.newMatchDropsOldBullets)
            dropOtherBullets(field, session);
        return;
    }
    const bool newClient = newEndpoint || verdict == StampTrack::Verdict::NewCopy;
    const bool metBefore = session.presence.state != PeerState::None;
    if (newClient) {
        // Only a datagram that opens like the client's own takes our sending (admits).
        state.senderAddress = from.address;
        state.senderPort = from.port;
        session.match = matchWithNewClient(session.match, datagram.netPlay);
        forgetPeer(session);
        if (newEndpoint) {
            session.stamps.reset();
            if (stamped)
                session.stamps.take(datagram.netPlay->sentAt, now);
        }
        if (metBefore) {
            freshField(field, false);
            state.pendingRequest.reset();
        }
    }
    // A datagram of an earlier match is still the client's: it is there. A new client that
    // played an earlier server goes on reporting its count of that server's soldier until it
    // hears us, so it joins before it plays (a new match starts at full health).
    tell(session, hear(session.presence, newClient ? Arrival::NewClient : Arrival::SameCopy, now));
    if (!takeMatch(field, session, datagram.netPlay, now))
        return;
    apply(datagram, now, state, field);
}

} // namespace

bool admits(ServerState& state, const Endpoint& from, bool opensWithSoldier, sf::Int32 now) {
    const bool hasClient = state.senderPort != 0;
    if (hasClient && from == state.client()) {
        state.newcomer.reset();
        return true;
    }
    if (!opensWithSoldier)
        return false;
    if (!hasClient)
        return true;
    if (!silent(state, now))
        return false;
    if (!state.newcomer || state.newcomer->from != from)
        state.newcomer = ServerState::Newcomer{from, 0};
    return ++state.newcomer->datagrams >= confirmDatagrams;
}

bool sendsTo(const ServerState& state, sf::Int32 now) {
    return state.senderPort != 0 &&
           !(state.session.rules.sendsOnlyWhileHeard && silent(state, now));
}

namespace {

// Reads what the client sent (every datagram that waits, in network play) and applies it, then
// places the other soldier for this frame.
void receiveAll(PeerLink& link, NetClocks& clocks, ServerState& state, Field field,
                sf::Int32 serverTime) {
    sf::Packet serverRecievePacket;
    Endpoint sender;
    for (int read = 0; read < maxReadsPerFrame && link.receiveFromPeer(serverRecievePacket, sender);
         ++read) {
        const ClientDatagram datagram = readClientDatagram(serverRecievePacket);
        if (admits(state, sender, datagram.soldier.has_value(), serverTime)) {
            // Reading on, each datagram is taken at the time it was read, so that a frame held
            // up while it reads makes no clock exchange look shorter than it was.
            const sf::Int32 readAt =
                state.session.rules.readsEveryDatagram ? clocks.gameMilliseconds() : serverTime;
            receive(datagram, sender, readAt, state, field);
            if (!state.session.rules.readsEveryDatagram)
                break;
        }
    }
    if (lapse(state.session.presence, serverTime))
        leaveField(field, state.session);
    placeOther(field, state.session, serverTime);
}

// Builds this frame's datagram and sends it when the send interval has run out, or at once.
void sendState(PeerLink& link, NetClocks& clocks, ServerState& state, Field field,
               sf::Int32 serverTime, bool atOnce) {
    sf::Packet serverSendPacket;
    const bool sendDue = atOnce || clocks.sendMilliseconds() >= sendIntervalMs;
    const bool sends = sendDue && sendsTo(state, serverTime);
    if (sends && state.pendingRequest) {
        writeTimeReply(serverSendPacket, *state.pendingRequest, serverTime);
        state.pendingRequest.reset();
    }
    writeServerSoldier(serverSendPacket, serverTime, field.player1.getPosition(),
                       field.player1.sprite.getRotation(), field.player2.health);
    for (const Bullet& bullet : field.bullets)
        writeServerBullet(serverSendPacket, serverTime, bullet.getPosition(),
                          bullet.sprite.getRotation());
    if (state.session.rules.netPlaySection) {
        writeNetPlay(serverSendPacket, netPlayReport(state.session, serverTime));
        if (const std::optional<BulletClockReport> bulletClock = bulletClockReport(state.session))
            writeBulletClock(serverSendPacket, *bulletClock);
    }

    if (sendDue) {
        if (sends) {
            link.favour(state.client());
            link.sendToPeer(serverSendPacket, state.client());
        }
        clocks.restartSend();
    }
}

} // namespace

void serverStep(PeerLink& link, NetClocks& clocks, ServerState& state, Field field) {
    state.session.startFrame();
    const sf::Int32 serverTime = clocks.gameMilliseconds();
    receiveAll(link, clocks, state, field, serverTime);
    sendState(link, clocks, state, field, serverTime, false);
}

void serverBeforeShooting(PeerLink& link, NetClocks& clocks, ServerState& state, Field field) {
    if (!state.session.rules.sendsAfterShooting)
        return serverStep(link, clocks, state, field);
    state.session.startFrame();
    receiveAll(link, clocks, state, field, clocks.gameMilliseconds());
}

void serverAfterShooting(PeerLink& link, NetClocks& clocks, ServerState& state, Field field,
                         bool fired) {
    if (state.session.rules.sendsAfterShooting)
        sendState(link, clocks, state, field, clocks.gameMilliseconds(), fired);
}

void serverBeforeDrawing(PeerLink& link, NetClocks& clocks, ServerState& state, Field field) {
    if (state.session.rules.readsAgainBeforeDrawing)
        receiveAll(link, clocks, state, field, clocks.gameMilliseconds());
}
