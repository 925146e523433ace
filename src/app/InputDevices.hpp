#pragma once

#include "entities/FrameInput.hpp"

#include <memory>

namespace sf {
class Window;
}

// The keyboard and the mouse, read once a frame. SFML asks the X server once per key, button
// and position, ten round trips a frame; on X we ask our own connection two questions (one
// keymap, one pointer query) for the same global state, and fall back to SFML elsewhere or
// when that connection cannot be had.
class InputDevices {
public:
    InputDevices();
    ~InputDevices();
    InputDevices(const InputDevices&) = delete;
    InputDevices& operator=(const InputDevices&) = delete;

    FrameInput read(const sf::Window& window);

private:
    struct X11Connection;
    std::unique_ptr<X11Connection> x11;
};

// The same reading through SFML alone.
FrameInput readThroughSfml(const sf::Window& window);
