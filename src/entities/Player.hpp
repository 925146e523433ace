#pragma once

#include "entities/FrameInput.hpp"

#include <SFML/Graphics/Sprite.hpp>
#include <SFML/Graphics/Texture.hpp>

#include <optional>

constexpr sf::Int32 fullHealth = 500; // hit points of a soldier at the start of a match

// One soldier on the field. player1 is driven by this machine's keyboard and mouse;
// player2 only mirrors what the other copy reports. A new soldier has no art, so that one can
// be made without a screen: setup loads its texture and then shows it.
class Player {
public:
    Player() = default;
    ~Player();
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    sf::Vector2f getPosition() const { return sprite.getPosition(); }

    // Shows the art loaded into `texture`: the whole image, turned about its centre.
    void showTexture();

    // The local soldier's input step: aim at the mouse and walk by the keyboard.
    void update(const FrameInput& input);

    std::optional<sf::Texture> texture; // the soldier's own art, once setup has loaded it
    sf::Sprite sprite;
    sf::Vector2f position;      // sprite position before this frame's movement
    sf::Vector2f mousePosition; // on the field, as the fixed view shows it
    sf::Vector2f aim;
    sf::Vector2f aimDirection; // unit vector; (0, 0) until the soldier first aims
    sf::Int32 health = fullHealth;
    bool dead = false;
    bool placed = false; // on the field: player1 from setup on, player2 once a datagram put it
    float speedX = 5.0f; // pixels per frame
    float speedY = 5.0f;
    float rotation = 0.0f; // degrees, as read back from the sprite
};

// A soldier found at 0 hit points or fewer is dead from then on: there is no coming back,
// whatever a later report says of its health.
void recordDeath(Player& soldier);

// Facing from a soldier at `from` towards the cursor at `to`, in degrees before reduction.
float facingAngle(sf::Vector2f from, sf::Vector2f to);
