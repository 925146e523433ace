#pragma once

#include <SFML/Graphics/Sprite.hpp>
#include <SFML/Graphics/Texture.hpp>

#include <optional>

// One projectile. Fired bullets are copies of the template bullet1 and draw its texture. A new
// bullet has no art, so that one can be made without a screen: setup loads its texture and
// then shows it.
class Bullet {
public:
    Bullet() = default;
    ~Bullet();
    // A copy's sprite keeps drawing the original's texture, as sf::Sprite copies do, so the
    // copy has no texture of its own rather than a second one on the graphics card per shot.
    Bullet(const Bullet& other);
    Bullet& operator=(const Bullet& other);

    sf::Vector2f getPosition() const { return sprite.getPosition(); }

    // Shows the art loaded into `texture`, whole; the origin stays (0, 0).
    void showTexture() { sprite.setTexture(*texture, false); }
    // The size of the art; (0, 0) without any.
    sf::Vector2u artSize() const { return texture ? texture->getSize() : sf::Vector2u(); }

    std::optional<sf::Texture> texture; // the template's and the marker's own art
    sf::Sprite sprite;
    sf::Vector2f displacement; // pixels per frame
    float speed = 20.0f;
};
