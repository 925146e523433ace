/*
 * Turns the current keyboard and mouse state into a FrameInput. On Linux, read asks the private X
 * connection first and falls back to readThroughSfml when the window is closed or that connection
 * gives no answer; elsewhere it goes through SFML directly. Arrow keys and WASD count alike on
 * both paths.
 */
#include "app/InputDevices.hpp"

#include <SFML/Window/Keyboard.hpp>
#include <SFML/Window/Mouse.hpp>
#include <SFML/Window/Window.hpp>

#ifdef __linux__
#include <X11/Xlib.h>
#include <X11/keysym.h>
#endif

#ifdef __linux__
struct InputDevices::X11Connection {
    X11Connection() : display(XOpenDisplay(nullptr)) {
        if (!display)
            return;
        // Two keys per direction, in the order left, right, up, down; read() relies on these index
        // pairs.
        const KeySym keys[8] = {XK_Left, XK_a, XK_Right, XK_d, XK_Up, XK_w, XK_Down, XK_s};
        for (int k = 0; k < 8; ++k)
            codes[k] = XKeysymToKeycode(display, keys[k]);
    }
    ~X11Connection() {
        if (display)
            XCloseDisplay(display);
    }
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    bool read(const sf::Window& window, FrameInput& input) const {
        if (!display)
            return false;
        ::Window root, child;
        int rootX, rootY, x, y;
        unsigned buttons;
        // This also fails when the pointer is on another screen of the display; the caller then
        // reads through SFML.
        if (!XQueryPointer(display, window.getSystemHandle(), &root, &child, &rootX, &rootY, &x, &y,
                           &buttons))
            return false;
        char keymap[32];
        XQueryKeymap(display, keymap);
        // The keymap holds one bit per key code: code 38 is bit 6 of byte 4. Code 0 means the
        // keyboard has no such key, so it never counts as held.
        auto held = [&](int k) {
            return codes[k] != 0 && (keymap[codes[k] / 8] & (1 << (codes[k] % 8))) != 0;
        };
        input.mouse = sf::Vector2f(static_cast<float>(x), static_cast<float>(y));
        input.leftButton = (buttons & Button1Mask) != 0;
        input.left = held(0) || held(1);
        input.right = held(2) || held(3);
        input.up = held(4) || held(5);
        input.down = held(6) || held(7);
        return true;
    }

    Display* display;
    KeyCode codes[8] = {};
};

InputDevices::InputDevices() : x11(std::make_unique<X11Connection>()) {}
#else
// Left empty, but the unique_ptr member needs a complete type to destroy.
struct InputDevices::X11Connection {};

InputDevices::InputDevices() = default;
#endif

InputDevices::~InputDevices() = default;

FrameInput InputDevices::read(const sf::Window& window) {
    FrameInput input;
#ifdef __linux__
    if (!window.isOpen() || !x11->read(window, input))
        input = readThroughSfml(window);
#else
    input = readThroughSfml(window);
#endif
    // The X reading leaves the size unset, so it is filled in here for both paths.
    input.windowSize = window.getSize();
    return input;
}

FrameInput readThroughSfml(const sf::Window& window) {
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
