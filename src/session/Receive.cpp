#include "session/Receive.hpp"

#include "session/MatchNumbers.hpp"
#include "session/OtherCopy.hpp"
#include "session/Prediction.hpp"
#include "wire/ClockSync.hpp"

namespace {

// What a datagram's sender and stamp say, as each role tells it.
struct Sender {
    bool read = true;         // false: not to be read (not the other copy's, or off its track)
    bool offTrack = false;    // a stamp off the track: perhaps a new copy's first
    bool newCopy = false;     // another copy than the one we knew (or, the server, a first client)
    bool firstEver = false;   // the client: the first datagram of any server
    bool newEndpoint = false; // the server: from another address or port than its client's
};

// The server: another address or port is a new client; a network client's own stamps (its
// NetPlay `sent at`) tell when it started again.
Sender recognise(Session& session, const ClientDatagram& datagram, const Endpoint& from,
                 sf::Int32 now) {
    const Connection& other = session.other;
    Sender sender;
    sender.newEndpoint = !other.hasPeer() || from != other.peer();
    StampTrack::Verdict verdict = StampTrack::Verdict::First;
    if (datagram.netPlay && !sender.newEndpoint)
        verdict = session.other.stamps.take(datagram.netPlay->sentAt, now);
    sender.offTrack = verdict == StampTrack::Verdict::Off;
    sender.read = !sender.offTrack;
    sender.newCopy = sender.newEndpoint || verdict == StampTrack::Verdict::NewCopy;
    return sender;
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

// The client: the server stamps every section, and its stamps start again with a new server.
Sender recognise(Session& session, const ServerDatagram& datagram, const Endpoint&, sf::Int32 now) {
    Sender sender;
    const std::optional<sf::Int32> stamp = stampOf(datagram);
    // A network server stamps its NetPlay section with the time of its datagram: one that
    // does not is not the server's.
    if (!stamp || (datagram.netPlay && datagram.netPlay->sentAt != *stamp)) {
        sender.read = false;
        return sender;
    }
    const StampTrack::Verdict verdict = session.other.stamps.take(*stamp, now);
    sender.offTrack = verdict == StampTrack::Verdict::Off;
    sender.read = !sender.offTrack;
    sender.newCopy = verdict == StampTrack::Verdict::NewCopy;
    sender.firstEver = verdict == StampTrack::Verdict::First;
    return sender;
}

// The server meets a new client: it takes its address and port, a match number past the one
// the client brings, and, if it played another before, a fresh field.
Arrival meet(Session& session, const ClientDatagram& datagram, const Endpoint& from,
             const Sender& sender, sf::Int32 now, Field field) {
    Connection& other = session.other;
    if (!sender.newCopy)
        return Arrival::SameCopy;
    const bool metBefore = other.state() != PeerState::None;
    // Only a datagram that opens like the client's own takes our sending (admits).
    other.adopt(from);
    session.match = matchWithNewClient(session.match, datagram.netPlay);
    forgetPeer(session);
    if (sender.newEndpoint) {
        other.stamps.reset();
        if (datagram.netPlay)
            other.stamps.take(datagram.netPlay->sentAt, now);
    }
    if (metBefore) {
        freshField(field, false);
        other.pendingRequest.reset();
    }
    // A new client that played an earlier server goes on reporting its count of that server's
    // soldier until it hears us, so it joins before it plays (a new match starts at full
    // health).
    return Arrival::NewClient;
}

// The client meets its server, or a new server in its place: the server's match number, and
// for a new one a fresh field and its clock learnt again.
Arrival meet(Session& session, const ServerDatagram& datagram, const Endpoint&,
             const Sender& sender, sf::Int32, Field field) {
    if (sender.firstEver || sender.newCopy)
        session.match = matchWithNewServer(session.match, datagram.netPlay);
    if (!sender.newCopy)
        return Arrival::SameCopy;
    freshField(field, false);
    session.restartPrediction();
    forgetPeer(session);
    return Arrival::NewCopy;
}

// The server applies what the client says, as it comes: the other soldier where it stands
// (placed every frame from its samples once a network client's clock is known), its first
// bullet, our soldier's health (a joining client's only from its first report of full
// health), and a clock request to answer.
void apply(Session& session, const ClientDatagram& datagram, sf::Int32 now, NetClocks&,
           Field field) {
    Connection& other = session.other;
    // A client that speaks network play stamps its samples in its NetPlay section.
    const bool everyFrame = placesEveryFrame(session) && datagram.netPlay;
    const sf::Int32 sentAt = everyFrame ? other.clock.toLocal(datagram.netPlay->sentAt) : now;
    if (datagram.soldier) {
        if (everyFrame)
            session.placement.add(datagram.soldier->position, sentAt, now);
        else
            field.player2.sprite.setPosition(datagram.soldier->position);
        field.player2.placed = true;
        field.player2.sprite.setRotation(datagram.soldier->rotation);
        if (other.takeHealth(datagram.soldier->health, now))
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
        other.pendingRequest = datagram.requestTime;
}

// The client applies what the server says: a reply sets its estimate of the server's clock;
// the server's soldier and bullet are placed by prediction from their last two samples (or
// every frame from their samples, once a network server's clock is known); our soldier's
// health is the server's count.
void apply(Session& session, const ServerDatagram& datagram, sf::Int32 now, NetClocks& clocks,
           Field field) {
    Connection& other = session.other;
    if (datagram.reply) {
        const sf::Int32 nowForAge = clocks.gameMilliseconds();
        const sf::Int32 nowForSum = clocks.gameMilliseconds();
        other.serverTimeforClient = serverTimeFromReply(
            datagram.reply->clientTime, datagram.reply->serverTime, nowForAge, nowForSum);
        other.clockSynchronised = true;
    }
    if (datagram.soldier) { // after a reply only when read past it (network play)
        if (placesEveryFrame(session)) {
            session.placement.add(datagram.soldier->position,
                                  other.clock.toLocal(datagram.soldierTime), now);
            field.player2.placed = true;
        } else if (auto predictedPos = predict(
                       session.last2Positions, session.timeValues, datagram.soldier->position,
                       datagram.soldierTime, other.clockSynchronised, other.serverTimeforClient)) {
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
            const sf::Int32 sentAt = other.clock.toLocal(datagram.bulletTime);
            const std::optional<OtherFrames> frames = otherFrames(session, datagram.bulletClock);
            session.otherBullet = OtherBullet{datagram.firstBullet->position,
                                              datagram.firstBullet->rotation, sentAt, frames};
            takeLaterBullets(session, datagram.bullets, sentAt, frames);
            field.bullet2Visible = true;
        } else if (auto predictedPos =
                       predict(session.last2BulletPos, session.timeValuesforBullet,
                               datagram.firstBullet->position, datagram.bulletTime,
                               other.clockSynchronised, other.serverTimeforClient)) {
            field.bullet2.sprite.setPosition(*predictedPos);
            field.bullet2Visible = true;
        }
        field.bullet2.sprite.setRotation(datagram.firstBullet->rotation);
    }
}

template <typename Datagram>
void receiveFrom(Session& session, const Dialect& dialect, const Datagram& datagram,
                 const Endpoint& from, sf::Int32 now, NetClocks& clocks, Field field) {
    const Sender sender = recognise(session, datagram, from, now);
    if (sender.offTrack && dialect.dropsOldBullets())
        dropOtherBullets(field, session); // perhaps a new copy's first: the old bullets go
    if (!sender.read)
        return;
    const Arrival arrival = meet(session, datagram, from, sender, now, field);
    // A datagram of an earlier match is still the other copy's: it is there.
    session.other.hear(arrival, now);
    if (!takeMatch(field, session, datagram.netPlay, now))
        return;
    apply(session, datagram, now, clocks, field);
}

} // namespace

void receive(Session& session, const Dialect& dialect, const ClientDatagram& datagram,
             const Endpoint& from, sf::Int32 now, NetClocks& clocks, Field field) {
    receiveFrom(session, dialect, datagram, from, now, clocks, field);
}

void receive(Session& session, const Dialect& dialect, const ServerDatagram& datagram,
             const Endpoint& from, sf::Int32 now, NetClocks& clocks, Field field) {
    receiveFrom(session, dialect, datagram, from, now, clocks, field);
}
