/*
 * Keeps our side of the clock exchange: netPlayReport echoes the peer's newest stamp with the time
 * we held it, and noteNetPlay stores that stamp and feeds the peer's echo to the clock estimate.
 */
#include "session/ClockEcho.hpp"

#include "wire/ClockSync.hpp"

#include <algorithm>

NetPlayReport netPlayReport(const Session& session, sf::Int32 now) {
    NetPlayReport report;
    report.match = session.match;
    report.sentAt = now;
    const Connection& other = session.other;
    if (other.peerSentAt) {
        report.echo = *other.peerSentAt;
        // A stamp heard at 1000 and echoed at 1016 was held for 16.
        report.heldFor = std::max(0, wrappingDifference(now, other.peerSentAtHeardMs));
    }
    return report;
}

void noteNetPlay(Session& session, const NetPlayReport& report, sf::Int32 now) {
    Connection& other = session.other;
    other.speaksNetPlay = true;
    // Only a newer stamp replaces the kept one, so a datagram that comes late cannot turn the echo
    // back.
    if (!other.peerSentAt || wrappingDifference(report.sentAt, *other.peerSentAt) > 0) {
        other.peerSentAt = report.sentAt;
        other.peerSentAtHeardMs = now;
    }
    if (report.heldFor >= 0 &&
        other.clock.exchange(report.echo, report.heldFor, report.sentAt, now)) {
        // Samples read on the old clock would stand in the new ones' way.
        session.placement.reset();
        session.otherBullet.reset();
        session.laterBullets.clear();
    }
}
