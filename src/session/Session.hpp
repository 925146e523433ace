#pragma once

#include "match/Field.hpp"
#include "match/Rules.hpp"
#include "match/Score.hpp"
#include "session/LinkClock.hpp"
#include "session/Placement.hpp"
#include "session/Presence.hpp"
#include "session/StampTrack.hpp"
#include "wire/Protocol.hpp"

#include <SFML/Config.hpp>

#include <optional>
#include <vector>

// One of the other copy's bullets as last reported, its times read on our clock; with the
// other copy's frames when its datagram told them (see Rules::stepsOtherBullets).
struct OtherBullet {
    sf::Vector2f position;
    float rotation = 0;
    sf::Int32 sentAt = 0;
    std::optional<OtherFrames> frames;
};

// The match as this copy sees it: who the other copy is, whether it is still there, which
// match is being played, and what it has told us of its clock.
struct Session {
    Rules rules;
    sf::Int32 match = 0;                 // our match number (network play)
    Presence presence;                   // whether the other copy is there (session/Presence.hpp)
    bool peerSpeaksNetPlay = false;      // its datagrams carry the NetPlay section
    std::optional<sf::Int32> peerSentAt; // the newest `sent at` it sent, for our echo
    sf::Int32 peerSentAtHeardMs = 0;
    // The peer's stamps: the server's on the client; on the server, a network-play client's
    // `sent at`.
    StampTrack stamps;
    // A higher match number the peer keeps sending, and in how many datagrams in a row.
    std::optional<sf::Int32> proposedMatch;
    int proposedMatchDatagrams = 0;
    int sectionless = 0; // datagrams in a row without the section, from a peer that spoke it
    PeerNews news = PeerNews::None; // of the latest step
    bool left = false;              // the latest step found the peer gone silent
    // Network play with a peer that speaks it: the other soldier and its bullet drawn every
    // frame where they are now.
    LinkClock clock;     // the peer's clock
    Placement placement; // the other soldier
    std::optional<OtherBullet> otherBullet;
    // Where the rules draw every bullet: the other copy's bullets after the first, as last
    // reported, and where each is in this frame (placeOther).
    std::vector<OtherBullet> laterBullets;
    std::vector<sf::Vector2f> laterBulletsAt;
    // Our own frames, as our bullets move: our datagrams tell the other copy of them, and our
    // frame time places its bullets.
    FramePace pace;
    // The matches against this other copy that ended before this one (on R, ours or theirs);
    // a new other copy starts it again at 0 - 0.
    Score score;
};

// The score with the match being played in it, as the window shows it.
Score scoreNow(const Session& session, const Player& player1, const Player& player2);

// Whether the other soldier and its bullet are placed every frame from their samples and the
// time since each was sent (network play, once the peer's clock is known), rather than as
// each datagram puts them.
bool placesEveryFrame(const Session& session);

// Forgets what the peer's datagrams taught: its clock, its soldier's samples and its bullet,
// whether it speaks network play, and the score against it.
void forgetPeer(Session& session);

// The peer has gone silent: its soldier and bullet leave the field until it speaks again.
void leaveField(Field field, Session& session);

// Notes the other copy's bullets after the first (bullets[0] is the first), all sent at
// `sentAt` on our clock, where the rules draw every bullet.
void takeLaterBullets(Session& session, const std::vector<BulletReport>& bullets, sf::Int32 sentAt,
                      const std::optional<OtherFrames>& frames);

// The frame loop moved our bullets at `now`, our clock.
void noteBulletsMoved(Session& session, sf::Int32 now);
// The bullet clock of our next datagram, where the rules send it: when we last moved our
// bullets and our frame time.
std::optional<BulletClockReport> bulletClockReport(const Session& session);
// The other copy's frames as a datagram's bullet clock tells them, on our clock, where the
// rules step its bullets with them (a frame time out of all reason counts as 60 a second).
std::optional<OtherFrames> otherFrames(const Session& session,
                                       const std::optional<BulletClockReport>& report);

// The other copy's bullets leave the field until a datagram brings some again.
void dropOtherBullets(Field field, Session& session);

// Draws the other soldier and its bullets where they are now (see placesEveryFrame).
void placeOther(Field field, Session& session, sf::Int32 now);

// Records news of the step; a new other copy outranks the rest.
void tell(Session& session, PeerNews news);

// What the peer's match number says of its datagram: an earlier match's (stale), ours, or a
// new match that the peer started. A higher number is taken at once when it is the next one
// and a soldier lies fallen (R); any other higher number only once confirmDatagrams datagrams
// in a row bring it (the peer met us as a new copy). Counts those datagrams.
enum class MatchVerdict { Stale, Current, PeerStarted };
MatchVerdict judgeMatch(Session& session, const NetPlayReport& netPlay, bool someoneFell);

// Our match number when we meet a new other copy. The server hears a new client before the
// client knows of it, so it goes past the number the client brings; the client then takes
// the server's.
sf::Int32 matchWithNewClient(sf::Int32 own, const std::optional<NetPlayReport>& peer);
sf::Int32 matchWithNewServer(sf::Int32 own, const std::optional<NetPlayReport>& peer);

// The network-play section of our next datagram.
NetPlayReport netPlayReport(const Session& session, sf::Int32 now);
// Notes the peer's NetPlay section: its stamp for our echo, its echo for the clock estimate.
// A clock that jumped drops the samples read on the old one.
void noteNetPlay(Session& session, const NetPlayReport& report, sf::Int32 now);

// What a datagram's network-play section, if any, says of its match: notes the section,
// starts the new match the peer started (both soldiers up where they stand), and returns
// false for a datagram not to be read: an earlier match's, a higher number not yet
// confirmed, or one without the section from a peer that speaks network play (until
// confirmDatagrams of them in a row show that a copy without it took the peer's place).
// A higher number drops the other copy's bullets at once where the rules say so.
bool takeMatch(Field field, Session& session, const std::optional<NetPlayReport>& netPlay,
               sf::Int32 now);

// R after a fall: the match ends in the score, then the next match number (wrapping at the
// top) and a fresh field with both soldiers where they stand.
void startNewMatch(Field field, Session& session);

// A fresh match on the field: both soldiers at full health and alive, our bullets in flight
// gone, the peer's bullet off the field. The other soldier stays where it stands (a new match
// on R) or leaves the field until its copy places it (a new other copy).
void freshField(Field field, bool keepOtherSoldier);
