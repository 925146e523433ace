#include "entities/FrameInput.hpp"

#include <SFML/Window/Keyboard.hpp>
#include <SFML/Window/Mouse.hpp>
#include <SFML/Window/Window.hpp>

FrameInput readInput(const sf::Window& window) {
    using Key = sf::Keyboard;
    FrameInput input;
    const sf::Vector2i mouse = sf::Mouse::getPosition(window);
    input.mouse = sf::Vector2f(static_cast<float>(mouse.x), static_cast<float>(mouse.y));
    input.leftButton = sf::Mouse::isButtonPressed(sf::Mouse::Left);
    input.left = Key::isKeyPressed(Key::Left) || Key::isKeyPressed(Key::A);
    input.right = Key::isKeyPressed(Key::Right) || Key::isKeyPressed(Key::D);
    input.up = Key::isKeyPressed(Key::Up) || Key::isKeyPressed(Key::W);
    input.down = Key::isKeyPressed(Key::Down) || Key::isKeyPressed(Key::S);
    input.windowSize = window.getSize();
    return input;
}

bool insideWindow(sf::Vector2f point, sf::Vector2u windowSize) {
    const float width = static_cast<float>(windowSize.x);
    const float height = static_cast<float>(windowSize.y);
    return !(point.x < 0 || point.x > width || point.y < 0 || point.y > height);
}
