// The frame floor: the least an SFML program can do to show what one frame of the game shows.
// A 500 x 500 window limited to 60 frames a second that, every frame, clears, draws the
// background (scaled 1.1 x 0.7 and anchored at the bottom-right corner, as the game does), the
// two soldiers, one bullet and two texts in the game's font, and displays. No input, no
// network, no sound: what the game spends above this is the cost of its own work.
//
// Usage (from the project root, under an X display):
//     build/bench/floor_bench [SECONDS] [--phases]
// Runs until its window is closed, or for SECONDS seconds when given (0: until closed). With
// --phases it prints to stderr when the window was open, the art loaded and the first frame
// displayed, in milliseconds since main() began. bench/compare_frames.py runs it next to the
// game.
#include <SFML/Graphics/Font.hpp>
#include <SFML/Graphics/RenderWindow.hpp>
#include <SFML/Graphics/Sprite.hpp>
#include <SFML/Graphics/Text.hpp>
#include <SFML/Graphics/Texture.hpp>
#include <SFML/System/Clock.hpp>
#include <SFML/Window/Event.hpp>

#include <cstdlib>
#include <cstring>
#include <iostream>

namespace {

bool load(sf::Texture& texture, const char* path) {
    if (texture.loadFromFile(path))
        return true;
    std::cerr << "cannot load " << path << ": run from the project root\n";
    return false;
}

sf::Sprite centred(const sf::Texture& texture, float x, float y, float rotation) {
    sf::Sprite sprite(texture);
    const sf::Vector2u size = texture.getSize();
    sprite.setOrigin(static_cast<float>(size.x) * 0.5f, static_cast<float>(size.y) * 0.5f);
    sprite.setPosition(x, y);
    sprite.setRotation(rotation);
    return sprite;
}

} // namespace

int main(int argc, char** argv) {
    const sf::Clock sinceStart;
    float seconds = 0;
    bool phases = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--phases") == 0)
            phases = true;
        else
            seconds = static_cast<float>(std::atof(argv[i]));
    }
    const auto phase = [&](const char* what) {
        if (phases)
            std::cerr << what << " "
                      << static_cast<double>(sinceStart.getElapsedTime().asMicroseconds()) / 1000.0
                      << " ms\n";
    };

    sf::RenderWindow window(sf::VideoMode(500, 500, 32), "Gravelock floor", sf::Style::Default);
    window.setFramerateLimit(60);
    phase("window open");

    sf::Texture backgroundTexture, survivorTexture, soldierTexture, bulletTexture;
    sf::Font font;
    if (!load(backgroundTexture, "resources/background.png") ||
        !load(survivorTexture, "resources/Survivor 1/survivor1_gun.png") ||
        !load(soldierTexture, "resources/Soldier 1/soldier1_gun.png") ||
        !load(bulletTexture, "resources/bullet_1.png") ||
        !font.loadFromFile("resources/American Captain.ttf"))
        return 1;
    phase("art loaded");

    sf::Sprite background(backgroundTexture);
    const sf::Vector2u backgroundSize = backgroundTexture.getSize();
    background.setOrigin(static_cast<float>(backgroundSize.x),
                         static_cast<float>(backgroundSize.y));
    background.setPosition(static_cast<float>(window.getSize().x),
                           static_cast<float>(window.getSize().y));
    background.scale(1.1f, 0.7f);

    sf::Sprite survivor = centred(survivorTexture, 250, 250, 30);
    sf::Sprite soldier = centred(soldierTexture, 120, 380, 200);
    sf::Sprite bullet = centred(bulletTexture, 330, 200, 120);

    sf::Text yourHealth("Your health: 500", font, 30);
    sf::Text enemyHealth("Enemy's health: 500", font, 30);
    yourHealth.setPosition(320, 10);
    enemyHealth.setPosition(292, 50);

    const sf::Clock clock;
    bool first = true;
    while (window.isOpen()) {
        sf::Event event;
        while (window.pollEvent(event))
            if (event.type == sf::Event::Closed)
                window.close();
        if (!window.isOpen() || (seconds > 0 && clock.getElapsedTime().asSeconds() >= seconds))
            break;
        window.clear(sf::Color::Black);
        window.draw(background);
        window.draw(survivor);
        window.draw(soldier);
        window.draw(bullet);
        window.draw(yourHealth);
        window.draw(enemyHealth);
        window.display();
        if (first) {
            phase("first frame displayed");
            first = false;
        }
    }
    return 0;
}
