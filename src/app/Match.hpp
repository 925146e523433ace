#pragma once

#include "app/Links.hpp"
#include "app/NetworkFeatures.hpp"
#include "app/PlayMode.hpp"
#include "app/View.hpp"
#include "entities/Bullet.hpp"
#include "entities/Player.hpp"
#include "session/Peer.hpp"
#include "wire/NetClocks.hpp"

#include <SFML/System/Clock.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

// How a match is set up: how this copy plays, where the server is (the client sends there; the
// server holds its port), and the join code's links (the host's code, a joining client's).
struct MatchSetup {
    Play play = Play::Desktop;
    Endpoint server{sf::IpAddress::LocalHost, 4444};
    PlayMode::Link link = PlayMode::Link::Plain;
    std::optional<HostCode> host;
    std::string code;
};

// Everything one copy of the game plays with, built in this order when the role is known and
// torn down in reverse when the program ends: the socket and its links, what the player sees
// and hears, the soldiers and bullets, the clocks, the link to the other copy, and what network
// play adds.
struct Match {
    explicit Match(Role who, MatchSetup matchSetup = {});
    Match(const Match&) = delete;
    Match& operator=(const Match&) = delete;

    bool isClient() const { return role == Role::Client; }
    Session& session() { return peer.session; }
    const Session& session() const { return peer.session; }
    Field field() { return {player1, player2, bullet2, bullet2Visible, bullets}; }

    const Role role;
    const MatchSetup setup;
    Links links;
    View view;
    Player player1;              // ours
    Player player2;              // the other copy's
    Bullet bullet1;              // template of every shot
    Bullet bullet2;              // marker of the other copy's first bullet
    bool bullet2Visible = false; // placed from the other copy and its bullet still flies
    std::vector<Bullet> bullets;
    int framesSinceShot = 0;
    sf::Clock gameClock;
    sf::Clock timeSyncClock;
    sf::Clock sendClock;
    MatchClocks clocks;
    Peer peer;
    // What the way of playing adds to the frame: nothing on one desktop, network play's
    // features (`network` then points to them) across a network.
    std::unique_ptr<MatchFeatures> features;
    NetworkFeatures* network = nullptr;
};
