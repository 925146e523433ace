#include "app/Match.hpp"

#include "app/Console.hpp"
#include "collision/MaskCache.hpp"

#include <iostream>

namespace {

// The server needs the game's port, where the client sends; the client takes any free port,
// since it only ever talks to the server's.
sf::Socket::Status bindPort(UdpConnection& udp, bool isClient, unsigned short port) {
    const sf::Socket::Status status =
        udp.bind(isClient ? static_cast<unsigned short>(sf::Socket::AnyPort) : port);
    if (!isClient && status != sf::Socket::Done)
        reportPortTaken(std::cout, port);
    return status;
}

const sf::Texture& loadArt(sf::Texture& texture, const char* path) {
    if (!texture.loadFromFile(path))
        reportLoadFailure(true);
    return texture;
}

sf::View prepareWindow(sf::RenderWindow& window, UdpConnection& udp) {
    udp.socket.setBlocking(false);
    window.setFramerateLimit(60);
    window.setMouseCursorVisible(false);
    return window.getView();
}

// Puts our soldier at the centre and gives the other copy's soldier its own art.
bool setUpSoldiers(Player& player1, Player& player2, sf::Vector2u windowSize) {
    player1.sprite.setPosition(static_cast<float>(windowSize.x) / 2,
                               static_cast<float>(windowSize.y) / 2);
    const bool loaded = loadTextureWithMask(player2.texture, Player::soldierArt);
    if (!loaded)
        reportLoadFailure(true);
    // Keeps the texture rectangle and origin taken from the survivor art.
    player2.sprite.setTexture(player2.texture, false);
    return loaded;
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

Match::Match(char who)
    : who(who), bindStatus(bindPort(udp, isClient(), port)),
      window(sf::VideoMode(windowWidth, windowHeight, 32), title, sf::Style::Default),
      fixed(prepareWindow(window, udp)),
      backgroundSprite(
          backgroundSpriteFor(loadArt(backgroundTexture, backgroundFile), window.getSize())),
      cursorSprite(cursorSpriteFor(loadArt(cursorTexture, cursorFile))),
      remoteArtLoaded(setUpSoldiers(player1, player2, window.getSize())),
      gunSound(loadSound(gunBuffer, gunShotFile)) {
    const unsigned width = window.getSize().x;
    ui.yourHealthText.setPosition(static_cast<float>(width - 180), 10);
    ui.enemyHealthText.setPosition(static_cast<float>(width - 208), 50);
}
