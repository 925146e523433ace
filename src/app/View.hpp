#pragma once

#include "app/Words.hpp"
#include "session/Role.hpp"
#include "view/HealthDisplay.hpp"

#include <SFML/Audio/Sound.hpp>
#include <SFML/Audio/SoundBuffer.hpp>
#include <SFML/Graphics/RenderWindow.hpp>
#include <SFML/Graphics/Sprite.hpp>
#include <SFML/Graphics/Texture.hpp>
#include <SFML/Graphics/View.hpp>
#include <SFML/Window/Event.hpp>

#include <optional>

// What the player sees and hears of a copy: the health read-outs, the window with its fixed
// view, the background and the aiming cursor, and the gun's sound.
struct View {
    static constexpr unsigned windowWidth = 500;
    static constexpr unsigned windowHeight = 500;
    static constexpr const char* title = windowTitle;
    static constexpr const char* backgroundFile = "resources/background.png";
    static constexpr const char* cursorFile = "resources/gun-pointer.png";
    static constexpr const char* gunShotFile = "resources/gun_shot_sound.wav";
    static constexpr const char* iconFile = "resources/icon.png";

    // The window opens where the role's copy goes on the screen (windowPlace).
    explicit View(Role role);
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    // The gun's sound, loaded after the soldiers' and bullets' art as setup does it; false,
    // and one line, without an audio device.
    bool loadGunSound();

    HealthDisplay ui;
    sf::RenderWindow window;
    sf::View fixed;
    sf::Texture backgroundTexture;
    sf::Sprite backgroundSprite;
    sf::Texture cursorTexture;
    sf::Sprite cursorSprite;
    std::optional<sf::SoundBuffer> gunBuffer; // none without an audio device
    std::optional<sf::Sound> gunSound;
    sf::Event event{};
    bool bulletsVisible = true; // none in a frame with a hit
    bool systemCursorShown = false;
};

// Loads a sound where an audio device opens (setup's "Load failed" if the file does not).
void loadSound(std::optional<sf::SoundBuffer>& buffer, std::optional<sf::Sound>& sound,
               const char* path);

// Setup helpers, exposed for tests.
sf::Sprite backgroundSpriteFor(const sf::Texture& texture, sf::Vector2u windowSize);
sf::Sprite cursorSpriteFor(const sf::Texture& texture);

// Where a copy's window opens on a screen of that size: the server's in the middle of the left
// half and the client's of the right half (side by side wherever the screen is at least twice
// as wide as the window), and always wholly on the screen where the window fits on it.
sf::Vector2i windowPlace(bool isClient, sf::Vector2u screen, sf::Vector2u window);
