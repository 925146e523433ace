#include "entities/Bullet.hpp"

#include "collision/MaskCache.hpp"
#include "entities/LoadFailure.hpp"

Bullet::Bullet() {
    if (!loadTextureWithMask(texture, art))
        reportLoadFailure(true);
    sprite.setTexture(texture, false);
}

Bullet::~Bullet() {
    maskCache().forget(&texture);
}

Bullet::Bullet(const Bullet& other)
    : sprite(other.sprite), displacement(other.displacement), speed(other.speed) {}

Bullet& Bullet::operator=(const Bullet& other) {
    sprite = other.sprite;
    displacement = other.displacement;
    speed = other.speed;
    return *this;
}
