#pragma once

#include "net/Field.hpp"
#include "net/LinkClock.hpp"
#include "net/Placement.hpp"
#include "net/Protocol.hpp"

#include <SFML/Config.hpp>

#include <optional>

// How long the other copy may stay silent before it counts as gone: its soldier leaves the
// field, and the server may take another client in its place.
constexpr sf::Int32 silenceMs = 1500;

// How far a server's stamps may go back before they are a new server's rather than the same
// server's datagrams arriving out of order; and how far they may run ahead of our own clock
// before they are an earlier server's, still on the way.
constexpr sf::Int32 stampSlackMs = 1000;

// The other copy's first bullet as last reported, its time read on our clock.
struct OtherBullet {
    sf::Vector2f position;
    float rotation = 0;
    sf::Int32 sentAt = 0;
};

// What happened to the other copy in a step, for the console.
enum class PeerNews { None, Joined, Back, NewPeer, NewMatch };

// The match as this copy sees it: who the other copy is, whether it is still there, which
// match is being played, and what it has told us of its clock.
struct Session {
    bool netPlay = false; // network play: we send the NetPlay section and read the peer's
    sf::Int32 match = 0;  // our match number
    bool met = false;     // some other copy has been heard
    bool present = false; // ... within the last silenceMs
    sf::Int32 lastHeardMs = 0;
    bool peerSpeaksNetPlay = false;      // its datagrams carry the NetPlay section
    bool awaitingFullHealth = false;     // server, new client: its count of us may be an old one's
    std::optional<sf::Int32> peerSentAt; // the newest `sent at` it sent, for our echo
    sf::Int32 peerSentAtHeardMs = 0;
    std::optional<sf::Int32> newestStamp; // client: the server's newest stamp
    sf::Int32 newestStampHeardMs = 0;
    PeerNews news = PeerNews::None; // of the latest step
    bool left = false;              // the latest step found the peer gone silent
    // Network play with a peer that speaks it: the other soldier and its bullet drawn every
    // frame where they are now.
    LinkClock clock;     // the peer's clock
    Placement placement; // the other soldier
    std::optional<OtherBullet> otherBullet;
};

// Whether the other soldier and its bullet are placed every frame from their samples and the
// time since each was sent (network play, once the peer's clock is known), rather than as
// each datagram puts them.
bool placesEveryFrame(const Session& session);

// Forgets what the peer's datagrams taught: its clock, its soldier's samples and its bullet.
void forgetPeer(Session& session);

// The peer has gone silent: its soldier and bullet leave the field until it speaks again.
void leaveField(Field field, Session& session);

// Draws the other soldier and its bullet where they are now (see placesEveryFrame).
void placeOther(Field field, Session& session, sf::Int32 now);

// Client: what a server stamp says of the copy that sent it.
enum class StampVerdict { First, Same, NewServer, Stale };
StampVerdict judgeStamp(const Session& session, sf::Int32 stamp, sf::Int32 now);
// Judges the stamp and keeps it as the newest unless it is stale.
StampVerdict takeStamp(Session& session, sf::Int32 stamp, sf::Int32 now);

// What the peer's match number says of its datagram: an earlier match's (stale), ours, or a
// new match that the peer started.
enum class MatchVerdict { Stale, Current, PeerStarted };
MatchVerdict judgeMatch(const Session& session, const std::optional<NetPlayReport>& netPlay);

// Our match number when we meet a new other copy. The server hears a new client before the
// client knows of it, so it goes past the number the client brings; the client then takes
// the server's.
sf::Int32 matchWithNewClient(sf::Int32 own, const std::optional<NetPlayReport>& peer);
sf::Int32 matchWithNewServer(sf::Int32 own, const std::optional<NetPlayReport>& peer);

// Notes that the peer spoke now; returns Joined for the first copy ever heard and Back for one
// heard again after a silence (None otherwise).
PeerNews hear(Session& session, sf::Int32 now);

// True once, when the peer has been silent for silenceMs: its soldier and bullet leave the
// field until it speaks again.
bool presenceLapsed(Session& session, sf::Int32 now);

// Whether the server takes a new client's count of our soldier: only from its first report of
// full health on (a lower one was counted against an earlier server).
bool takeHealth(Session& session, sf::Int32 reported);

// The network-play section of our next datagram.
NetPlayReport netPlayReport(const Session& session, sf::Int32 now);
// Notes the peer's NetPlay section: its stamp for our echo, its echo for the clock estimate.
void noteNetPlay(Session& session, const NetPlayReport& report, sf::Int32 now);

// What a datagram's network-play section, if any, says of its match: notes the section,
// starts the new match the peer started (both soldiers up where they stand), and returns
// false for a datagram of an earlier match, which is not to be read.
bool takeMatch(Field field, Session& session, const std::optional<NetPlayReport>& netPlay,
               sf::Int32 now);

// A fresh match on the field: both soldiers at full health and alive, our bullets in flight
// gone, the peer's bullet off the field. The other soldier stays where it stands (a new match
// on R) or leaves the field until its copy places it (a new other copy).
void freshField(Field field, bool keepOtherSoldier);
