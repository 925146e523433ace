#include "view/Art.hpp"

#include "collision/MaskCache.hpp"
#include "entities/Bullet.hpp"
#include "entities/Player.hpp"
#include "view/LoadFailure.hpp"

namespace art {

namespace {

// The owner's texture, made on first use: a texture needs the graphics system, a soldier or
// a bullet does not.
sf::Texture& textureOf(std::optional<sf::Texture>& texture) {
    return texture ? *texture : texture.emplace();
}

void load(sf::Texture& texture, const char* file) {
    if (!loadTextureWithMask(texture, file))
        reportLoadFailure(true);
}

} // namespace

void dressSoldier(Player& soldier, const char* file) {
    load(textureOf(soldier.texture), file);
    soldier.showTexture();
}

void changeLook(Player& soldier, const char* file) {
    sf::Texture& texture = textureOf(soldier.texture);
    load(texture, file);
    soldier.sprite.setTexture(texture, false);
}

void dressBullet(Bullet& bullet) {
    load(textureOf(bullet.texture), art::bullet);
    bullet.showTexture();
}

} // namespace art
