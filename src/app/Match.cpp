#include "app/Match.hpp"

#include "app/Console.hpp"
#include "app/Words.hpp"
#include "match/Spawn.hpp"
#include "view/Art.hpp"
#include "view/AudioCheck.hpp"
#include "view/LoadFailure.hpp"
#include "view/Words.hpp"

#include <SFML/Graphics/Image.hpp>
#include <SFML/Window/Clipboard.hpp>
#include <SFML/Window/VideoMode.hpp>

#include <algorithm>
#include <cmath>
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
    setIcon(window, Match::iconFile);
    window.setFramerateLimit(60);
    window.setMouseCursorVisible(false);
    return window.getView();
}

void loadSound(std::optional<sf::SoundBuffer>& buffer, std::optional<sf::Sound>& sound,
               const char* path) {
    if (!buffer.emplace().loadFromFile(path))
        reportLoadFailure(false);
    sound.emplace(*buffer);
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

// The server needs the game's port, where the client sends; the client takes any free port,
// since it only ever talks to the server's.
Match::Match(char who, const NetworkPlay& network, const Rules& rules)
    : who(who), network(network), rules(rules), port(network.port),
      udp(isClient() ? static_cast<unsigned short>(sf::Socket::AnyPort) : port, rules.speaksIpv6),
      window(sf::VideoMode(windowWidth, windowHeight, 32), title, sf::Style::Default),
      fixed(setUpWindow(window, isClient())),
      backgroundSprite(
          backgroundSpriteFor(loadArt(backgroundTexture, backgroundFile), window.getSize())),
      cursorSprite(cursorSpriteFor(loadArt(cursorTexture, cursorFile))) {
    udp.peerAddress = network.serverAddress;
    // Both soldiers are cut from the survivor art; the other copy's then wears the soldier's.
    art::dressSoldier(player1, art::survivor);
    art::dressSoldier(player2, art::survivor);
    const sf::Vector2u size = window.getSize();
    if (rules.spawnsApart)
        standAtSpawn(player1, isClient(), size);
    else
        player1.sprite.setPosition(static_cast<float>(size.x) / 2, static_cast<float>(size.y) / 2);
    player1.placed = true; // player2 waits for the other copy's first datagram
    art::changeLook(player2, art::soldier);
    ui.yourHealthText.setPosition(static_cast<float>(size.x - 180), 10);
    ui.enemyHealthText.setPosition(static_cast<float>(size.x - 208), 50);
    art::dressBullet(bullet1);
    art::dressBullet(bullet2);
    if (rules.placesOtherEveryFrame) {
        // Network play draws the other copy's bullet centred on where it is, as our own.
        const sf::Vector2u art = bullet2.artSize();
        bullet2.sprite.setOrigin(static_cast<float>(art.x * 0.5), static_cast<float>(art.y * 0.5));
    }
    // The sounds, where an audio device opens; otherwise one line, and a silent game.
    if (audioDeviceOpens()) {
        loadSound(gunBuffer, gunSound, gunShotFile);
        if (rules.showsHits)
            loadSound(hitBuffer, hitSound, hitSoundFile);
    } else {
        std::cout << noSoundLine << std::endl;
    }
    client.session.rules = server.session.rules = rules;
    overlay.setUp(ui.font, size);
    if (!isClient() && udp.localPort() != port)
        reportPortTaken(std::cout, port);
}
