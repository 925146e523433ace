#pragma once

class Bullet;
class Player;

// The soldiers' and bullets' art, read at setup into each one's own texture together with
// the alpha mask that the hit test keys by that texture. A file that cannot be read says
// "Load failed" and waits for Enter; the soldier or bullet goes on with an empty texture.
namespace art {

constexpr const char* survivor = "resources/Survivor 1/survivor1_gun.png";
constexpr const char* soldier = "resources/Soldier 1/soldier1_gun.png";
constexpr const char* bullet = "resources/bullet_1.png";

// The soldier's first art: shown whole and turned about its centre.
void dressSoldier(Player& player, const char* file);
// Another look over the first: the soldier keeps the rectangle and the origin of the first
// art, so both soldiers have the same shape on the field.
void changeLook(Player& player, const char* file);
void dressBullet(Bullet& shot);

} // namespace art
