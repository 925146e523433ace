#include "session/Session.hpp"

#include "wire/ClockSync.hpp"

#include <algorithm>
#include <cmath>

namespace {

bool fallen(const Player& soldier) {
    return soldier.dead || soldier.health <= 0;
}

} // namespace

void tell(Session& session, PeerNews news) {
    if (news != PeerNews::None && session.news != PeerNews::NewPeer)
        session.news = news;
}

MatchVerdict judgeMatch(Session& session, const NetPlayReport& netPlay, bool someoneFell) {
    const sf::Int32 ahead = wrappingDifference(netPlay.match, session.match);
    if (ahead <= 0) {
        session.proposedMatch.reset();
        return ahead < 0 ? MatchVerdict::Stale : MatchVerdict::Current;
    }
    if (ahead == 1 && someoneFell)
        return MatchVerdict::PeerStarted;
    if (session.proposedMatch != netPlay.match) {
        session.proposedMatch = netPlay.match;
        session.proposedMatchDatagrams = 0;
    }
    if (++session.proposedMatchDatagrams < confirmDatagrams)
        return MatchVerdict::Stale;
    return MatchVerdict::PeerStarted;
}

sf::Int32 matchWithNewClient(sf::Int32 own, const std::optional<NetPlayReport>& peer) {
    const sf::Int32 theirs = peer ? peer->match : own;
    return wrappingSum(wrappingDifference(theirs, own) > 0 ? theirs : own, 1);
}

sf::Int32 matchWithNewServer(sf::Int32 own, const std::optional<NetPlayReport>& peer) {
    const sf::Int32 next = wrappingSum(own, 1);
    if (!peer)
        return next;
    return wrappingDifference(peer->match, next) > 0 ? peer->match : next;
}

NetPlayReport netPlayReport(const Session& session, sf::Int32 now) {
    NetPlayReport report;
    report.match = session.match;
    report.sentAt = now;
    if (session.peerSentAt) {
        report.echo = *session.peerSentAt;
        report.heldFor = std::max(0, wrappingDifference(now, session.peerSentAtHeardMs));
    }
    return report;
}

void noteNetPlay(Session& session, const NetPlayReport& report, sf::Int32 now) {
    session.peerSpeaksNetPlay = true;
    if (!session.peerSentAt || wrappingDifference(report.sentAt, *session.peerSentAt) > 0) {
        session.peerSentAt = report.sentAt;
        session.peerSentAtHeardMs = now;
    }
    if (report.heldFor >= 0 &&
        session.clock.exchange(report.echo, report.heldFor, report.sentAt, now)) {
        // Samples read on the old clock would stand in the new ones' way.
        session.placement.reset();
        session.otherBullet.reset();
        session.laterBullets.clear();
    }
}

bool takeMatch(Field field, Session& session, const std::optional<NetPlayReport>& netPlay,
               sf::Int32 now) {
    if (!session.rules.netPlaySection)
        return true;
    if (!netPlay) {
        if (!session.peerSpeaksNetPlay)
            return true;
        if (++session.sectionless < confirmDatagrams)
            return false;
        forgetPeer(session); // a copy without network play took the peer's place
        return true;
    }
    session.sectionless = 0;
    noteNetPlay(session, *netPlay, now);
    const bool ahead = wrappingDifference(netPlay->match, session.match) > 0;
    if (ahead && session.rules.newMatchDropsOldBullets)
        dropOtherBullets(field, session); // the old match's, even before the new one is sure
    switch (judgeMatch(session, *netPlay, fallen(field.player1) || fallen(field.player2))) {
    case MatchVerdict::Stale:
        return false;
    case MatchVerdict::PeerStarted:
        session.score = scoreNow(session, field.player1, field.player2);
        session.match = netPlay->match;
        session.proposedMatch.reset();
        freshField(field, true);
        tell(session, PeerNews::NewMatch);
        break;
    case MatchVerdict::Current:
        break;
    }
    return true;
}

void startNewMatch(Field field, Session& session) {
    session.score = scoreNow(session, field.player1, field.player2);
    session.match = wrappingSum(session.match, 1);
    freshField(field, true);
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
    return session.rules.placesOtherEveryFrame && session.peerSpeaksNetPlay &&
           session.clock.known();
}

void forgetPeer(Session& session) {
    session.clock.reset();
    session.placement.reset();
    session.otherBullet.reset();
    session.laterBullets.clear();
    session.peerSentAt.reset();
    session.peerSpeaksNetPlay = false;
    session.proposedMatch.reset();
    session.sectionless = 0;
    session.score = {};
}

Score scoreNow(const Session& session, const Player& player1, const Player& player2) {
    return withResult(session.score, resultOf(player1, player2));
}

void leaveField(Field field, Session& session) {
    field.player2.placed = false;
    field.bullet2Visible = false;
    session.left = true;
    session.placement.reset();
    session.otherBullet.reset();
    session.laterBullets.clear();
}

void placeOther(Field field, Session& session, sf::Int32 now) {
    if (!placesEveryFrame(session))
        return;
    if (field.player2.placed)
        if (const std::optional<sf::Vector2f> at = session.placement.at(now))
            field.player2.sprite.setPosition(*at);
    session.laterBulletsAt.clear();
    if (field.bullet2Visible && session.otherBullet) {
        const float ourFrameMs = session.pace.frameMs();
        auto where = [&](const OtherBullet& bullet) {
            if (bullet.frames)
                return steppedBulletAt(bullet.position, bullet.rotation, *bullet.frames,
                                       bullet.sentAt, now, ourFrameMs);
            return bulletAt(bullet.position, bullet.rotation, bullet.sentAt, now);
        };
        field.bullet2.sprite.setPosition(where(*session.otherBullet));
        for (const OtherBullet& later : session.laterBullets)
            session.laterBulletsAt.push_back(where(later));
    }
}

void takeLaterBullets(Session& session, const std::vector<BulletReport>& bullets, sf::Int32 sentAt,
                      const std::optional<OtherFrames>& frames) {
    session.laterBullets.clear();
    if (!session.rules.drawsEveryBullet)
        return;
    for (std::size_t i = 1; i < bullets.size(); ++i)
        session.laterBullets.push_back({bullets[i].position, bullets[i].rotation, sentAt, frames});
}

void noteBulletsMoved(Session& session, sf::Int32 now) {
    session.pace.moved(now);
}

std::optional<BulletClockReport> bulletClockReport(const Session& session) {
    if (!session.rules.stepsOtherBullets || !session.pace.started())
        return std::nullopt;
    return BulletClockReport{session.pace.movedAt(),
                             static_cast<sf::Int32>(std::lround(session.pace.frameMs() * 1000))};
}

std::optional<OtherFrames> otherFrames(const Session& session,
                                       const std::optional<BulletClockReport>& report) {
    if (!session.rules.stepsOtherBullets || !report)
        return std::nullopt;
    constexpr sf::Int32 shortestMicros = 1000;
    const bool sensible = report->frameMicros >= shortestMicros &&
                          report->frameMicros <= FramePace::longestFrameMs * 1000;
    return OtherFrames{session.clock.toLocal(report->movedAt),
                       sensible ? static_cast<float>(report->frameMicros) / 1000
                                : FramePace::nominalMs};
}

void dropOtherBullets(Field field, Session& session) {
    field.bullet2Visible = false;
    session.otherBullet.reset();
    session.laterBullets.clear();
    session.laterBulletsAt.clear();
}
