#pragma once

#include "entities/Bullet.hpp"
#include "entities/Player.hpp"

#include <vector>

// The part of the match that the network steps read and write.
struct Field {
    Player& player1;
    Player& player2;
    Bullet& bullet2;
    bool& bullet2Visible;         // the marker shows the other copy's bullet only while it has one
    std::vector<Bullet>& bullets; // a new match clears them
};
