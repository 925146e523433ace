/*
 * Checks windowPlace() with a 500 by 500 window on five screen sizes, asking for the server's
 * place and then the client's.
 */
#include "app/Match.hpp"

#include <gtest/gtest.h>

namespace {

TEST(WindowPlace, ServerLeftClientRightAndBothWhollyOnTheScreen) {
    const sf::Vector2u window(500, 500);
    // On 1920 by 1080 each window is centred in its own half: (960 - 500) / 2 = 230, and 960 + 230
    // = 1190.
    struct Case {
        const char* name;
        sf::Vector2u screen;
        sf::Vector2i server, client;
    } cases[] = {
        {"full HD", {1920, 1080}, {230, 290}, {1190, 290}},
        {"the test's screen", {1280, 720}, {70, 110}, {710, 110}},
        {"just two windows wide", {1000, 600}, {0, 50}, {500, 50}},
        {"too narrow for two: both on the screen", {800, 600}, {0, 50}, {300, 50}},
        {"smaller than the window: the top-left corner shows", {400, 300}, {0, 0}, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const sf::Vector2i server = windowPlace(false, c.screen, window);
        const sf::Vector2i client = windowPlace(true, c.screen, window);
        EXPECT_EQ(server, c.server);
        EXPECT_EQ(client, c.client);
        // An 800 pixel screen puts them at 0 and 300, overlapping, so the gap is required only
        // from 1000 pixels up.
        if (c.screen.x >= 2 * window.x) {
            EXPECT_GE(client.x, server.x + 500) << "side by side";
        }
    }
}

} // namespace
