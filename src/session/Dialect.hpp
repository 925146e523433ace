#pragma once

#include "session/Session.hpp"
#include "wire/NetClocks.hpp"
#include "wire/Protocol.hpp"

#include <SFML/Network/Packet.hpp>

#include <optional>

// How this copy's datagrams speak, chosen once at setup: as two copies on one desktop
// (its sections and nothing more, and a reply read alone), or network play (the NetPlay and
// BulletClock sections after them both ways, a datagram read on past a reply, and the other
// copy's old bullets dropped at the first sign of a new copy). At this edge a copy started
// without arguments reads and writes exactly the desktop bytes: the sections of network play
// that another copy sends it are never seen by the session.
class Dialect {
public:
    static Dialect desktop() { return Dialect(false); }
    static Dialect network() { return Dialect(true); }

    ClientDatagram readClient(sf::Packet& packet) const;
    ServerDatagram readServer(sf::Packet& packet) const;
    // What ends each of our datagrams: network play's sections, stamped `stamp` (the server's
    // frame time), or else when they are written.
    void end(sf::Packet& packet, const Session& session, NetClocks& clocks,
             std::optional<sf::Int32> stamp = std::nullopt) const;

    // A datagram off the other copy's track may be a new copy's first: its bullets are drawn
    // no more from then on.
    bool dropsOldBullets() const { return networkPlay; }

private:
    explicit Dialect(bool network) : networkPlay(network) {}
    bool networkPlay;
};
