/*
 * Moves the other copy between states as time passes: hear brings it in or back, lapse marks it
 * gone, takeHealth can end a new client's wait.
 */
#include "session/Presence.hpp"

#include "entities/Player.hpp"
#include "wire/ClockSync.hpp"

namespace {

bool waiting(const Presence& presence, sf::Int32 now) {
    return presence.joinedAt && wrappingDifference(now, *presence.joinedAt) < fullHealthWaitMs;
}

} // namespace

bool Presence::silentAt(sf::Int32 now) const {
    return wrappingDifference(now, lastHeardMs) >= silenceMs;
}

PeerNews hear(Presence& presence, Arrival arrival, sf::Int32 now) {
    // Judged before state and lastHeardMs are overwritten below, so a 1500 ms silence gives Back
    // even if lapse never ran.
    PeerNews news = PeerNews::None;
    if (presence.state == PeerState::None)
        news = PeerNews::Joined;
    else if (arrival != Arrival::SameCopy)
        news = PeerNews::NewPeer;
    else if (presence.state == PeerState::Gone || presence.silentAt(now))
        news = PeerNews::Back;
    if (arrival == Arrival::NewClient)
        presence.joinedAt = now;
    else if (arrival == Arrival::NewCopy)
        presence.joinedAt.reset();
    // SameCopy keeps joinedAt, so a client heard 1999 ms after it is Joining, at 2000 ms Playing.
    presence.state = waiting(presence, now) ? PeerState::Joining : PeerState::Playing;
    presence.lastHeardMs = now;
    return news;
}

bool lapse(Presence& presence, sf::Int32 now) {
    if (!presence.present() || !presence.silentAt(now))
        return false;
    presence.state = PeerState::Gone;
    return true;
}

bool takeHealth(Presence& presence, sf::Int32 reported, sf::Int32 now) {
    if (reported < fullHealth && waiting(presence, now))
        return false;
    // Clearing the wait lets later, lower counts through at once.
    presence.joinedAt.reset();
    if (presence.state == PeerState::Joining)
        presence.state = PeerState::Playing;
    return true;
}
