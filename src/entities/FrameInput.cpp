#include "entities/FrameInput.hpp"

#include <SFML/Window/Keyboard.hpp>
#include <SFML/Window/Mouse.hpp>
#include <SFML/Window/Window.hpp>

#ifdef __linux__
#include <X11/Xlib.h>
#include <X11/keysym.h>
#endif

namespace {

// SFML asks the X server once per key, button and position: ten round trips a frame. The same
// global state comes in two: one keymap query and one pointer query.
#ifdef __linux__
class XDevices {
public:
    XDevices() : display(XOpenDisplay(nullptr)) {
        if (!display)
            return;
        const KeySym keys[8] = {XK_Left, XK_a, XK_Right, XK_d, XK_Up, XK_w, XK_Down, XK_s};
        for (int k = 0; k < 8; ++k)
            codes[k] = XKeysymToKeycode(display, keys[k]);
    }
    ~XDevices() {
        if (display)
            XCloseDisplay(display);
    }
    XDevices(const XDevices&) = delete;
    XDevices& operator=(const XDevices&) = delete;

    bool read(const sf::Window& window, FrameInput& input) const {
        if (!display)
            return false;
        ::Window root, child;
        int rootX, rootY, x, y;
        unsigned buttons;
        if (!XQueryPointer(display, window.getSystemHandle(), &root, &child, &rootX, &rootY, &x, &y,
                           &buttons))
            return false;
        char keymap[32];
        XQueryKeymap(display, keymap);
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

private:
    Display* display;
    KeyCode codes[8] = {};
};
#endif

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
    return input;
}

} // namespace

FrameInput readInput(const sf::Window& window) {
    FrameInput input;
#ifdef __linux__
    static const XDevices devices;
    if (!window.isOpen() || !devices.read(window, input))
        input = readThroughSfml(window);
#else
    input = readThroughSfml(window);
#endif
    input.windowSize = window.getSize();
    return input;
}

bool insideWindow(sf::Vector2f point, sf::Vector2u windowSize) {
    const float width = static_cast<float>(windowSize.x);
    const float height = static_cast<float>(windowSize.y);
    return !(point.x < 0 || point.x > width || point.y < 0 || point.y > height);
}
