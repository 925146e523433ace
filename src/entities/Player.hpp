#pragma once

#include "entities/FrameInput.hpp"

#include <SFML/Graphics/Sprite.hpp>
#include <SFML/Graphics/Texture.hpp>

// One soldier on the field. player1 is driven by this machine's keyboard and mouse;
// player2 only mirrors what the other copy reports.
class Player {
public:
    static constexpr const char* survivorArt = "resources/Survivor 1/survivor1_gun.png";
    static constexpr const char* soldierArt = "resources/Soldier 1/soldier1_gun.png";

    Player();
    // A soldier in other art. It keeps the texture rectangle and origin that the survivor art
    // gave it, so both soldiers have the same shape on the field.
    explicit Player(const char* art);
    ~Player();
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    sf::Vector2f getPosition() const { return sprite.getPosition(); }

    // The local soldier's input step: aim at the mouse and walk by the keyboard.
    void update(const FrameInput& input);

    sf::Texture texture;
    sf::Sprite sprite;
    sf::Vector2f position;      // sprite position before this frame's movement
    sf::Vector2f mousePosition; // on the field, as the fixed view shows it
    sf::Vector2f aim;
    sf::Vector2f aimDirection; // unit vector; (0, 0) until the soldier first aims
    sf::Int32 health = 500;
    bool dead = false;
    bool placed = false; // on the field: player1 from setup on, player2 once a datagram put it
    float speedX = 5.0f; // pixels per frame
    float speedY = 5.0f;
    float rotation = 0.0f; // degrees, as read back from the sprite
};

// Facing from a soldier at `from` towards the cursor at `to`, in degrees before reduction.
float facingAngle(sf::Vector2f from, sf::Vector2f to);
