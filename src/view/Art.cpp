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

void dressSoldier(Player& player, const char* file) {
    load(textureOf(player.texture), file);
    player.showTexture();
}

void changeLook(Player& player, const char* file) {
    sf::Texture& texture = textureOf(player.texture);
    load(texture, file);
    player.sprite.setTexture(texture, false);
}

void dressBullet(Bullet& shot) {
    load(textureOf(shot.texture), bullet);
    shot.showTexture();
}

} // namespace art
