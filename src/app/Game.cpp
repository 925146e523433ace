#include "app/Game.hpp"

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
    const Field field = match.field();
    if (match.isClient())
        clientStep(link, clocks, match.client, field, match.serverEndpoint());
    else
        serverStep(link, clocks, match.server, field);
    const Session& session = match.session();
    const Endpoint peer = match.isClient() ? match.serverEndpoint() : match.server.client();
    const std::string line = peerLine(match.isClient(), session.news, peer);
    if (!line.empty())
        std::cout << line << std::endl;
    if (session.left)
        std::cout << leftLine(match.isClient()) << std::endl;
}

void newMatchPhase(Match& match, const FrameInput& input) {
    if (match.rules.keepsOnField)
        match.player1.sprite.setPosition(keepOnField(match.player1.getPosition(), input.fieldSize));
    Session& session = match.session();
    if (newMatchWanted(input, match.player1, match.player2, session)) {
        startNewMatch(match.field(), session);
        std::cout << "A new match starts" << std::endl;
    }
}

void shootingPhase(Match& match, const FrameInput& input) {
    const ShootingOutcome outcome = shoot(match.framesSinceShot, match.player1, match.player2,
                                          match.bullet1, match.bullets, input);
    if (outcome.fired && match.gunSound)
        match.gunSound->play();
    match.bulletsVisible = outcome.bulletsVisible;
}

void refreshHealthTexts(Match& match) {
    match.ui.yourHealthText.setString(yourHealthString(match.player1.health));
    match.ui.enemyHealthText.setString(enemyHealthString(match.player2.health));
}

// After the hits and the reports of this frame, before anything is drawn: a soldier that fell
// in this frame is drawn no more, and is treated as dead by the next frame's shooting.
void recordDeaths(Match& match) {
    recordDeath(match.player1);
    recordDeath(match.player2);
}

void moveCursor(Match& match, const FrameInput& input) {
    match.cursorSprite.setPosition(input.mouse);
}

void drawFrame(Match& match) {
    sf::RenderWindow& window = match.window;
    window.clear(sf::Color(0, 0, 0, 255));
    window.setView(match.fixed);
    window.draw(match.backgroundSprite);
    for (const Player* soldier : {&match.player1, &match.player2})
        if (soldier->health > 0 && soldier->placed)
            window.draw(soldier->sprite);
    if (match.bulletsVisible)
        for (const Bullet& bullet : match.bullets)
            window.draw(bullet.sprite);
    if (match.bullet2Visible)
        window.draw(match.bullet2.sprite);
    if (!match.player1.dead) {
        window.draw(match.cursorSprite);
        if (match.systemCursorShown) // a new match brought the soldier back
            window.setMouseCursorVisible(false);
        match.systemCursorShown = false;
    } else {
        window.setMouseCursorVisible(true);
        match.systemCursorShown = true;
    }
    window.draw(match.ui.yourHealthText);
    window.draw(match.ui.enemyHealthText);
    if (showsNextMatchHint(match.player1, match.player2, match.session()))
        window.draw(match.nextMatchText);
    if (!match.codeText.getString().isEmpty())
        window.draw(match.codeText);
    window.display();
}

void runFrame(Match& match, InputDevices& devices, PeerLink& link, NetClocks& clocks) {
    handleEvents(match);
    const FrameInput input = devices.read(match.window, match.fixed);
    match.player1.update(input);
    newMatchPhase(match, input);
    networkPhase(match, link, clocks);
    shootingPhase(match, input);
    refreshHealthTexts(match);
    recordDeaths(match);
    moveCursor(match, input);
    drawFrame(match);
}
