#pragma once

#include "match/Field.hpp"
#include "session/Session.hpp"
#include "wire/NetClocks.hpp"
#include "wire/PeerLink.hpp"

#include <vector>

// What the client keeps between frames to place the server's soldier and bullet.
struct ClientState {
    bool clockSynchronised = false;
    sf::Int32 serverTimeforClient = 0; // estimate of the server's clock, from the latest reply
    std::vector<sf::Vector2f> last2Positions;
    std::vector<sf::Vector2f> last2BulletPos;
    std::vector<sf::Int32> timeValues;
    std::vector<sf::Int32> timeValuesforBullet;
    Session session;

    // A new server: its clock and its soldier's samples are learnt again.
    void restartPrediction();
};

// Builds this frame's datagram (with a clock request every 3 s) and sends it to the server
// when the send interval has run out, then takes one datagram from the server (every one that
// waits, in network play; the link turns away everything else) and applies it. A stamp off the
// server's track is left unread until more datagrams confirm the new track: a server whose
// stamps started again is a new copy and brings a fresh match.
void clientStep(PeerLink& link, NetClocks& clocks, ClientState& state, Field field,
                const Endpoint& server);

// The client's network work of a frame, in two halves around the shooting phase. As on one
// desktop, all of it runs before the shooting (clientStep: send, then read); with
// Rules::sendsAfterShooting the first half only reads, and the second builds the datagram from
// this frame's soldier and bullets and sends it when the interval has run out or at once when
// this frame fired.
void clientBeforeShooting(PeerLink& link, NetClocks& clocks, ClientState& state, Field field,
                          const Endpoint& server);
void clientAfterShooting(PeerLink& link, NetClocks& clocks, ClientState& state, Field field,
                         const Endpoint& server, bool fired);
// With Rules::readsAgainBeforeDrawing, what the server sent since the first half's read.
void clientBeforeDrawing(PeerLink& link, NetClocks& clocks, ClientState& state, Field field);
