/*
 * Copies a bullet's sprite and motion but never its texture, so only the texture's owner drops a
 * mask when destroyed.
 */
#include "entities/Bullet.hpp"

#include "collision/MaskCache.hpp"

Bullet::~Bullet() {
    if (texture)
        maskCache().forget(&*texture);
}

Bullet::Bullet(const Bullet& other)
    : sprite(other.sprite), displacement(other.displacement), speed(other.speed) {}

Bullet& Bullet::operator=(const Bullet& other) {
    sprite = other.sprite;
    displacement = other.displacement;
    speed = other.speed;
    return *this;
}
