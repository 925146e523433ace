#include "app/View.hpp"

#include "view/AudioCheck.hpp"
#include "view/LoadFailure.hpp"
#include "view/Words.hpp"

#include <SFML/Graphics/Image.hpp>
#include <SFML/Window/VideoMode.hpp>

#include <algorithm>
#include <fstream>
#include <iostream>

namespace {

const sf::Texture& loadArt(sf::Texture& texture, const char* path) {
    if (!texture.loadFromFile(path))
        reportLoadFailure(true);
    return texture;
}

// The icon is a nicety: without it the window keeps the desktop's default, and nothing is said.
void setIcon(sf::RenderWindow& window, const char* path) {
    sf::Image icon;
    if (std::ifstream(path).good() && icon.loadFromFile(path))
        window.setIcon(icon.getSize().x, icon.getSize().y, icon.getPixelsPtr());
}

// Puts the window in its place on the screen, sets the icon and the frame limit and hides the
// system cursor, then takes the view that stays applied.
sf::View setUpWindow(sf::RenderWindow& window, bool isClient) {
    const sf::VideoMode screen = sf::VideoMode::getDesktopMode();
    window.setPosition(windowPlace(isClient, {screen.width, screen.height}, window.getSize()));
    setIcon(window, View::iconFile);
    window.setFramerateLimit(60);
    window.setMouseCursorVisible(false);
    return window.getView();
}

sf::Vector2f toFloat(sf::Vector2u v) {
    return {static_cast<float>(v.x), static_cast<float>(v.y)};
}

} // namespace

View::View(Role role)
    : window(sf::VideoMode(windowWidth, windowHeight, 32), title, sf::Style::Default),
      fixed(setUpWindow(window, role == Role::Client)),
      backgroundSprite(
          backgroundSpriteFor(loadArt(backgroundTexture, backgroundFile), window.getSize())),
      cursorSprite(cursorSpriteFor(loadArt(cursorTexture, cursorFile))) {
    const sf::Vector2u size = window.getSize();
    ui.yourHealthText.setPosition(static_cast<float>(size.x - 180), 10);
    ui.enemyHealthText.setPosition(static_cast<float>(size.x - 208), 50);
}

bool View::loadGunSound() {
    // Where an audio device opens; otherwise one line, and a silent game.
    if (!audioDeviceOpens()) {
        std::cout << noSoundLine << std::endl;
        return false;
    }
    loadSound(gunBuffer, gunSound, gunShotFile);
    return true;
}

void loadSound(std::optional<sf::SoundBuffer>& buffer, std::optional<sf::Sound>& sound,
               const char* path) {
    if (!buffer.emplace().loadFromFile(path))
        reportLoadFailure(false);
    sound.emplace(*buffer);
}

sf::Sprite backgroundSpriteFor(const sf::Texture& texture, sf::Vector2u windowSize) {
    sf::Sprite sprite;
    sprite.setTexture(texture, false);
    sprite.setOrigin(toFloat(texture.getSize()));
    sprite.setPosition(toFloat(windowSize));
    sprite.scale(1.1f, 0.7f);
    return sprite;
}

sf::Vector2i windowPlace(bool isClient, sf::Vector2u screen, sf::Vector2u window) {
    auto centred = [](int from, int span, int size) {
        return std::max(0, from + (span - size) / 2);
    };
    const int width = static_cast<int>(screen.x), height = static_cast<int>(screen.y);
    const int w = static_cast<int>(window.x), h = static_cast<int>(window.y);
    const int half = width / 2;
    int x = centred(isClient ? half : 0, half, w);
    // On a screen too narrow for two, keep the window on it.
    x = std::min(x, std::max(0, width - w));
    return {x, centred(0, height, h)};
}

sf::Sprite cursorSpriteFor(const sf::Texture& texture) {
    sf::Sprite sprite(texture);
    const sf::Vector2u size = texture.getSize();
    sprite.setOrigin(static_cast<float>(size.x * 0.5), static_cast<float>(size.y * 0.5));
    return sprite;
}
