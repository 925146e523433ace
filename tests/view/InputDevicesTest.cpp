/*
 * Checks the pointer's way from a window pixel to a point on the field: mapPixelToView scales the
 * pixel by the window's size and the view, and insideField decides whether the result lies on the
 * field. The mapping is tried on hand-worked points, on windows without area and against SFML's
 * own answer. It takes pixel, size and view as plain values, so no window has to be opened.
 */
#include "view/InputDevices.hpp"
#include "entities/FrameInput.hpp"

#include <SFML/Graphics/RenderTexture.hpp>
#include <SFML/Graphics/View.hpp>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// The game's view: the 500 x 500 field, over the whole window.
const sf::View field(sf::FloatRect(0, 0, 500, 500));

TEST(ViewMapping, AWindowNeverResizedMapsEveryPixelOntoItself) {
    // The pixels run 120 past the edges on both sides, and the comparison is exact: at equal sizes
    // the mapping may neither clamp nor add a rounding error.
    for (int y = -120; y <= 620; y += 7)
        for (int x = -120; x <= 620; ++x)
            ASSERT_EQ(mapPixelToView({x, y}, {500, 500}, field),
                      sf::Vector2f(static_cast<float>(x), static_cast<float>(y)))
                << x << "," << y;
}

TEST(ViewMapping, AResizedWindowMapsThePointerOntoTheStretchedField) {
    struct Case {
        const char* name;
        sf::Vector2u window;
        sf::Vector2i pixel;
        sf::Vector2f onField;
    } cases[] = {
        {"twice as wide: the crosshair under (400, 400)", {1000, 500}, {400, 400}, {200, 400}},
        {"twice as wide: what was drawn at (800, 400)", {1000, 500}, {800, 400}, {400, 400}},
        {"twice as wide: the right edge", {1000, 500}, {1000, 250}, {500, 250}},
        {"twice as wide: beyond the right edge", {1000, 500}, {1002, 250}, {501, 250}},
        {"half as high", {500, 250}, {100, 125}, {100, 250}},
        {"larger both ways", {800, 1000}, {-8, 1010}, {-5, 505}},
        {"the bottom-right corner", {640, 480}, {640, 480}, {500, 500}},
    };
    // Each axis scales by itself, field size over window size: in an 800 x 1000 window the pixel
    // (-8, 1010) becomes (-8 * 500 / 800, 1010 * 500 / 1000) = (-5, 505), still outside the field.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mapPixelToView(c.pixel, c.window, field), c.onField);
    }
}

TEST(ViewMapping, AWindowWithNoAreaPutsThePointerOutsideTheField) {
    for (sf::Vector2u window : {sf::Vector2u(0, 0), sf::Vector2u(0, 500), sf::Vector2u(500, 0)})
        for (sf::Vector2i pixel : {sf::Vector2i(0, 0), sf::Vector2i(250, 250)}) {
            SCOPED_TRACE(testing::Message()
                         << window.x << "x" << window.y << " at " << pixel.x << "," << pixel.y);
            // In floating point 0 / 0 is not a number and 250 / 0 is infinite, so both pixels are
            // tried. Whatever the mapping returns for them has to fail insideField.
            EXPECT_FALSE(insideField(mapPixelToView(pixel, window, field), {500, 500}));
        }
}

// SFML's own mapping on a render target of each size, for the view the game uses and for one
// shown in a part of the target and shifted.
TEST(ViewMapping, AgreesWithSfmlsMapping) {
    sf::View shifted(sf::FloatRect(-40, 30, 300, 200));
    // The viewport is in fractions of the target: on 1000 x 500 it spans x 100 to 600 and y 125 to
    // 475. On 333 x 517 its left edge falls at 33.3, and SFML works with whole pixels there, so
    // the mapping must round alike to stay within the tolerance.
    shifted.setViewport(sf::FloatRect(0.1f, 0.25f, 0.5f, 0.7f));
    for (sf::Vector2u size : {sf::Vector2u(500, 500), sf::Vector2u(1000, 500),
                              sf::Vector2u(333, 517), sf::Vector2u(1280, 720)}) {
        sf::RenderTexture target;
        ASSERT_TRUE(target.create(size.x, size.y));
        for (const sf::View* view : {&field, static_cast<const sf::View*>(&shifted)})
            for (int y = -50; y <= static_cast<int>(size.y) + 50; y += 23)
                for (int x = -50; x <= static_cast<int>(size.x) + 50; x += 17) {
                    const sf::Vector2f sfml = target.mapPixelToCoords({x, y}, *view);
                    const sf::Vector2f ours = mapPixelToView({x, y}, size, *view);
                    ASSERT_NEAR(ours.x, sfml.x, 1e-3) << size.x << "x" << size.y << " " << x;
                    ASSERT_NEAR(ours.y, sfml.y, 1e-3) << size.x << "x" << size.y << " " << y;
                }
    }
}

// Every comparison with NaN is false, so a point may count as inside only when its comparisons
// hold, not merely when none of the opposite ones does.
TEST(InsideField, EdgesAreInsideAndNotANumberIsOutside) {
    struct Case {
        sf::Vector2f point;
        bool inside;
    } cases[] = {{{0, 0}, true},       {{500, 500}, true},     {{250, 250}, true},
                 {{-0.5f, 10}, false}, {{10, 500.5f}, false},  {{NAN, 10}, false},
                 {{10, NAN}, false},   {{INFINITY, 10}, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.point.x << "," << c.point.y);
        EXPECT_EQ(insideField(c.point, {500, 500}), c.inside);
    }
}

} // namespace
