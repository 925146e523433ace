#pragma once

#include "app/NetworkPlay.hpp"
#include "app/Overlay.hpp"
#include "app/Words.hpp"
#include "entities/Bullet.hpp"
#include "entities/Player.hpp"
#include "session/ClientStep.hpp"
#include "session/ServerStep.hpp"
#include "view/HealthDisplay.hpp"
#include "view/HitFlash.hpp"
#include "wire/UdpConnection.hpp"

#include <SFML/Audio/Sound.hpp>
#include <SFML/Audio/SoundBuffer.hpp>
#include <SFML/Graphics/RenderWindow.hpp>
#include <SFML/Graphics/Sprite.hpp>
#include <SFML/Graphics/Texture.hpp>
#include <SFML/Graphics/View.hpp>
#include <SFML/System/Clock.hpp>
#include <SFML/Window/Event.hpp>

#include <optional>
#include <vector>

// Everything one copy of the game plays with, built in this order when the role is known and
// torn down in reverse when the program ends.
struct Match {
    static constexpr unsigned windowWidth = 500;
    static constexpr unsigned windowHeight = 500;
    static constexpr const char* title = windowTitle;
    static constexpr const char* backgroundFile = "resources/background.png";
    static constexpr const char* cursorFile = "resources/gun-pointer.png";
    static constexpr const char* gunShotFile = "resources/gun_shot_sound.wav";
    static constexpr const char* hitSoundFile = "resources/hit_sound.wav"; // network play
    static constexpr const char* iconFile = "resources/icon.png";

    explicit Match(char who, const NetworkPlay& network = {}, const Rules& rules = desktopRules());
    Match(const Match&) = delete;
    Match& operator=(const Match&) = delete;

    bool isClient() const { return who == 'c'; }

    // Where the client sends: the server's address and port.
    Endpoint serverEndpoint() const { return {udp.peerAddress, port}; }

    char who;
    NetworkPlay network;
    Rules rules; // how this copy plays
    unsigned short port = 4444;
    HealthDisplay ui;
    UdpConnection udp;
    sf::RenderWindow window;
    sf::View fixed;
    sf::Texture backgroundTexture;
    sf::Sprite backgroundSprite;
    sf::Texture cursorTexture;
    sf::Sprite cursorSprite;
    Player player1;              // ours
    Player player2;              // the other copy's
    Bullet bullet1;              // template of every shot
    Bullet bullet2;              // marker of the other copy's first bullet
    bool bullet2Visible = false; // placed from the other copy and its bullet still flies
    std::vector<Bullet> bullets;
    int framesSinceShot = 0;
    std::optional<sf::SoundBuffer> gunBuffer; // none without an audio device
    std::optional<sf::Sound> gunSound;
    std::optional<sf::SoundBuffer> hitBuffer; // network play, with an audio device
    std::optional<sf::Sound> hitSound;
    HitFlash hitFlash;
    bool flashShown = false; // this frame draws our soldier flashing
    sf::Clock gameClock;
    sf::Clock timeSyncClock;
    sf::Clock sendClock;
    ClientState client;
    ServerState server;
    sf::Event event{};
    bool bulletsVisible = true;
    bool systemCursorShown = false;
    Overlay overlay;               // network play: the score, the result, the join line
    sf::Int32 spawnedForMatch = 0; // network play: the match number our soldier last spawned for

    Session& session() { return isClient() ? client.session : server.session; }
    Field field() { return {player1, player2, bullet2, bullet2Visible, bullets}; }
};

// Setup helpers, exposed for tests.
sf::Sprite backgroundSpriteFor(const sf::Texture& texture, sf::Vector2u windowSize);
sf::Sprite cursorSpriteFor(const sf::Texture& texture);

// Where a copy's window opens on a screen of that size: the server's in the middle of the left
// half and the client's of the right half (side by side wherever the screen is at least twice
// as wide as the window), and always wholly on the screen where the window fits on it.
sf::Vector2i windowPlace(bool isClient, sf::Vector2u screen, sf::Vector2u window);
