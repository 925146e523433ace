#include "session/ClockEcho.hpp"

#include "wire/ClockSync.hpp"

#include <algorithm>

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
