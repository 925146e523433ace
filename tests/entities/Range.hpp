#pragma once

#include "collision/MaskCache.hpp"
#include "entities/Shooting.hpp"
#include "support/Fixtures.hpp"

#include <vector>

inline FrameInput aimingAt(float x, float y, bool button = true) {
    FrameInput input;
    input.mouse = {x, y};
    input.leftButton = button;
    input.fieldSize = {500, 500};
    return input;
}

// The local soldier at the centre and the remote soldier, placed by the other copy, far away
// until a test moves it. With
// no art nothing can be hit; arm() gives the remote soldier a fully opaque 40 x 40 square
// turned about its centre and the bullets a solid 6 x 14 one (textures: needs a display).
struct Range {
    Player player1, player2;
    Bullet bullet1;
    std::vector<Bullet> bullets;
    int framesSinceShot = 0;

    Range() {
        player1.sprite.setPosition(250, 250);
        player2.sprite.setPosition(-1000, -1000);
        player2.placed = true;
    }

    void arm() {
        const sf::Image square = solidImage(40, 40);
        player2.texture.emplace().loadFromImage(square);
        maskCache().buildMask(&*player2.texture, square);
        player2.showTexture();
        const sf::Image shot = solidImage(6, 14);
        bullet1.texture.emplace().loadFromImage(shot);
        maskCache().buildMask(&*bullet1.texture, shot);
        bullet1.showTexture();
    }

    ShootingOutcome frame(const FrameInput& input) {
        player1.update(input);
        return shoot(framesSinceShot, player1, player2, bullet1, bullets, input);
    }

    // A bullet standing still at a place, as if fired earlier.
    void addBullet(sf::Vector2f position, sf::Vector2f displacement = {0, 0}) {
        Bullet bullet = bullet1;
        bullet.sprite.setPosition(position);
        bullet.displacement = displacement;
        bullets.push_back(bullet);
    }
};
