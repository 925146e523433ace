#pragma once

#include "match/Field.hpp"
#include "match/Score.hpp"
#include "session/Connection.hpp"
#include "session/Placement.hpp"
#include "wire/Protocol.hpp"

#include <SFML/Config.hpp>

#include <optional>
#include <vector>

// One of the other copy's bullets as last reported, its times read on our clock; with the
// other copy's frames when its datagram told them (the BulletClock section).
struct OtherBullet {
    sf::Vector2f position;
    float rotation = 0;
    sf::Int32 sentAt = 0;
    std::optional<OtherFrames> frames;
};

// The match as this copy sees it: the other copy (who it is, whether it is there, its clock),
// which match is being played, and where the other copy's soldier and bullets are drawn.
struct Session {
    explicit Session(Role role = Role::Server, Endpoint server = {}) : other(role, server) {}

    Connection other; // the other copy (session/Connection.hpp)

    sf::Int32 match = 0; // our match number (network play)
    // A higher match number the peer keeps sending, and in how many datagrams in a row.
    std::optional<sf::Int32> proposedMatch;
    int proposedMatchDatagrams = 0;
    // The matches against this other copy that ended before this one (on R, ours or theirs);
    // a new other copy starts it again at 0 - 0.
    Score score;

    // Network play with a peer that speaks it: the other soldier and its bullet drawn every
    // frame where they are now.
    Placement placement; // the other soldier
    std::optional<OtherBullet> otherBullet;
    // The other copy's bullets after the first, as last reported, and where each is in this
    // frame (placeOther).
    std::vector<OtherBullet> laterBullets;
    std::vector<sf::Vector2f> laterBulletsAt;
    // Our own frames, as our bullets move: our datagrams tell the other copy of them, and our
    // frame time places its bullets.
    FramePace pace;

    // The client's prediction of the server's soldier and bullet from their last two samples,
    // as one desktop does it (and network play with a server that does not speak it).
    std::vector<sf::Vector2f> last2Positions;
    std::vector<sf::Vector2f> last2BulletPos;
    std::vector<sf::Int32> timeValues;
    std::vector<sf::Int32> timeValuesforBullet;

    // A new server: its clock and its soldier's samples are learnt again.
    void restartPrediction();
};

// The score with the match being played in it, as the window shows it.
Score scoreNow(const Session& session, const Player& player1, const Player& player2);

// Forgets what the peer's datagrams taught: its clock, its soldier's samples and its bullet,
// whether it speaks network play, and the score against it.
void forgetPeer(Session& session);
