#include "app/Game.hpp"

#include "app/Console.hpp"
#include "app/DisplayCheck.hpp"
#include "app/InputDevices.hpp"
#include "app/Match.hpp"
#include "entities/Shooting.hpp"
#include "net/NetClocks.hpp"

#include <iostream>

void handleEvents(Match& match) {
    while (match.window.pollEvent(match.event)) {
        if (match.event.type == sf::Event::Closed)
            match.window.close();
    }
}

void networkPhase(Match& match, PeerLink& link, NetClocks& clocks) {
    const Field field{match.player1, match.player2, match.bullet2, match.bullet2Visible,
                      match.bullets};
    if (match.isClient())
        clientStep(link, clocks, match.client, field, match.port);
    else
        serverStep(link, clocks, match.server, field);
}

void shootingPhase(Match& match, const FrameInput& input) {
    const ShootingOutcome outcome = shoot(match.framesSinceShot, match.player1, match.player2,
                                          match.bullet1, match.bullets, input);
    if (outcome.fired)
        match.gunSound.play();
    match.bulletsVisible = outcome.bulletsVisible;
}

void refreshHealthTexts(Match& match) {
    match.ui.yourHealthText.setString(yourHealthString(match.player1.health));
    match.ui.enemyHealthText.setString(enemyHealthString(match.player2.health));
}

void moveCursor(Match& match, const FrameInput& input) {
    match.cursorSprite.setPosition(input.mouse);
}

void drawFrame(Match& match) {
    sf::RenderWindow& window = match.window;
    window.clear(sf::Color(0, 0, 0, 255));
    window.setView(match.fixed);
    window.draw(match.backgroundSprite);
    for (Player* soldier : {&match.player1, &match.player2}) {
        if (soldier->health <= 0)
            soldier->dead = true;
        else if (soldier->placed)
            window.draw(soldier->sprite);
    }
    if (match.bulletsVisible)
        for (const Bullet& bullet : match.bullets)
            window.draw(bullet.sprite);
    if (match.bullet2Visible)
        window.draw(match.bullet2.sprite);
    if (!match.player1.dead)
        window.draw(match.cursorSprite);
    else
        window.setMouseCursorVisible(true);
    window.draw(match.ui.yourHealthText);
    window.draw(match.ui.enemyHealthText);
    window.display();
}

void runFrame(Match& match, InputDevices& devices, PeerLink& link, NetClocks& clocks) {
    handleEvents(match);
    const FrameInput input = devices.read(match.window, match.fixed);
    match.player1.update(input);
    networkPhase(match, link, clocks);
    shootingPhase(match, input);
    refreshHealthTexts(match);
    moveCursor(match, input);
    drawFrame(match);
}

int runGame() {
    const char who = askRole(std::cin, std::cout);
    if (!displayOpens(std::cerr))
        return 1;
    Match match(who);
    SocketLink link(match.udp, match.isClient() ? match.port : 0);
    MatchClocks clocks(match.gameClock, match.timeSyncClock, match.sendClock);
    InputDevices devices;
    while (match.window.isOpen())
        runFrame(match, devices, link, clocks);
    waitForExit(std::cin, std::cout);
    return 0;
}
