/*
 * Follows the other copy through arrival, silence, return and replacement, on millisecond times
 * that the caller passes in and that may wrap. admits only judges a sender; the peer changes when
 * adopt is called. hear, lapse and takeHealth then move the presence, and the time that hear notes
 * is what silentAt measures from. Changes worth telling are queued as events, with flags that keep
 * watch from repeating itself.
 */
#include "session/Connection.hpp"

#include "entities/Player.hpp"
#include "wire/ClockSync.hpp"

Connection::Connection(Role role, Endpoint server) : as(role) {
    if (role == Role::Client) {
        senderAddress = server.address;
        senderPort = server.port;
    }
}

bool Connection::admits(const Endpoint& from, bool opensWithSoldier, sf::Int32 now) {
    // Port 0 means that no client is adopted yet. A datagram from the known peer also clears the
    // newcomer's count, so a rival needs confirmDatagrams with none of the peer's in between.
    if (senderPort != 0 && from == peer()) {
        newcomer.reset();
        return true;
    }
    if (!opensWithSoldier)
        return false;
    if (senderPort == 0)
        return true;
    if (!silentAt(now))
        return false;
    if (!newcomer || newcomer->from != from)
        newcomer = Newcomer{from, 0};
    return ++newcomer->datagrams >= confirmDatagrams;
}

void Connection::adopt(const Endpoint& from) {
    senderAddress = from.address;
    senderPort = from.port;
}

bool Connection::sendsTo(sf::Int32 now, bool onlyWhileHeard) const {
    return hasPeer() && !(onlyWhileHeard && silentAt(now));
}

bool Connection::silentAt(sf::Int32 now) const {
    return wrappingDifference(now, lastHeardMs) >= silenceMs;
}

bool Connection::waiting(sf::Int32 now) const {
    return joinedAt && wrappingDifference(now, *joinedAt) < fullHealthWaitMs;
}

void Connection::become(PeerState state) {
    presence = state;
}

void Connection::queue(PeerEvent::Kind kind) {
    PeerEvent event;
    event.kind = kind;
    // The peer is copied now, so a new client has to be adopted before hear for the event to name
    // it.
    event.who = peer();
    events.push_back(event);
}

void Connection::hear(Arrival arrival, sf::Int32 now) {
    std::optional<PeerEvent::Kind> news;
    // This must run before lastHeardMs is set below: silentAt still measures the old silence here,
    // so a return that no frame's lapse noticed is told as Back.
    if (presence == PeerState::None)
        news = PeerEvent::Kind::Joined;
    else if (arrival != Arrival::SameCopy)
        news = PeerEvent::Kind::NewPeer;
    else if (presence == PeerState::Gone || silentAt(now))
        news = PeerEvent::Kind::Back;
    if (arrival == Arrival::NewClient)
        joinedAt = now;
    else if (arrival == Arrival::NewCopy)
        joinedAt.reset();
    // joinedAt has to be settled first: a new client has waited 0 ms and is Joining, and the same
    // copy heard again within its wait stays so.
    become(waiting(now) ? PeerState::Joining : PeerState::Playing);
    lastHeardMs = now;
    if (news)
        queue(*news);
}

bool Connection::lapse(sf::Int32 now) {
    if (!present() || !silentAt(now))
        return false;
    become(PeerState::Gone);
    queue(PeerEvent::Kind::Left);
    noAnswerSaid = true; // its leaving says it: nothing more until it is heard again
    return true;
}

bool Connection::takeHealth(sf::Int32 reported, sf::Int32 now) {
    // For a client that came at 5000, a count below full health is refused at 6999 and taken at
    // 7000. Once one is taken, the wait is over.
    if (reported < fullHealth && waiting(now))
        return false;
    joinedAt.reset();
    if (presence == PeerState::Joining)
        become(PeerState::Playing);
    return true;
}

void Connection::newMatch() {
    queue(PeerEvent::Kind::NewMatch);
}

void Connection::watch(sf::Int32 now, bool sent, bool heard, std::optional<sf::Int32> answeredAt) {
    if (heard) {
        watchedSince = now;
        noAnswerSaid = false;
        return;
    }
    if (sent && !watchedSince)
        watchedSince = now;
    // After a first send at 1000 with nothing heard, 3999 is still too early and 4000 is not.
    if (!watchedSince || noAnswerSaid || cannotSend ||
        wrappingDifference(now, *watchedSince) < noAnswerMs)
        return;
    // Set before the link's answer is looked at, so a silence excused below is not told later
    // either, until the server is heard again.
    noAnswerSaid = true;
    // A server that answers in the link's own words is there: the link said what it said.
    if (answeredAt && wrappingDifference(now, *answeredAt) < noAnswerMs)
        return;
    queue(PeerEvent::Kind::NoAnswer);
}

void Connection::tell(const LinkNews& news) {
    if (news.kind == LinkNews::Kind::SendFailed)
        cannotSend = true; // no answer could come: that is what is said
    PeerEvent event;
    event.kind = PeerEvent::Kind::Link;
    event.who = news.who;
    event.news = news;
    events.push_back(event);
}
