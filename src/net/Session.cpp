/*
 * Decides what a datagram from the other copy means: whether its stamp fits, which match it
 * belongs to, and whether that copy has joined, returned or gone silent. takeMatch feeds the clock
 * and starts a fresh field when the peer is a match ahead, and placeOther draws from what was
 * stored. Stamps and match numbers are compared by wrapping difference, so their order survives an
 * overflow.
 */
#include "net/Session.hpp"

#include "net/ClockSync.hpp"

#include <algorithm>

StampVerdict judgeStamp(const Session& session, sf::Int32 stamp, sf::Int32 now) {
    if (!session.newestStamp)
        return StampVerdict::First;
    const sf::Int32 ahead = wrappingDifference(stamp, *session.newestStamp);
    if (ahead < -stampSlackMs)
        return StampVerdict::NewServer;
    // Both clocks run at the same rate: a stamp cannot get further ahead than our own time did.
    const sf::Int32 elapsed = wrappingDifference(now, session.newestStampHeardMs);
    // With 100 ms elapsed, a stamp 130 ahead is 30 too far, and is refused only if that exceeds
    // the slack.
    if (ahead > elapsed && ahead - elapsed > stampSlackMs)
        return StampVerdict::Stale;
    return StampVerdict::Same;
}

StampVerdict takeStamp(Session& session, sf::Int32 stamp, sf::Int32 now) {
    const StampVerdict verdict = judgeStamp(session, stamp, now);
    // The track stays as it was, so one stray stamp cannot shift what later ones are measured
    // against.
    if (verdict == StampVerdict::Stale)
        return verdict;
    // A slightly late stamp is still Same, but does not pull the newest one back.
    if (verdict != StampVerdict::Same || wrappingDifference(stamp, *session.newestStamp) > 0) {
        session.newestStamp = stamp;
        session.newestStampHeardMs = now;
    }
    return verdict;
}

MatchVerdict judgeMatch(const Session& session, const std::optional<NetPlayReport>& netPlay) {
    if (!session.netPlay || !netPlay)
        return MatchVerdict::Current;
    const sf::Int32 ahead = wrappingDifference(netPlay->match, session.match);
    if (ahead < 0)
        return MatchVerdict::Stale;
    return ahead > 0 ? MatchVerdict::PeerStarted : MatchVerdict::Current;
}

sf::Int32 matchWithNewClient(sf::Int32 own, const std::optional<NetPlayReport>& peer) {
    const sf::Int32 theirs = peer ? peer->match : own;
    // One past the higher number: own 2 and theirs 5 give 6, and so do own 5 and theirs 2.
    return wrappingSum(wrappingDifference(theirs, own) > 0 ? theirs : own, 1);
}

sf::Int32 matchWithNewServer(sf::Int32 own, const std::optional<NetPlayReport>& peer) {
    const sf::Int32 next = wrappingSum(own, 1);
    if (!peer)
        return next;
    // Own 2 makes next 3: a report of 6 gives 6, a report of 1 gives 3.
    return wrappingDifference(peer->match, next) > 0 ? peer->match : next;
}

PeerNews hear(Session& session, sf::Int32 now) {
    const bool wasGone =
        !session.present || wrappingDifference(now, session.lastHeardMs) >= silenceMs;
    const PeerNews news =
        !session.met ? PeerNews::Joined : (wasGone ? PeerNews::Back : PeerNews::None);
    session.met = true;
    session.present = true;
    session.lastHeardMs = now;
    return news;
}

bool presenceLapsed(Session& session, sf::Int32 now) {
    if (!session.present || wrappingDifference(now, session.lastHeardMs) < silenceMs)
        return false;
    // Clearing this reports a lapse once, until hear sets it again.
    session.present = false;
    return true;
}

bool takeHealth(Session& session, sf::Int32 reported) {
    // While waiting, lower counts are refused; the first full one ends the wait, and lower ones
    // then pass.
    if (session.awaitingFullHealth && reported < fullHealth)
        return false;
    session.awaitingFullHealth = false;
    return true;
}

NetPlayReport netPlayReport(const Session& session, sf::Int32 now) {
    NetPlayReport report;
    report.match = session.match;
    report.sentAt = now;
    if (session.peerSentAt) {
        report.echo = *session.peerSentAt;
        // A stamp heard at 4000 and echoed at 4012 was held for 12 ms, which the peer's clock
        // takes out of the round trip.
        report.heldFor = std::max(0, wrappingDifference(now, session.peerSentAtHeardMs));
    }
    return report;
}

void noteNetPlay(Session& session, const NetPlayReport& report, sf::Int32 now) {
    session.peerSpeaksNetPlay = true;
    // A late report must not replace a newer stamp as the one we echo.
    if (!session.peerSentAt || wrappingDifference(report.sentAt, *session.peerSentAt) > 0) {
        session.peerSentAt = report.sentAt;
        session.peerSentAtHeardMs = now;
    }
    if (report.heldFor >= 0)
        session.clock.exchange(report.echo, report.heldFor, report.sentAt, now);
}

bool takeMatch(Field field, Session& session, const std::optional<NetPlayReport>& netPlay,
               sf::Int32 now) {
    // Comes before the verdict, so that a report from an old match still feeds the clock.
    if (netPlay)
        noteNetPlay(session, *netPlay, now);
    switch (judgeMatch(session, netPlay)) {
    case MatchVerdict::Stale:
        return false;
    case MatchVerdict::PeerStarted:
        session.match = netPlay->match;
        freshField(field, true);
        // Joining, returning or a new peer is the bigger news and is kept.
        if (session.news == PeerNews::None)
            session.news = PeerNews::NewMatch;
        break;
    case MatchVerdict::Current:
        break;
    }
    return true;
}

void freshField(Field field, bool keepOtherSoldier) {
    for (Player* soldier : {&field.player1, &field.player2}) {
        soldier->health = fullHealth;
        soldier->dead = false;
    }
    if (!keepOtherSoldier)
        field.player2.placed = false;
    field.bullets.clear();
    field.bullet2Visible = false;
}

bool placesEveryFrame(const Session& session) {
    return session.netPlay && session.peerSpeaksNetPlay && session.clock.known();
}

void forgetPeer(Session& session) {
    session.clock.reset();
    session.placement.reset();
    session.otherBullet.reset();
    session.peerSentAt.reset();
    session.peerSpeaksNetPlay = false;
}

// Unlike forgetPeer, this keeps the clock and what we know of the peer, so a copy that returns can
// be placed again from its next datagram.
void leaveField(Field field, Session& session) {
    field.player2.placed = false;
    field.bullet2Visible = false;
    session.left = true;
    session.placement.reset();
    session.otherBullet.reset();
}

void placeOther(Field field, Session& session, sf::Int32 now) {
    if (!placesEveryFrame(session))
        return;
    if (field.player2.placed)
        if (const std::optional<sf::Vector2f> at = session.placement.at(now))
            field.player2.sprite.setPosition(*at);
    if (field.bullet2Visible && session.otherBullet) {
        const OtherBullet& bullet = *session.otherBullet;
        // Worked out each frame from the stored sample and its age, so errors do not add up.
        field.bullet2.sprite.setPosition(
            bulletAt(bullet.position, bullet.rotation, bullet.sentAt, now));
    }
}
