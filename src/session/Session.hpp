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
    PeerNews news = PeerNews::None; // of this frame's reads
    bool left = false;              // this frame's reads found the peer gone silent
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

    // A new frame: nothing heard in it yet.
    void startFrame() {
        news = PeerNews::None;
        left = false;
    }
};

// The score with the match being played in it, as the window shows it.
Score scoreNow(const Session& session, const Player& player1, const Player& player2);

// Forgets what the peer's datagrams taught: its clock, its soldier's samples and its bullet,
// whether it speaks network play, and the score against it.
void forgetPeer(Session& session);

// Records news of the step; a new other copy outranks the rest.
void tell(Session& session, PeerNews news);
