/*
 * Filters network play's sections at the edge of the session: in desktop play the readers parse a
 * datagram, then empty both optional sections, so code behind them need only test whether a
 * section is present.
 */
#include "session/Dialect.hpp"

#include "session/ClockEcho.hpp"
#include "session/OtherCopy.hpp"

ClientDatagram Dialect::readClient(sf::Packet& packet) const {
    ClientDatagram datagram = readClientDatagram(packet);
    if (!networkPlay) {
        datagram.netPlay.reset();
        datagram.bulletClock.reset();
    }
    return datagram;
}

ServerDatagram Dialect::readServer(sf::Packet& packet) const {
    ServerDatagram datagram = readServerDatagram(packet, networkPlay);
    if (!networkPlay) {
        datagram.netPlay.reset();
        datagram.bulletClock.reset();
    }
    return datagram;
}

void Dialect::end(sf::Packet& packet, const Session& session, NetClocks& clocks,
                  std::optional<sf::Int32> stamp) const {
    if (!networkPlay)
        return;
    writeNetPlay(packet, netPlayReport(session, stamp ? *stamp : clocks.gameMilliseconds()));
    // No report exists until session.pace has started, so a datagram before that ends with the
    // NetPlay section alone.
    if (const std::optional<BulletClockReport> bulletClock = bulletClockReport(session))
        writeBulletClock(packet, *bulletClock);
}
