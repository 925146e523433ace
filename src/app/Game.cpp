#include "app/Game.hpp"

#include "app/Match.hpp"
#include "app/Words.hpp"
#include "entities/Shooting.hpp"
#include "match/Spawn.hpp"
#include "match/Words.hpp"
#include "session/MatchNumbers.hpp"
#include "session/OtherCopy.hpp"
#include "view/InputDevices.hpp"
#include "view/Words.hpp"
#include "wire/NetClocks.hpp"

#include <algorithm>
#include <cmath>
#include <iostream>

void handleEvents(Match& match) {
    while (match.window.pollEvent(match.event)) {
        if (match.event.type == sf::Event::Closed)
            match.window.close();
        else if (match.event.type == sf::Event::KeyPressed &&
                 match.event.key.code == sf::Keyboard::C && match.event.key.control)
            match.overlay.copyJoinLine(); // a network server's; nothing elsewhere
    }
}

namespace {

// What this frame's reads of the other copy's datagrams brought, on the console.
void tellNews(Match& match) {
    const Session& session = match.session();
    const Endpoint peer = match.isClient() ? match.serverEndpoint() : match.server.client();
    const std::string line = peerLine(match.isClient(), session.news, peer);
    if (!line.empty())
        std::cout << line << std::endl;
    if (session.left)
        std::cout << leftLine(match.isClient()) << std::endl;
}

} // namespace

void networkPhase(Match& match, PeerLink& link, NetClocks& clocks) {
    const Field field = match.field();
    if (match.isClient())
        clientBeforeShooting(link, clocks, match.client, field, match.serverEndpoint());
    else
        serverBeforeShooting(link, clocks, match.server, field);
}

void lateReadPhase(Match& match, PeerLink& link, NetClocks& clocks) {
    const Field field = match.field();
    if (match.isClient())
        clientBeforeDrawing(link, clocks, match.client, field);
    else
        serverBeforeDrawing(link, clocks, match.server, field);
    tellNews(match);
}

void sendPhase(Match& match, PeerLink& link, NetClocks& clocks, bool fired) {
    const Field field = match.field();
    if (match.isClient())
        clientAfterShooting(link, clocks, match.client, field, match.serverEndpoint(), fired);
    else
        serverAfterShooting(link, clocks, match.server, field, fired);
}

void newMatchPhase(Match& match, const FrameInput& input) {
    if (match.rules.keepsOnField)
        match.player1.sprite.setPosition(keepOnField(
            match.player1.getPosition(), reachOf(match.player1.sprite), input.fieldSize));
    Session& session = match.session();
    if (newMatchWanted(input, match.player1, match.player2, session)) {
        startNewMatch(match.field(), session);
        std::cout << newMatchLine << std::endl;
    }
}

// Network play: our soldier goes back to its own half whenever a match starts, which the match
// number tells (the first with the other copy, a new other copy, R in either copy).
void spawnPhase(Match& match, const FrameInput& input) {
    const sf::Int32 current = match.session().match;
    if (!match.rules.spawnsApart || current == match.spawnedForMatch)
        return;
    match.spawnedForMatch = current;
    standAtSpawn(match.player1, match.isClient(), input.fieldSize);
}

bool shootingPhase(Match& match, const FrameInput& input) {
    const ShootingOutcome outcome = shoot(match.framesSinceShot, match.player1, match.player2,
                                          match.bullet1, match.bullets, input);
    if (outcome.fired && match.gunSound)
        match.gunSound->play();
    match.bulletsVisible = outcome.bulletsVisible;
    return outcome.fired;
}

void refreshHealthTexts(Match& match) {
    match.ui.yourHealthText.setString(yourHealthString(match.player1.health));
    match.ui.enemyHealthText.setString(enemyHealthString(match.player2.health));
}

// Network play: who won (centred, as it changes) and the score.
void refreshScoreTexts(Match& match) {
    if (!match.rules.showsResult)
        return;
    const Session& session = match.session();
    match.overlay.showResult(resultString(resultOf(match.player1, match.player2)));
    match.overlay.showScore(scoreString(scoreNow(session, match.player1, match.player2)));
}

// Network play: our soldier flashes, and the hit sound plays, when its health drops.
void hitPhase(Match& match, sf::Int32 now) {
    if (!match.rules.showsHits)
        return;
    if (match.hitFlash.update(match.player1.health, now) && match.hitSound)
        match.hitSound->play();
    match.flashShown = match.hitFlash.flashing(now) && match.player1.health > 0;
}

void refreshRoundTripText(Match& match, sf::Int32 now) {
    match.overlay.updateRoundTrip(match.session(), now);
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
    if (match.flashShown) // red light added over our soldier
        window.draw(flashOver(match.player1.sprite), sf::BlendAdd);
    if (match.bulletsVisible)
        for (const Bullet& bullet : match.bullets)
            window.draw(bullet.sprite);
    if (match.bullet2Visible) {
        window.draw(match.bullet2.sprite);
        const Session& session = match.session();
        sf::Sprite later(match.bullet2.sprite);
        const std::size_t laterCount =
            std::min(session.laterBulletsAt.size(), session.laterBullets.size());
        for (std::size_t i = 0; i < laterCount; ++i) {
            later.setPosition(session.laterBulletsAt[i]);
            later.setRotation(session.laterBullets[i].rotation);
            window.draw(later);
        }
    }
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
    Overlay::Shown shown;
    shown.score = showsScore(match.session());
    shown.result = resultOf(match.player1, match.player2) != MatchResult::Open;
    shown.nextMatchHint = showsNextMatchHint(match.player1, match.player2, match.session());
    // While they play, the next match's hint is where the copy hint was.
    shown.copyHint = !match.session().presence.present();
    match.overlay.draw(window, shown);
    window.display();
}

sf::Sprite flashOver(const sf::Sprite& soldier) {
    sf::Sprite flash(soldier);
    flash.setColor(sf::Color(flashRed, flashOther, flashOther));
    return flash;
}

void runFrame(Match& match, InputDevices& devices, PeerLink& link, NetClocks& clocks) {
    handleEvents(match);
    const FrameInput input = devices.read(match.window, match.fixed);
    match.player1.update(input);
    newMatchPhase(match, input);
    spawnPhase(match, input); // before our datagram, after R
    networkPhase(match, link, clocks);
    spawnPhase(match, input); // after the other copy's news
    const bool fired = shootingPhase(match, input);
    noteBulletsMoved(match.session(), clocks.gameMilliseconds());
    sendPhase(match, link, clocks, fired); // network play: with this frame's shot
    lateReadPhase(match, link, clocks);    // network play: what came meanwhile, drawn now
    spawnPhase(match, input);
    refreshHealthTexts(match);
    recordDeaths(match);
    refreshScoreTexts(match);
    refreshRoundTripText(match, clocks.gameMilliseconds());
    hitPhase(match, clocks.gameMilliseconds());
    moveCursor(match, input);
    drawFrame(match);
}
