/*
 * Builds one copy's match and dresses its soldiers and bullets. The order of the struct's members
 * matters: links.seal() runs while peer is being initialised, so role, setup, links and clocks
 * must be declared before it.
 */
#include "app/Match.hpp"

#include "app/Console.hpp"
#include "view/Art.hpp"

#include <iostream>

Match::Match(Role who, MatchSetup matchSetup)
    : role(who), setup(std::move(matchSetup)), links(role, setup.play, setup.server), view(role),
      clocks(gameClock, timeSyncClock, sendClock),
      peer(role, setup.play, links.seal(setup.link, clocks, setup.host, setup.code, setup.server),
           clocks, setup.server) {
    // Both soldiers are cut from the survivor art; the other copy's then wears the soldier's.
    art::dressSoldier(player1, art::survivor);
    art::dressSoldier(player2, art::survivor);
    const sf::Vector2u size = view.window.getSize();
    player1.sprite.setPosition(static_cast<float>(size.x) / 2, static_cast<float>(size.y) / 2);
    player1.placed = true; // player2 waits for the other copy's first datagram
    art::changeLook(player2, art::soldier);
    art::dressBullet(bullet1);
    art::dressBullet(bullet2);
    const bool sound = view.loadGunSound();
    if (setup.play == Play::Network) {
        auto adds = std::make_unique<NetworkFeatures>(view.ui.font, size, sound);
        // The plain pointer is taken before ownership moves to features, which deletes the object.
        network = adds.get();
        features = std::move(adds);
        network->setUp(*this);
    } else {
        features = std::make_unique<MatchFeatures>();
    }
    // localPort() gives 0 when binding failed, which differs from the port asked for. A client
    // takes any free port, so it is not checked.
    if (!isClient() && links.localPort() != setup.server.port)
        reportPortTaken(std::cout, setup.server.port);
}
