#pragma once

#include <SFML/Graphics/Sprite.hpp>
#include <SFML/Graphics/Texture.hpp>

// One projectile. Fired bullets are copies of the template bullet1 and draw its texture.
class Bullet {
public:
    static constexpr const char* art = "resources/bullet_1.png";

    Bullet();
    ~Bullet();
    // A copy's sprite keeps drawing the original's texture, as sf::Sprite copies do, so the
    // copy's own texture would never be shown: it is left empty instead of duplicating the
    // image on the graphics card for every shot.
    Bullet(const Bullet& other);
    Bullet& operator=(const Bullet& other);

    sf::Vector2f getPosition() const { return sprite.getPosition(); }

    sf::Texture texture;
    sf::Sprite sprite;
    sf::Vector2f displacement; // pixels per frame
    float speed = 20.0f;
};
