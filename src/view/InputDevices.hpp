#pragma once

#include "entities/FrameInput.hpp"

#include <SFML/System/Vector2.hpp>

#include <memory>

namespace sf {
class View;
class Window;
} // namespace sf

// The keyboard and the mouse, read once a frame. SFML asks the X server once per key, button
// and position, ten round trips a frame; on X we ask our own connection two questions (one
// keymap, one pointer query) for the same global state, and fall back to SFML elsewhere or
// when that connection cannot be had. The pointer is mapped through the view that the scene is
// drawn through, so that it stays on what the player points at after the window is resized.
class InputDevices {
public:
    InputDevices();
    ~InputDevices();
    InputDevices(const InputDevices&) = delete;
    InputDevices& operator=(const InputDevices&) = delete;

    FrameInput read(const sf::Window& window, const sf::View& view);

private:
    struct X11Connection;
    std::unique_ptr<X11Connection> x11;
};

// The same reading through SFML alone.
FrameInput readThroughSfml(const sf::Window& window, const sf::View& view);

// Where a pixel of a window of windowSize pixels lies in the scene that view shows in it: what
// sf::RenderTarget::mapPixelToCoords works out, for a view that is not turned.
sf::Vector2f mapPixelToView(sf::Vector2i pixel, sf::Vector2u windowSize, const sf::View& view);
