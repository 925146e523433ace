// The server step together with hits, which are pixel-exact: the soldiers and bullets here
// wear the game's art (needs a display).
#include "entities/Shooting.hpp"
#include "support/ServerFixture.hpp"
#include "view/Art.hpp"

#include <gtest/gtest.h>

namespace {

// The server's bullets fly through the corner where the client's soldier waits to be placed:
// they take nothing, and the client that joins starts with its full health.
TEST(ServerStep, AClientJoinsWithTheHealthItsSoldierHadWhenPlaced) {
    Server server;
    Bullet bullet1;
    // Dressed as setup dresses them: hits are pixel-exact.
    art::dressSoldier(server.player2, art::survivor);
    art::changeLook(server.player2, art::soldier);
    art::dressBullet(bullet1);
    int framesSinceShot = 0;
    FrameInput idle;
    idle.fieldSize = {500, 500};
    for (sf::Vector2f at : {sf::Vector2f(0, 0), sf::Vector2f(3, 2), sf::Vector2f(-2, 3)}) {
        Bullet bullet = bullet1;
        bullet.sprite.setPosition(at);
        server.bullets.push_back(bullet);
    }
    for (int frame = 0; frame < 5; ++frame)
        EXPECT_TRUE(
            shoot(framesSinceShot, server.player1, server.player2, bullet1, server.bullets, idle)
                .bulletsVisible);
    EXPECT_EQ(server.player2.health, 500);

    server.clocks.send = 30;
    server.receive(clientSoldier(0, 0, 0, 500).bytes);
    server.frame();
    ASSERT_EQ(server.link.sent.size(), 1u);
    const Bytes& sent = server.link.sent[0].bytes;
    EXPECT_EQ(Bytes(sent.begin() + 18, sent.begin() + 22), Wire().i32(500).bytes)
        << "the health of the client's soldier";

    EXPECT_FALSE(
        shoot(framesSinceShot, server.player1, server.player2, bullet1, server.bullets, idle)
            .bulletsVisible);
    EXPECT_EQ(server.player2.health, 350) << "placed, it is hit like any soldier";
}

} // namespace
