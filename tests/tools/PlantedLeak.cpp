// A display test with a leak planted in it on request (GRAVELOCK_PLANT_LEAK=1): a texture made
// with new and never deleted, in a program that keeps the OpenGL driver loaded like every
// display test. tests/tools/planted_leak.sh runs it under the sanitizers' settings.
#include <SFML/Graphics/RenderWindow.hpp>
#include <SFML/Graphics/Texture.hpp>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(PlantedLeak, ADisplayTestThatMakesATexture) {
    sf::RenderWindow window(sf::VideoMode(64, 64), "planted leak");
    sf::Texture texture;
    ASSERT_TRUE(texture.create(8, 8));
    if (std::getenv("GRAVELOCK_PLANT_LEAK")) {
        auto* planted = new sf::Texture;
        ASSERT_TRUE(planted->create(8, 8));
    }
    window.clear();
    window.display();
}

} // namespace
