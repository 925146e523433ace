/*
 * Runs one frame of the local soldier's gunfire: shoot advances the cooldown, fires if canFire
 * allows it, moves the bullets and then tests them against player2. Since moving comes before
 * testing, a new bullet has already travelled one step when it is first tested. The mouse position
 * and aim used here are those that Player::update stored, so it has to run earlier in the frame
 * for a shot to follow the current cursor.
 */
#include "entities/Shooting.hpp"

#include "collision/PixelOverlap.hpp"

#include <algorithm>

namespace {

bool canFire(int framesSinceShot, const Player& player1, const FrameInput& input) {
    return insideField(player1.mousePosition, input.fieldSize) && input.leftButton &&
           framesSinceShot >= shotCooldown && !player1.dead &&
           // a soldier that has never aimed has no direction to fire in
           (player1.aimDirection.x != 0 || player1.aimDirection.y != 0);
}

// Each shot overwrites bullet1 and then copies it into the list, so bullets already in flight keep
// their own course.
void fire(const Player& player1, Bullet& bullet1, std::vector<Bullet>& bullets) {
    const sf::Vector2u size = bullet1.texture.getSize();
    bullet1.sprite.setOrigin(static_cast<float>(size.x * 0.5), static_cast<float>(size.y * 0.5));
    bullet1.sprite.setPosition(player1.getPosition());
    bullet1.displacement = player1.aimDirection * bullet1.speed;
    bullet1.sprite.setRotation(player1.rotation + 90);
    bullets.push_back(bullet1);
}

// Leaves a margin of 100 pixels on each side: on a field 500 wide, x from -100 to 600 is kept.
bool outside(sf::Vector2f position, sf::Vector2u fieldSize) {
    const float right = static_cast<float>(fieldSize.x + 100u);
    const float bottom = static_cast<float>(fieldSize.y + 100u);
    return position.x + 100 < 0 || position.x > right || position.y + 100 < 0 ||
           position.y > bottom;
}

} // namespace

void moveBullets(std::vector<Bullet>& bullets, sf::Vector2u fieldSize) {
    for (Bullet& bullet : bullets)
        bullet.sprite.move(bullet.displacement);
    bullets.erase(std::remove_if(bullets.begin(), bullets.end(),
                                 [fieldSize](const Bullet& bullet) {
                                     return outside(bullet.getPosition(), fieldSize);
                                 }),
                  bullets.end());
}

ShootingOutcome shoot(int& framesSinceShot, const Player& player1, Player& player2, Bullet& bullet1,
                      std::vector<Bullet>& bullets, const FrameInput& input) {
    ShootingOutcome outcome;
    // Counting stops at shotCooldown, so a long pause cannot overflow it.
    if (framesSinceShot < shotCooldown)
        ++framesSinceShot;

    if (canFire(framesSinceShot, player1, input)) {
        fire(player1, bullet1, bullets);
        framesSinceShot = 0;
        outcome.fired = true;
    }

    moveBullets(bullets, input.fieldSize);

    // Bullets that overlap player2 in the same call each take hitDamage, so health can drop below
    // 0; dead is not set here.
    for (const Bullet& bullet : bullets) {
        if (player2.placed && !player2.dead && pixelOverlap(bullet.sprite, player2.sprite, 0)) {
            outcome.bulletsVisible = false;
            player2.health -= hitDamage;
        }
    }
    return outcome;
}
