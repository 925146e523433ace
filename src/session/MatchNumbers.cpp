/*
 * Agrees on a match number with the other copy and prepares the field when it changes. An incoming
 * section passes from takeMatch to judgeMatch, whose verdict decides whether the datagram is read,
 * while startNewMatch raises the number locally. Both ways take the score before freshField
 * revives the soldiers. The run of datagrams behind an unexpected number is counted in the
 * session, so judgeMatch must run once per datagram.
 */
#include "session/MatchNumbers.hpp"

#include "session/ClockEcho.hpp"
#include "session/OtherCopy.hpp"
#include "wire/ClockSync.hpp"

namespace {

// Health at or below zero counts even while dead is unset, so takeMatch can accept the peer's next
// match that early.
bool fallen(const Player& soldier) {
    return soldier.dead || soldier.health <= 0;
}

bool someoneFell(const Player& player1, const Player& player2) {
    return player1.dead || player2.dead;
}

} // namespace

MatchVerdict judgeMatch(Session& session, const NetPlayReport& netPlay, bool someoneFell) {
    const sf::Int32 ahead = wrappingDifference(netPlay.match, session.match);
    if (ahead <= 0) {
        // A current or older number breaks the run, so confirmations have to be consecutive.
        session.proposedMatch.reset();
        return ahead < 0 ? MatchVerdict::Stale : MatchVerdict::Current;
    }
    if (ahead == 1 && someoneFell)
        return MatchVerdict::PeerStarted;
    // Another higher number restarts the count: with ours at 5, an 8 followed by a 9 leaves it at
    // 1.
    if (session.proposedMatch != netPlay.match) {
        session.proposedMatch = netPlay.match;
        session.proposedMatchDatagrams = 0;
    }
    if (++session.proposedMatchDatagrams < confirmDatagrams)
        return MatchVerdict::Stale;
    return MatchVerdict::PeerStarted;
}

// One past the higher number: own 5 gives 10 for a peer at 9, but 6 for a peer at 3 or without a
// section.
sf::Int32 matchWithNewClient(sf::Int32 own, const std::optional<NetPlayReport>& peer) {
    const sf::Int32 theirs = peer ? peer->match : own;
    return wrappingSum(wrappingDifference(theirs, own) > 0 ? theirs : own, 1);
}

// Takes the peer's number only if it is beyond our next: own 5 gives 9 for a peer at 9, and 6 for
// a peer at 6 or 3.
sf::Int32 matchWithNewServer(sf::Int32 own, const std::optional<NetPlayReport>& peer) {
    const sf::Int32 next = wrappingSum(own, 1);
    if (!peer)
        return next;
    return wrappingDifference(peer->match, next) > 0 ? peer->match : next;
}

bool takeMatch(Field field, Session& session, const std::optional<NetPlayReport>& netPlay,
               sf::Int32 now) {
    Connection& other = session.other;
    if (!netPlay) {
        if (!other.speaksNetPlay)
            return true;
        if (++other.sectionless < confirmDatagrams)
            return false;
        forgetPeer(session); // a copy without network play took the peer's place
        return true;
    }
    other.sectionless = 0;
    // Noted before the verdict, so even a stale datagram's section reaches the session.
    noteNetPlay(session, *netPlay, now);
    if (wrappingDifference(netPlay->match, session.match) > 0)
        dropOtherBullets(field, session); // the old match's, even before the new one is sure
    switch (judgeMatch(session, *netPlay, fallen(field.player1) || fallen(field.player2))) {
    case MatchVerdict::Stale:
        return false;
    case MatchVerdict::PeerStarted:
        session.score = scoreNow(session, field.player1, field.player2);
        session.match = netPlay->match;
        session.proposedMatch.reset();
        freshField(field, true);
        other.newMatch();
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

bool newMatchWanted(const FrameInput& input, const Player& player1, const Player& player2,
                    const Session& session) {
    return input.restart && insideField(input.mouse, input.fieldSize) &&
           showsNextMatchHint(player1, player2, session);
}

bool showsNextMatchHint(const Player& player1, const Player& player2, const Session& session) {
    return session.other.speaksNetPlay && session.other.present() && someoneFell(player1, player2);
}

bool showsScore(const Session& session) {
    return session.other.speaksNetPlay;
}
