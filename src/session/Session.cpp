#include "session/Session.hpp"

void tell(Session& session, PeerNews news) {
    if (news != PeerNews::None && session.news != PeerNews::NewPeer)
        session.news = news;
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
