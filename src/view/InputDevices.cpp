/*
 * Builds one FrameInput per call from the keyboard, the mouse and the view. On Linux, read tries
 * its own X connection first and turns to readThroughSfml when that gives no answer; elsewhere it
 * goes straight to SFML. Both ways pass the pointer through placePointer, so the scene position is
 * worked out the same way whichever source supplied the pixel.
 */
#include "view/InputDevices.hpp"

#include <SFML/Graphics/View.hpp>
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
        // The order matters: read picks keys by their index here, two for each direction and the
        // last for restart.
        const KeySym keys[keyCount] = {XK_Left, XK_a,    XK_Right, XK_d, XK_Up,
                                       XK_w,    XK_Down, XK_s,     XK_r};
        for (int k = 0; k < keyCount; ++k)
            codes[k] = XKeysymToKeycode(display, keys[k]);
    }
    ~X11Connection() {
        if (display)
            XCloseDisplay(display);
    }
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    // Returns false before writing to input or pointer, so a failed read leaves both as the caller
    // had them.
    bool read(const sf::Window& window, FrameInput& input, sf::Vector2i& pointer) const {
        if (!display)
            return false;
        ::Window root, child;
        int rootX, rootY, x, y;
        unsigned buttons;
        // Besides filling x and y relative to the window, this returns False when the pointer is
        // on another screen than the window.
        if (!XQueryPointer(display, window.getSystemHandle(), &root, &child, &rootX, &rootY, &x, &y,
                           &buttons))
            return false;
        char keymap[32];
        XQueryKeymap(display, keymap);
        // The keymap holds one bit per keycode: code 38 is bit 6 of byte 4. Code 0 means the
        // keysym is on no key, and counts as not held.
        auto held = [&](int k) {
            return codes[k] != 0 && (keymap[codes[k] / 8] & (1 << (codes[k] % 8))) != 0;
        };
        pointer = sf::Vector2i(x, y);
        input.leftButton = (buttons & Button1Mask) != 0;
        input.left = held(0) || held(1);
        input.right = held(2) || held(3);
        input.up = held(4) || held(5);
        input.down = held(6) || held(7);
        input.restart = held(8);
        return true;
    }

    static constexpr int keyCount = 9;
    Display* display;
    KeyCode codes[keyCount] = {};
};

InputDevices::InputDevices() : x11(std::make_unique<X11Connection>()) {}
#else
// Empty, but it completes the type that the unique_ptr deletes; x11 stays null here.
struct InputDevices::X11Connection {};

InputDevices::InputDevices() = default;
#endif

// Defined here rather than in the header because deleting X11Connection needs its full definition.
InputDevices::~InputDevices() = default;

namespace {

void placePointer(FrameInput& input, sf::Vector2i pointer, const sf::Window& window,
                  const sf::View& view) {
    input.mouse = mapPixelToView(pointer, window.getSize(), view);
    input.fieldSize = sf::Vector2u(view.getSize());
}

} // namespace

FrameInput InputDevices::read(const sf::Window& window, const sf::View& view) {
#ifdef __linux__
    FrameInput input;
    sf::Vector2i pointer;
    // An open window is required first, since the pointer query uses its system handle.
    if (window.isOpen() && x11->read(window, input, pointer)) {
        placePointer(input, pointer, window, view);
        return input;
    }
#endif
    return readThroughSfml(window, view);
}

FrameInput readThroughSfml(const sf::Window& window, const sf::View& view) {
    using Key = sf::Keyboard;
    FrameInput input;
    placePointer(input, sf::Mouse::getPosition(window), window, view);
    input.leftButton = sf::Mouse::isButtonPressed(sf::Mouse::Left);
    input.left = Key::isKeyPressed(Key::Left) || Key::isKeyPressed(Key::A);
    input.right = Key::isKeyPressed(Key::Right) || Key::isKeyPressed(Key::D);
    input.up = Key::isKeyPressed(Key::Up) || Key::isKeyPressed(Key::W);
    input.down = Key::isKeyPressed(Key::Down) || Key::isKeyPressed(Key::S);
    input.restart = Key::isKeyPressed(Key::R);
    return input;
}

sf::Vector2f mapPixelToView(sf::Vector2i pixel, sf::Vector2u windowSize, const sf::View& view) {
    // The part of the window the view is shown in, rounded to whole pixels as SFML does.
    const sf::FloatRect& share = view.getViewport();
    const float width = static_cast<float>(windowSize.x);
    const float height = static_cast<float>(windowSize.y);
    const sf::IntRect viewport(static_cast<int>(0.5f + width * share.left),
                               static_cast<int>(0.5f + height * share.top),
                               static_cast<int>(0.5f + width * share.width),
                               static_cast<int>(0.5f + height * share.height));
    // The game never turns its view, so the mapping is a scale and a shift. Multiplying before
    // dividing maps each pixel of a window of the view's own size exactly onto itself, where
    // SFML's inverse matrix can be off in the last bits.
    const sf::Vector2f size = view.getSize();
    // The view is known by its centre, so half its size leads back to the corner that the
    // viewport's first pixel shows.
    const sf::Vector2f topLeft = view.getCenter() - size / 2.0f;
    // For example, an 800x600 view centred on (400, 300) and filling a 1600x1200 window: pixel
    // (400, 300) gives 0 + 400 * 800 / 1600 = 200 across and 0 + 300 * 600 / 1200 = 150 down.
    return {topLeft.x + static_cast<float>(pixel.x - viewport.left) * size.x /
                            static_cast<float>(viewport.width),
            topLeft.y + static_cast<float>(pixel.y - viewport.top) * size.y /
                            static_cast<float>(viewport.height)};
}
