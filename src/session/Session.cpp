/*
 * Two resets of different depth and the displayed score: restartPrediction empties the two-sample
 * histories, while forgetPeer drops what network play learnt.
 */
#include "session/Session.hpp"

void Session::restartPrediction() {
    other.clockSynchronised = false;
    other.serverTimeforClient = 0;
    last2Positions.clear();
    last2BulletPos.clear();
    timeValues.clear();
    timeValuesforBullet.clear();
}

// Our own match number, pace and the two-sample histories are left as they stand.
void forgetPeer(Session& session) {
    Connection& other = session.other;
    other.clock.reset();
    other.peerSentAt.reset();
    other.speaksNetPlay = false;
    other.sectionless = 0;
    session.placement.reset();
    session.otherBullet.reset();
    session.laterBullets.clear();
    session.proposedMatch.reset();
    session.score = {};
}

Score scoreNow(const Session& session, const Player& player1, const Player& player2) {
    return withResult(session.score, resultOf(player1, player2));
}
