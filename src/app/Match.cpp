#include "app/Match.hpp"

#include "app/Console.hpp"
#include "entities/LoadFailure.hpp"

#include <SFML/Graphics/Image.hpp>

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

// Sets the icon and the frame limit and hides the system cursor, then takes the view that
// stays applied.
sf::View setUpWindow(sf::RenderWindow& window) {
    setIcon(window, Match::iconFile);
    window.setFramerateLimit(60);
    window.setMouseCursorVisible(false);
    return window.getView();
}

const sf::SoundBuffer& loadSound(sf::SoundBuffer& buffer, const char* path) {
    if (!buffer.loadFromFile(path))
        reportLoadFailure(false);
    return buffer;
}

sf::Vector2f toFloat(sf::Vector2u v) {
    return {static_cast<float>(v.x), static_cast<float>(v.y)};
}

} // namespace

sf::Sprite backgroundSpriteFor(const sf::Texture& texture, sf::Vector2u windowSize) {
    sf::Sprite sprite;
    sprite.setTexture(texture, false);
    sprite.setOrigin(toFloat(texture.getSize()));
    sprite.setPosition(toFloat(windowSize));
    sprite.scale(1.1f, 0.7f);
    return sprite;
}

sf::Sprite cursorSpriteFor(const sf::Texture& texture) {
    sf::Sprite sprite(texture);
    const sf::Vector2u size = texture.getSize();
    sprite.setOrigin(static_cast<float>(size.x * 0.5), static_cast<float>(size.y * 0.5));
    return sprite;
}

// The server needs the game's port, where the client sends; the client takes any free port,
// since it only ever talks to the server's.
Match::Match(char who, const NetworkPlay& network)
    : who(who), network(network), port(network.port),
      udp(isClient() ? static_cast<unsigned short>(sf::Socket::AnyPort) : port),
      window(sf::VideoMode(windowWidth, windowHeight, 32), title, sf::Style::Default),
      fixed(setUpWindow(window)),
      backgroundSprite(
          backgroundSpriteFor(loadArt(backgroundTexture, backgroundFile), window.getSize())),
      cursorSprite(cursorSpriteFor(loadArt(cursorTexture, cursorFile))),
      player2(Player::soldierArt), gunSound(loadSound(gunBuffer, gunShotFile)) {
    udp.peerAddress = network.serverAddress;
    server.sendOnlyWhileHeard = network.enabled;
    const sf::Vector2u size = window.getSize();
    player1.sprite.setPosition(static_cast<float>(size.x) / 2, static_cast<float>(size.y) / 2);
    player1.placed = true; // player2 waits for the other copy's first datagram
    ui.yourHealthText.setPosition(static_cast<float>(size.x - 180), 10);
    ui.enemyHealthText.setPosition(static_cast<float>(size.x - 208), 50);
    if (!isClient() && udp.socket.getLocalPort() != port)
        reportPortTaken(std::cout, port);
}
