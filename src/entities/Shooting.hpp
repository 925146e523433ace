#pragma once

#include "entities/Bullet.hpp"
#include "entities/FrameInput.hpp"
#include "entities/Player.hpp"

#include <vector>

// Frames between two shots of a held button: three shots a second at 60 frames a second.
constexpr int shotCooldown = 20;
constexpr sf::Int32 hitDamage = 50;

struct ShootingOutcome {
    bool fired = false;         // a shot left this frame: play the gun sound
    bool bulletsVisible = true; // false when a local bullet struck the living remote soldier
};

// One frame of the local soldier's shooting: cooldown, firing, flight, dropping and hits. Only
// a remote soldier that the other copy has placed can be hit.
ShootingOutcome shoot(int& framesSinceShot, const Player& player1, Player& player2, Bullet& bullet1,
                      std::vector<Bullet>& bullets, const FrameInput& input);

// Moves every bullet once and drops those more than 100 pixels outside the field.
void moveBullets(std::vector<Bullet>& bullets, sf::Vector2u fieldSize);
