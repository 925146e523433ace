/*
 * Runs one frame of a match as a fixed sequence of phases over the shared Match. runFrame reads
 * the input once, after the window's events, and hands that one reading to the soldier's update,
 * the spawning, the shooting and the cursor. The peer is called before the shooting, after it and
 * again before drawing, so the health texts and deaths are settled only after those calls.
 * drawFrame comes last and shows what the other phases left in the match and its view.
 */
#include "app/Game.hpp"

#include "app/Match.hpp"
#include "app/Words.hpp"
#include "entities/Shooting.hpp"
#include "session/OtherCopy.hpp"
#include "view/InputDevices.hpp"
#include "view/Words.hpp"

#include <algorithm>
#include <iostream>

void handleEvents(Match& match) {
    sf::Event& event = match.view.event;
    while (match.view.window.pollEvent(event)) {
        if (event.type == sf::Event::Closed)
            match.view.window.close();
        else if (event.type == sf::Event::KeyPressed)
            match.features->keyPressed(event.key);
    }
}

bool shootingPhase(Match& match, const FrameInput& input) {
    const ShootingOutcome outcome = shoot(match.framesSinceShot, match.player1, match.player2,
                                          match.bullet1, match.bullets, input);
    // Without a gun sound the shot is simply silent.
    if (outcome.fired && match.view.gunSound)
        match.view.gunSound->play();
    // Kept in the view because drawFrame decides from it whether to draw the bullets.
    match.view.bulletsVisible = outcome.bulletsVisible;
    return outcome.fired;
}

void refreshHealthTexts(Match& match) {
    match.view.ui.yourHealthText.setString(yourHealthString(match.player1.health));
    match.view.ui.enemyHealthText.setString(enemyHealthString(match.player2.health));
}

// After the hits and the reports of this frame, before anything is drawn: a soldier that fell
// in this frame is drawn no more, and is treated as dead by the next frame's shooting.
void recordDeaths(Match& match) {
    recordDeath(match.player1);
    recordDeath(match.player2);
}

void moveCursor(Match& match, const FrameInput& input) {
    match.view.cursorSprite.setPosition(input.mouse);
}

void drawFrame(Match& match) {
    View& view = match.view;
    sf::RenderWindow& window = view.window;
    window.clear(sf::Color(0, 0, 0, 255));
    window.setView(view.fixed);
    window.draw(view.backgroundSprite);
    for (const Player* soldier : {&match.player1, &match.player2})
        if (soldier->health > 0 && soldier->placed)
            window.draw(soldier->sprite);
    // Later draws cover earlier ones, so the flash lies over the soldiers and the bullets over the
    // flash.
    match.features->drawFlash(window, match.player1);
    if (view.bulletsVisible)
        for (const Bullet& bullet : match.bullets)
            window.draw(bullet.sprite);
    if (match.bullet2Visible) {
        window.draw(match.bullet2.sprite);
        const Session& session = match.session();
        // A copy, so that moving and turning it for each further bullet leaves bullet2's own
        // sprite as it was.
        sf::Sprite later(match.bullet2.sprite);
        // Only entries present in both lists are drawn: with 3 positions and 2 bullets, i stops at
        // 2.
        const std::size_t laterCount =
            std::min(session.laterBulletsAt.size(), session.laterBullets.size());
        for (std::size_t i = 0; i < laterCount; ++i) {
            later.setPosition(session.laterBulletsAt[i]);
            later.setRotation(session.laterBullets[i].rotation);
            window.draw(later);
        }
    }
    if (!match.player1.dead) {
        window.draw(view.cursorSprite);
        if (view.systemCursorShown) // a new match brought the soldier back
            window.setMouseCursorVisible(false);
        // Remembered between frames so that the system cursor is hidden once on the soldier's
        // return, not in every frame.
        view.systemCursorShown = false;
    } else {
        window.setMouseCursorVisible(true);
        view.systemCursorShown = true;
    }
    window.draw(view.ui.yourHealthText);
    window.draw(view.ui.enemyHealthText);
    match.features->drawOverlay(window, match);
    window.display();
}

void runFrame(Match& match, InputDevices& devices) {
    // This may close the window, and the rest of the frame still runs.
    handleEvents(match);
    const FrameInput input = devices.read(match.view.window, match.view.fixed);
    match.player1.update(input);
    match.features->beforeNetwork(match, input);
    match.peer.beforeShooting(match.field());
    match.features->spawn(match, input); // after the other copy's news
    const bool fired = shootingPhase(match, input);
    noteBulletsMoved(match.session(), match.clocks.gameMilliseconds());
    match.peer.afterShooting(match.field(), fired); // network play: with this frame's shot
    match.peer.beforeDrawing(match.field());        // network play: what came meanwhile
    match.features->spawn(match, input);
    tellEvents(match);
    refreshHealthTexts(match);
    recordDeaths(match);
    match.features->afterHits(match, match.clocks.gameMilliseconds());
    moveCursor(match, input);
    drawFrame(match);
}

void tellEvents(Match& match) {
    for (const PeerEvent& event : match.peer.takeEvents()) {
        // An event without wording gives an empty string and prints nothing, not a blank line.
        const std::string line = eventLine(match.isClient(), event);
        if (!line.empty())
            std::cout << line << std::endl;
    }
}
